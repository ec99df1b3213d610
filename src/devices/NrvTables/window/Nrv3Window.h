#pragma once

// The data window of the meters on the NRV tables: totals of the period,
// current values, day and hour records of one device with one or two heat
// systems (flow channels 1-2, 3-4) and a volume channel after them (channel
// 5 on the NRV3 tables, 3 on the NRV2 tables). The family's setup says
// which tables, columns, scheme column table, conditions and report layout
// it has. Which columns show follows the device's heat-consumption scheme
// (HDR_SHM) through the scheme column table and whether the volume channel
// is in use; the heat unit the device counts in is bit 2 of the newest
// STATTP.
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

// The scheme-governed columns, in the order of a scheme table row (the NRV3
// tables' names; a family on other tables names its own, at most this many).
inline constexpr int kSchemeColumnCount = 18;
using SchemeRow = std::array<uint8_t, kSchemeColumnCount>;
const std::array<const char*, kSchemeColumnCount>& SchemeColumnNames();

// The columns of the four grids in their order (the rest are hidden); the
// day and the hour grids show `rows` after their date or hour.
struct NrvGridColumns {
  std::vector<std::string> total, current, rows;
};
// The NRV3 tables' grids: two heat systems and channel 5.
NrvGridColumns Nrv3GridColumns();
// How the built-in reports place their columns.
enum class NrvReportStyle {
  TwoCircuits,  // pages per circuit, group 2 after circuit 2 (Nrv3ReportLayout)
  OneSystem,    // one page per kind; the additional channel by its entries' names
};

struct Nrv3WindowSetup {
  std::string tables = "NRV3";                 // NRV3_DAY, NRV3_HOUR, NRV3_CUR
  std::string family = "Nrv13";                // "Nrv13\\DataForm\\", "Nrv13\\GraphForm\\"
  std::string totalsFirst, totalsLast;         // the procedures ("NRV13_TOTAL_FIRST2")
  const uint32_t* procedures = nullptr;        // both bits set: the two procedures exist
  int reportKind = 0;                          // of the report manager
  std::vector<SchemeRow> schemes;              // by scheme index (HDR_SHM - 1)
  std::string channel5Stat = "STAT5";          // bits 0-1: channel 5 in use
  bool fullDayReport = false;                  // "Полный отчет по суточным данным" is built in
  bool chartV5Always = false;                  // the chart draws the volume channel whether its column shows or not
  bool chartTitleBlue = false;                 // the chart's title is blue (else black)
  bool coldWaterVariable = false;              // the reports get "T_CW", the last day's cold-water temperature
  bool temperatureFaultMark = false;           // a day or hour temperature whose channel flags it out of range gets "?"
  bool gcalFirst = false;                      // the unit menu offers Гкал before ГДж
  std::string builtInReportPrefix;             // the built-in reports' template prefix (empty: the kind's)
  bool reportQueriesKeptWithoutPreview = false;  // a missing template or the designer leaves the report queries open
  bool pageNumbersByte = false;                // "PgNums" is the options' byte (1: page numbers), not a Boolean
  // The layout of the tables:
  int heatSystems = 2;                         // 2: Q1 and Q3 over channels 1-4; 1: Q1 over channels 1-2
  int conditionChannels = 5;                   // ERR1..ERRn and their codes SERR1..SERRn
  bool flowFaults = true;                      // P_ERROR, GG_ERROR and ZG_ERROR hold conditions
  bool sensorGroups = true;                    // GROUPS: the flow sensor groups of STAT1..
  std::vector<int> runningTimes = {1, 3, 5};   // the TAUn columns
  SystemBits systemBits = kNrv3SystemBits;     // the system situations
  std::vector<std::string> schemeColumns;      // the scheme table's columns (empty: SchemeColumnNames())
  NrvGridColumns grids = Nrv3GridColumns();
  std::vector<ColumnLook> looks;               // the family's labels over the shared ones
  std::vector<ColumnLook> totalLooks;          // and over those of the totals grid
  std::vector<ColumnLook> currentLooks;        // and of the current values' grid
  NrvReportStyle reportStyle = NrvReportStyle::TwoCircuits;
  std::vector<std::string> additionalEntries;  // OneSystem: the report entries of the volume channel
  // OneSystem: the hourly band's date heading reaches over the volume
  // channel's columns when one is placed there (else to the heat system's).
  bool hourHeadingOverAdditional = false;
  // The volume channel's number (5 or 3): after the heat systems' channels.
  int ExtraChannel() const { return 2 * heatSystems + 1; }
};

