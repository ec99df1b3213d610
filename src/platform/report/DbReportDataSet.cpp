/*
 * Lets a report walk a query: First and Next move the query's own cursor until Eof, and Value
 * looks the field up through a cache and converts what the current row holds.
 */
#include "platform/report/DbReportDataSet.h"

namespace dortex::report {

ReportValue FromDbValue(const DbValue& v) {
  switch (v.kind()) {
    case DbValue::Kind::Null: return ReportValue::Null();
    case DbValue::Kind::Integer: return ReportValue::Int(v.AsInt64());
    case DbValue::Kind::Float: return ReportValue::Float(v.AsDouble());
    case DbValue::Kind::Text: return ReportValue::Text(v.AsString());
    case DbValue::Kind::Timestamp:
    case DbValue::Kind::Date:
    case DbValue::Kind::Time: return ReportValue::Date(v.AsDateTime());
  }
  return {};
}

std::vector<std::string> DbReportDataSet::FieldNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < q_.FieldCount(); ++i) names.push_back(q_.Fields(i).FieldName());
  return names;
}

void DbReportDataSet::First() {
  if (q_.Active()) q_.First();
}

void DbReportDataSet::Next() {
  if (q_.Active()) q_.Next();
}

// A closed query counts as ended, so a loop on Eof stops even though First and Next then do
// nothing.
bool DbReportDataSet::Eof() const { return !q_.Active() || q_.IsEmpty() || q_.Eof(); }

TField* DbReportDataSet::FieldOf(const std::string& field) const {
  // A field found before is still the query's while it stands at its place
  // (the query keeps its fields when it opens again).
  if (auto it = found_.find(field); it != found_.end()) {
    const Found& f = it->second;
    // The order matters: the stored pointer is only compared until the query proves to hold that
    // address, then the name check catches another field created there.
    if (f.index < q_.FieldCount() && &q_.Fields(f.index) == f.field && f.field->FieldName() == f.name) return f.field;
  }
  TField* f = q_.FindField(field);
  if (!f) {
    found_.erase(field);
    return nullptr;
  }
  for (int i = 0; i < q_.FieldCount(); ++i)
    if (&q_.Fields(i) == f) {
      // Keyed by the spelling asked for, so "Sum" and "SUM" get separate entries holding the same
      // field name.
      found_[field] = {i, f, f->FieldName()};
      break;
    }
  return f;
}

bool DbReportDataSet::HasField(const std::string& field) const { return FieldOf(field) != nullptr; }

ReportValue DbReportDataSet::Value(const std::string& field) const {
  if (Eof()) return {};
  TField* f = FieldOf(field);
  return f ? FromDbValue(f->Value()) : ReportValue{};
}

}  // namespace dortex::report
