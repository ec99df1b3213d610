#pragma once

// The data window of the Nrv20 and Nrv120 meters (one heat system "C1_" and
// the additional volume channel V3): totals of the chosen period, current
// values, day and hour rows from the Nrv120 tables, the columns fitted to
// the device's scheme, heat in Гкал or ГДж.

#include <QColor>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/datawin/DataWindowBase.h"

class QCheckBox;
class QFrame;
class QLineEdit;

namespace nrv20win {

// Column tags: heat system 1 and channel V3.
inline constexpr int kTagSystem = 1;
inline constexpr int kTagV3 = 3;

class Td_Nrv20 : public dortex::datawin::DataWindowBase {
 public:
  explicit Td_Nrv20(bool nrv120 = false);
  ~Td_Nrv20() override;

  int16_t HeatUnit = 0;  // the device's unit: 0 Гкал, 1 ГДж
  bool V3 = true;        // the device has channel V3
  int Scheme = 0;        // scheme number of the newest current row

  TIBQuery *qrCur, *qrDay, *qrHour, *qrTotal, *qrTotalFirst, *qrTotalLast;
  // The hours with flags the reports list (open while a report is made).
  TIBQuery *qrErrC1, *qrErrSYS;
  QAction* actSettings = nullptr;
  QLineEdit *edModel, *edNumber, *edPtr, *edPst, *edTcw, *edPcw, *edScheme;
  QCheckBox *chkS1, *chkV3;
  QFrame *shpS1, *shpV3;

  // Hides the columns the scheme of the current row rules out (never shows one).
  void SetupColumns();
  // The system boxes: tag 1 columns follow chkS1, tag 3 columns chkV3, then
  // the scheme rules again.
  void chkSystemClick();
  // A column's tag in a grid query (0: none).
  int TagOf(const TIBQuery& q, const std::string& field) const;
  bool Nrv120() const { return nrv120_; }

  // The settings block of the current row, zero-filled to the build's size
  // (empty: the row keeps none).
  std::vector<uint8_t> CurrentSettings();
  // The settings action: the current row's settings text; nothing without one.
  void actSettingsExecute();
  // Opens the error queries on the days of a period.
  void OpenErrorQueries(TDateTime first, TDateTime last);

 protected:
  std::string FormPath() const override { return nrv120_ ? "Nrv120\\DataForm\\" : "Nrv20\\DataForm\\"; }
  int FormVersion() const override { return 2; }
  // The form's client area is 771 x 506 within a least size of 779 x 540:
  // it opens at its least size.
  QSize LeastSize() const override { return {779, 540}; }
  QSize FirstSize() const override { return {771, 506}; }
  // The report and export dialogs start in the window's mode.
  bool DataPeriodCarriesWholeFlag() const override { return true; }
  // The period action run after the chart applies the window's own period
  // again (the whole period stays whole, a chosen period keeps its dates).
  bool ReappliesOwnPeriod() const override { return true; }
  // A period of two dates is kept (and stored at closing) as it is given.
  bool KeepsPeriodAsGiven() const override { return true; }
  std::string HourTable() const override { return "Nrv120_HOUR"; }
  void OpenDays(const stPeriod* period) override;
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void ClosePeriodQueries() override;
  void DeviceOpened() override;
  std::optional<int> DeviceUnit() const override;
  std::vector<dortex::datawin::UnitDef> Units() const override;
  void SetUnitLabels(const dortex::datawin::UnitDef& unit) override;
  std::vector<TIBQuery*> UnitReopenOrder() override;
  void CalcFields(TIBQuery& q) override;
  std::optional<std::string> CellText(TIBQuery& q, int row, TField& f) override;
  QColor CellColour(TIBQuery& q, TField& f) override;
  QStringList DecodeRow(TIBQuery& q) override;
  QString DecodingCaption() const override { return "Расшифровка флагов"; }
  // Shows the settings text (modal); tests replace it.
  virtual void ShowSettings(const QString& caption, const QString& text);
  dortex::excel::SheetOptions ExportSheetOptions() override;
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  QStringList ChartTitles() override;
  int ReportKind() const override { return 16; }
  std::vector<std::string> BuiltInReports() const override;
  std::string CurrentSql(int skip) const override;
  std::vector<std::pair<std::string, TIBQuery*>> ReportDataSets() override;
  void BeginReport() override;
  void EndReport() override;
  void AddReportVariables(dortex::report::Report& r, int index, const stReportOptions& options) override;
  std::string ReportShortModelName() const override;
  void LayoutReport(dortex::report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                    int index) override;

 private:
  void ConfigureFields(TIBQuery& q);
  void ErrorFields(TIBQuery& q);
  // The scheme number of the current row of qrCur (0 without one).
  int CurrentScheme();
  void ShowInfo();
  // The counter of the day before the period (see the .cpp).
  double Before(const std::string& total, const std::string& period) const;

  bool nrv120_;
};

}  // namespace nrv20win
