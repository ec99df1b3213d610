#pragma once

// The values a script works with: the variant of the "C++Script" dialect.
// A value is null, a boolean, a 64-bit integer, a floating-point number, a
// date-time (days since 30 December 1899, as the database hands it over) or
// a UTF-8 text.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include "runtime/DateTime.h"
#include "runtime/Export.h"

namespace dortex::script {

enum class ValueType { Null, Bool, Int, Double, Date, String };

// A value that cannot be converted as asked ("abc" used as a number). The
// interpreter turns it into a run-time error at the statement's position.
class DORTEX_API ValueError : public std::runtime_error {
 public:
  explicit ValueError(const std::string& text) : std::runtime_error(text) {}
};

class DORTEX_API Value {
 public:
  Value() = default;
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  static Value Null() { return Value(); }
  static Value FromDate(TDateTime t) {
    Value v;
    v.v_ = DateBox{t};
    return v;
  }

  ValueType type() const { return static_cast<ValueType>(v_.index()); }
  bool IsNull() const { return type() == ValueType::Null; }
  bool IsNumber() const;  // bool, integer, floating-point or date

  // Conversions. Null gives false, 0, 0.0 and an empty text. A text is
  // converted to a number when it holds one ("," or "." as the decimal
  // separator), otherwise ValueError. A fractional number becomes an integer
  // by dropping the fraction.
  bool AsBool() const;
  int64_t AsInt() const;
  double AsDouble() const;
  // Numbers as FloatToStr writes them, dates as DateTimeToStr, booleans as
  // "True"/"False", null as an empty text.
  std::string AsText() const;

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  struct DateBox {
    double t;
    bool operator==(const DateBox& o) const { return t == o.t; }
  };
  std::variant<std::monostate, bool, int64_t, double, DateBox, std::string> v_;
};

// The standard formatting and parsing used by the conversions and by the
// library functions of the same names.
DORTEX_API std::string FloatToStr(double d);
DORTEX_API std::string FormatFloat(const std::string& format, double d);
DORTEX_API bool TryStrToFloat(const std::string& text, double* out);
DORTEX_API std::string DateTimeToStr(TDateTime t);

}  // namespace dortex::script
