#pragma once

// The part of the data windows of the Nrv Modbus families that is the same
// for all of them, on the data-window base:
//
// - the queries over the family's tables "<stem>_CUR", "<stem>_DAY",
//   "<stem>_HOUR": current, day and hour rows, the period averages
//   (qrTotal), the day rows before and at the end of the period
//   (qrTotalFirst, qrTotalLast) and the flag rows the reports list
//   (qrErrC1..qrErrC4, qrErrSYS);
// - the period: GetDataPeriod (the days, else the time of the newest
//   current row), the period queries with bound dates;
// - the field catalogue: a family's label table gives labels, formats,
//   widths and the way a column shows (minutes as hh:mm, flag words as
//   code-character lists); every other column is hidden;
// - heat units "Гкал"/"ГДж" and the factor between them;
// - the flag decoding window of a row and the flag lists of the error
//   queries;
// - the settings action: the settings text of the current row in the
//   text dialog.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devices/NrvModbus/window/NrvFlags.h"
#include "plugin/datawin/DataWindowBase.h"

namespace nrvwin {

// How a column shows its value.
enum class Show : uint8_t {
  Value,    // by its display format
  Minutes,  // a count of minutes as hh:mm
  Flags,    // the set bits as code characters ("0,3,A")
  FlagMask, // every bit as its code character or "-" ("1-3"); 0 shows nothing
};

// Short names for the families' tables of looks and calculated columns.
namespace looks {
inline constexpr DbFieldType F = DbFieldType::Float, I = DbFieldType::Integer, T = DbFieldType::Text;
inline constexpr Show M = Show::Minutes, L = Show::Flags, K = Show::FlagMask;
}  // namespace looks

// What a column of the grids is called and how it shows.
struct FieldLook {
  const char* name;        // with "%d" for the heat-system number in system blocks
  const char* label;       // "" hides the column; "%d" is the system number
  const char* format = "";
  int width = 0;
  Show show = Show::Value;
  uint8_t bits = 0;        // Flags: bits listed and the first code character
  char first = '0';
};

// The label table of one grid: columns in grid order.
struct GridLooks {
  std::span<const FieldLook> lead;  // the row's date or hour
  std::span<const FieldLook> common;
  std::span<const FieldLook> system;  // repeated for systems 1..systems
  std::span<const FieldLook> trailing;
  std::span<const FieldLook> system1 = {};  // system 1's block when it differs
  // Columns out of the grid that still carry their label, format and width
  // (the column chooser offers them); other columns stay unnamed.
  std::span<const FieldLook> hidden = {};
};

// The calculated columns a query declares.
struct CalcField {
  const char* name;  // without the system prefix
  DbFieldType type;
  bool once = false;  // one column for the row, not one per system
};

// The family's window in data.
struct NrvWindowSpec {
  std::string stem;       // "Nrv100"
  std::string formPath;   // "Nrv100\\DataForm\\"
  int systems = 4;
  size_t settingsSize = 0;  // bytes of the settings block
  int formVersion = 1;      // of the stored form layout
  int leastWidth = 760, leastHeight = 540;  // the window's least size
  int firstWidth = 1024, firstHeight = 720;  // the size it opens with
  // The family's own report queries (empty: the four-system ones): the
  // averages of the day rows, and the columns of the error lists.
  std::string totalsSql;
  std::string errChannelColumns;  // of system 1 (one-system families)
  std::string errSysColumns;
  std::string errSysCondition;
  // How a flag word of the channel lists is found set.
  std::string errChannelTest = "> 0";
};

// "C<n>_" + name, "%d" in name replaced by n.
std::string SystemName(const char* name, int n);

// The averages and flag sums of the day rows (one row): temperatures and
// pressures per system, cold water and air; no period condition.
std::string TotalsSelect(const std::string& dayTable, int systems);

// Factor from the stored to the shown heat unit: 1 when they are equal or
// either is no known unit (0 "Гкал", 1 "ГДж").
double HeatFactor(int stored, int shown);

// The period of the day rows; without day rows the time of the newest
// current row as both dates; both 0 without rows.
struct DataRange {
  TDateTime first = 0, last = 0;
  bool any = false;
};

class NrvDataWindow : public dortex::datawin::DataWindowBase {
 public:
  explicit NrvDataWindow(NrvWindowSpec spec);
  ~NrvDataWindow() override;

  TIBQuery *qrCur, *qrDay, *qrHour, *qrTotal, *qrTotalFirst, *qrTotalLast;
  std::array<TIBQuery*, 4> qrErrC{};
  TIBQuery* qrErrSYS;
  QAction* actSettings = nullptr;

  // The meter's heat unit from the newest current row (UNITOFMEASUREHEAT).
  int16_t DeviceHeatUnit = 0;

