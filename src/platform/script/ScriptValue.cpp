/*
 * Converts script values from one type to another and turns numbers into text and back. The Value
 * conversions switch on the stored type and pass texts to TryStrToFloat, doubles to FloatToStr and
 * dates to DateTimeToStr. Digits are first made with a point whatever the locale, and the locale's
 * separator goes in only after they are shaped, so the steps between can search for '.'.
 * FormatFloat works in passes over its format: choose a section, count the placeholders, round the
 * absolute value, then set the digits between the literal texts. The code keeps no state of its
 * own between calls.
 */
#include "platform/script/ScriptValue.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <locale.h>
#include <vector>

#include "runtime/Extfunctions.h"

namespace dortex::script {

namespace {

std::string SeparatorText() {
  char32_t c = DecimalSeparator();
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    // UTF-8 in two bytes, which holds code points up to 0x7FF: U+066B gives 0xD9 0xAB.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// Puts the locale's decimal separator in place of the "." of a C-form number.
std::string LocalisePoint(std::string s) {
  auto p = s.find('.');
  if (p != std::string::npos) s.replace(p, 1, SeparatorText());
  return s;
}

// The number in the C form whatever the locale: with `decimals` digits
// after the point, or (decimals < 0) the general form of 15 significant
// digits.
std::string Fixed(double d, int decimals) {
  // The largest double has 309 digits before the point, so about 90 decimals still fit. A result
  // that does not fit comes back as "0".
  char buf[400];
  std::to_chars_result r = decimals < 0
                               ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15)
                               : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

}  // namespace

bool Value::IsNumber() const {
  switch (type()) {
    case ValueType::Bool:
    case ValueType::Int:
    case ValueType::Double:
    case ValueType::Date:
      return true;
    default:
      return false;
  }
}

// A text is tested for being empty and is not parsed, so "0" and "False" are both true and this
// conversion does not throw.
bool Value::AsBool() const {
  switch (type()) {
    case ValueType::Null: return false;
    case ValueType::Bool: return std::get<bool>(v_);
    case ValueType::Int: return std::get<int64_t>(v_) != 0;
    case ValueType::Double: return std::get<double>(v_) != 0.0;
    case ValueType::Date: return std::get<DateBox>(v_).t != 0.0;
    case ValueType::String: return !std::get<std::string>(v_).empty();
  }
  return false;
}

int64_t Value::AsInt() const {
  double d = 0;
  switch (type()) {
    case ValueType::Null: return 0;
    case ValueType::Bool: return std::get<bool>(v_) ? 1 : 0;
    // Returned without passing through double, which would lose digits above 2^53. A text does
    // take that way: "12,7" is read as 12.7 and gives 12.
    case ValueType::Int: return std::get<int64_t>(v_);
    case ValueType::Double: d = std::get<double>(v_); break;
    case ValueType::Date: d = std::get<DateBox>(v_).t; break;
    case ValueType::String: {
      const std::string& s = std::get<std::string>(v_);
      if (!TryStrToFloat(s, &d)) throw ValueError("'" + s + "' не является целым числом");
      break;
    }
  }
  // Casting a double outside the int64 range is undefined, so it is refused first. The bound lies
  // a little below 2^63 (about 9.223e18).
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
    throw ValueError("Число " + FloatToStr(d) + " вне диапазона целых чисел");
  return static_cast<int64_t>(std::trunc(d));
}

double Value::AsDouble() const {
  switch (type()) {
    case ValueType::Null: return 0.0;
    case ValueType::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    case ValueType::Int: return static_cast<double>(std::get<int64_t>(v_));
    case ValueType::Double: return std::get<double>(v_);
    case ValueType::Date: return std::get<DateBox>(v_).t;
    case ValueType::String: {
      const std::string& s = std::get<std::string>(v_);
      double d = 0;
      if (!TryStrToFloat(s, &d)) throw ValueError("'" + s + "' не является числом");
      return d;
    }
  }
  return 0.0;
}

std::string Value::AsText() const {
  switch (type()) {
    case ValueType::Null: return std::string();
    case ValueType::Bool: return std::get<bool>(v_) ? "True" : "False";
    case ValueType::Int: return std::to_string(std::get<int64_t>(v_));
    case ValueType::Double: return FloatToStr(std::get<double>(v_));
    case ValueType::Date: return DateTimeToStr(std::get<DateBox>(v_).t);
    case ValueType::String: return std::get<std::string>(v_);
  }
  return std::string();
}

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives 0.3, not
// 0.30000000000000004.
std::string FloatToStr(double d) {
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  std::string s = Fixed(d, -1);
  for (char& c : s) {
    if (c == 'e') c = 'E';
  }
  // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5"
  auto e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string ex = s.substr(e + 1);
    // The sign is noted before it is erased along with the leading zeros; a plus is dropped, a
    // minus is put back.
    bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.erase(0, 1);
    while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + ex;
  }
  if (s == "-0") s = "0";
  return LocalisePoint(s);
}

// On failure *out is left untouched. Both separators are accepted, but only one per number:
// "1,234.5" becomes "1.234.5", where parsing stops early and the text is refused.
bool TryStrToFloat(const std::string& text, double* out) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  for (char c : s) {
    // Keeps out forms that strtod would accept, such as "inf", "nan" and hexadecimal "0x10".
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  }
  // strtod follows the C locale's point only under the "C" numeric locale:
  // parse the digits ourselves through a locale-independent stream.
  const char* begin = s.c_str();
  char* end = nullptr;
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  double d = strtod_l(begin, &end, c);
  freelocale(c);
  if (end != begin + s.size()) return false;
  // An overflowing text such as "1e999" parses to infinity and is refused here.
  if (!std::isfinite(d)) return false;
  *out = d;
  return true;
}

