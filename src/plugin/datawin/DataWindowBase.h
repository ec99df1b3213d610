#pragma once

// The base of every device family's data window.
//
// A family window derives from DataWindowBase, creates its own queries on
// `trn` in its constructor, hands the four grid queries to BindGrids and
// fills in the hooks below (its queries' SQL, labels, calculations, texts,
// decoding and units). The base owns everything that is the same in all
// data windows:
//
// - its connection `db` to the main program's database (user and password
//   from the settings), sharing the attachment of the plug-in's windows
//   (WindowConnection.h), and its own read-only transaction `trn`
//   ("read", "read_committed", "rec_version");
// - the device queries shared by all families: qrDevices (DEVICES row),
//   qrModels, qrTypes, qrHdr (NRV_HDR), qrPtrPst, qrInfoBase, and the
//   opening order (OpenDevice, Reopen);
// - the tool bar and its actions, the info panel `Panel6` for the family's
//   boxes, the four group boxes with their grids stacked in `Panel2`, the
//   progress panel of the Excel export;
// - the period protocol: SetPeriod, GetDayDataPeriod, the period action
//   (whole period = both dates 0, the last moment of a day is kDayEnd);
// - storage: the form's look under FormPath() (version FormVersion()), the
//   grid layouts under GridLayoutPath, the period as "DefaultFirstDate" and
//   "DefaultLastDate" of the settings key (dates clamped to the stored days);
// - the heat-input column switch (ShowInputColumns), the unit switch over
//   the family's unit table, the guarded calculated-column hook (quiet, or one
//   message per open where the family tells failures), the decoding window on a double click, and the export guard
//   (one export per plug-in; closing waits for it and stops it).
//
// The family decides nothing here about unit codes: it lists its units.

#include <QColor>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "plugin/PluginLibrary.h"
#include "plugin/datawin/ChartWindowBase.h"
#include "plugin/datawin/DataGrid.h"
#include "plugin/datawin/ReportRun.h"
#include "runtime/Period.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class QFrame;
class QGridLayout;
class QLineEdit;

namespace dortex::excel {
class IExportWindow;
struct SheetOptions;
}

namespace dortex::report {
class DbReportDataSet;
}

namespace dortex::datawin {

// One shown unit of the family's unit switch.
struct UnitDef {
  int code = 0;           // the action's tag
  std::string caption;    // the action's caption ("Гкал")
  std::string energy;     // the energy unit in labels
  std::string pressure;   // the pressure unit in labels
};

// The export guard of this plug-in: one export at a time.
bool& ExportBusy();

// Reads and writes a date-time value (8 bytes, as the data windows keep them).
std::optional<TDateTime> ReadDateValue(const std::string& key, const std::string& name);
bool WriteDateValue(const std::string& key, const std::string& name, TDateTime value);

// A row's date as the decoding headings show it: the time only when it is
// not midnight.
std::string RowDateText(TDateTime t);

// Clamps saved period dates into the range of stored days (both > 0 only).
stPeriod ClampPeriod(TDateTime first, TDateTime last, const stPeriod& stored);
// Whether SetPeriod(first, last) would give the period shownFirst..shownLast
// (first day's midnight, last day's end).
bool SamePeriod(TDateTime first, TDateTime last, TDateTime shownFirst, TDateTime shownLast);

class DataWindowBase : public plugin::DataWindow {
 public:
  DataWindowBase();
  ~DataWindowBase() override;

  // ---- plugin::DataWindow ---------------------------------------------------
  int32_t DeviceId() const override { return DevId; }
  void OpenDevice(TIBDatabase* mainDb, int32_t devId) override;
  void Reopen() override;
  void SetStorage(void* storage) override;
  void ExportToExcel(const stExportOptions& options) override;

