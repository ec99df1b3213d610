#pragma once

// The Nrv1 data window: totals of the period, current values, day and hour
// records of one Nrv1 heat meter with up to four channels. Which columns
// show follows the device's heat-consumption scheme (HDR_SHM) and three
// bits of the newest status word STAT: bit 7 the energy unit the device
// counts in (0 ГДж, 1 Гкал), bit 6 the flow unit of G4 ("т" or "м3"), bit 5
// the fourth channel in use.

#include <QStringList>

#include <string>
#include <vector>

#include "devices/NrvTables/window/NrvArchiveWindow.h"

class Td_Nrv1 : public nrvwin::NrvArchiveWindow {
 public:
  Td_Nrv1();
  ~Td_Nrv1() override;

  int32_t SchemeIndex = 0;  // HDR_SHM - 1
  int16_t DeviceQdim = 0;   // 0 ГДж, 1 Гкал
  int16_t FlowUnit = 0;     // of G1..G3: 0 "т", 1 "м3"
  int16_t FlowUnit4 = 0;    // of G4
  bool Channel4 = false;

  // Shows or hides the scheme's columns of one grid query (index HDR_SHM -
  // 1; outside 0..32 nothing changes).
  void SetupColumns(TIBQuery& q, int index);
  void qrCalcFields(TIBQuery& q) override;
  // Temperatures, minute counts.
  std::optional<std::string> FieldText(TIBQuery& q, int row, TField& f) override;
  // The built-in report's second pages are wanted.
  bool SecondReportPages() const;
  // The flow unit texts.
  std::string FlowUnitText() const { return FlowUnit ? "м3" : "т"; }
  std::string FlowUnit4Text() const { return FlowUnit4 ? "м3" : "т"; }

 protected:
  std::string FormPath() const override { return "Nrv1\\DataForm\\"; }
  QSize LeastSize() const override { return {626, 540}; }
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void DeviceOpened() override;
  std::optional<int> DeviceUnit() const override { return DeviceQdim; }
  // The units' menu: "Гкал", then "ГДж".
  std::vector<dortex::datawin::UnitDef> Units() const override;
  void SetUnitLabels(const dortex::datawin::UnitDef& unit) override;
  // The situation columns are centred.
  std::optional<Qt::Alignment> CellAlignment(TIBQuery& q, TField& f) override;
  QStringList DecodeRow(TIBQuery& q) override;
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  int ReportKind() const override { return 0; }
  bool HasReports() const override { return true; }
  std::vector<std::string> BuiltInReports() const override { return {"Стандартный отчет"}; }
  void BeginReport() override;
  void ReportValues(std::vector<dortex::datawin::ReportVariable>& values, const stReportOptions& options) override;
  void AdaptBuiltInReport(dortex::report::Report& r, const stReportOptions& options,
                          const stSettingsReport& settings) override;

 private:
  void ConfigureFields(TIBQuery& q);
  // A data set's fields in their order (the grid's and the sheet's columns).
  std::vector<std::string> FieldOrder(TIBQuery& q) const;
  // The design visibility of a data set's fields (before the scheme's).
  void ShowDesignColumns(TIBQuery& q);
  void SetFlowLabels();
  void ShowInfo();
};