std::string DateTimeToStr(TDateTime t) {
  // A whole number of days is midnight, shown as the date alone.
  if (t == std::floor(t)) return FormatDate(t);
  return FormatDateTime(t);
}

// FormatFloat: '0' a digit always shown, '#' a digit shown when significant,
// '.' the decimal separator, ',' thousands grouping, "E+00"/"E-00" the
// scientific form, '...' and "..." literal texts, ';' separates the formats
// of positive, negative and zero values. Any other character is copied.
std::string FormatFloat(const std::string& format, double d) {
  if (std::isnan(d) || std::isinf(d)) return FloatToStr(d);
  // Sections.
  std::vector<std::string> sections;
  {
    std::string cur;
    char quote = 0;
    for (char c : format) {
      if (quote) {
        if (c == quote) quote = 0;
        // Quotes stay in the section, because the later passes need them to tell literal text from
        // placeholders.
        cur.push_back(c);
      } else if (c == '\'' || c == '"') {
        quote = c;
        cur.push_back(c);
      } else if (c == ';') {
        sections.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    // The last section has no ';' after it. This also makes sections[0] exist for an empty format.
    sections.push_back(cur);
  }
  std::string fmt = sections[0];
  bool negative = d < 0;
  bool useOwnSign = false;
  if (negative && sections.size() >= 2 && !sections[1].empty()) {
    fmt = sections[1];
    // The negative section brings its own marking, so no minus is added: -2.5 under "0.0;(0.0)"
    // gives (2.5). An empty negative section falls back to the first one, with a minus.
    useOwnSign = true;
  }
  if (d == 0 && sections.size() >= 3 && !sections[2].empty()) fmt = sections[2];
  if (fmt.empty()) return FloatToStr(d);

  // Scan the placeholders.
  int intZeros = 0, intDigits = 0, fracZeros = 0, fracDigits = 0;
  bool seenPoint = false, grouping = false, scientific = false, expSign = false;
  int expZeros = 0;
  {
    char quote = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (scientific) {
        if (c == '0') ++expZeros;
      } else if (c == '0' || c == '#') {
        if (seenPoint) {
          ++fracDigits;
          // Digits up to the last '0' are compulsory, so "0.#0" keeps two decimals.
          if (c == '0') fracZeros = fracDigits;
        } else {
          ++intDigits;
          if (c == '0') ++intZeros;
        }
      } else if (c == '.') {
        seenPoint = true;
      } else if (c == ',') {
        grouping = true;
      } else if ((c == 'E' || c == 'e') && i + 1 < fmt.size() && (fmt[i + 1] == '+' || fmt[i + 1] == '-')) {
        scientific = true;
        expSign = fmt[i + 1] == '+';
        ++i;
      }
    }
  }
  if (intDigits == 0 && fracDigits == 0) {
    // No placeholder: the format's literal text alone.
    std::string out;
    char quote = 0;
    for (char c : fmt) {
      if (quote) {
        if (c == quote) quote = 0; else out.push_back(c);
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else {
        out.push_back(c);
      }
    }
    return out;
  }

  double a = std::fabs(d);
  int exponent = 0;
  if (scientific && a != 0) {
    int lead = std::max(intDigits, 1);
    // Leaves as many digits before the point as the format has there: 12345 under "0.00E+00" gets
    // exponent 4 and becomes 1.2345, shown as 1.23E+04.
    exponent = static_cast<int>(std::floor(std::log10(a))) - (lead - 1);
    a /= std::pow(10.0, exponent);
  }
  std::string num = Fixed(a, fracDigits);
  if (scientific && a != 0) {
    // Rounding may carry into a new digit ("9.99" -> "10.0").
    int lead = std::max(intDigits, 1);
    auto p = num.find('.');
    int intLen = static_cast<int>(p == std::string::npos ? num.size() : p);
    // 9.999 under "0.00E+00" rounds to "10.00"; dividing once more gives "1.00" with exponent 1.
    if (intLen > lead) {
      a /= 10;
      ++exponent;
      num = Fixed(a, fracDigits);
    }
  }
  std::string ip = num, fp;
  if (auto p = num.find('.'); p != std::string::npos) {
    ip = num.substr(0, p);
    fp = num.substr(p + 1);
  }
  while (static_cast<int>(fp.size()) > fracZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
  // Under "#.##" 0.5 loses its leading zero and shows as .5, while under "000" 7 is padded to 007.
  if (ip == "0" && intZeros == 0) ip.clear();
  while (static_cast<int>(ip.size()) < intZeros) ip.insert(ip.begin(), '0');
  if (grouping && ip.size() > 3) {
    std::string g;
    int n = 0;
    for (size_t i = ip.size(); i-- > 0;) {
      g.insert(g.begin(), ip[i]);
      // Groups are counted from the right and parted by a space, with none in front of the first
      // digit: 1234567 becomes 1 234 567.
      if (++n % 3 == 0 && i > 0) g.insert(0, " ");
    }
    ip = g;
  }
  std::string number = ip;
  if (!fp.empty()) number += SeparatorText() + fp;
  // Zero under "#.##" has lost every digit by now, so one is put back.
  if (number.empty()) number = "0";
  // Tested before the exponent is added, whose digits must not count. It drops the minus of a
  // value rounded to zero: -0.001 under "0.00" gives 0.00.
  bool allZero = number.find_first_not_of("0 ,.") == std::string::npos;
  if (scientific) {
    std::string ex = std::to_string(std::abs(exponent));
    while (static_cast<int>(ex.size()) < expZeros) ex.insert(ex.begin(), '0');
    number += "E";
    if (exponent < 0) number += "-";
    else if (expSign) number += "+";
    number += ex;
  }

  // Lay the number into the format: it takes the place of the first
  // placeholder run; literal texts before and after are kept.
  std::string prefix, suffix;
  {
    char quote = 0;
    bool placed = false, inNumber = false;
    std::string* target = &prefix;
    for (size_t i = 0; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (quote) {
        if (c == quote) quote = 0; else target->push_back(c);
        continue;
      }
      bool numberChar = c == '0' || c == '#' || c == '.' || c == ',' ||
                        (inNumber && scientific && (c == 'E' || c == 'e' || c == '+' || c == '-'));
      if (numberChar && !placed) {
        placed = true;
        inNumber = true;
        // From the first placeholder on, literal text belongs after the number.
        target = &suffix;
        continue;
      }
      if (numberChar && inNumber) continue;
      inNumber = false;
      if (c == '\'' || c == '"') quote = c; else target->push_back(c);
    }
  }
  std::string sign = (negative && !useOwnSign && !allZero) ? "-" : "";
  // The sign stands next to the digits, after any leading text: -5 under "'T='0" gives T=-5.
  return prefix + sign + number + suffix;
}

}  // namespace dortex::script
