/*
 * Drives the modal period dialog without an operator. A test first queues an action with WhenShown
 * and then calls Execute, which returns once that action has closed the dialog; in the other order
 * nothing would ever close it. The checks cover the period each page gives, the whole period,
 * cancelling and the presets. Dates are numbers of days with the time as the fraction, and the
 * pointer returned by Execute is the caller's own period only after a cancel.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTabWidget>

#include <functional>

#include "DialogTestUtil.h"
#include "common/ui/FormDatePeriod.h"

namespace {

// The end of the last day on the interval page, in whole seconds: 86399 of the 86400 in a day. The
// other pages are expected to end at kDayEnd.
constexpr double kPickerEnd = 86399.0 / 86400.0;  // 23:59:59

struct PeriodCase {
  const char* name;
  // What the clock of the dialog returns; the preselected day, month, quarter and year follow from
  // it.
  TDateTime today;
  std::function<void(TFormDatePeriod&)> choose;  // runs while the dialog is shown
  TDateTime first, last;
};

void PressOk(TFormDatePeriod& d) { d.btnOk->click(); }

TEST(FormDatePeriod, PagesGiveTheirPeriods) {
  TestApp();
  const PeriodCase cases[] = {
      {"day page", EncodeDateTime(2006, 3, 15, 10, 30, 0),
       [](TFormDatePeriod& d) {
         d.PageControl1->setCurrentIndex(1);
         PressOk(d);
       },
       EncodeDate(2006, 3, 15), EncodeDate(2006, 3, 15) + kDayEnd},
      {"february of a leap year", EncodeDate(2008, 6, 1),
       [](TFormDatePeriod& d) {
         d.PageControl1->setCurrentIndex(2);
         // The month list counts from 0, so index 1 is February. 2008 is a leap year, and the
         // period ends on the 29th.
         d.cbMonth->setCurrentIndex(1);
         PressOk(d);
       },
       EncodeDate(2008, 2, 1), EncodeDate(2008, 2, 29) + kDayEnd},
      {"february of a common year, leap year on the year page", EncodeDate(2006, 6, 1),
       [](TFormDatePeriod& d) {
         // Picks a leap year on the year page, which must not reach the month page: that one keeps
         // the 2006 of the clock and ends on 28 February.
         d.cbYear->setCurrentIndex(d.cbYear->findText("2008"));
         d.PageControl1->setCurrentIndex(2);
         d.cbMonth->setCurrentIndex(1);
         PressOk(d);
       },
       EncodeDate(2006, 2, 1), EncodeDate(2006, 2, 28) + kDayEnd},
      {"preselected quarter in november", EncodeDate(2006, 11, 20),
       [](TFormDatePeriod& d) {
         // Quarters count from 0 too: November gives (11 - 1) / 3 = 3, October to December.
         EXPECT_EQ(d.rgKvartal->checkedId(), 3);
         d.PageControl1->setCurrentIndex(3);
         PressOk(d);
       },
       EncodeDate(2006, 10, 1), EncodeDate(2006, 12, 31) + kDayEnd},
      {"second quarter", EncodeDate(2006, 11, 20),
       [](TFormDatePeriod& d) {
         d.rgKvartal->button(1)->setChecked(true);
         d.PageControl1->setCurrentIndex(3);
         PressOk(d);
       },
       EncodeDate(2006, 4, 1), EncodeDate(2006, 6, 30) + kDayEnd},
      {"another year", EncodeDate(2006, 7, 7),
       [](TFormDatePeriod& d) {
         // The list of 11 years starts five before the current one, so for 2006 it begins with
         // 2001 and index 2 is 2003.
         EXPECT_EQ(d.cbYear->count(), 11);
         EXPECT_EQ(d.cbYear->itemText(0), "2001");
         EXPECT_EQ(d.cbYear->currentText(), "2006");
         d.cbYear->setCurrentIndex(2);
         d.PageControl1->setCurrentIndex(4);
         PressOk(d);
       },
       EncodeDate(2003, 1, 1), EncodeDate(2003, 12, 31) + kDayEnd},
      {"interval ends at 23:59:59, reversed dates kept", EncodeDate(2006, 7, 7),
       [](TFormDatePeriod& d) {
         EXPECT_EQ(d.PageControl1->currentIndex(), 0);
         // The first day lies after the last one on purpose: the dialog neither swaps the dates
         // nor refuses them, so callers can receive a reversed period.
         d.dtpFirstDay->setDate(QDate(2006, 5, 20));
         d.dtpLastDay->setDate(QDate(2006, 5, 10));
         PressOk(d);
       },
       EncodeDate(2006, 5, 20), EncodeDate(2006, 5, 10) + kPickerEnd},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFormDatePeriod dlg;
    // Set before Execute, so that the presets come from the date of the case and not from the day
    // on which the test runs.
    dlg.SetClock([&] { return c.today; });
    WhenShown([&] { c.choose(dlg); });
    stPeriod* p = dlg.Execute(nullptr);
    ASSERT_NE(p, nullptr);
    // Compared with a tolerance of a few last digits, since the ends of days are fractions that a
    // double cannot hold exactly.
    EXPECT_DOUBLE_EQ(p->first, c.first);
    EXPECT_DOUBLE_EQ(p->last, c.last);
    EXPECT_EQ(p->whole, 0);
  }
}

TEST(FormDatePeriod, WholePeriodGivesFlagAndZeroDates) {
  TestApp();
  TFormDatePeriod dlg;
  stPeriod current{EncodeDate(2006, 1, 1), EncodeDate(2006, 1, 31) + kDayEnd, 0};
  WhenShown([&] { dlg.btnWhole->click(); });
  stPeriod* p = dlg.Execute(&current);
  ASSERT_NE(p, nullptr);
  // The choice is not handed back in the caller's struct; a caller that goes on using its own one
  // would miss it.
  EXPECT_NE(p, &current);
  EXPECT_EQ(p->whole, 1);
  // Both dates are 0 and whole is 1, so the flag has to be looked at before the dates are used as
  // days.
  EXPECT_EQ(p->first, 0);
  EXPECT_EQ(p->last, 0);
  EXPECT_EQ(dlg.result(), TFormDatePeriod::kWholePeriodResult);
}

TEST(FormDatePeriod, CancelGivesTheCallersPeriod) {
  TestApp();
  {
    TFormDatePeriod dlg;
    WhenShown([&] { dlg.btnCancel->click(); });
    // Without a period to fall back on, cancelling gives a null pointer, which callers have to
    // test for.
    EXPECT_EQ(dlg.Execute(nullptr), nullptr);
  }
  {
    TFormDatePeriod dlg;
    stPeriod current{EncodeDate(2006, 1, 1), EncodeDate(2006, 1, 31), 0};
    // Closes through reject(), the way the Escape key takes, and not through the button. The same
    // pointer comes back with its dates untouched.
    WhenShown([&] { dlg.reject(); });
    EXPECT_EQ(dlg.Execute(&current), &current);
    EXPECT_DOUBLE_EQ(current.first, EncodeDate(2006, 1, 1));
  }
}

TEST(FormDatePeriod, CurrentPeriodPresetsTheIntervalAndBadPresetsAreIgnored) {
  TestApp();
  const TDateTime today = EncodeDate(2006, 7, 7);
  {
    TFormDatePeriod dlg;
    dlg.SetClock([&] { return today; });
    // The time of day is dropped on both sides: noon on 2 January becomes its midnight, and the
    // end on 31 January becomes 23:59:59.
    stPeriod current{EncodeDateTime(2006, 1, 2, 12, 0, 0), EncodeDate(2006, 1, 31) + kDayEnd, 0};
    WhenShown([&] { dlg.btnOk->click(); });
    stPeriod* p = dlg.Execute(&current);
    EXPECT_DOUBLE_EQ(p->first, EncodeDate(2006, 1, 2));
    EXPECT_DOUBLE_EQ(p->last, EncodeDate(2006, 1, 31) + kPickerEnd);
  }
  {
    TFormDatePeriod dlg;
    dlg.SetClock([&] { return today; });
    // Numbers far outside any usable date. Both fields then keep today from the clock, so the
    // result is that single day up to 23:59:59.
    stPeriod current{-1e9, 1e300, 0};
    WhenShown([&] { dlg.btnOk->click(); });
    stPeriod* p = dlg.Execute(&current);
    EXPECT_DOUBLE_EQ(p->first, today);
    EXPECT_DOUBLE_EQ(p->last, today + kPickerEnd);
  }
}

}  // namespace
