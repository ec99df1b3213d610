#pragma once

// The VKT-7 data window: totals, current values, daily and hourly records of
// one heat calculator with two heat inputs (columns "C1_" and "C2_"), the
// device's identity and the measuring scheme of each input.

#include <QStringList>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugin/datawin/HeatWindow.h"

class Td_Doz7 : public dortex::datawin::HeatWindowBase {
 public:
  Td_Doz7();
  ~Td_Doz7() override;

  // Energy-unit code the device keeps (QDIM of its newest current row).
  int16_t DeviceQdim = 0;
  uint32_t InputScheme1 = 0, InputScheme2 = 0;

  TIBQuery *qrCur, *qrDay, *qrHour, *qrMonth, *qrMonthFirst;
  TIBQuery *qrFirst, *qrLast, *qrTotal;

  // The heat-input check boxes' handler.
  void chbS1Click(QCheckBox* box);
  // qrCalcFields of one row.
  void qrCalcFields(TIBQuery& q);
  // The text of a cell (display text), as the grids show it.
  std::optional<std::string> FieldText(TIBQuery& q, int row, TField& f);

 protected:
  std::string FormPath() const override { return "Doz7\\DataForm\\"; }
  int FormVersion() const override { return 3; }
  // The form's client area; within its least size it opens at that size.
  QSize FirstSize() const override { return {752, 506}; }
  std::string HourTable() const override { return "Doz7_HOUR"; }
  void OpenDays(const stPeriod* period) override;
  // Each opening and refresh shows the range of the stored days.
  bool OpensOnStoredDays() const override { return true; }
  // A failing calculation is told (once per open of its query).
  bool ReportsCalcErrors() const override { return true; }
  void OpenPeriodQueries(TDateTime first, TDateTime last) override;
  void ClosePeriodQueries() override;
  void DeviceOpened() override;
  std::optional<int> DeviceUnit() const override { return DeviceQdim; }
  void SetUnitLabels(const dortex::datawin::UnitDef& unit) override;
  std::vector<TIBQuery*> UnitReopenOrder() override;
  void CalcFields(TIBQuery& q) override { qrCalcFields(q); }
  std::optional<std::string> CellText(TIBQuery& q, int row, TField& f) override { return FieldText(q, row, f); }
  QStringList DecodeRow(TIBQuery& q) override;
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  int ReportKind() const override { return 13; }
  std::vector<std::string> BuiltInReports() const override {
    return {"Стандартный отчет", "Полный отчет по суточным данным"};
  }
  void InputBoxClicked(QCheckBox* box) override { chbS1Click(box); }
  std::string CurrentTable() const override { return "Doz7_CUR"; }
  std::string DeviceWord() const override { return "ВКТ-7"; }

 private:
  void ConfigureFields(TIBQuery& q);
  DbValue HdrId() const;

 public:
  // The fields a query's calculation takes, in the order it takes them: a
  // row takes them as the row before did.
  struct FieldWalk {
    std::vector<std::pair<std::string, TField*>> taken;
    size_t next = 0;
  };

 private:
  std::unordered_map<const TIBQuery*, FieldWalk> fieldCache_;
  // A grid column's cell text: its field's position, and the position of
  // its quality field (-1: none); `marker` for ERR, `own` for the values.
  struct CellKind {
    int index = -1, quality = -1;
    bool marker = false, own = false;
  };
  std::unordered_map<const TIBQuery*, std::unordered_map<const TField*, CellKind>> cellKinds_;
};
