#pragma once

// The Wz03 data window: totals of a period (from the day rows' counters),
// the reads, the day and hour rows of one indication block, with the
// columns its model lacks hidden and the flag words as bit characters.

#include <array>
#include <string>
#include <vector>

#include "plugin/datawin/DataWindowBase.h"

class QAction;
class QLineEdit;

namespace wz03win {

// The columns a model hides (GLOBAL_VER: low byte the channel count, second
// byte 1 for the models with pressures P1, P2; 260 has all four pressures).
bool HiddenByModel(const std::string& field, int modelCode);
// "Va=V1+V2" for FUNCA 1, "Vb=V3-V4" for FUNCB 2; "? (n)" outside the table.
std::string FunctionText(bool channelB, int64_t value);
// The display text of a flag, time or function column; nothing for others.
std::optional<std::string> ColumnText(const std::string& field, const DbValue& v);

// The texts of the 32 channel abnormal situations and of the 6 external
// event inputs, by bit.
const char* const* ChannelTexts();
const char* const* ExternalTexts();

// The text lines of a row's flag words: the hardware, external-event and
// channel sections, the channel section followed by the non-zero event times.
std::vector<std::string> FormatErrorFlags(uint32_t hardware, uint32_t external, uint32_t channel,
                                          const std::array<int64_t, 4>& eventMinutes);

}  // namespace wz03win

class Td_Wz03 : public dortex::datawin::DataWindowBase {
 public:
  Td_Wz03();
  ~Td_Wz03() override;

  TIBQuery *qrCur, *qrDay, *qrHour, *qrTotal, *qrTotalFirst, *qrTotalLast;
  // The hours of the period with a flag set, for the reports ("dsErr").
  TIBQuery* qrErr;
  QLineEdit *edModel, *edNumber, *edPtr, *edPst;
  QAction* actSettings = nullptr;
  int ModelCode = 0;  // GLOBAL_VER of the device header

  // The settings block of the current read (empty when it keeps none).
  std::vector<uint8_t> CurrentSettings();
  // "Настройки прибора": the settings text of the current read.
  void actSettingsExecute();

  // Hides the columns of q that the model lacks.
  void SetupColumns(TIBQuery& q);
  void qrCalcFields(TIBQuery& q);

 protected:
  std::string FormPath() const override { return "Wz03\\DataForm\\"; }
  int FormVersion() const override { return 3; }
  QSize LeastSize() const override { return {779, 540}; }
  std::string HourTable() const override { return "WZ03_HOUR"; }
  void OpenDays(const stPeriod* period) override;
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void ClosePeriodQueries() override;
  void DeviceOpened() override;
  void CalcFields(TIBQuery& q) override { qrCalcFields(q); }
  std::optional<std::string> CellText(TIBQuery& q, int row, TField& f) override;
  QStringList DecodeRow(TIBQuery& q) override;
  QString DecodingCaption() const override { return "Расшифровка флагов"; }
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  QStringList ChartTitles() override;
  // Reports: kind 18 ("Wz03_").
  int ReportKind() const override { return 18; }
  std::vector<std::string> BuiltInReports() const override {
    return {"Стандартный отчет", "Полный отчет по суточным данным", "Полный отчет по часовым данным"};
  }
  std::string CurrentSql(int skip) const override;
  std::vector<std::pair<std::string, TIBQuery*>> ReportDataSets() override;
  void ReportValues(std::vector<dortex::datawin::ReportVariable>& values, const stReportOptions& options) override;
  void AddReportVariables(dortex::report::Report& r, int index, const stReportOptions& options) override;
  void LayoutReport(dortex::report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                    int index) override;
  dortex::excel::SheetOptions ExportSheetOptions() override;
  virtual void ShowSettings(const QString& caption, const QString& text);

 private:
  void ConfigureFields(TIBQuery& q);
  // The settings text of a report (empty unless asked for and stored) and
  // the page choices as the templates' variables.
  std::string ReportSettingsText(const stReportOptions& options);
  static std::vector<std::pair<std::string, bool>> ReportPages(const stReportOptions& options, bool settings);
  void ShowInfo();
  std::vector<TIBQuery*> configured_;
};
