#pragma once

// A database data set (TIBQuery) as the Excel export's row source. Rows are
// read by index without moving the data set's current row, so bound grids
// do not follow the export and detail data sets are not re-queried per row.
// Users link dortexdb as well.

#include "platform/db/DataSet.h"
#include "plugin/excel/RowSource.h"

namespace dortex::excel {

class DbRowSource : public IRowSource {
 public:
  static constexpr int kDefaultWidth = 10;
  explicit DbRowSource(TIBQuery& query) : q_(query) {}

  int FieldCount() const override { return q_.FieldCount(); }

  ExportField Field(int index) const override {
    const TField& f = q_.Fields(index);
    ExportField out;
    out.name = f.FieldName();
    out.label = f.Label();
    // A field without a width of its own has its type's: a text column its
    // declared length, numbers and dates ten characters (a calculated text
    // has no length and keeps the workbook's width).
    out.width = f.DisplayWidth;
    if (out.width <= 0) out.width = f.DataType() == DbFieldType::Text ? f.Size() : kDefaultWidth;
    out.format = f.DisplayFormat;
    out.visible = f.Visible;
    switch (f.DataType()) {
      case DbFieldType::Integer: out.type = FieldType::Integer; break;
      case DbFieldType::Float: out.type = FieldType::Float; break;
      case DbFieldType::DateTime: out.type = FieldType::DateTime; break;
      case DbFieldType::Date: out.type = FieldType::Date; break;
      case DbFieldType::Time: out.type = FieldType::Time; break;
      case DbFieldType::Text: out.type = FieldType::Text; break;
      default: out.type = FieldType::Other; break;
    }
    return out;
  }

  int RowCount() const override { return q_.Active() ? q_.RecordCount() : 0; }
  void First() override { row_ = 0; }
  bool Eof() const override { return !q_.Active() || row_ >= q_.RecordCount(); }
  void Next() override { ++row_; }
  // The walk ends where a walk of the data set itself would: on its last
  // record (the detail data sets follow once).
  void Written() override {
    if (q_.Active() && q_.RecordCount() > 0 && q_.RecNo() != q_.RecordCount() - 1) q_.Last();
  }

  ExportValue Value(int field) const override {
    const DbValue& v = q_.ValueAt(row_, field);
    switch (v.kind()) {
      case DbValue::Kind::Null: return ExportValue::Null();
      case DbValue::Kind::Integer:
      case DbValue::Kind::Float: return ExportValue::Num(v.AsDouble());
      case DbValue::Kind::Text: return ExportValue::Str(v.AsString());
      default: return ExportValue::Num(v.AsDateTime());
    }
  }

  std::string DisplayText(int field) const override { return q_.DisplayTextAt(row_, field); }

 private:
  TIBQuery& q_;
  int row_ = 0;
};

}  // namespace dortex::excel