  // ---- period ------------------------------------------------------------------
  void SetPeriod(TDateTime first, TDateTime last);
  // First and last stored day of the day query (last at its end); `out`
  // unchanged when the query is empty; null for a null out or a failure.
  stPeriod* GetDayDataPeriod(stPeriod* out);
  // The data period the period, report and export dialogs start with: that
  // of GetDayDataPeriod, with the window's whole-period flag where the
  // family's period carries it.
  stPeriod* DialogDataPeriod(stPeriod* out);
  // The period action; withDialog false skips the dialog (after the chart).
  void actDatePeriodExecute(bool withDialog);
  // Applies a chosen period record (whole-period flag, dates) as the period
  // action does after its dialog.
  void ApplyChosenPeriod(const stPeriod* d);

  // ---- actions -------------------------------------------------------------------
  void actDataExecute();
  void actAllDataExecute();
  void actExportExecute();
  void actCloseExecute();
  // The chart action: hands the day, hour and current queries to the
  // family's chart window, shows it, then puts the queries back and takes
  // the period of days the chart left in the daily query.
  void actGraphExecute();
  // The report action: the report manager, the period, the newest ten
  // current rows, the data sets and variables, the adaptation of the
  // built-in standard report, then the designer or the preview.
  void actReportExecute();
  // Shows or hides every labelled column whose field name contains `part`
  // in the grid queries.
  void ShowInputColumns(const std::string& part, bool visible);
  // Unit switch.
  // reopen false: only the mark, caption and labels (the queries were
  // computed in this unit already).
  void actQdimExecute(QAction* unitAction, bool reopen = true);
  void actQdimSwitchExecute();
  int ShownUnit() const { return shownUnit_; }
  QAction* UnitAction(int code) const;
  const UnitDef* Unit(int code) const;

  // ---- storage --------------------------------------------------------------------
  void FormShow();
  void FormClose();
  bool HasStorage() const { return storageAttached_; }
  std::string FormKey() const;        // gui key + FormPath()
  std::string GridLayoutKey() const;  // gui key + GridLayoutPath

  // Date with the time of day, the time left out at midnight.
  static std::string DateTimeText(TDateTime t);
  // "с 06:00 до 07:00" for the hour ending at 7 (hour 0: from 23:00).
  static std::string HourRangeText(int hour);
  // A minute count as hours and minutes ("01:01", "100:00", "-01:-01"; null: "00:00").
  static std::string MinutesText(int64_t minutes);

  // The decoding lines of the grid query's current row (empty: nothing to show).
  QStringList DecodingLines(TIBQuery& q);
  // The export state.
  bool Exporting() const { return exporting_; }

  // ---- members the family and the tests use -------------------------------------
  TIBDatabase db;
  TIBTransaction trn;
  // Every query of the window (the device queries and the family's), in
  // creation order.
  const std::vector<std::unique_ptr<TIBQuery>>& Queries() const { return queries_; }
  TIBQuery *qrDevices = nullptr, *qrModels = nullptr, *qrTypes = nullptr, *qrHdr = nullptr;
  TIBQuery *qrPtrPst = nullptr, *qrInfoBase = nullptr;
  TIBQuery* qrTotalGrid = nullptr;  // the four grid queries (owned by the family)
  TIBQuery* qrCurGrid = nullptr;
  TIBQuery* qrDayGrid = nullptr;
  TIBQuery* qrHourGrid = nullptr;

  TDateTime FirstDate = 0, LastDate = 0;
  // The window shows the whole period (both dates 0).
  bool WholePeriod() const { return FirstDate == 0 && LastDate == 0; }
  bool ExportBreak = false;
  int32_t DevId = 0;
  std::string GridLayoutPath;

  QToolBar* tbActions = nullptr;
  QAction *actReport = nullptr, *actGraph = nullptr, *actExport = nullptr, *actExpToExcel = nullptr;
  QAction *actDatePeriod = nullptr, *actData = nullptr, *actTotal = nullptr, *actCurrent = nullptr;
  QAction *actDay = nullptr, *actHour = nullptr, *actQdim = nullptr, *actClose = nullptr;
  QActionGroup* unitGroup = nullptr;
  QWidget* Panel6 = nullptr;  // the info panel; the family fills it
  QHBoxLayout* infoLayout = nullptr;
  QWidget* Panel2 = nullptr;
  QSplitter* splitter = nullptr;
  QGroupBox *gbTotal = nullptr, *gbCurrent = nullptr, *gbDay = nullptr, *gbHour = nullptr;
  DataGrid *dbgTotal = nullptr, *dbgCur = nullptr, *dbgDay = nullptr, *dbgHour = nullptr;
  QWidget* pnlProgress = nullptr;
  QLabel* lbProgress = nullptr;
  QProgressBar* pb = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QMenuBar* mnuMain = nullptr;  // only the windows that have a menu

