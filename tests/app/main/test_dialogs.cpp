#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "TestEnv.h"
#include "app/main/Dialogs.h"
#include "app/main/Messages.h"
#include "app/main/Version.h"
#include "app_test_main.h"

using namespace dortex::app;

TEST(AboutBox, ShowsTheVersionAndKeepsItsBytes) {
  TFormAbout about(nullptr, "2.1.0.17");
  EXPECT_EQ(about.lbVersion->text(), "Версия 2.1.0.17");
  EXPECT_EQ(about.VersionBytes, (std::array<uint8_t, 4>{2, 1, 0, 17}));
  EXPECT_EQ(about.windowTitle(), "О программе");

  TFormAbout program;
  EXPECT_EQ(program.lbVersion->text().toStdString(), "Версия " + ProgramVersionText());
  EXPECT_FALSE(ProgramVersionText().empty());
  EXPECT_EQ(program.VersionBytes, ParseVersionBytes(ProgramVersionText()));
  EXPECT_TRUE(program.lbFirm->text().endsWith("."));
}

TEST(AboutBox, ItsControlsGoByTheFormsNames) {
  TFormAbout about(nullptr, "2.1.0.17");
  for (const char* name : {"Image1", "Label1", "lbVersion", "lbFirm", "lbHomePage", "lbEmail", "BitBtn1"})
    EXPECT_NE(about.findChild<QWidget*>(name), nullptr) << name;
  auto* logo = about.findChild<QLabel*>("Image1");
  ASSERT_NE(logo, nullptr);
  EXPECT_FALSE(logo->pixmap().isNull());
}

// Ends a dialog the scripted steps left open, so a failing check never
// leaves the test waiting.
void Unblock(TFormAddTime& dlg) {
  if (dlg.isVisible()) dlg.btnCancelClick();
}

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
    stillOpen = dlg.isVisible();
    dlg.close();  // the close box does nothing before a valid OK or a Cancel
    stillOpen = stillOpen && dlg.isVisible();
    dlg.btnCancelClick();
  });
  EXPECT_EQ(dlg.Execute(time), QDialog::Rejected);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(time, "");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Время должно быть задано в формате чч:мм");
}

TEST(ResultMessage, ShowsTheLinesUnderTheCaption) {
  TFormResultMessage dlg;
  dlg.ShowResult("Считанные приборы", "один\nдва\nтри", false);
  EXPECT_EQ(dlg.windowTitle(), "Считанные приборы");
  EXPECT_EQ(dlg.Memo1->document()->blockCount(), 3);
}
