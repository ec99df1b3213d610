#pragma once

// The base of the heat calculators' data windows (two heat inputs, columns
// "C1_" and "C2_" in pink and khaki): the device box ("Информация о
// приборе": model, serial number, consumer, supplier, air and cold-water
// temperature of the newest current row), the heat-input box (colour mark,
// check box and scheme text per input), the three unit systems, the chart
// title, and the report's current-values text, totals data sets and
// pressure unit.

#include <string>

#include "plugin/datawin/DataWindowBase.h"

class QCheckBox;
class QFrame;
class QLineEdit;

namespace dortex::datawin {

// The background of a heat input's columns (none for other columns).
QColor HeatInputColour(const std::string& fieldName);
// The serial number as the windows show it ("00001234").
std::string DevNumText(int64_t number);

class HeatWindowBase : public DataWindowBase {
 public:
  // The totals at the start and at the end of the period (owned by the
  // family, which creates them; reported as "dsTotalFirst", "dsTotalLast").
  TIBQuery *qrTotalFirst = nullptr, *qrTotalLast = nullptr;

  // Device box.
  QLineEdit *edModel = nullptr, *edNumber = nullptr, *edPtr = nullptr, *edPst = nullptr;
  QLineEdit *edAir = nullptr, *edCold = nullptr;
  // Heat-input box (the check boxes carry the input number as "Tag").
  QCheckBox *chbS1 = nullptr, *chbS2 = nullptr;
  QFrame *shpS1 = nullptr, *shpS2 = nullptr;
  QLineEdit *edScheme1 = nullptr, *edScheme2 = nullptr;

 protected:
  // Builds both boxes in the info panel; the texts follow `current` (its
  // C1_TA, C1_TCW, C1_SSHM and C2_SSHM) and the device rows. A click on an
  // input's check box runs InputBoxClicked.
  void BuildHeatPanels(TIBQuery* current);
  virtual void InputBoxClicked(QCheckBox* box) = 0;
  // The current-values table ("Doz7_CUR") and the chart title's device word ("ВКТ-7").
  virtual std::string CurrentTable() const = 0;
  virtual std::string DeviceWord() const = 0;

  QColor CellColour(TIBQuery& q, TField& f) override;
  std::vector<UnitDef> Units() const override;
  std::string CurrentSql(int skip) const override;
  std::vector<std::pair<std::string, TIBQuery*>> ReportDataSets() override;
  std::string ReportPressureUnit(const UnitDef& unit) const override;
  QStringList ChartTitles() override;
  // The period is that of the day rows alone: without them it stays as given.
  stPeriod* PeriodWithoutDays(stPeriod* out) override { return out; }

 private:
  void ShowHeatInfo();
  TIBQuery* current_ = nullptr;
};

}  // namespace dortex::datawin
