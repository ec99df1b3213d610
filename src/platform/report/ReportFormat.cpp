/*
 * Turns report values into text, by a number pattern, a date pattern, as hours and minutes, or
 * plainly. ApplyDisplayFormat chooses among these by the prefix of the display format; values that
 * take no format, and formats it doesn't know, go to ValueToText, which FormatNumber also uses for
 * an empty pattern. Nothing is kept between calls: the decimal separator comes in with the call.
 */
#include "platform/report/ReportFormat.h"

#include <cmath>
#include <cstdio>

namespace dortex::report {

std::string FormatNumber(const std::string& pattern, double value, char decimalSeparator) {
  // Split into prefix, numeric mask and suffix.
  if (pattern.empty()) return ValueToText(ReportValue::Float(value), decimalSeparator);
  // The mask runs from the first to the last of these characters. "#,##0.00" with 1234.5 gives one
  // required integer digit, groups and two decimals: "1 234,50".
  size_t b = pattern.find_first_of("0#.,");
  if (b == std::string::npos) return pattern;
  size_t e = pattern.find_last_of("0#.,");
  std::string prefix = pattern.substr(0, b), mask = pattern.substr(b, e - b + 1), suffix = pattern.substr(e + 1);
  size_t dot = mask.find('.');
  std::string ip = mask.substr(0, dot), fp = dot == std::string::npos ? "" : mask.substr(dot + 1);
  int minInt = 0, maxDec = 0, minDec = 0;
  bool groups = ip.find(',') != std::string::npos;
  for (char c : ip) if (c == '0') ++minInt;
  for (char c : fp) {
    // The last "0" sets the minimum, so a "#" before it counts as required too: "0.0#" keeps one
    // to two decimals, "0.#0" two.
    if (c == '0') { ++maxDec; minDec = maxDec; }
    else if (c == '#') ++maxDec;
  }
  if (!std::isfinite(value)) return prefix + "0" + suffix;
  bool neg = value < 0;
  char buf[512];
  // The absolute value is rounded here and the sign added at the end, when it is known whether a
  // digit other than zero is left.
  std::snprintf(buf, sizeof buf, "%.*f", maxDec, std::fabs(value));
  std::string num = buf;
  size_t p = num.find('.');
  std::string intPart = p == std::string::npos ? num : num.substr(0, p);
  std::string decPart = p == std::string::npos ? "" : num.substr(p + 1);
  while (static_cast<int>(decPart.size()) > minDec && !decPart.empty() && decPart.back() == '0') decPart.pop_back();
  // With no "0" in the integer part, 0.5 under "#.##" becomes ",5"; if the decimals vanish as
  // well, a single "0" is written below.
  if (intPart == "0" && minInt == 0) intPart.clear();
  while (static_cast<int>(intPart.size()) < minInt) intPart.insert(intPart.begin(), '0');
  if (groups && intPart.size() > 3) {
    std::string g;
    int n = 0;
    for (auto it = intPart.rbegin(); it != intPart.rend(); ++it, ++n) {
      if (n && n % 3 == 0) g.insert(g.begin(), ' ');
      g.insert(g.begin(), *it);
    }
    intPart = g;
  }
  std::string out = intPart;
  if (!decPart.empty()) out += decimalSeparator + decPart;
  if (out.empty()) out.push_back('0');
  // A negative value rounded to zero gets no minus: -0.001 under "0.00" is "0,00".
  bool allZero = out.find_first_not_of("0., ") == std::string::npos;
  if (neg && !allZero) out.insert(out.begin(), '-');
  return prefix + out + suffix;
}

std::string FormatDate(const std::string& pattern, TDateTime value) {
  DateParts d = DecodeDateTime(value);
  std::string out;
  char buf[16];
  // Stays set across literal characters such as ":" and is cleared by the next field, so
  // "dd.mm.yyyy hh:mm" reads the first "mm" as the month and the second as minutes.
  bool afterHour = false;
  for (size_t i = 0; i < pattern.size();) {
    auto starts = [&](const char* t) { return pattern.compare(i, std::char_traits<char>::length(t), t) == 0; };
    if (starts("yyyy")) { std::snprintf(buf, sizeof buf, "%04d", d.year); out += buf; i += 4; afterHour = false; }
    else if (starts("yy")) { std::snprintf(buf, sizeof buf, "%02d", d.year % 100); out += buf; i += 2; afterHour = false; }
    else if (starts("mm")) {
      std::snprintf(buf, sizeof buf, "%02d", afterHour ? d.minute : d.month); out += buf; i += 2; afterHour = false;
    }
    else if (starts("dd")) { std::snprintf(buf, sizeof buf, "%02d", d.day); out += buf; i += 2; afterHour = false; }
    else if (starts("hh")) { std::snprintf(buf, sizeof buf, "%02d", d.hour); out += buf; i += 2; afterHour = true; }
    else if (starts("nn")) { std::snprintf(buf, sizeof buf, "%02d", d.minute); out += buf; i += 2; afterHour = false; }
    else if (starts("ss")) { std::snprintf(buf, sizeof buf, "%02d", d.second); out += buf; i += 2; afterHour = false; }
    else { out += pattern[i]; ++i; }
  }
  return out;
}

std::string FormatMinutesHM(double minutes) {
  // Worked out in floating point: minutes of any size (a damaged value
  // included) give their hours, nothing overflows.
  if (!std::isfinite(minutes)) return {};
  // Rounding to whole minutes comes before the split, so 59.6 becomes "01:00" and not "00:60"; -90
  // gives "-01:30", and -0.4 gives "00:00" without a sign.
  const double m = std::round(std::fabs(minutes));
  const double h = std::floor(m / 60);
  const bool neg = minutes < 0 && m != 0;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%s%02.0f:%02.0f", neg ? "-" : "", h, m - h * 60);
  return buf;
}

std::string ValueToText(const ReportValue& v, char decimalSeparator) {
  switch (v.type) {
    case ReportValue::Type::Null: return {};
    case ReportValue::Type::Bool: return v.b ? "True" : "False";
    case ReportValue::Type::Int: return std::to_string(v.i);
    case ReportValue::Type::Text: return v.s;
    case ReportValue::Type::Date:
      return v.f - std::floor(v.f) == 0 ? FormatDate("dd.mm.yyyy", v.f) : FormatDate("dd.mm.yyyy hh:nn:ss", v.f);
    case ReportValue::Type::Float: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v.f);
      std::string s = buf;
      for (char& c : s) if (c == '.') c = decimalSeparator;
      return s;
    }
  }
  return {};
}

std::string ApplyDisplayFormat(const std::string& format, const ReportValue& v, char decimalSeparator) {
  if (format.empty() || v.IsNull() || v.type == ReportValue::Type::Text || v.type == ReportValue::Type::Bool)
    return ValueToText(v, decimalSeparator);
  // The pattern is what follows the prefix, seven characters here and five for "date:".
  if (format.rfind("number:", 0) == 0) return FormatNumber(format.substr(7), v.AsDouble(), decimalSeparator);
  if (format.rfind("date:", 0) == 0) return FormatDate(format.substr(5), v.AsDouble());
  if (format == "hm") return FormatMinutesHM(v.AsDouble());
  return ValueToText(v, decimalSeparator);
}

}  // namespace dortex::report
