#pragma once

// Field codes the byte-protocol heat meters with two heat systems and five
// flow channels (Nrv13, Nrv3, Nrv5) share: operating times, heat powers,
// flow-rate words, tenths, the day record's date with its 20-year year, the
// hour record's day and hour, the scheme table, and the unfinished day
// summed from its hours.

#include <cmath>
#include <cstdint>

#include "devices/NrvByte/Bcd.h"
#include "runtime/DateTime.h"

// Per scheme index (0..28) the channel entries of heat systems 1 and 2: the
// first channel in the low nibble, a second one in the high nibble.
inline constexpr uint8_t kNrvSchemeTable[2][29] = {
    {1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1, 2, 1, 2, 0x12, 0x12, 1, 2, 1, 2, 0x12, 0x12, 0x12, 0x12, 0x13, 0x13, 0x23,
     0x12, 0x12},
    {0, 0, 0, 0, 3, 3, 3, 3, 0, 3, 3, 4, 3, 4, 0, 0, 3, 3, 3, 3, 3, 4, 3, 0x34, 0, 0, 0, 3, 3},
};

inline double NrvPow10(int n) { return std::pow(10.0, n); }

// Operating time: minutes (2 digits) at p, hours (5 digits) from p + 1.
inline uint32_t NrvMinutes(const uint8_t* p) {
  return static_cast<uint32_t>(BcdToInt(p, 2) + 60 * BcdToInt(p + 1, 5));
}

// A flow rate word: mantissa bits 0-10, range flag bit 11, shift bits 12-15.
inline double NrvFlowRate(uint16_t w, int k) {
  const double m = static_cast<double>((w & 0x7FF) << (w >> 12));
  return m / NrvPow10(4 - k - 2 * ((w >> 11) & 1));
}

// A heat power: bits 0-22 value, bit 23 range flag.
inline double NrvPower(uint32_t v, int kq) {
  return (v & 0x7FFFFF) / NrvPow10(6 - kq - 2 * static_cast<int>((v >> 23) & 1));
}

inline float NrvTenths(int v) { return static_cast<float>(v * 0.1); }

// The year of a day record carries only 0..19: the latest year not after
// the meter's clock with that remainder.
inline int NrvDayYear(int value, TDateTime clock) {
  if (clock <= 0) return 2000 + value;
  const int cy = DecodeDateTime(clock).year;
  return cy - (((cy - value) % 20) + 20) % 20;
}

// The date of a day record (bytes 1 and 2 after the echo): day, month and
// the year bits spread over both. Throws kDcdOutOfOrder for an impossible
// date or one not older than the oldest day held, and kDcdOk (ending the
// day archive) for a day before the archive start.
template <class Archive>
TDateTime NrvDayRecordDate(Archive& a, const uint8_t* r) {
  const uint8_t yearByte =
      static_cast<uint8_t>(((r[1] >> 7) & 1) << 4 | ((r[2] >> 5) & 7) << 1 | ((r[1] >> 6) & 1));
  const uint8_t monthByte = r[2] & 0x1F, dayByte = r[1] & 0x3F;
  const int year = NrvDayYear(static_cast<int>(BcdToInt(&yearByte, 2)), a.device_time);
  const int month = static_cast<int>(BcdToInt(&monthByte, 2)), day = static_cast<int>(BcdToInt(&dayByte, 2));
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) throw kDcdOutOfOrder;
  const TDateTime date = EncodeDateTime(year, month, day, 0, 0, 0);
  if (date + 1 < a.archive_start) {
    a.day_end = 1;
    throw kDcdOk;
  }
  if (!a.days.empty() && date >= a.days.back().date) throw kDcdOutOfOrder;
  return date;
}

// Day and hour of an hour record: the day's tens in T1's high nibble, its
// units in T2's; a fault on channel 3 or 4 breaks the continuity.
inline void NrvHourFlags(const uint8_t* r, uint8_t hourMask, bool& valid, int& day, int& hour) {
  valid = !((r[35] & 1) || (r[36] & 1));
  const uint8_t dayByte = static_cast<uint8_t>((r[19] & 0xF0) | (r[21] >> 4));
  const uint8_t hourByte = r[1] & hourMask;
  day = static_cast<int>(BcdToInt(&dayByte, 2));
  hour = static_cast<int>(BcdToInt(&hourByte, 2));
}

// What day and hour records of these meters share (after the date and the
// heat): masses (5 channels, 3 bytes a day or 2 bytes plus a 17th bit an
// hour), temperatures, pressures, errors, cold water.
template <class Record>
void NrvDecodeCommonFields(const uint8_t* r, const uint8_t* channelDigit, bool hour, bool seventeenBits,
                           Record& out) {
  const int g = hour ? 8 : 11, t = hour ? 18 : 26, p = hour ? 28 : 39, e = hour ? 33 : 43, cw = hour ? 32 : 34;
  const uint16_t high = NrvLe16(r + 24);
  for (int i = 0; i < 5; ++i) {
    uint32_t v = hour ? NrvLe16(r + g + 2 * i) : NrvLe24(r + g + 3 * i);
    if (hour && seventeenBits) v |= static_cast<uint32_t>((high >> (11 + i)) & 1) << 16;
    (i < 4 ? out.G[i] : out.V5) = v * 512.0 / NrvPow10(6 - channelDigit[i]);
  }
  for (int i = 0; i < 4; ++i) {
    out.T[i] = NrvTenths(NrvLe16(r + t + 2 * i) & 0x7FF);
    out.P[i] = NrvTenths(r[p + i]);
    out.Err[i] = r[e + i];
  }
  out.T_CW = NrvTenths(r[cw]);
  out.Err5 = static_cast<uint8_t>((r[e] & 1) << 7);
}

// The unfinished current day in days[0] from all hours held (the current
// day's): amounts and operating times summed, temperatures and pressures
// averaged, error bits joined.
template <class Archive>
void NrvSumHoursIntoDay(Archive& a) {
  if (a.days.empty() || a.hours.empty()) return;
  auto& d = a.days.front();
  for (const auto& h : a.hours) {
    d.Q1 += h.Q1;
    d.Q3 += h.Q3;
    for (int i = 0; i < 4; ++i) {
      d.G[i] += h.G[i];
      d.T[i] += h.T[i];
      d.P[i] += h.P[i];
      d.Err[i] |= h.Err[i];
    }
    d.V5 += h.V5;
    d.T_CW += h.T_CW;
    d.TAU1 = static_cast<int16_t>(d.TAU1 + h.TAU1);
    d.TAU3 = static_cast<int16_t>(d.TAU3 + h.TAU3);
    d.TAU5 = static_cast<int16_t>(d.TAU5 + h.TAU5);
    d.Err5 |= h.Err5;
    d.P_Error |= h.P_Error;
    d.Keyb |= h.Keyb;
  }
  const float n = static_cast<float>(a.hours.size());
  for (int i = 0; i < 4; ++i) {
    d.T[i] /= n;
    d.P[i] /= n;
  }
  d.T_CW /= n;
  d.Unfinished_Day = 1;
}
