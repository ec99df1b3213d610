#pragma once

// The base of the data windows over one meter's NRV tables (<tables>_CUR,
// <tables>_DAY and <tables>_HOUR under NRV_HDR): the four grid queries
// (period totals, current values, the days, the hours of the chosen day),
// the reports' queries, the device box, and what these windows do alike:
// the day rows of a period, the ГДж/Гкал pair, the chart title, the
// current-values text of the reports, the reports' data sets and the plain
// Excel sheets. A family makes the queries in its constructor and gives its
// calculated columns and cell texts.

#include <QStringList>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plugin/datawin/DataWindowBase.h"

class QLineEdit;

namespace nrvwin {

// How a column of the grids is labelled and shown.
struct ColumnLook {
  const char* name;
  const char* label;
  int width;
  const char* format;
};
// The look of the named column (null: none).
const ColumnLook* FindLook(std::span<const ColumnLook> looks, const std::string& name);

// A field's value; null reads 0.
double FieldNum(TIBQuery& q, const std::string& name);
int FieldInt(TIBQuery& q, const std::string& name);
void SetFieldValue(TIBQuery& q, const std::string& name, const DbValue& v);

class NrvArchiveWindow : public dortex::datawin::DataWindowBase {
 public:
  // tables: the name the tables start with ("NRV1", "NRV3").
  explicit NrvArchiveWindow(std::string tables);
  ~NrvArchiveWindow() override;

  TIBQuery *qrTotal = nullptr, *qrCur = nullptr, *qrDay = nullptr, *qrHour = nullptr;
  // The reports' queries (open only while a report runs).
  TIBQuery *qrTotalFirst = nullptr, *qrTotalLast = nullptr, *qrFirst = nullptr, *qrLast = nullptr,
           *qrErr = nullptr;

  QLineEdit *edModel = nullptr, *edNumber = nullptr, *edScheme = nullptr, *edPtr = nullptr, *edPst = nullptr,
            *edColdT = nullptr, *edColdP = nullptr;

  // Calculated columns of one row.
  virtual void qrCalcFields(TIBQuery& q) = 0;
  // The display text of a grid cell.
  virtual std::optional<std::string> FieldText(TIBQuery& q, int row, TField& f) = 0;

 protected:
  // The device box: type, number and scheme; consumer and supplier; the
  // cold water's temperature and pressure (a family may add to its grid).
  InfoBox AddDeviceBox();
  std::string Table(const char* kind) const { return tables_ + "_" + kind; }
  DbValue HdrId() const;

  int NumberDigits() const override { return 5; }
  // The caption names the device by its number as stored.
  int CaptionNumberDigits() const override { return 0; }
  std::string HourTable() const override { return Table("HOUR"); }
  void OpenDays(const stPeriod* period) override;
  void ClosePeriodQueries() override;
  std::vector<dortex::datawin::UnitDef> Units() const override;
  std::vector<TIBQuery*> UnitReopenOrder() override { return {qrTotal, qrCur, qrDay, qrHour}; }
  void CalcFields(TIBQuery& q) override { qrCalcFields(q); }
  std::optional<std::string> CellText(TIBQuery& q, int row, TField& f) override { return FieldText(q, row, f); }
  QStringList ChartTitles() override;
  std::string CurrentSql(int skip) const override;
  // The common data sets, the period totals as "dsTotal" (fourth), then
  // "dsTotalFirst", "dsTotalLast" and "dsErr".
  std::vector<std::pair<std::string, TIBQuery*>> ReportDataSets() override;
  void EndReport() override;
  dortex::excel::SheetOptions ExportSheetOptions() override;

 private:
  std::string tables_;
};

}  // namespace nrvwin