 protected:
  // The window's menu where its family's form has one: "Файл" with the
  // report, chart, export and close actions, and an empty "Сервис".
  void AddFileMenu();
  // ---- what the family gives ------------------------------------------------------
  // "Doz7\\DataForm\\" (ends in a backslash) and its version.
  virtual std::string FormPath() const = 0;
  virtual int FormVersion() const { return 1; }
  // Whether the progress panel's "Прервать" asks a running export to stop
  // (by default the button does nothing; closing the window still stops it).
  virtual bool BreakButtonBreaks() const { return false; }
  // Drops grid layouts kept by an older form when the window is shown
  // (`stored`: the form version kept with the form's layout). By default
  // the grid keys go when that version differs from FormVersion().
  virtual void DropOldGridLayouts(int stored);
  // The window's least size (its boxes may need more).
  virtual QSize LeastSize() const { return {760, 540}; }
  // The size the window opens with (within the screen, never below the
  // least size).
  virtual QSize FirstSize() const { return {1024, 720}; }
  // Digits of the device number in the device box.
  virtual int NumberDigits() const { return 8; }
  // Digits of the caption's device number (0: the number as stored).
  virtual int CaptionNumberDigits() const { return NumberDigits(); }
  // The hour table of the Excel export ("Doz7_HOUR").
  virtual std::string HourTable() const = 0;
  // Opens the day query for a period (null: the whole period).
  virtual void OpenDays(const stPeriod* period) = 0;
  // Whether each opening (and each refresh) sets the period to the range of
  // the days the day query holds, and the saved dates are taken as read
  // (true); by default the window opens on the whole period (both dates 0)
  // or keeps the operator's own period over a refresh.
  virtual bool OpensOnStoredDays() const { return false; }
  // Opens the queries that depend on the period, in the family's order.
  virtual void OpenPeriodQueries(TDateTime first, TDateTime last) { (void)first; (void)last; }
  virtual void ClosePeriodQueries() {}
  // Runs after the device queries and the grid queries have opened and the
  // period is set: reads the device's state (units, schemes, layout path).
  virtual void DeviceOpened() {}
  // The unit the device keeps (checked and applied at each opening); none:
  // no unit action runs.
  virtual std::optional<int> DeviceUnit() const { return std::nullopt; }
  // The family's units, in switch order.
  virtual std::vector<UnitDef> Units() const { return {}; }
  // Labels that carry the shown unit.
  virtual void SetUnitLabels(const UnitDef& unit) { (void)unit; }
  // Queries reopened after a unit change, in this order.
  virtual std::vector<TIBQuery*> UnitReopenOrder() { return {}; }
  // Calculated columns of one row of q.
  virtual void CalcFields(TIBQuery& q) { (void)q; }
  // Cell text of a grid (nullopt: the display text) and its background.
  virtual std::optional<std::string> CellText(TIBQuery& q, int row, TField& f) {
    (void)q, (void)row, (void)f;
    return std::nullopt;
  }
  // Default: the colour of the first system prefix (SetSystemColours) the
  // field name contains; none keeps the grid's colours.
  virtual QColor CellColour(TIBQuery& q, TField& f);
  // A column's own alignment in the grids (none: numbers right, texts left).
  virtual std::optional<Qt::Alignment> CellAlignment(TIBQuery& q, TField& f) {
    (void)q, (void)f;
    return std::nullopt;
  }
  // The decoding lines of a row (empty: no window) and their caption.
  virtual QStringList DecodeRow(TIBQuery& q) {
    (void)q;
    return {};
  }
  virtual QString DecodingCaption() const { return "Расшифровка нештатных ситуаций"; }
  // Shows the decoding window (modal); tests replace it.
  virtual void ShowDecoding(const QString& caption, const QStringList& lines);
  // The export options dialog (null: cancelled); tests replace it.
  virtual const stExportOptions* AskExportOptions(const stPeriod& period);
  // The family's chart window (null: the window has no chart) and its titles.
  virtual std::unique_ptr<ChartWindowBase> MakeChart() { return nullptr; }
  virtual QStringList ChartTitles() { return {}; }
  // Shows the chart modally; tests replace it.
  virtual void RunChart(ChartWindowBase& chart, const DbValue& hdrId, const QStringList& titles);
  // ---- reports ----
  // The report kind of the report manager (0: the window has no reports).
  virtual int ReportKind() const { return 0; }
  // Whether the window has reports (a family of report kind 0 says so).
  virtual bool HasReports() const { return ReportKind() > 0; }
  // Runs after the report's period is set, and at the end of every run
  // that got that far: the family opens and closes its report-only queries.
  virtual void BeginReport() {}
  // The index of the report being made in the dialog's list (the built-in
  // ones first); -1 outside a report.
  int RunningReport() const { return runningReport_; }
  virtual void EndReport() {}
  // Adapts the built-in standard report (by default to ReportInputs() heat
  // inputs, see AdaptStandardReport).
  virtual void AdaptBuiltInReport(report::Report& r, const stReportOptions& options, const stSettingsReport& settings);
  // ---- Excel ----
  // How the Excel export writes this window's sheets (the common writer's way
  // by default).
  virtual excel::SheetOptions ExportSheetOptions();
  // Whether a template of the report folder is offered for this device.
  virtual bool OffersReport(const std::string& name) const {
    (void)name;
    return true;
  }
  // Whether the kind's blank template (prefix + "template.fr3") is offered
  // as an operator's report named "template" (by default it is not).
  virtual bool OffersBlankTemplate() const { return false; }
  // The built-in reports, the first being the adapted standard report.
  virtual std::vector<std::string> BuiltInReports() const { return {}; }
  // The template prefix the built-in reports print from (default: the
  // kind's own prefix).
  virtual std::string BuiltInReportPrefix(const std::string& prefix) const { return prefix; }
  // Heat inputs the standard report lays out.
  virtual int ReportInputs() const { return 2; }
  // The current-values text skipping the oldest rows (0: the full text).
  virtual std::string CurrentSql(int skip) const { (void)skip; return std::string(); }
  // Whether the report's current row is the first (oldest) of the newest ten
  // it was cut to; otherwise the current values stand on their newest row.
  virtual bool NarrowedCurrentOnFirstRow() const { return false; }
  // The report data sets by user name.
  virtual std::vector<std::pair<std::string, TIBQuery*>> ReportDataSets();
  // The family's values of the variables its report kind names
  // (ReportVariableNames) beside the common ones: the period, its copies,
  // the units and "PgNums" are there already.
  virtual void ReportValues(std::vector<ReportVariable>& values, const stReportOptions& options) {
    (void)values, (void)options;
  }
  // Variables of the family set on a loaded report after those of its kind,
  // only on a condition (e.g. the settings stored with the current read;
  // index: the chosen report, 0 the standard report).
  virtual void AddReportVariables(report::Report& r, int index, const stReportOptions& options) {
    (void)r, (void)index, (void)options;
  }
  // The meter's name without its model version, which the preview's
  // "dsModels" gives when the report is printed without the version ("":
  // the model row as stored).
  virtual std::string ReportShortModelName() const { return std::string(); }
  // Lays out a loaded report for the preview after the common variables
  // are set: the built-in standard report (index 0) is adapted to the
  // options and column settings; other reports are left as they are.
  virtual void LayoutReport(report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                            int index);
  // Adjusts the report manager's choice before the standard report is laid
  // out (a dialog without input boxes chooses no input).
  virtual void AdjustReportOptions(stReportOptions& options) const { (void)options; }
  // The pressure unit as the report names it.
  virtual std::string ReportPressureUnit(const UnitDef& unit) const { return unit.pressure; }
  // Sets the report manager's controls from the window before it is shown
  // (e.g. the heat systems chosen from the window's own check boxes).
  virtual void PrepareReportManager(TFormCreateRep& manager) { (void)manager; }
  // The report manager's answer (null: cancelled); tests replace it.
  virtual const stReportOptions* RunReportManager(TFormCreateRep& manager, const stPeriod& period, int& index,
                                                  std::vector<std::string>& names);
  // Shows the preview, or the designer on the template file.
  virtual void ShowReport(report::Report& report, bool designer, const std::string& file);
  // Tells the operator why a report could not be made.
  virtual void ShowReportError(const std::string& text);
  // The program folder (the reports lie in its "report" folder).
  virtual std::string ProgramDir() const;
  // Where the export folder lies (the program folder).
  virtual std::string ExportBaseFolder() const;

