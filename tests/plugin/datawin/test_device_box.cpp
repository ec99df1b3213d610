// The device box of the data windows: a consumer name longer than its edit
// reads from its start, and the whole name is the edit's tooltip.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QWidget>

#include "QtTestApp.h"
#include "plugin/datawin/DeviceBox.h"

namespace {

const QString kLongName = "ТСЖ Школьная улица дом 12 корпус 3";

void ExpectReadFromStart(QLineEdit* e, const QString& text) {
  e->setText(text);
  EXPECT_EQ(e->cursorPosition(), 0) << text.toStdString();
  EXPECT_EQ(e->toolTip().toStdString(), text.toStdString());
  EXPECT_EQ(e->text().toStdString(), text.toStdString());
}

TEST(DeviceBox, LongConsumerReadsFromItsStartWithTheWholeNameAsTooltip) {
  TestApp();
  QWidget panel;
  auto* layout = new QHBoxLayout(&panel);
  const auto box = dortex::datawin::AddDeviceBox(&panel, layout, true);
  panel.resize(300, 100);
  panel.show();
  for (QLineEdit* e : {box.consumer, box.supplier}) {
    ExpectReadFromStart(e, kLongName);
    // The next device's name replaces the tooltip too.
    ExpectReadFromStart(e, "ТСЖ Заречная улица дом 7");
  }
}

TEST(DeviceBox, EveryInfoEditShowsItsTextFromTheStart) {
  TestApp();
  QWidget panel;
  for (bool flat : {false, true}) {
    QLineEdit* e = dortex::datawin::NewInfoEdit(&panel, flat);
    EXPECT_TRUE(e->isReadOnly());
    EXPECT_EQ(e->hasFrame(), !flat);
    ExpectReadFromStart(e, kLongName);
    // The windows give the same text again as their rows open and move.
    ExpectReadFromStart(e, kLongName);
  }
}

}  // namespace
