/*
 * Stands in for a data window and its queries with plain vectors, so an export can run with no
 * database behind it. A test fills the row sets and device details, passes the window to the
 * export, then checks what was recorded. Each row set is read through one cursor: First, then
 * values of the current row, then Next until Eof.
 */
#pragma once

// A data window and data sets in memory for the export tests.

#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/excel/ExcelExport.h"

namespace exceltest {

using namespace dortex::excel;

class FakeRows : public IRowSource {
 public:
  std::vector<ExportField> fields;
  std::vector<std::vector<ExportValue>> rows;
  // The cursor starts at 0 and only moves up or back to 0, so -1 never fails.
  int failAtRow = -1;  // Value() throws on this row
  int disabled = 0, enabled = 0;

  int FieldCount() const override { return static_cast<int>(fields.size()); }
  ExportField Field(int i) const override { return fields.at(i); }
  void DisableControls() override { ++disabled; }
  void EnableControls() override { ++enabled; }
  void First() override { cur_ = 0; }
  bool Eof() const override { return cur_ >= static_cast<int>(rows.size()); }
  int RowCount() const override { return static_cast<int>(rows.size()); }
  void Next() override { ++cur_; }
  ExportValue Value(int f) const override {
    if (cur_ == failAtRow) throw std::runtime_error("обрыв связи с базой данных");
    return rows.at(cur_).at(f);
  }
  // Ignores failAtRow, and cuts a number to its whole part: 5.9 gives "флаги 5".
  std::string DisplayText(int f) const override {
    const ExportValue& v = rows.at(cur_).at(f);
    if (v.type == ExportValue::Type::Number) return "флаги " + std::to_string(static_cast<int>(v.number));
    return v.text;
  }

 private:
  int cur_ = 0;
};

class FakeWindow : public IExportWindow {
 public:
  int64_t number = 1234;
  std::string mask = "00000000";
  std::string model = "ВКТ-7";
  stPeriod period{};
  FakeRows totals, current, days, hours;
  // One log in call order: step names mixed with the progress texts themselves, so a test can
  // check what came between Begin and End.
  std::vector<std::string> calls;
  std::string hourSql, restoreSql;
  HourExportQuery hourQuery;
  std::vector<std::string> opened;

  int64_t DeviceNumber() override { return number; }
  std::string NumberMask() override { return mask; }
  std::string ModelName() override { return model; }
  stPeriod Period() override { return period; }
  void SetPeriod(TDateTime first, TDateTime last) override {
    period.first = first;
    period.last = last;
    calls.push_back("SetPeriod");
  }
  void BeginExport() override { calls.push_back("Begin"); }
  void EndExport() override { calls.push_back("End"); }
  void ShowProgress(const std::string& text) override { calls.push_back(text); }
  IRowSource& DataSet(ExportKind kind) override {
    switch (kind) {
      case ExportKind::Totals: return totals;
      case ExportKind::Current: return current;
      case ExportKind::Days: return days;
      default: return hours;
    }
  }
  std::string HourTable() override { return "Doz7_HOUR"; }
  // The query is only recorded, not run: the rows come back as the test filled them, with the
  // cursor where it was.
  IRowSource& OpenHoursForExport(const HourExportQuery& query) override {
    hourSql = query.sql;
    hourQuery = query;
    calls.push_back("OpenHours");
    return hours;
  }
  void RestoreHours(const std::string& sql) override {
    restoreSql = sql;
    calls.push_back("RestoreHours");
  }
  void OpenFile(const std::string& path) override { opened.push_back(path); }
};

// Width comes after format here but before it in ExportField, so the two are swapped when passed
// on.
inline ExportField F(std::string name, std::string label, FieldType type, std::string format = "", int width = 10,
                     bool visible = true) {
  return ExportField{std::move(name), std::move(label), width, std::move(format), visible, type};
}

}  // namespace exceltest
