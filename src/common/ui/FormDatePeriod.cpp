/*
 * Lets the operator name a period on one of five tabs and turns the tab in front into first and
 * last date-time values. Execute stores the preset and runs the dialog; showing it triggers
 * FormShow, which sets every control anew from the clock and the preset. The result is built in
 * period_, a member of the dialog, so a caller must copy it before the dialog goes away.
 * Cancelling is recognised by the returned pointer being the one passed in, which is what
 * ChoosePeriod tests.
 */
#include "common/ui/FormDatePeriod.h"
#include "platform/gui/WindowFit.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The end picker's time of day, 23:59:59.
constexpr double kEndPickerTime = 86399.0 / 86400.0;

const char* const kMonths[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                               "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
const char* const kQuarters[] = {"I - квартал", "II - квартал", "III - квартал", "IV - квартал"};

TDateTime DateValue(const QDate& d) { return EncodeDate(d.year(), d.month(), d.day()); }

// The calendar date of a date-time value (its time of day dropped); an
// invalid date when the value lies outside the pickers' range.
QDate DateOf(TDateTime t, const QDate& min, const QDate& max) {
  // Checked before decoding, so that a value outside the date range is never passed to
  // DecodeDateTime.
  if (!IsValidDateTime(t)) return {};
  DateParts p = DecodeDateTime(std::floor(t));
  QDate d(p.year, p.month, p.day);
  if (!d.isValid() || d < min || d > max) return {};
  return d;
}

QDateEdit* MakePicker(QWidget* parent) {
  auto* e = new QDateEdit(parent);
  e->setCalendarPopup(true);
  e->setDisplayFormat("dd.MM.yyyy");
  // 30 December 1899 is day 0 of the TDateTime count, so the pickers offer no date with a negative
  // value.
  e->setMinimumDate(QDate(1899, 12, 30));
  e->setMaximumDate(QDate(9999, 12, 31));
  return e;
}

}  // namespace