  // The period when the day query holds no rows: the time of the newest
  // current values for both dates, `out` unchanged without them (a family
  // whose period is that of its days alone leaves `out` as it is).
  virtual stPeriod* PeriodWithoutDays(stPeriod* out);
  // Whether the data period the period, report and export dialogs start
  // with carries the window's whole-period flag (set in whole-period mode,
  // clear for a period of two dates); otherwise the flag stays clear.
  virtual bool DataPeriodCarriesWholeFlag() const { return false; }
  // Whether SetPeriod keeps a period of two dates as it is given (true) or
  // widens it to whole days, the last to its end (false); the period stored
  // at closing is the one kept.
  virtual bool KeepsPeriodAsGiven() const { return false; }
  // Whether the period action without its dialog (after the chart) applies
  // the window's own period (its two dates, or the whole period) rather than
  // the days the day query holds.
  virtual bool ReappliesOwnPeriod() const { return false; }

  // ---- what the family calls --------------------------------------------------------
  // Colours of the systems by the field-name part that names them ("C1_"),
  // in search order; the default CellColour paints with them.
  void SetSystemColours(std::vector<std::pair<std::string, QColor>> colours) { systemColours_ = std::move(colours); }
  const std::vector<std::pair<std::string, QColor>>& SystemColours() const { return systemColours_; }
  // A query on trn, owned by the window (freed after the grids), with the
  // guarded calculated-column hook when `calculated`.
  TIBQuery* MakeQuery(const std::string& sql, bool calculated = false);
  // For a report printed without the model version: the report's "dsModels"
  // is the device's model row with MODEL_NAME replaced by `name` (the meter
  // named by its family), for this report run only.
  void BindShortModelName(report::Report& r, const std::string& name);
  // Tells the operator once per open of a query that its calculation failed.
  virtual void ReportCalcError(const std::string& text);
  // Whether a failing calculation is told at all (by default not: the row
  // keeps what was set before the failure and the others stay empty).
  virtual bool ReportsCalcErrors() const { return false; }
  // Makes the four grids over the grid queries.
  void BindGrids(TIBQuery* total, TIBQuery* cur, TIBQuery* day, TIBQuery* hour);
  // Sets a field's label, format and visibility in one go (missing: skipped).
  static void SetField(TIBQuery& q, const std::string& name, const std::string& label,
                       const std::string& format = {}, bool visible = true);
  // Labels and formats CURDAY ("Дата", dd.mm.yyyy), CURDATE ("Дата",
  // dd.mm.yy hh:nn) and CURHOUR ("Час"); false for any other field.
  static bool LabelDateField(TField& f);
  // Hides every field and shows the named ones in this order.
  static void ShowOnly(TIBQuery& q, const std::vector<std::string>& names);
  // A small square in the colour of a heat system's columns.
  static QFrame* ColourSample(QWidget* parent, const QColor& colour);
  // Runs `configure` on each of the queries when it opens for the first time
  // (its fields bound, before it tells Opened).
  void ConfigureOnFirstOpen(const std::vector<TIBQuery*>& queries, std::function<void(TIBQuery&)> configure);
  // The device row's number (zero-padded to NumberDigits()), consumer and
  // supplier into the info box's edits.
  void ShowDeviceRow(QLineEdit* number, QLineEdit* consumer, QLineEdit* supplier);
  // HDR_ID of the open header query's row (NULL without one).
  static DbValue HeaderId(TIBQuery& hdr);
  // Reopens `q` on the day rows of `table` for the device `hdrId`, ordered
  // by day: the days of `period` (bound as timestamps), or all without one.
  static void OpenDayRows(TIBQuery& q, const std::string& table, const DbValue& hdrId, const stPeriod* period);
  std::optional<TDateTime> LastDayOf(TIBQuery& q);
  // ---- the info panel ----
  // A box of labelled read-only edits in the info panel (" Информация о
  // приборе "); Add places one at (row, column): its label in grid column
  // 2 column, the edit beside it (flat: without a frame).
  struct InfoBox {
    QGroupBox* box = nullptr;
    QGridLayout* grid = nullptr;
    QLineEdit* Add(int row, int column, const char* label, bool flat = false);
  };
  InfoBox AddInfoBox(const char* title, int stretch);
  // One row of a heat-input box: the input's colour square, its check box
  // (property "Tag" = tag, checked; a click runs onClick) and a read-only edit.
  struct InputRow {
    QFrame* shape = nullptr;
    QCheckBox* check = nullptr;
    QLineEdit* edit = nullptr;
  };
  InputRow AddInputRow(InfoBox& box, int row, const QColor& colour, const QString& caption, int tag,
                       std::function<void(QCheckBox*)> onClick);
  // The model, the device number (digits of NumberDigits), consumer and
  // supplier of the device rows in four edits (null: skipped).
  void ShowDeviceIdentity(QLineEdit* model, QLineEdit* number, QLineEdit* consumer, QLineEdit* supplier);
  // Runs `show` whenever the current values or the device rows open or move.
  void FollowInfo(TIBQuery* current, std::function<void()> show);

