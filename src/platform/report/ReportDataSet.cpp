/*
 * Turns report values into numbers and truth values and keeps a table of rows in memory that a
 * report can walk. Field lookup is a linear search ignoring ASCII case, and the index it finds
 * selects a cell in the row under the cursor.
 */
#include "platform/report/ReportDataSet.h"

#include <algorithm>
#include <cmath>

#include "runtime/TextUtil.h"

namespace dortex::report {

double ReportValue::AsDouble() const {
  switch (type) {
    case Type::Bool: return b ? 1 : 0;
    case Type::Int: return static_cast<double>(i);
    case Type::Float:
    case Type::Date: return f;
    case Type::Text: {
      // The copy lets a decimal comma be read as a point: "2,5 kg" becomes "2.5 kg", of which
      // strtod takes the leading number.
      std::string t = s;
      std::replace(t.begin(), t.end(), ',', '.');
      char* end = nullptr;
      double v = std::strtod(t.c_str(), &end);
      return end && end != t.c_str() ? v : 0;
    }
    default: return 0;
  }
}

bool ReportValue::AsBool() const {
  switch (type) {
    case Type::Bool: return b;
    case Type::Int: return i != 0;
    case Type::Float:
    case Type::Date: return f != 0;
    case Type::Text: return EqualsNoCaseAscii(s, "true") || s == "1";
    default: return false;
  }
}

ReportDataSet::~ReportDataSet() = default;

bool ReportDataSet::HasField(const std::string& field) const {
  for (const auto& f : FieldNames())
    if (EqualsNoCaseAscii(f, field)) return true;
  return false;
}

MemoryDataSet::MemoryDataSet(std::vector<std::string> fields) : fields_(std::move(fields)) {}

void MemoryDataSet::SetFields(std::vector<std::string> fields) {
  // Stored rows are as wide as the old field list, so they go with it.
  fields_ = std::move(fields);
  rows_.clear();
  pos_ = 0;
}

void MemoryDataSet::AddRow(std::vector<ReportValue> row) {
  // Short rows are padded and long ones cut, so an index from IndexOf fits each row.
  row.resize(fields_.size());
  rows_.push_back(std::move(row));
}

int MemoryDataSet::IndexOf(const std::string& field) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (EqualsNoCaseAscii(fields_[i], field)) return static_cast<int>(i);
  return -1;
}

ReportValue MemoryDataSet::Value(const std::string& field) const {
  int k = IndexOf(field);
  if (k < 0 || pos_ >= rows_.size()) return {};
  return rows_[pos_][static_cast<size_t>(k)];
}

}  // namespace dortex::report