TFormDatePeriod::TFormDatePeriod(QWidget* owner) : QDialog(owner), clock_(NowDateTime) {
  setWindowTitle("Выбор периода");
  // CustomizeWindowHint with only the title hint leaves out the close button; the operator leaves
  // through the buttons or Esc, which counts as a cancel.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);

  PageControl1 = new QTabWidget(this);

  TabSheet1 = new QWidget;
  {
    auto* l = new QHBoxLayout(TabSheet1);
    l->addWidget(new QLabel("С", TabSheet1));
    dtpFirstDay = MakePicker(TabSheet1);
    l->addWidget(dtpFirstDay);
    l->addWidget(new QLabel("по", TabSheet1));
    dtpLastDay = MakePicker(TabSheet1);
    l->addWidget(dtpLastDay);
  }
  PageControl1->addTab(TabSheet1, "Интервал");

  TabSheet2 = new QWidget;
  {
    auto* l = new QHBoxLayout(TabSheet2);
    dtpDay = MakePicker(TabSheet2);
    l->addWidget(dtpDay);
  }
  PageControl1->addTab(TabSheet2, "День");

  TabSheet3 = new QWidget;
  {
    auto* l = new QHBoxLayout(TabSheet3);
    cbMonth = new QComboBox(TabSheet3);
    for (const char* m : kMonths) cbMonth->addItem(QString::fromUtf8(m));
    l->addWidget(cbMonth);
  }
  PageControl1->addTab(TabSheet3, "Месяц");

  TabSheet4 = new QWidget;
  {
    auto* l = new QVBoxLayout(TabSheet4);
    auto* box = new QGroupBox(TabSheet4);
    auto* grid = new QGridLayout(box);
    rgKvartal = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
      auto* rb = new QRadioButton(QString::fromUtf8(kQuarters[i]), box);
      // The button's id is the zero-based quarter, which FormShow selects by and Execute
      // calculates with.
      rgKvartal->addButton(rb, i);
      grid->addWidget(rb, i % 2, i / 2);  // two columns: I, II | III, IV
    }
    l->addWidget(box);
  }
  PageControl1->addTab(TabSheet4, "Квартал");

  TabSheet5 = new QWidget;
  {
    auto* l = new QHBoxLayout(TabSheet5);
    cbYear = new QComboBox(TabSheet5);
    l->addWidget(cbYear);
  }
  PageControl1->addTab(TabSheet5, "Год");

  btnOk = new QPushButton("OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Отмена", this);
  btnWhole = new QPushButton("Весь период", this);
  connect(btnOk, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  // A result of its own, apart from Accepted and Rejected, lets Execute tell this button from OK.
  connect(btnWhole, &QPushButton::clicked, this, [this] { done(kWholePeriodResult); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnWhole);
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);

  auto* main = new QVBoxLayout(this);
  main->addWidget(PageControl1);
  main->addLayout(buttons);
  // Every page's caption shows ("Квартал", "Год"), no scroll arrows.
  dortex::ShowAllTabs(PageControl1);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

TFormDatePeriod::~TFormDatePeriod() = default;

void TFormDatePeriod::showEvent(QShowEvent* e) {
  // Runs before the base handler, so the controls already hold their values when the window
  // appears.
  FormShow();
  QDialog::showEvent(e);
}

// Every showing starts over: interval page in front, today's date, month, quarter and year
// selected. Choices from an earlier showing are not kept.
void TFormDatePeriod::FormShow() {
  try {
    PageControl1->setCurrentIndex(0);
    // Emptied first, since the years are appended below and would otherwise pile up with each
    // showing.
    cbYear->clear();
    DateParts today = DecodeDateTime(std::floor(clock_()));
    year_ = static_cast<uint16_t>(today.year);
    month_ = static_cast<uint16_t>(today.month);
    day_ = static_cast<uint16_t>(today.day);
    const QDate todayDate(today.year, today.month, today.day);

    QDate first = todayDate, last = todayDate;
    if (current_) {
      // The two ends are judged separately: a preset with one usable date still sets that picker,
      // while the other stays at today.
      QDate f = DateOf(current_->first, dtpFirstDay->minimumDate(), dtpFirstDay->maximumDate());
      QDate l = DateOf(current_->last, dtpLastDay->minimumDate(), dtpLastDay->maximumDate());
      // A preset the pickers refuse is ignored.
      if (f.isValid()) first = f;
      if (l.isValid()) last = l;
    }
    dtpFirstDay->setDate(first);
    dtpLastDay->setDate(last);
    dtpDay->setDate(todayDate);
    cbMonth->setCurrentIndex(today.month - 1);
    // Months 1 to 12 map to ids 0 to 3: August gives (8 - 1) / 3 = 2, the third quarter.
    if (QAbstractButton* b = rgKvartal->button((today.month - 1) / 3)) b->setChecked(true);
    for (int y = today.year - 5; y <= today.year + 5; ++y) cbYear->addItem(QString::number(y));
    // The list runs from five years back to five years ahead, so index 5 is the current year: for
    // 2024 it holds 2019 to 2029.
    cbYear->setCurrentIndex(5);
  } catch (...) {
    // The dialog shows whatever could be prepared.
  }
}

stPeriod* TFormDatePeriod::Execute(stPeriod* current) {
  // Has to be set before exec, because FormShow reads the preset while the dialog is being shown.
  current_ = current;
  // The month-length table follows the current calendar year.
  const int thisYear = DecodeDateTime(std::floor(clock_())).year;
  int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (IsLeapYear(thisYear)) monthDays[1] = 29;

  // period_ survives from one call to the next, so a flag left by an earlier "Весь период" has to
  // be cleared.
  period_.whole = 0;
  const int result = exec();
  // The show handler may have taken a later "today"; the pages use it.
  const int year = year_ ? year_ : thisYear;

  if (result == QDialog::Accepted) {
    switch (PageControl1->currentIndex()) {
      case 0:
        // The pickers' own times of day: 00:00:00 and 23:59:59; the two
        // dates are not checked against each other.
        period_.first = DateValue(dtpFirstDay->date());
        period_.last = DateValue(dtpLastDay->date()) + kEndPickerTime;
        break;
      case 1:
        period_.first = DateValue(dtpDay->date());
        period_.last = period_.first + kDayEnd;
        break;
      case 2: {
        // With nothing selected the index is -1 and m becomes 0; the check below then keeps
        // monthDays from being read in front of its start.
        const int m = cbMonth->currentIndex() + 1;
        if (m >= 1) {
          period_.first = EncodeDate(year, m, 1);
          period_.last = EncodeDate(year, m, monthDays[m - 1]) + kDayEnd;
        }
        break;
      }
      case 3: {
        // Last month and day of each quarter. None ends in February, so leap years do not matter.
        // For q = 1 the period runs from 1 April (1 * 3 + 1 = 4) to 30 June.
        static const int kLastDay[4][2] = {{3, 31}, {6, 30}, {9, 30}, {12, 31}};
        const int q = rgKvartal->checkedId();
        if (q >= 0 && q < 4) {
          period_.first = EncodeDate(year, q * 3 + 1, 1);
          period_.last = EncodeDate(year, kLastDay[q][0], kLastDay[q][1]) + kDayEnd;
        }
        break;
      }
      case 4: {
        bool ok = false;
        // Only this page takes its year from the operator; the month and quarter pages stay within
        // the current one.
        const int y = cbYear->currentText().toInt(&ok);
        if (ok) {
          period_.first = EncodeDate(y, 1, 1);
          period_.last = EncodeDate(y, 12, 31) + kDayEnd;
        }
        break;
      }
      default:
        break;
    }
    return &period_;
  }
  if (result == kWholePeriodResult) {
    // The whole period has no bounds: both dates are 0 and the flag is set, so it cannot be taken
    // for a chosen interval.
    period_.first = 0;
    period_.last = 0;
    period_.whole = 1;
    return &period_;
  }
  return current;
}

bool ChoosePeriod(QWidget* owner, stPeriod& p) {
  TFormDatePeriod dlg(owner);
  stPeriod* r = dlg.Execute(&p);
  // Execute returns &p itself when cancelled, so comparing the addresses is enough and p is left
  // untouched.
  if (!r || r == &p) return false;
  // Copied here because r points into dlg, which is destroyed on return.
  p = *r;
  return true;
}