  // The first line of a grid row's decoding: the current, daily or hourly
  // row's moment in words; empty for another data set.
  std::string DecodingTitle(TIBQuery& q) const;
  // Reopens the grid models after labels changed.
  void ReloadGrids();
  // A sheet writer's row step that drives the progress bar `pb`, lets the
  // window's events run and stops on ExportBreak (closing the window, or
  // "Прервать" where the family's button stops the export).
  std::function<bool(int written, int total)> ExportRowProgress();
  // Sets the period caption.
  void SetPeriodCaption(const std::string& text);

  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  friend class ExportAdapter;
  void OpenDeviceRows();
  // The period of an opening or a refresh (see OpensOnStoredDays).
  void ApplyOpeningPeriod();
  // Both dates 0, the caption of the whole period, the period queries over
  // the range of all days (the day query reopened on all days first).
  void ShowWholePeriod(bool reopenDays);
  void RestackPanels();
  // Heights of the shown grid boxes: each its default rows (or the kept
  // height given for it), the lowest shown box the rest.
  void ApplyDefaultHeights(const std::vector<std::optional<int>>& kept = {});
  // The window's least size: what its boxes and one row of each grid need.
  void FitToContents();
  void SaveFormState();
  void RestoreFormState();
  void BuildUnitActions();

  bool storageAttached_ = false;
  bool opening_ = false;
  int calcDeviceUnit_ = 0;  // the device unit the calculated columns last used
  bool shown_ = false;
  bool closing_ = false;
  bool exporting_ = false;
  bool closePending_ = false;
  int shownUnit_ = 0;
  int runningReport_ = -1;
  std::vector<QAction*> unitActions_;
  std::vector<UnitDef> units_;
  std::optional<TDateTime> lastDay_;  // LastDayOf the day grid's query in this opening
  std::vector<TIBQuery*> calcReported_;  // queries whose calculation failed in this open
  std::vector<std::unique_ptr<TIBQuery>> queries_;
  std::vector<std::pair<std::string, QColor>> systemColours_;
  stExportOptions askedOptions_;
  TIBQuery* qrModelShort_ = nullptr;  // the model row under a short name (reports)
  std::unique_ptr<report::DbReportDataSet> modelShortSet_;
};

}  // namespace dortex::datawin
