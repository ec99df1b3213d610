#pragma once

// The Nrv100 data window: totals of the chosen period, current values, day
// and hour rows of one meter with four heat systems (columns "C1_".."C4_"),
// the columns each system's scheme measures, the device's identity and the
// scheme of each system, the settings text and the flag decoding.

#include <array>
#include <string>

#include "devices/Nrv100/window/Nrv100Schemes.h"
#include "devices/NrvModbus/window/NrvWindow.h"

class QCheckBox;
class QFrame;
class QLineEdit;

class Td_Nrv100 : public nrvwin::NrvDataWindow {
 public:
  Td_Nrv100();
  ~Td_Nrv100() override;

  QLineEdit *DBEdit1, *DBEdit2, *DBEdit3, *DBEdit4, *DBEdit5, *DBEdit6, *DBEdit7;
  std::array<QCheckBox*, 4> chkS{};
  std::array<QFrame*, 4> shpS{};
  std::array<QLineEdit*, 4> edScheme{};  // DBEdit8..DBEdit11

  // Hides what each system's scheme does not measure (never shows a column).
  void SetupColumns();
  // A system's check box: shows or hides its columns, then the scheme rule.
  void chbSystemClick(QCheckBox* box);
  // The parameters of system n (1..4) from the current row qrCur stands on.
  nrv100win::SystemParameters Parameters(int n);

 protected:
  nrvwin::GridLooks Looks(TIBQuery& q) const override;
  std::string FormatSettings(const std::vector<uint8_t>& block) const override;
  void FamilyCalcFields(TIBQuery& q) override;
  void FieldsConfigured(TIBQuery& q) override;
  void DeviceOpened() override;
  void DropOldGridLayouts(int stored) override;
  void SetUnitLabels(const dortex::datawin::UnitDef& unit) override;
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  QStringList ChartTitles() override;
  int ReportKind() const override { return 11; }
  std::vector<std::string> BuiltInReports() const override;
  int ReportInputs() const override { return 4; }
  void PrepareReportManager(TFormCreateRep& manager) override;
  void SetSettingsVariables(dortex::report::Report& r, const std::vector<uint8_t>& block, int index,
                            const stReportOptions& options) override;
  void LayoutReport(dortex::report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                    int index) override;

 public:
  // Lays out a loaded built-in report (0 standard, 1 full daily, 2 full
  // hourly) for the options and the systems' schemes.
  void LayoutBuiltInReport(dortex::report::Report& r, int index, const stReportOptions& options,
                           const stSettingsReport& settings);
  // The kind of heat consumption of system n, as the report titles name it.
  std::string SystemKind(int n);
  // The scheme name of system n in the current row qrCur stands on.
  std::string SchemeNameOf(int n);
  // The scheme number of system n in that row (-1 without a row).
  int64_t CurrentScheme(int n);

 private:
  void ShowInfo();
  bool settingUp_ = false;
};
