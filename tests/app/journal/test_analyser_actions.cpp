/*
 * Runs a device's analyser script over a period and edits that script, both without a user. The
 * first two tests store a script, call AnalyseDeviceData and judge it by its result and by the
 * rows of the journal form they passed in. The editing test passes a callback that plays the user:
 * it fills the editor and returns the dialog's result.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableView>

#include "QtTestApp.h"
#include "app/journal/AnalyserActions.h"
#include "app/journal/FormEvents.h"
#include "common/analyser/AnalyserTestDb.h"
#include "common/analyser/ScriptEditor.h"
#include "common/analyser/TestScript.h"

using dortex::analyser::JoinTestScript;

namespace {
// The count is taken while the form is open, before reject closes it again.
int ShownRows(TFormEvents& form) {
  form.show();
  int n = form.dbGrid->model()->rowCount();
  form.reject();
  return n;
}
}  // namespace

TEST(AnalyserActions, AFindingShowsTheDevicesJournalOfThePeriod) {
  TestApp();
  AnalyserDb db;
  db.SetScript(1, JoinTestScript({"", "if (val(\"c1_t1\") > 90) log(\"T1\");", ""}));
  TFormEvents journal(db.db());
  EXPECT_TRUE(dortex::app::AnalyseDeviceData(db.db(), journal, 1, EncodeDate(2024, 3, 3), EncodeDate(2024, 3, 3)));
  EXPECT_EQ(ShownRows(journal), 1);  // the finding of 03.03 only
}

TEST(AnalyserActions, NothingFoundInThePeriodShowsNoJournal) {
  TestApp();
  AnalyserDb db;
  // The same rule as in the test above with the limit raised from 90 to 900, which no value in the
  // period exceeds.
  db.SetScript(1, JoinTestScript({"", "if (val(\"c1_t1\") > 900) log(\"T1\");", ""}));
  TFormEvents journal(db.db());
  EXPECT_FALSE(dortex::app::AnalyseDeviceData(db.db(), journal, 1, EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 3)));
  EXPECT_FALSE(journal.btnClear->isVisible());
  // The whole period: the run deleted the device's other entries, so there
  // is nothing to show either.
  EXPECT_FALSE(dortex::app::AnalyseDeviceData(db.db(), journal, 1, 0, 0));
  // A device without a script keeps its entries, which are shown.
  EXPECT_TRUE(dortex::app::AnalyseDeviceData(db.db(), journal, 3, 0, 0));
  EXPECT_EQ(ShownRows(journal), 2);
}

TEST(AnalyserActions, EditingStoresTheJoinedScriptOnOkOnly) {
  TestApp();
  AnalyserDb db;
  TIBTransaction trnw(db.db());
  // No script yet: three empty bodies; OK stores the three functions.
  EXPECT_TRUE(dortex::app::EditDeviceTestScript(trnw, 1, nullptr, [](TfrmScriptEditor& ed) {
    // The joined text is empty only if all three editors are.
    EXPECT_EQ(ed.synmCurrent->toPlainText() + ed.synmDay->toPlainText() + ed.synmHour->toPlainText(), QString());
    return static_cast<int>(QDialog::Accepted);
  }));
  EXPECT_EQ(ReadTestScript(trnw, 1), JoinTestScript({"", "", ""}));
  trnw.Commit();

  EXPECT_TRUE(dortex::app::EditDeviceTestScript(trnw, 1, nullptr, [](TfrmScriptEditor& ed) {
    ed.synmDay->setPlainText("log(\"Проверка\");");
    return static_cast<int>(QDialog::Accepted);
  }));
  // The day body was typed without a line end but is stored with one; the next opening shows it
  // without it again.
  std::string stored = JoinTestScript({"", "log(\"Проверка\");\n", ""});
  EXPECT_EQ(ReadTestScript(trnw, 1), stored);
  trnw.Commit();

  // The callback clears the day editor before cancelling, so an unchanged script proves that the
  // edit was dropped.
  EXPECT_FALSE(dortex::app::EditDeviceTestScript(trnw, 1, nullptr, [](TfrmScriptEditor& ed) {
    EXPECT_EQ(ed.synmDay->toPlainText(), QString("log(\"Проверка\");"));
    ed.synmDay->clear();
    return static_cast<int>(QDialog::Rejected);
  }));
  EXPECT_EQ(ReadTestScript(trnw, 1), stored);
  trnw.Commit();
}