// The columns a setup's tables calculate: the heat and power of each heat
// system (Q1c, W1c), the differences (G12, DT12), the volume differences,
// the condition codes and the temperatures and pressures of a day.
struct TableColumns {
  std::vector<std::string> differences, volumes, conditionTexts, dayTP, heat, power;
  std::vector<std::pair<int, int>> channelPairs;  // the flow channels of each heat system
  std::vector<std::pair<int, int>> dtPairs;       // the temperature differences
};
TableColumns ColumnsOf(const Nrv3WindowSetup& setup);

// x rounded half away from zero to 2 and 3 decimals.
double Round2(double x);
double Round3(double x);
// An energy (or power) the device counts in deviceUnit shown in shownUnit
// (0 ГДж, 1 Гкал).
double EnergyIn(double x, int deviceUnit, int shownUnit);
// The period totals text over the setup's day table: sums and
// (withAverages) temperature and pressure averages, then `where`.
std::string PeriodTotalsSql(const Nrv3WindowSetup& setup, bool withAverages, const std::string& where);
// The background of a grid column by the channel digits its name holds
// (none: an invalid colour): a heat system's channels, then the volume
// channel (5 with two heat systems, 3 with one).
QColor ChannelColour(const std::string& fieldName, int heatSystems = 2);
// "Изменение параметров 14.03.2024 с 13:00 до 14:00".
std::string AttemptLine(TDateTime day, int hour);

class Nrv3Window : public NrvArchiveWindow {
 public:
  explicit Nrv3Window(Nrv3WindowSetup setup);
  ~Nrv3Window() override;

  int32_t schemeIndex = -1;  // HDR_SHM - 1
  bool hasChannel5 = false;  // the volume channel (5, or 3 on the NRV2 tables) is in use
  int16_t deviceQdim = 0;    // 0 ГДж, 1 Гкал

  // The moments of the newest current values and of the newest hour (see
  // TotalsFromProcedures).
  TIBQuery* qrCheckTotal = nullptr;

  QLabel* lbGroups;
  QAction* actChParamAttempts;

  // Shows or hides the scheme's columns of one grid query (outside the
  // table nothing changes).
  void SetSchemeFieldsVisible(TIBQuery& q, int index);
  // The scheme table's column names.
  std::vector<std::string> SchemeColumns() const;
  void qrCalcFields(TIBQuery& q) override;
  std::optional<std::string> FieldText(TIBQuery& q, int row, TField& f) override;
  // The parameter-change attempts of every stored day, shown when any.
  void actChParamAttemptsExecute();
  // Whether the report totals come from the procedures: the newest hour is
  // on the day of the newest current values and at most two hours older.
  bool TotalsFromProcedures();
  const Nrv3WindowSetup& Setup() const { return setup_; }
  // The cold water's temperature of the newest day of the period (0 when
  // there is none), the reports' variable T_CW.
  double NewestDayColdWater();

 protected:
  // A family's own rules on top of the shared ones: more visibility after
  // the scheme's (same arguments), the codes of one channel, the decoded
  // list of a row, the scheme's text and the current pressures' format.
  virtual void SchemeFieldsShown(TIBQuery&, const SchemeRow&) {}
  virtual std::string ChannelCodesOf(TIBQuery&, const RowErrors& r, int channel) {
    return ChannelCodes(r, channel, conditions_);
  }
  virtual std::vector<std::string> RowConditionLines(TIBQuery&, const std::string& heading, const RowErrors& r) {
    return DecodeConditions(heading, r, hasChannel5, conditions_);
  }
  virtual std::string SchemeText(int hdrShm) const { return std::to_string(hdrShm); }
  virtual std::string CurrentPressureFormat() const { return "0.00"; }
  // The legend page the built-in reports print ("Legend1" .. "Legend4").
  virtual std::string ReportLegend() const { return "Legend4"; }
  // The full daily report after its columns are placed: cells the device
  // has no value for.
  virtual void FullDayReportCells(dortex::report::Report&) {}

  std::string FormPath() const override { return setup_.family + "\\DataForm\\"; }
  QSize LeastSize() const override { return {626, 540}; }
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void DeviceOpened() override;
  std::optional<int> DeviceUnit() const override { return deviceQdim; }
  std::vector<dortex::datawin::UnitDef> Units() const override;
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
  void EndReport() override;
  std::string BuiltInReportPrefix(const std::string& prefix) const override {
    return setup_.builtInReportPrefix.empty() ? prefix : setup_.builtInReportPrefix;
  }
  void ReportValues(std::vector<dortex::datawin::ReportVariable>& values, const stReportOptions& options) override;
  void AdaptBuiltInReport(dortex::report::Report& r, const stReportOptions& options,
                          const stSettingsReport& settings) override;

 private:
  void ConfigureFields(TIBQuery& q);
  void ShowInfo();

  Nrv3WindowSetup setup_;
  TableColumns columns_;
  bool reportPreviewed_ = false;  // the running report reached its preview
  ConditionLayout conditions_;
};

}  // namespace nrvwin
