#pragma once

// A value that a report expression works with: a data-set field, a report
// variable or the result of an operator or function.

#include <cstdint>
#include <string>

#include "runtime/DateTime.h"

namespace dortex::report {

struct ReportValue {
  enum class Type { Null, Bool, Int, Float, Text, Date };
  Type type = Type::Null;
  bool b = false;
  int64_t i = 0;
  double f = 0;  // Float, and the days of a Date (TDateTime)
  std::string s;

  static ReportValue Null() { return {}; }
  static ReportValue Bool(bool v) { ReportValue r; r.type = Type::Bool; r.b = v; return r; }
  static ReportValue Int(int64_t v) { ReportValue r; r.type = Type::Int; r.i = v; return r; }
  static ReportValue Float(double v) { ReportValue r; r.type = Type::Float; r.f = v; return r; }
  static ReportValue Text(std::string v) { ReportValue r; r.type = Type::Text; r.s = std::move(v); return r; }
  static ReportValue Date(TDateTime v) { ReportValue r; r.type = Type::Date; r.f = v; return r; }

  bool IsNull() const { return type == Type::Null; }
  bool IsNumber() const { return type == Type::Int || type == Type::Float || type == Type::Date; }
  double AsDouble() const;
  bool AsBool() const;
};

}  // namespace dortex::report
