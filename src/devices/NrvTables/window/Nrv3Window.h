#pragma once

// The data window of the meters on the NRV3 tables (and, with other table
// names, the NRV2 tables): totals of the period, current values, day and
// hour records of one device with up to five flow channels. Which columns
// show follows the device's heat-consumption scheme (HDR_SHM) through the
// family's scheme column table and whether channel 5 is in use; the heat
// unit the device counts in is bit 2 of the newest STATTP.
//
// A family derives, hands its setup to the constructor and gives its
// caption prefix through the plug-in.

#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/NrvTables/window/NrvConditions.h"
#include "devices/NrvTables/window/NrvArchiveWindow.h"

class QLineEdit;
class QLabel;

namespace nrvwin {

// The scheme-governed columns, in the order of a scheme table row.
inline constexpr int kSchemeColumnCount = 18;
using SchemeRow = std::array<uint8_t, kSchemeColumnCount>;
const std::array<const char*, kSchemeColumnCount>& SchemeColumnNames();

struct Nrv3WindowSetup {
  std::string tables = "NRV3";                 // NRV3_DAY, NRV3_HOUR, NRV3_CUR
  std::string family = "Nrv13";                // "Nrv13\\DataForm\\", "Nrv13\\GraphForm\\"
  std::string totalsFirst, totalsLast;         // the procedures ("NRV13_TOTAL_FIRST2")
  const uint32_t* procedures = nullptr;        // both bits set: the two procedures exist
  int reportKind = 0;                          // of the report manager
  std::vector<SchemeRow> schemes;              // by scheme index (HDR_SHM - 1)
  std::string channel5Stat = "STAT5";          // bits 0-1: channel 5 in use
  bool fullDayReport = false;                  // "Полный отчет по суточным данным" is built in
  bool chartV5Always = false;                  // the chart draws V5 whether its column shows or not
};

// x rounded half away from zero to 2 and 3 decimals.
double Round2(double x);
double Round3(double x);
// An energy (or power) the device counts in deviceUnit shown in shownUnit
// (0 ГДж, 1 Гкал).
double EnergyIn(double x, int deviceUnit, int shownUnit);
// The period totals text over the day table: sums and (withAverages)
// temperature and pressure averages, then `where`.
std::string PeriodTotalsSql(const std::string& dayTable, bool withAverages, const std::string& where);
// The background of a grid column by the channel digits its name holds
// (none: an invalid colour).
QColor ChannelColour(const std::string& fieldName);
// "Изменение параметров 14.03.2024 с 13:00 до 14:00".
std::string AttemptLine(TDateTime day, int hour);

class Nrv3Window : public NrvArchiveWindow {
 public:
  explicit Nrv3Window(Nrv3WindowSetup setup);
  ~Nrv3Window() override;

  int32_t schemeIndex = -1;  // HDR_SHM - 1
  bool hasChannel5 = false;
  int16_t deviceQdim = 0;    // 0 ГДж, 1 Гкал

  // The moments of the newest current values and of the newest hour (see
  // TotalsFromProcedures).
  TIBQuery* qrCheckTotal = nullptr;

  QLabel* lbGroups;
  QAction* actChParamAttempts;

  // Shows or hides the scheme's columns of one grid query (outside the
  // table nothing changes).
  void SetSchemeFieldsVisible(TIBQuery& q, int index);
  void qrCalcFields(TIBQuery& q) override;
  std::optional<std::string> FieldText(TIBQuery& q, int row, TField& f) override;
  // The parameter-change attempts of every stored day, shown when any.
  void actChParamAttemptsExecute();
  // Whether the report totals come from the procedures: the newest hour is
  // on the day of the newest current values and at most two hours older.
  bool TotalsFromProcedures();
  const Nrv3WindowSetup& Setup() const { return setup_; }

 protected:
  // A family's own rules on top of the shared ones: more visibility after
  // the scheme's (same arguments), the codes of one channel, the decoded
  // list of a row, the scheme's text and the current pressures' format.
  virtual void SchemeFieldsShown(TIBQuery&, const SchemeRow&) {}
  virtual std::string ChannelCodesOf(TIBQuery&, const RowErrors& r, int channel) { return ChannelCodes(r, channel); }
  virtual std::vector<std::string> RowConditionLines(TIBQuery&, const std::string& heading, const RowErrors& r) {
    return DecodeConditions(heading, r, hasChannel5);
  }
  virtual std::string SchemeText(int hdrShm) const { return std::to_string(hdrShm); }
  virtual std::string CurrentPressureFormat() const { return "0.00"; }
  // The legend page the built-in reports print ("Legend1" .. "Legend4").
  virtual std::string ReportLegend() const { return "Legend4"; }
  // The full daily report after its columns are placed: cells the device
  // has no value for.
  virtual void FullDayReportCells(dortex::report::Report&) {}

  std::string FormPath() const override { return setup_.family + "\\DataForm\\"; }
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void DeviceOpened() override;
  stPeriod* PeriodWithoutDays(stPeriod* out) override;
  std::optional<int> DeviceUnit() const override { return deviceQdim; }
  void SetUnitLabels(const dortex::datawin::UnitDef& unit) override;
  QColor CellColour(TIBQuery& q, TField& f) override;
  QStringList DecodeRow(TIBQuery& q) override;
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  int ReportKind() const override { return setup_.reportKind; }
  // The standard report, and the full daily report when the setup says so.
  std::vector<std::string> BuiltInReports() const override;
  void LayoutReport(dortex::report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                    int index) override;
  void BeginReport() override;
  void AddReportVariables(dortex::report::Report& r, int index, const stReportOptions& options) override;
  void AdaptBuiltInReport(dortex::report::Report& r, const stReportOptions& options,
                          const stSettingsReport& settings) override;

 private:
  void ConfigureFields(TIBQuery& q);
  void ShowInfo();

  Nrv3WindowSetup setup_;
};

}  // namespace nrvwin
