#pragma once

// The data window of the Jz-family block devices (Td_Jz2 and the windows of
// Jz1 and Wz02): the device's identity, the meter totals at the end of the
// period, the current, daily and hourly rows with their abnormal-situation
// codes, the reports, the chart and the Excel export, all driven by the
// family's JzWindowFamily.

#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/datawin/ChartWindowBase.h"
#include "plugin/datawin/DataWindowBase.h"

class QLineEdit;

// One bit of the flag bytes: its code and its text with channel 1 and 2.
struct JzFlagBit {
  const char* code1;
  const char* code2;
  const char* text1;
  const char* text2;
};
using JzFlagTable = std::array<JzFlagBit, 8>;

// For each bit i set in both value and mask: a line code + " - " + text
// (when lines is given) and the code appended to `codes` after a ","
// (when codes is given); channel2 picks the channel-2 column.
void FormatErrorFlags(const JzFlagTable& table, std::vector<std::string>* lines, std::string* codes, bool channel2,
                      uint8_t mask, uint8_t value);

// A shown column: field, caption, display format.
struct JzColumn {
  const char* name;
  const char* label;
  const char* format;
  int width = 0;  // characters; 0: the field's own
};

// A part of an abnormal-situation code: the bits `mask` of `column`, with
// the channel-1 or channel-2 texts of the flag table.
struct JzFlagPart {
  const char* column;
  uint8_t mask;
  bool channel2;
};

struct JzWindowFamily {
  std::string prefix;  // "Jz2": "Jz2\\DataForm\\", "Jz2\\GraphForm\\"
  std::string dayTable, hourTable, curTable, journalTable;
  int reportKind = 0;
  std::vector<std::string> builtInReports;
  int numberDigits = 5;
  JzFlagTable flags{};
  std::vector<JzColumn> total, current, day, hour;
  std::vector<std::string> minutes;  // fields shown as hours and minutes
  // The select list of the totals ("select ... as X"; from and where
  // follow); empty: the sums of the Jz columns.
  std::string totalSelect;
  // The codes of SERR1, SERR2 and SERR_SYS, and the bits whose presence
  // makes a row's decoding (a double click) show anything.
  std::vector<JzFlagPart> serr1{{"ERR1", 0x0F, false}}, serr2{{"ERR2", 0x0F, true}},
      serrSys{{"ERR1", 0xF0, false}, {"ERR2", 0x10, true}}, decodeWhen{{"ERR1", 0xFF, false}, {"ERR2", 0xFF, false}};
  // The hourly rows of the report's abnormal-situation list.
  std::string errCondition = "(ERR1 > 0) or (ERR2 > 0)";
  // Period totals: false, the meter totals at the ends of the period (the
  // day rows there); true, sums of the day rows (the totals grid shows
  // qrTotal; qrTotalFirst / qrTotalLast sum the days before the start / end).
  bool sumTotals = false;
  std::string firstLastSelect;  // with sumTotals: what qrTotalFirst / qrTotalLast sum
  // The report's idle minutes before a date (qrTF_HC, qrTL_HC).
  std::string idleSelect = "SUM(TAU1) as TAU1, SUM(TAU2) as TAU2, \nSUM(TAU1_ERR) as TAU_HC1, SUM(TAU2_ERR) as TAU_HC2 ";
  std::string idleCondition;  // and-ed to the date condition (empty: none)
  // Bit 15 of the device number marks the one-channel model: the number is
  // shown without it, the channel-2 columns are hidden, the flag texts are
  // flowFlags and a decoding shows no channel 2.
  bool oneChannelBit = false;
  std::vector<std::string> oneChannelHidden;
  JzFlagTable flowFlags{};
  // The report kind of a device (empty: reportKind).
  std::function<int(bool oneChannel, const std::string& modelName)> reportKindOf;
  // The report kind whose templates the built-in reports of a kind print
  // from (empty: the kind's own).
  std::function<int(int kind)> builtInReportKindOf;
  std::string chartPeriodWords = "Период потребления воды с ";
  std::string chartWholeWords = "Весь период потребления воды";
  // The chart's least size and the captions of its line-editor actions
  // (empty: the chart default).
  int chartMinWidth = 600, chartMinHeight = 440;
  std::vector<std::string> chartLineCaptions;
  // The current values' grid shows a row indicator (the daily and hourly
  // grids always do, the totals never).
  bool currentIndicator = false;
  // The daily and hourly rows stand on their newest row when they open, as
  // the current rows do.
  bool dayHourOnLastRow = false;
  // The hours' hidden CURDAY has the label "Дата" and the format
  // "dd.mm.yyyy" (the export's day column).
  bool hourDayLabelled = false;
};

