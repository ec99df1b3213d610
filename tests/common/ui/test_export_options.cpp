/*
 * Runs the export options dialog modally and checks the flags and period it returns. Execute
 * blocks until the dialog closes, so each test first queues its checks and clicks with WhenShown,
 * and they run inside the modal loop. OK yields a pointer to the chosen options and Cancel yields
 * null. The period comes from the caller, or from a second modal dialog behind the period button,
 * which needs a queued action of its own.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <memory>

#include "DialogTestUtil.h"
#include "common/ui/FormDatePeriod.h"
#include "common/ui/FormExport2File.h"

namespace {

// The flags of the five data boxes. They start checked, so a test that leaves them alone expects
// all five.
constexpr uint8_t kAllData = kExportTitles | kExportTotals | kExportCurrent | kExportDays | kExportHours;

// The end lies inside the last day: 31 March plus kDayEnd is still shown as 31.03.2006.
const stPeriod kWindowPeriod{EncodeDate(2006, 3, 1), EncodeDate(2006, 3, 31) + kDayEnd, 0};

TEST(FormExport2File, ManyDevicesGoIntoOneFileAndNeverOpenIt) {
  // Qt needs the application object before the first widget is built.
  TestApp();
  TFormExport2File dlg;
  WhenShown([&] {
    EXPECT_TRUE(dlg.chbOneFile->isEnabled());
    EXPECT_TRUE(dlg.chbOneFile->isChecked());
    EXPECT_FALSE(dlg.chbOpen->isEnabled());
    EXPECT_EQ(dlg.sbPeriod->text(), "Весь период потребления");
    dlg.chbOpen->setChecked(true);  // checked but disabled: no effect
    dlg.btnOk->click();
  });
  stExportOptions* o = dlg.Execute(nullptr, true);
  ASSERT_NE(o, nullptr);
  // Comparing the whole value also shows that the open flag is absent, although its disabled box
  // was checked.
  EXPECT_EQ(o->flags, kAllData | kExportOneFile | kExportWholePeriod);
  EXPECT_EQ(o->hasPeriod, 0);
}

// A dialog border: the operator cannot resize the dialog, and it holds its
// period caption whichever it shows.
TEST(FormExport2File, HasADialogBorderThatHoldsThePeriodCaption) {
  TestApp();
  struct Case {
    const char* name;
    const stPeriod* period;
    bool many;
  } cases[] = {{"many devices", nullptr, true}, {"one device with its period", &kWindowPeriod, false}};
  for (const auto& c : cases) {
    TFormExport2File dlg;
    // Execute also returns null on Cancel, so without this flag the case would pass even if the
    // queued checks had not run.
    bool shown = false;
    WhenShown([&] {
      shown = true;
      // Equal minimum and maximum sizes leave no room to resize, so the button must be wide enough
      // for either caption from the start.
      EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()) << c.name;
      EXPECT_GE(dlg.sbPeriod->width(), dlg.sbPeriod->sizeHint().width()) << c.name;
      dlg.btnCancel->click();
    });
    EXPECT_EQ(dlg.Execute(c.period, c.many), nullptr) << c.name;
    EXPECT_TRUE(shown) << c.name;
  }
}

TEST(FormExport2File, OneDeviceCarriesItsPeriodByValue) {
  TestApp();
  // Held by pointer so that the test can destroy the dialog before it looks at the options.
  auto dlg = std::make_unique<TFormExport2File>();
  WhenShown([&] {
    EXPECT_FALSE(dlg->chbOneFile->isEnabled());
    EXPECT_FALSE(dlg->chbOneFile->isChecked());
    EXPECT_TRUE(dlg->chbOpen->isEnabled());
    EXPECT_EQ(dlg->sbPeriod->text(), "Период с 01.03.2006 по 31.03.2006");
    dlg->chbOneFile->setChecked(true);  // checked but disabled: no effect
    dlg->chbOpen->setChecked(true);
    dlg->btnOk->click();
  });
  stExportOptions* o = dlg->Execute(&kWindowPeriod, false);
  ASSERT_NE(o, nullptr);
  // After the reset only this copy is read, so the checks do not depend on where `o` points.
  const stExportOptions copy = *o;
  dlg.reset();  // the options outlive the dialog
  EXPECT_EQ(copy.flags, kAllData | kExportOpenFile);
  EXPECT_EQ(copy.hasPeriod, 1);
  EXPECT_DOUBLE_EQ(copy.period.first, kWindowPeriod.first);
  EXPECT_DOUBLE_EQ(copy.period.last, kWindowPeriod.last);
}

TEST(FormExport2File, NoDataBoxesStillGiveOptionsAndCancelGivesNull) {
  TestApp();
  {
    TFormExport2File dlg;
    WhenShown([&] {
      for (QCheckBox* b : {dlg.chbHdr, dlg.chbTotal, dlg.chbCur, dlg.chbDay, dlg.chbHour}) b->setChecked(false);
      dlg.btnOk->click();
    });
    stExportOptions* o = dlg.Execute(nullptr, true);
    ASSERT_NE(o, nullptr);
    // With no data box checked, OK still returns options; just the two mode flags remain.
    EXPECT_EQ(o->flags, kExportOneFile | kExportWholePeriod);
  }
  {
    TFormExport2File dlg;
    WhenShown([&] { dlg.btnCancel->click(); });
    EXPECT_EQ(dlg.Execute(&kWindowPeriod, false), nullptr);
  }
}

TEST(FormExport2File, PeriodButtonWholePeriodKeepsTheWindowDates) {
  TestApp();
  TFormExport2File dlg;
  WhenShown([&] {
    // Queued before the click below, because that click does not return until the period dialog
    // has closed.
    WhenShown([&] {
      auto* pd = dlg.findChild<TFormDatePeriod*>();
      // A failed assertion here leaves the lambda, not the test.
      ASSERT_NE(pd, nullptr);
      pd->btnWhole->click();
    });
    dlg.sbPeriod->click();
    EXPECT_EQ(dlg.sbPeriod->text(), "Весь период потребления");
    EXPECT_EQ(dlg.findChild<TFormDatePeriod*>(), nullptr);  // freed after use
    dlg.btnOk->click();
  });
  stExportOptions* o = dlg.Execute(&kWindowPeriod, false);
  ASSERT_NE(o, nullptr);
  // The flag and the dates are independent: choosing the whole period sets the flag, while
  // hasPeriod and the window's dates stay as they were.
  EXPECT_TRUE(o->flags & kExportWholePeriod);
  EXPECT_EQ(o->hasPeriod, 1);
  EXPECT_DOUBLE_EQ(o->period.first, kWindowPeriod.first);
  EXPECT_DOUBLE_EQ(o->period.last, kWindowPeriod.last);
}

TEST(FormExport2File, PeriodButtonDatesReplaceThePeriod) {
  TestApp();
  TFormExport2File dlg;
  // Fixes today's date for the period dialog, so the expected dates do not depend on the day the
  // test runs.
  dlg.SetPeriodDialogHook([](TFormDatePeriod& pd) { pd.SetClock([] { return EncodeDate(2007, 5, 9); }); });
  WhenShown([&] {
    WhenShown([&] {
      auto* pd = dlg.findChild<TFormDatePeriod*>();
      ASSERT_NE(pd, nullptr);
      // The interval page starts from the dialog's period.
      EXPECT_EQ(pd->dtpFirstDay->date(), QDate(2006, 3, 1));
      // The second page is accepted with its defaults, which give the clock's day as both first
      // and last day.
      pd->PageControl1->setCurrentIndex(1);
      pd->btnOk->click();
    });
    dlg.sbPeriod->click();
    EXPECT_EQ(dlg.sbPeriod->text(), "Период с 09.05.2007 по 09.05.2007");
    dlg.btnOk->click();
  });
  stExportOptions* o = dlg.Execute(&kWindowPeriod, false);
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(o->flags & kExportWholePeriod);
  EXPECT_DOUBLE_EQ(o->period.first, EncodeDate(2007, 5, 9));
  EXPECT_DOUBLE_EQ(o->period.last, EncodeDate(2007, 5, 9) + kDayEnd);
}

}  // namespace
