#pragma once

// What the data-window tests on a real X server ask of the read-only info
// edits that hold a device's consumer and supplier, names longer than the
// edits: the part drawn is the name's start, and the tooltip holds it whole,
// as the window opens and after the operator has moved through its rows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QRect>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/db/Database.h"
#include "platform/gui/WindowFit.h"

inline constexpr const char* kLongConsumer = "Товарищество собственников жилья Школьная улица дом 12 корпус 3";
inline constexpr const char* kLongSupplier = "Муниципальное унитарное предприятие Тепловые сети города";

// Gives the device the long consumer and supplier names (rows 5 and 6 of
// PTRPST) through `exec`, which runs one statement and commits it.
inline void NameConsumerAndSupplier(const std::function<void(const std::string&, const DbParams&)>& exec,
                                    int32_t devId) {
  exec("insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (5, 0, :N)", {{"N", kLongConsumer}});
  exec("insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (6, 1, :N)", {{"N", kLongSupplier}});
  exec("update DEVICES set PTR_ID = 5, PST_ID = 6 where DEV_ID = :D", {{"D", devId}});
}

inline void ExpectNameFromItsStart(QLineEdit* e, const std::string& name, const char* when) {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  ASSERT_EQ(e->text().toStdString(), name) << when;
  // Longer than its edit, so that only a part shows.
  ASSERT_GT(e->fontMetrics().horizontalAdvance(e->text()), e->width()) << when;
  // The part shown is the start: the cursor, drawn where the edit has
  // scrolled it, stands at the left edge.
  EXPECT_EQ(e->cursorPosition(), 0) << when << ": " << name;
  const QRect cursor = e->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_LT(cursor.left(), e->width() / 4) << when << ": " << name;
  EXPECT_EQ(e->toolTip().toStdString(), name) << when;
}

// The opened window put on the screen: its consumer and supplier edits
// read from the start, and again after the operator has moved through the
// current values (the window fills its edits again); then it closes.
template <class Window>
void ExpectNamesFromTheirStart(Window& w, QLineEdit* consumer, QLineEdit* supplier) {
  dortex::ShowPainted(&w, 5000);
  for (const bool moved : {false, true}) {
    if (moved) {
      w.qrCur->First();
      w.qrCur->Last();
      w.update();
    }
    const char* when = moved ? "after moving" : "opened";
    ExpectNameFromItsStart(consumer, kLongConsumer, when);
    ExpectNameFromItsStart(supplier, kLongSupplier, when);
  }
  w.close();
}