// The current, daily and hourly columns every Jz window shows (the current
// rows with the total operating time TAU_WORK when workTime is set; the
// daily and hourly volumes and times with their display widths when
// archiveWidths is set).
void SetJzGridColumns(JzWindowFamily& family, bool workTime, bool archiveWidths);

class JzWindow : public dortex::datawin::DataWindowBase {
 public:
  explicit JzWindow(const JzWindowFamily& family);
  ~JzWindow() override;

  // Opens the device; the caption carries the number as the header shows it.
  void OpenDevice(TIBDatabase* mainDb, int32_t devId) override;

  TIBQuery *qrCur, *qrDay, *qrHour, *qrTotal, *qrTotalFirst, *qrTotalLast, *qrErr, *qrTF_HC, *qrTL_HC, *qrJournal;
  QLineEdit *edModel, *edNumber, *edPtr, *edPst;

  void qrCalcFields(TIBQuery& q);
  std::optional<std::string> FieldText(TIBQuery& q, int row, TField& f);
  const JzWindowFamily& Family() const { return family_; }

 protected:
  std::string FormPath() const override { return family_.prefix + "\\DataForm\\"; }
  int NumberDigits() const override { return family_.numberDigits; }
  std::string HourTable() const override { return family_.hourTable; }
  QSize LeastSize() const override { return {540, 540}; }
  void OpenDays(const stPeriod* period) override;
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void ClosePeriodQueries() override;
  void CalcFields(TIBQuery& q) override { qrCalcFields(q); }
  std::optional<std::string> CellText(TIBQuery& q, int row, TField& f) override { return FieldText(q, row, f); }
  // The code columns are centred.
  std::optional<Qt::Alignment> CellAlignment(TIBQuery& q, TField& f) override;
  QStringList DecodeRow(TIBQuery& q) override;
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  QStringList ChartTitles() override;
  int ReportKind() const override;
  std::vector<std::string> BuiltInReports() const override { return family_.builtInReports; }
  std::string BuiltInReportPrefix(const std::string& prefix) const override;
  int ReportInputs() const override { return 1; }
  // The standard report's start and end bands are "hTotalFirst",
  // "dTotalFirst", "hTotalLast" and "dTotalLast", without an input number.
  void AdaptBuiltInReport(dortex::report::Report& r, const stReportOptions& options,
                          const stSettingsReport& settings) override;
  std::string CurrentSql(int skip) const override;
  std::vector<std::pair<std::string, TIBQuery*>> ReportDataSets() override;
  // With sums of the period, the sums before the report's first and last
  // day are read for the report alone.
  void BeginReport() override;
  // The report-only queries close on every way out of a report.
  void EndReport() override;

 private:
  void ConfigureFields(TIBQuery& q);
  bool OneChannel() const;
  const JzFlagTable& Flags() const { return OneChannel() ? family_.flowFlags : family_.flags; }
  std::string Codes(TIBQuery& q, const std::vector<JzFlagPart>& parts) const;
  void Lines(TIBQuery& q, const std::vector<JzFlagPart>& parts, std::vector<std::string>& lines) const;
  void ShowInfo();
  int64_t ShownNumber() const;
  DbValue HdrId() const { return HeaderId(*qrHdr); }
  std::string TotalSql(bool period) const;

  const JzWindowFamily& family_;
};

// The chart of the daily or hourly volumes of the two channels.
class JzGrafik : public dortex::datawin::ChartWindowBase {
 public:
  JzGrafik(QWidget* owner, const JzWindowFamily& family);
  void rgParamClick() override;

 protected:
  std::string DayTable() const override { return family_.dayTable; }
  std::string HourTable() const override { return family_.hourTable; }
  std::string StoragePath() const override { return family_.prefix + "\\GraphForm\\"; }
  std::string PeriodWords() const override { return family_.chartPeriodWords; }
  std::string WholePeriodWords() const override { return family_.chartWholeWords; }
  std::string QuantityWords() const override { return "объема (V), "; }

 private:
  const JzWindowFamily& family_;
};
