#pragma once

// The period dialog: the operator names a period of days as an interval of
// two dates, one day, a month, a quarter or a year, or asks for the whole
// period.

#include <QDialog>

#include <functional>

#include "runtime/Export.h"
#include "runtime/Period.h"

class QTabWidget;
class QDateEdit;
class QComboBox;
class QButtonGroup;
class QPushButton;
class QWidget;

class DORTEX_API TFormDatePeriod : public QDialog {
  Q_OBJECT

 public:
  // The modal result of "Весь период".
  static constexpr int kWholePeriodResult = 8;

  explicit TFormDatePeriod(QWidget* owner = nullptr);
  ~TFormDatePeriod() override;

  // Shows the dialog modally. current (may be null) presets the interval
  // page. Returns the dialog's own period after "OK" or "Весь период" (valid
  // while the dialog exists), else current itself.
  stPeriod* Execute(stPeriod* current);

  // Prepares the controls; runs every time the dialog is shown.
  void FormShow();

  // The source of "today" (the current date-time by default).
  void SetClock(std::function<TDateTime()> clock) { clock_ = std::move(clock); }

  // Controls, named as the operator's form names them.
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* TabSheet3 = nullptr;
  QWidget* TabSheet4 = nullptr;
  QWidget* TabSheet5 = nullptr;
  QDateEdit* dtpFirstDay = nullptr;
  QDateEdit* dtpLastDay = nullptr;
  QDateEdit* dtpDay = nullptr;
  QComboBox* cbMonth = nullptr;
  QButtonGroup* rgKvartal = nullptr;
  QComboBox* cbYear = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnWhole = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  std::function<TDateTime()> clock_;
  uint16_t year_ = 0, month_ = 0, day_ = 0;
  stPeriod period_;
  stPeriod* current_ = nullptr;
};

// Asks the operator for a period, the interval page preset from p. True,
// with p the chosen period, after "OK" or "Весь период"; false, p as it
// was, when cancelled.
DORTEX_API bool ChoosePeriod(QWidget* owner, stPeriod& p);
