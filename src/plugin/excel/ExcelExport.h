#pragma once

// The Excel export of a device's data: totals, current values, daily and
// hourly records of its data window, into one workbook per device or into
// one workbook per kind of data with a sheet per device, in the "export"
// folder of the program folder.

#include <functional>
#include <string>
#include <vector>

#include "runtime/Export.h"
#include "runtime/Period.h"
#include "runtime/events/OperatorPrompt.h"
#include "plugin/excel/RowSource.h"
#include "plugin/excel/XlsxBook.h"

namespace dortex::excel {

enum class ExportKind { Totals = 0, Current = 1, Days = 2, Hours = 3 };

// How a family's window wants its sheets written. The defaults are the
// common writer's; a family changes what its own sheets do differently.
struct SheetOptions {
  // A field whose name contains this holds minutes: "чч:мм" in its title
  // becomes "мин.".
  std::string minuteMarker = "TIME";
  // Further parts that mark minute columns ("OFFPOWER").
  std::vector<std::string> moreMinuteMarkers;
  // Flag columns (SYSFLAG, SYSERR, ...) written as their display texts.
  bool flagTexts = true;
  // Further parts that mark such text columns ("DOUT").
  std::vector<std::string> moreFlagMarkers;
  // Data cells filled by their channel colour and bordered.
  bool fills = true;
  // The family's fill of a field (0xRRGGBB, -1 none) instead of the fill by
  // the heat-system prefix of its name.
  std::function<int32_t(const std::string& field)> fillOf;
  bool borders = true;
  // The records start in row 2 also without a title row (row 1 stays
  // empty); otherwise they start right below the titles, in row 1 without.
  bool recordsFromRow2 = false;
  // A real field without a value is written as 0 (otherwise its cell
  // stays empty, as for any null).
  bool nullRealsAsZero = false;
  // Column widths only with the title row (otherwise with or without it).
  bool widthsWithTitlesOnly = false;
  // Called once before the first record with 0 written, then after each
  // written row with the rows written, each time with the data set's row
  // count; false after a row stops the sheet there.
  std::function<bool(int written, int total)> afterRow;
};

// The data window being exported: its device, period, data sets and the
// parts of the window the export switches while it writes.
class DORTEX_API IExportWindow {
 public:
  virtual ~IExportWindow() = default;

  // DEV_NUM, the model's NUM_MASK and MODEL_NAME.
  virtual int64_t DeviceNumber() = 0;
  virtual std::string NumberMask() = 0;
  virtual std::string ModelName() = 0;

  // The window's period (both dates 0 while unset); SetPeriod reopens the
  // window's daily and total data for the days of the period.
  virtual stPeriod Period() = 0;
  virtual void SetPeriod(TDateTime first, TDateTime last) = 0;

  // Start: grids detached from their data, the wait cursor. End (always
  // called, also after a failure): cursor, grids and progress panel back.
  virtual void BeginExport() = 0;
  virtual void EndExport() = 0;
  // Shows the progress panel with a text and lets the window repaint.
  virtual void ShowProgress(const std::string& text) = 0;

  // The totals, current and daily data sets.
  virtual IRowSource& DataSet(ExportKind kind) = 0;
  // The family's hour table (e.g. "Doz7_HOUR").
  virtual std::string HourTable() = 0;
  // The hour data set re-opened with a text of its own, fed by the device's
  // header row and with its CURDAY field visible.
  virtual IRowSource& OpenHoursForExport(const struct HourExportQuery& query) = 0;
  // The hour data set back as the detail of the daily one (CURDAY hidden).
  virtual void RestoreHours(const std::string& sql) = 0;

  // Opens a written file as the desktop does ("Open"); when nothing on this
  // computer opens it, says so (NothingOpensBox).
  virtual void OpenFile(const std::string& path);

  // How this window's sheets are written (the common writer's by default).
  virtual SheetOptions SheetWriting() { return SheetOptions(); }
};

struct ExportResult {
  bool ok = true;
  std::string error;               // why the export stopped (when not ok)
  std::vector<std::string> files;  // workbooks saved
};

// The title of a device: its number formatted with the model's number mask,
// then the model name in parentheses: 00001234(ВКТ-7).
DORTEX_API std::string DeviceTitle(int64_t number, const std::string& mask, const std::string& model);
// A number formatted with a mask of "0" (digit) and "#" (digit when
// needed) placeholders; other characters are kept.
DORTEX_API std::string FormatWithMask(int64_t number, const std::string& mask);
// A device title as a file name: "/", "\" and control characters become "_".
DORTEX_API std::string SafeFileStem(const std::string& stem);

// The hour data set's texts: all hours of the days of a period (every hour
// of the device when a date of the period is 0), and the detail text.
// The hours of the window's period (all hours while no period is set); the
// dates go in as the parameters DFROM and DTILL, never into the text.
struct HourExportQuery {
  std::string sql;
  bool bounded = false;
  TDateTime from = 0;  // first day of the period
  TDateTime till = 0;  // the day after the period's last day
};
DORTEX_API HourExportQuery HourExport(const std::string& hourTable, const stPeriod& period);
DORTEX_API std::string HourDetailSql(const std::string& hourTable);

// Writes the visible fields of a data set into a sheet: widths, titles (row
// 1 when titles), number formats, values, fill colours and borders.
DORTEX_API void WriteDataSetToSheet(IRowSource& ds, bool titles, Sheet& sheet);
// The same with a family's options.
DORTEX_API void WriteDataSetToSheet(IRowSource& ds, bool titles, Sheet& sheet, const SheetOptions& options);

// Exports one device. baseFolder is the program folder; the workbooks go
// into its "export" folder (created when missing). Null options: nothing.
// With a period in the options (the data window's own export), a workbook
// written per device is told to the operator by its file name (then the file
// is opened when asked); a failure ends the export without a message.
// Without one (one device of several, from the main window) nothing is shown
// and the caller reports.
DORTEX_API ExportResult ExportAllToExcel(IExportWindow& window, const stExportOptions* options, const std::string& baseFolder);

// The final message of an export of several devices, also after a break:
// where the files are, and what failed.
// The box for a written file that nothing on this computer opens: the
// file's type and its path.
DORTEX_API BoxRequest NothingOpensBox(const std::string& path);
DORTEX_API BoxRequest BatchExportMessage(const std::string& exportFolder, int processed,
                                         const std::vector<std::string>& failures);

}  // namespace dortex::excel
