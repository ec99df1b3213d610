#pragma once

// The rows a data band of a report walks through. A report names its data
// sets; the program binds an object of this interface to each name before
// the report is laid out. A database query is adapted to it by a thin class
// that forwards the cursor calls; MemoryDataSet keeps rows in memory.

#include <string>
#include <vector>

#include "platform/report/ReportValue.h"

namespace dortex::report {

class ReportDataSet {
 public:
  virtual ~ReportDataSet();
  virtual std::vector<std::string> FieldNames() const = 0;
  // Cursor: First() goes to the first row (Eof() is true when there is none).
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  virtual bool HasField(const std::string& field) const;
  // The value of a field of the current row; Null for an unknown field or
  // when the cursor is past the last row.
  virtual ReportValue Value(const std::string& field) const = 0;
};

// Rows kept in memory; field names are matched without regard to ASCII case.
class MemoryDataSet : public ReportDataSet {
 public:
  explicit MemoryDataSet(std::vector<std::string> fields = {});
  void SetFields(std::vector<std::string> fields);
  void AddRow(std::vector<ReportValue> row);  // one value per field, missing ones Null
  size_t RowCount() const { return rows_.size(); }
  void Clear() { rows_.clear(); pos_ = 0; }

  std::vector<std::string> FieldNames() const override { return fields_; }
  void First() override { pos_ = 0; }
  void Next() override { if (pos_ < rows_.size()) ++pos_; }
  bool Eof() const override { return pos_ >= rows_.size(); }
  bool HasField(const std::string& field) const override { return IndexOf(field) >= 0; }
  ReportValue Value(const std::string& field) const override;

 private:
  int IndexOf(const std::string& field) const;
  std::vector<std::string> fields_;
  std::vector<std::vector<ReportValue>> rows_;
  size_t pos_ = 0;
};

}  // namespace dortex::report