  // The dates of the shown data (see the base's period protocol) with the
  // window's whole-period flag.
  stPeriod* GetDataPeriod(stPeriod* out) { return DialogDataPeriod(out); }
  // The heat factor of the calculated columns now.
  double HeatFactorNow() const { return HeatFactor(DeviceHeatUnit, ShownUnit()); }

  // Opens the error queries on the period's days.
  void OpenErrorQueries(TDateTime first, TDateTime last);

  // The settings action: the text of the block of the row the current grid
  // stands on, in the text dialog; nothing without settings.
  void actSettingsExecute();

  // The text a cell of column f shows (flag lists, minutes), nullopt for
  // the display text.
  std::optional<std::string> FieldText(TIBQuery& q, int row, TField& f);

  const NrvWindowSpec& Spec() const { return spec_; }

 protected:
  // ---- what the family gives ----
  virtual GridLooks Looks(TIBQuery& q) const = 0;
  virtual std::string FormatSettings(const std::vector<uint8_t>& block) const = 0;
  // Shows the settings text (modal); tests replace it.
  virtual void ShowSettings(const QString& caption, const QString& text);
  // Calculated columns of a row of the family's grid and total queries.
  virtual void FamilyCalcFields(TIBQuery& q) { (void)q; }
  // Report variables of the current row's settings block (only called
  // when the row keeps one).
  virtual void SetSettingsVariables(dortex::report::Report& r, const std::vector<uint8_t>& block, int index,
                                    const stReportOptions& options) {
    (void)r, (void)block, (void)index, (void)options;
  }
  // The text of a count of minutes in a grid cell: hours and minutes, each
  // truncated toward zero with its own sign (125 is 02:05, -75 is -01:-15;
  // a cell without a value shows 00:00).
  virtual std::string MinutesCellText(int64_t minutes) const;
  // Runs once a grid query has taken its labels.
  virtual void FieldsConfigured(TIBQuery& q) { (void)q; }
  // Calculated columns of the error lists.
  virtual void ErrorQueryFields(TIBQuery& q);

  // ---- the base's hooks ----
  std::string FormPath() const override { return spec_.formPath; }
  int FormVersion() const override { return spec_.formVersion; }
  QSize LeastSize() const override { return {spec_.leastWidth, spec_.leastHeight}; }
  QSize FirstSize() const override { return {spec_.firstWidth, spec_.firstHeight}; }
  std::string HourTable() const override { return spec_.stem + "_HOUR"; }
  void OpenDays(const stPeriod* period) override;
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void ClosePeriodQueries() override;
  // The data period names the whole-period mode; the period action after
  // the chart applies the window's own period again.
  bool DataPeriodCarriesWholeFlag() const override { return true; }
  bool ReappliesOwnPeriod() const override { return true; }
  // A period of two dates is the window's as given (the dates of the period
  // dialog, of a report or an export, or those stored at the last closing).
  bool KeepsPeriodAsGiven() const override { return true; }
  std::optional<int> DeviceUnit() const override;
  std::vector<dortex::datawin::UnitDef> Units() const override;
  std::vector<TIBQuery*> UnitReopenOrder() override;
  dortex::excel::SheetOptions ExportSheetOptions() override;
  std::optional<std::string> CellText(TIBQuery& q, int row, TField& f) override { return FieldText(q, row, f); }
  QStringList DecodeRow(TIBQuery& q) override;
  QString DecodingCaption() const override { return "Расшифровка флагов"; }
  void CalcFields(TIBQuery& q) override;
  std::string CurrentSql(int skip) const override;
  // Every query of the window by its report name; the error queries are
  // opened on the report's period when the report begins and closed at its
  // end.
  std::vector<std::pair<std::string, TIBQuery*>> ReportDataSets() override;
  void BeginReport() override;
  void EndReport() override;
  void AddReportVariables(dortex::report::Report& r, int index, const stReportOptions& options) override;

  // ---- what the family calls ----
  // Declares calculated columns: "C<n>_" + name for systems 1..systems, or
  // the name once.
  void AddCalcFields(TIBQuery& q, std::span<const CalcField> fields);
  // The value of a column of the day row before the period: qrTotalFirst's
  // row, else the first period day's total less its own day (no earlier
  // row), else 0.
  double StartValue(const std::string& totalColumn);
  DbValue HdrId() const { return HeaderId(*qrHdr); }

 private:
  void ConfigureFields(TIBQuery& q);
  NrvWindowSpec spec_;
  std::vector<TIBQuery*> configured_;
  std::map<const TIBQuery*, std::map<std::string, FieldLook>> shows_;
};

}  // namespace nrvwin
