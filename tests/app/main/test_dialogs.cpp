/*
 * Drives the about, time and result dialogs through their own controls and checks what the user
 * would see. The time dialog blocks inside Execute, so its steps are queued on a zero timer
 * beforehand and run once the dialog's event loop starts. Warnings reach the tests through a
 * message hook that the fixture sets and removes. The layout tests show the window without
 * blocking and process events before reading any geometry.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "TestEnv.h"
#include "app/main/Dialogs.h"
#include "app/main/Messages.h"
#include "app/main/Version.h"
#include "app_test_main.h"
#include "platform/gui/WindowFit.h"

using namespace dortex::app;

TEST(AboutBox, ShowsTheVersionAndKeepsItsBytes) {
  TFormAbout about(nullptr, "2.1.0.17");
  EXPECT_EQ(about.lbVersion->text(), "Версия 2.1.0.17");
  EXPECT_EQ(about.VersionBytes, (std::array<uint8_t, 4>{2, 1, 0, 17}));
  EXPECT_EQ(about.windowTitle(), "О программе");

  // Without a version argument the box must agree with ProgramVersionText, both in its label and
  // in its bytes.
  TFormAbout program;
  EXPECT_EQ(program.lbVersion->text().toStdString(), "Версия " + ProgramVersionText());
  EXPECT_FALSE(ProgramVersionText().empty());
  EXPECT_EQ(program.VersionBytes, ParseVersionBytes(ProgramVersionText()));
  EXPECT_TRUE(program.lbFirm->text().endsWith("."));
}

TEST(AboutBox, ItsControlsGoByTheFormsNames) {
  TFormAbout about(nullptr, "2.1.0.17");
  // findChild searches by object name, so renaming a control in the form breaks this lookup even
  // if the member keeps its name.
  for (const char* name : {"Image1", "Label1", "lbVersion", "lbFirm", "lbHomePage", "lbEmail", "BitBtn1"})
    EXPECT_NE(about.findChild<QWidget*>(name), nullptr) << name;
  auto* logo = about.findChild<QLabel*>("Image1");
  ASSERT_NE(logo, nullptr);
  EXPECT_FALSE(logo->pixmap().isNull());
}

// Ends a dialog the scripted steps left open, so a failing check never
// leaves the test waiting.
void Unblock(TFormAddTime& dlg) {
  // After a valid OK the dialog is already hidden, so Cancel is skipped and cannot replace the
  // Accepted result.
  if (dlg.isVisible()) dlg.btnCancelClick();
}

// Collects the text of each message in order. The hook captures this, so TearDown has to remove it
// before the fixture is destroyed.
class TimeDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageHook([this](const MsgRequest& r) {
      warnings.push_back(r.text);
      return true;
    });
  }
  void TearDown() override { SetMessageHook(nullptr); }
  std::vector<QString> warnings;
};

TEST_F(TimeDialog, ValidTimeIsReturnedAsTyped) {
  TFormAddTime dlg;
  QString time = "  :  ";
  // Queued before Execute, because no line after that call runs until the dialog has closed.
  QTimer::singleShot(0, &dlg, [&] {
    dlg.edTime->setText("07:45");
    dlg.btnOKClick();
    Unblock(dlg);
  });
  EXPECT_EQ(dlg.Execute(time), QDialog::Accepted);
  EXPECT_EQ(time, "07:45");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(TimeDialog, EmptyFirstHourPlaceIsABlank) {
  TFormAddTime dlg;
  QString time;
  QTimer::singleShot(0, &dlg, [&] {
    // The blank stands for the missing first digit and comes back as typed, so the result keeps
    // its five characters.
    dlg.edTime->setText(" 9:05");
    dlg.btnOKClick();
    Unblock(dlg);
  });
  EXPECT_EQ(dlg.Execute(time), QDialog::Accepted);
  EXPECT_EQ(time, " 9:05");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(TimeDialog, WrongTimeWarnsAndStaysOpenUntilCancel) {
  TFormAddTime dlg;
  QString time = "  :  ";
  bool stillOpen = false;
  QTimer::singleShot(0, &dlg, [&] {
    dlg.edTime->setText("25:10");
    dlg.btnOKClick();
    // Visibility is recorded inside the steps, as the dialog is closed by the time Execute
    // returns. It must hold both after the refused OK and after close().
    stillOpen = dlg.isVisible();
    dlg.close();  // the close box does nothing before a valid OK or a Cancel
    stillOpen = stillOpen && dlg.isVisible();
    dlg.btnCancelClick();
  });
  EXPECT_EQ(dlg.Execute(time), QDialog::Rejected);
  EXPECT_TRUE(stillOpen);
  // Cancel empties the caller's text and does not restore the "  :  " that was passed in.
  EXPECT_EQ(time, "");
  // Exactly one warning: the refused OK gives it, and close() must not add another.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Время должно быть задано в формате чч:мм");
}

TEST(ResultMessage, ShowsTheLinesUnderTheCaption) {
  TFormResultMessage dlg;
  dlg.ShowResult("Считанные приборы", "один\nдва\nтри", false);
  EXPECT_EQ(dlg.windowTitle(), "Считанные приборы");
  // Each line break starts a new block in the document, so three lines give three blocks.
  EXPECT_EQ(dlg.Memo1->document()->blockCount(), 3);
}

// The time dialog has a dialog border and opens in the middle of the screen,
// not over the window that asks.
TEST(TimeDialogPlace, IsOfAFixedSizeInTheMiddleOfTheScreen) {
  QObject placing;
  dortex::FitWindowsOnShow(&placing);
  QWidget owner;
  // The owner's centre is near (160, 110), so a dialog centred over it would miss the middle of a
  // larger screen by far more than the 4 pixels allowed below.
  owner.setGeometry(10, 10, 300, 200);  // away from the middle of the screen
  owner.show();
  TFormAddTime dlg(&owner);
  dlg.show();
  QApplication::processEvents();
  // A second pass handles events that were posted while the first one ran.
  QApplication::processEvents();
  // Equal minimum and maximum sizes are what makes the window impossible to resize.
  EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
  EXPECT_LT((dlg.frameGeometry().center() - dortex::AvailableArea(&dlg).center()).manhattanLength(), 4);
  dlg.hide();
}

// The result window: a client area of 469 x 370, the memo above a strip
// whose picture is stretched under the flat OK button at its right.
TEST(ResultMessage, HasItsPictureStripUnderTheMemo) {
  TFormResultMessage dlg;
  dlg.show();
  QApplication::processEvents();
  EXPECT_EQ(dlg.size(), QSize(469, 370));
  auto* picture = dlg.findChild<QLabel*>("Image1");
  auto* ok = dlg.findChild<QPushButton*>("SpeedButton1");
  ASSERT_TRUE(picture && ok);
  EXPECT_FALSE(picture->pixmap().isNull());
  EXPECT_TRUE(picture->hasScaledContents());
  EXPECT_TRUE(ok->isFlat());
  // Both the picture and the button are mapped to the dialog's coordinates, so the comparisons
  // hold even if they sit inside a nested panel.
  const QRect strip(picture->mapTo(&dlg, QPoint(0, 0)), picture->size());
  EXPECT_EQ(strip.width(), dlg.width());
  // QRect::bottom() is top + height - 1, so a strip that reaches the lower edge of the 370-pixel
  // client area ends at 369.
  EXPECT_EQ(strip.bottom(), dlg.height() - 1);
  // The memo has to reach at least the row just above the strip, which leaves no gap between them.
  EXPECT_GE(dlg.Memo1->geometry().bottom(), strip.top() - 1);
  EXPECT_TRUE(strip.contains(QRect(ok->mapTo(&dlg, QPoint(0, 0)), ok->size())));
  // The button's left edge has to lie beyond 469 / 2 = 234, so the whole button is in the right
  // half.
  EXPECT_GT(ok->mapTo(&dlg, QPoint(0, 0)).x(), dlg.width() / 2);
  EXPECT_EQ(dlg.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  dlg.hide();
}
