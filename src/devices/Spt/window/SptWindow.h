#pragma once

// The SPT-941/943 data window: totals of the chosen period (from the month
// and day archives), current values, day and hour records of one heat
// calculator (columns "C1_" and "C2_" per heat input; the one-input SPT-941
// shows no "C2_" column), the device's identity and the scheme of each
// input.

#include <QStringList>

#include <vector>

#include "plugin/datawin/HeatWindow.h"

class Td_Spt : public dortex::datawin::HeatWindowBase {
 public:
  Td_Spt();
  ~Td_Spt() override;

  int16_t FDeviceQdim = 0;  // units setting of the newest current row
  int32_t FScheme1 = 0, FScheme2 = 0;
  bool FOneInput = false;   // the model is the one-input SPT-941

  TIBQuery *qrCur, *qrDay, *qrHour, *qrMonthFirst;

  QLineEdit *DBEdit7, *DBEdit10;  // scheme texts of inputs 1 and 2 (edScheme1, edScheme2)

  // The heat-input check boxes.
  void CheckBox1Click(QCheckBox* box);
  // Input 2 of the SPT-941: every "C2_" column hidden.
  void HideSecondInputFields();
  // Calculated columns of one row.
  void qrCalcFields(TIBQuery& q);
  // The display text of a cell ("---" above the input's scheme limit).
  std::optional<std::string> FieldText(TIBQuery& q, int row, TField& f);

 protected:
  std::string FormPath() const override { return "Spt\\DataForm\\"; }
  std::string HourTable() const override { return "Spt_HOUR"; }
  void OpenDays(const stPeriod* period) override;
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void ClosePeriodQueries() override;
  void DeviceOpened() override;
  std::optional<int> DeviceUnit() const override { return FDeviceQdim; }
  // A period of two dates is kept (and stored at closing) as it is given.
  bool KeepsPeriodAsGiven() const override { return true; }
  void SetUnitLabels(const dortex::datawin::UnitDef& unit) override;
  std::vector<TIBQuery*> UnitReopenOrder() override;
  void CalcFields(TIBQuery& q) override { qrCalcFields(q); }
  std::optional<std::string> CellText(TIBQuery& q, int row, TField& f) override { return FieldText(q, row, f); }
  QStringList DecodeRow(TIBQuery& q) override;
  void InputBoxClicked(QCheckBox* box) override { CheckBox1Click(box); }
  std::string CurrentTable() const override { return "Spt_CUR"; }
  std::string DeviceWord() const override { return "СПТ-94х"; }
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  // Reports: kind 14 for the SPT-941 ("Spt941_"), 15 for the SPT-943 ("Spt943_").
  int ReportKind() const override { return FOneInput ? 14 : 15; }
  std::vector<std::string> BuiltInReports() const override {
    return {"Стандартный отчет", "Полный отчет по суточным данным"};
  }
  void AdjustReportOptions(stReportOptions& options) const override;

 private:
  void ConfigureFields(TIBQuery& q);
  DbValue HdrId() const;
};
