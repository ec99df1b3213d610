/*
 * Checks how the main settings travel between the settings store, the MainSettings struct and the
 * settings dialog. The plain tests write raw values into a store and read them back through the
 * reading functions, to pin down defaults, wrongly typed values and lists of unequal length. The
 * dialog tests fill in the edits, call the button handlers directly and then look at both the
 * struct and the store. A TestSettings has to exist before a dialog is made, since the dialog is
 * handed only the struct and finds the store by itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>

#include "TestEnv.h"
#include "app/main/FormSettings.h"
#include "app/main/MainSettings.h"
#include "app/main/Messages.h"
#include "app_test_main.h"

using namespace dortex;
using namespace dortex::app;

TEST(MainSettings, FirstStartGivesTheDefaults) {
  TestSettings ts;
  auto s = ReadMainSettings(ts.store());
  EXPECT_TRUE(s.LogClear);
  EXPECT_TRUE(s.AskToClose);
  EXPECT_FALSE(s.MinToTray);
  EXPECT_EQ(s.GlobalMaxQueryConnections, 5);
  EXPECT_EQ(s.ComReadTimeout, 1000);
  EXPECT_EQ(s.ComCharTimeout, 30);
  EXPECT_EQ(s.MoxaReadTimeout, 6000);
  EXPECT_EQ(s.MoxaCharTimeout, 200);
  EXPECT_EQ(s.ModemTimeout, 9000);
  EXPECT_EQ(s.GlobalModemNumberPrefix, "");
}

TEST(MainSettings, ValuesOfAnotherTypeGiveTheDefaultAndNumbersAreTakenAsStored) {
  TestSettings ts;
  auto& st = ts.store();
  // Text under a number's key is not converted: "500" is passed over and the read below gives the
  // default 1000.
  st.WriteString(kSettingsKey, "ComReadTimeout", "500");
  st.WriteInteger(kSettingsKey, "GlobalMaxQueryConnections", 0);
  st.WriteInteger(kSettingsKey, "ModemTimeout", -3);
  st.WriteInteger(kSettingsKey, "MoxaReadTimeout", 7000);
  // A switch may also be stored as a number: 0 reads as false, although the default is true.
  st.WriteInteger(kSettingsKey, "AskToClose", 0);
  auto s = ReadMainSettings(st);
  EXPECT_EQ(s.ComReadTimeout, 1000);
  EXPECT_EQ(s.GlobalMaxQueryConnections, 0);
  EXPECT_EQ(s.ModemTimeout, -3);
  EXPECT_EQ(s.MoxaReadTimeout, 7000);
  EXPECT_FALSE(s.AskToClose);
}

TEST(MainSettings, SortFieldsStopAtTheFirstMissingDirection) {
  TestSettings ts;
  WriteSortFields(ts.store(), {{"DEV_PTR", false}, {"DEV_NUM", true}});
  EXPECT_EQ(ts.store().ReadString(MainFormKey(), "SortFields", ""), "DEV_PTR DEV_NUM");
  EXPECT_EQ(ts.store().ReadString(MainFormKey(), "SortDirections", ""), "DESC ASC");
  auto back = ReadSortFields(ts.store());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], (SortField{"DEV_PTR", false}));
  EXPECT_EQ(back[1], (SortField{"DEV_NUM", true}));

  // Two names are still stored but only one direction, so DEV_NUM is dropped and DEV_PTR now reads
  // as ascending.
  ts.store().WriteString(MainFormKey(), "SortDirections", "ASC");
  back = ReadSortFields(ts.store());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].name, "DEV_PTR");
  EXPECT_TRUE(back[0].ascending);
}

// Blanks around the number and a single sign are accepted. The last case is refused because it
// exceeds the int32_t maximum of 2147483647.
TEST(MainSettings, ParseDecimal) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {{"12", true, 12}, {" -7 ", true, -7}, {"+3", true, 3}, {"", false, 0}, {"1.5", false, 0},
               {"abc", false, 0}, {"+-1", false, 0}, {"99999999999", false, 0}};
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(ParseDecimal(c.text, v), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(v, c.value) << c.text;
  }
}

class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages are collected here instead of being shown, so a test can require that there were
    // none. The hook captures the fixture, so TearDown must remove it before the fixture is
    // destroyed.
    SetMessageHook([this](const MsgRequest& r) {
      messages.push_back(r.text);
      return true;
    });
  }
  void TearDown() override { SetMessageHook(nullptr); }
  TestSettings ts;
  std::vector<QString> messages;
};

TEST_F(SettingsDialog, ApplyStoresTheValuesAndKeepsUnparsedOnes) {
  MainSettings s;
  s.ComReadTimeout = 1500;
  TFormSettings dlg(s);
  // Empty text is no number: the field keeps 1500 without any message, and OK still writes that
  // 1500 to the store.
  dlg.edtComReadTimeout->setText("");
  dlg.edtModemNumberPrefix->setText("  8w ");
  dlg.grpEthernet->setChecked(true);
  dlg.grpSerialLink->setChecked(false);
  dlg.edtMaxQueryConnections->setText("7");
  dlg.chkAskToClose->setChecked(false);
  dlg.btnOkClick();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(s.ComReadTimeout, 1500);
  EXPECT_EQ(s.GlobalModemNumberPrefix, "8w");
  EXPECT_EQ(s.GlobalMaxQueryConnections, 7);
  EXPECT_FALSE(s.AskToClose);
  auto& st = ts.store();
  EXPECT_EQ(st.GetInteger(kSettingsKey, "ComReadTimeout"), 1500);
  EXPECT_EQ(st.GetString(kSettingsKey, "GlobalModemNumberPrefix"), "8w");
  EXPECT_EQ(st.GetInteger(kSettingsKey, "UseMoxaSettings"), 1);
  EXPECT_EQ(st.GetInteger(kSettingsKey, "UseComSettings"), 0);
  EXPECT_EQ(st.GetInteger(kSettingsKey, "GlobalMaxQueryConnections"), 7);
  EXPECT_EQ(st.GetInteger(kSettingsKey, "Logging"), 0);
  EXPECT_EQ(st.GetInteger(kSettingsKey, "LogClear"), 1);
  // AskToClose reaches the store only when the main window closes.
  EXPECT_FALSE(st.ValueExists(kSettingsKey, "AskToClose"));
}

TEST_F(SettingsDialog, ZeroOrNegativeLimitAndTimeoutsAreTakenAsTheyAre) {
  struct Case {
    const char* edit;
    const char* text;
    const char* value;
    // The member pointer lets one loop check a different field per row; each row ties an edit's
    // object name to its store key and struct field.
    int32_t MainSettings::*member;
    int32_t expected;
  } cases[] = {
      {"edtMaxQueryConnections", "0", "GlobalMaxQueryConnections", &MainSettings::GlobalMaxQueryConnections, 0},
      {"edtComReadTimeout", "0", "ComReadTimeout", &MainSettings::ComReadTimeout, 0},
      {"edtComCharTimeout", "-5", "ComCharTimeout", &MainSettings::ComCharTimeout, -5},
      {"edtModemTimeout", "0", "ModemTimeout", &MainSettings::ModemTimeout, 0},
      {"edtMoxaReadTimeout", "-1", "MoxaReadTimeout", &MainSettings::MoxaReadTimeout, -1},
      {"edtMoxaCharTimeout", "0", "MoxaCharTimeout", &MainSettings::MoxaCharTimeout, 0},
  };
  for (const auto& c : cases) {
    messages.clear();
    // The struct starts afresh for each row, while the store is shared by all rows and keeps what
    // earlier ones wrote.
    MainSettings s;
    TFormSettings dlg(s);
    dlg.findChild<QLineEdit*>(c.edit)->setText(c.text);
    dlg.edtModemNumberPrefix->setText("9");
    dlg.btnOkClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.edit;
    EXPECT_TRUE(messages.empty()) << c.edit;
    EXPECT_EQ(s.*c.member, c.expected) << c.edit;
    EXPECT_EQ(ts.store().GetInteger(kSettingsKey, c.value), c.expected) << c.edit;
    EXPECT_EQ(ts.store().GetString(kSettingsKey, "GlobalModemNumberPrefix"), "9") << c.edit;
  }
}

TEST_F(SettingsDialog, LogSwitchesShowTheStoredValuesUpToTheFirstMissing) {
  MainSettings s;
  ts.store().WriteBool(kSettingsKey, "LogClear", false);
  {
    TFormSettings dlg(s);
    EXPECT_FALSE(dlg.chkLogging->isChecked());
    EXPECT_TRUE(dlg.chkLogClear->isChecked());  // "Logging" missing: reading stopped
  }
  // With "Logging" present, reading goes on to the false stored for "LogClear" at the start. A new
  // dialog is needed because the switches are filled in when it is constructed.
  ts.store().WriteBool(kSettingsKey, "Logging", true);
  TFormSettings dlg(s);
  EXPECT_TRUE(dlg.chkLogging->isChecked());
  EXPECT_FALSE(dlg.chkLogClear->isChecked());
}

TEST_F(SettingsDialog, ClearGuiSettingsRemovesTheStoredSort) {
  WriteSortFields(ts.store(), {{"DEV_NUM", true}});
  MainSettings s;
  TFormSettings dlg(s);
  // Clearing takes effect at once, without OK, and removes the whole GUI key rather than just
  // emptying the sort values.
  dlg.btnClearGuiSettingsClick();
  EXPECT_TRUE(ReadSortFields(ts.store()).empty());
  EXPECT_FALSE(ts.store().KeyExists(kGuiKey));
}
