/*
 * Converts between calendar fields and a double that counts days, with the time of day as its
 * fraction. Encoding counts days from 1970-01-01 and shifts them by a fixed offset; decoding
 * undoes the shift after splitting off the milliseconds. The encoders accept their arguments
 * unchecked, while the decoder throws for a value outside the supported range. The text formatters
 * go through the decoder, so they throw for the same values.
 */
#include "runtime/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "runtime/JQException.h"

namespace {
// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, which puts the leap day at
  // the end of the counting year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080, so the result is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // Subtracting 146096 first makes the division round down for negative day counts, so doe stays
  // within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kEpochOffset = 25569;  // 1970-01-01 as a day number since 1899-12-30
constexpr double kMinDateTime = -693593.0;  // 01.01.0001
constexpr double kMaxDateTime = 2958466.0;  // 01.01.10000, not included
}  // namespace

// NaN fails both comparisons and so counts as invalid.
bool IsValidDateTime(TDateTime t) { return t >= kMinDateTime && t < kMaxDateTime; }

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TDateTime EncodeDate(int year, int month, int day) {
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                             kEpochOffset);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  // The fraction is added even when the day number is negative: 06:00 on 29.12.1899 is -1 + 0.25 =
  // -0.75. DecodeDateTime therefore splits with floor, not by truncation.
  double frac = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
  return EncodeDate(year, month, day) + frac;
}

DateParts DecodeDateTime(TDateTime t) {
  if (!IsValidDateTime(t)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", t);
    throw JQException(0, std::string("Неверная дата: ") + buf);
  }
  DateParts p;
  // Round to the millisecond first so that 23:59:59.9999 does not roll over
  // into a wrong second.
  double whole = std::floor(t);
  int64_t ms = std::llround((t - whole) * 86400000.0);
  int64_t day = static_cast<int64_t>(whole);
  // Rounding can give a full 86400000 ms, which must become 00:00 of the next day instead of hour
  // 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++day;
  }
  CivilFromDays(day - kEpochOffset, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

TDateTime NowDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count() % 1000;
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(ms));
}

std::string FormatDate(TDateTime t) {
  DateParts p = DecodeDateTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p.day, p.month, p.year);
  return buf;
}

std::string FormatTime(TDateTime t) {
  DateParts p = DecodeDateTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string FormatDateTime(TDateTime t) { return FormatDate(t) + " " + FormatTime(t); }
