/*
 * Turns an Nrv1 meter's raw bytes into archive values. add_current has to succeed first, because
 * it fills the digit settings a.d and a.e that scale the mass and heat counters of the day and
 * hour records; model_code must be set before that, as it selects the temperature conversion and
 * tells whether hours carry a day. Day records come newest first, and decoding one also finishes
 * its newer neighbour at the back of a.days, whose totals become that day's amounts by
 * subtraction. Hour records are decoded singly, with their day and hour read separately by
 * decode_hour_flags.
 */
#include "devices/NrvByte/Nrv1Layout.h"

#include <algorithm>
#include <cmath>

namespace {

// One row for each heat register, one column for each scheme index. An entry up to 15 is a single
// channel number; a larger one holds two channels, one in each nibble, so 0x34 means channels 3
// and 4.
constexpr uint8_t kScheme[2][32] = {
    {1, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1,
     0x12, 1, 0x12, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 0x13, 0x13, 0x23},
    {0, 0, 0, 0, 0, 3, 3, 3, 3, 0x34, 0x34, 3, 4, 3, 4, 0,
     0, 3, 0x34, 0, 0, 3, 3, 3, 3, 3, 4, 3, 3, 0, 0, 0},
};

double Pow10(int n) { return std::pow(10.0, n); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Le24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }
int Bcd2(uint8_t b) { return static_cast<int>(BcdToInt(&b, 2)); }

// Operating time: minutes (2 digits) at p, hours (5 digits) from p + 1.
int32_t Minutes(const uint8_t* p) {
  return static_cast<int32_t>(BcdToInt(p, 2) + 60 * BcdToInt(p + 1, 5));
}

}  // namespace

void nrv1_layout::decode_scheme_config(archive& a, const uint8_t* block, int index) {
  // Channel 1 sits in the lowest two bits: 0xE4 gives d = 0, 1, 2, 3.
  for (int k = 0; k < 4; ++k) a.d[k] = static_cast<uint8_t>((block[7] >> (2 * k)) & 3);
  for (int r = 0; r < 2; ++r) {
    // A register fed by two channels takes the larger of their settings: entry 0x34 with d[2] = 1
    // and d[3] = 2 gives 2.
    const uint8_t entry = kScheme[r][index];
    auto setting = [&](int channel) { return channel >= 1 && channel <= 4 ? a.d[channel - 1] : 0; };
    // Entry 0 (a register the scheme lacks) takes setting 0.
    a.e[r] = static_cast<uint8_t>(entry > 15 ? std::max(setting(entry >> 4), setting(entry & 15)) : setting(entry));
  }
}

DCDResult nrv1_layout::add_current(archive& a, const uint8_t* b) {
  const int index = b[11];
  // Must come before the scheme lookup, whose rows have 32 columns.
  if (index >= 32) return kDcdBadScheme;
  // Decoded into a copy first: a bad digit leaves the archive as it was.
  archive c;
  decode_scheme_config(c, b, index);
  // Each step of the setting moves the decimal point one place right: with e[0] = 2 the thirteen
  // digits are divided by 10^6 instead of 10^8.
  c.Q1 = BcdToDouble(b + 44, 13) / Pow10(8 - c.e[0]);
  c.Q3 = BcdToDouble(b + 51, 13) / Pow10(8 - c.e[1]);
  for (int k = 0; k < 4; ++k) {
    c.G[k] = BcdToDouble(b + 58 + 6 * k, 11) / Pow10(6 - c.d[k]);
    c.P[k] = b[3 + k];
    c.T[k] = NrvTemperatureFromCode((a.model_code >> 1) & 1, Le16(b + 13 + 2 * k));
    c.TAU[k] = Minutes(b + 28 + 4 * k);
    c.Err[k] = b[24 + k];
  }
  // Copied field by field, because the fresh c lacks what a already holds, such as its days and
  // model_code.
  std::copy(c.d, c.d + 4, a.d);
  std::copy(c.e, c.e + 2, a.e);
  a.Q1 = c.Q1;
  a.Q3 = c.Q3;
  for (int k = 0; k < 4; ++k) {
    a.G[k] = c.G[k];
    a.P[k] = c.P[k];
    a.T[k] = c.T[k];
    a.TAU[k] = c.TAU[k];
    a.Err[k] = c.Err[k];
  }
  a.P_CW = static_cast<float>((b[2] & 15) + 1);
  a.T_CW = static_cast<float>(b[1] * 0.1);
  a.device_number = static_cast<uint16_t>(b[8] << 8 | b[9]);
  a.net_address = b[10];
  a.scheme_number = static_cast<uint8_t>(index + 1);
  a.current21 = b[21];
  a.current22 = b[22];
  a.Stat = b[12];
  a.settings = b[7];
  a.CByte = b[23];
  a.Gerk = (b[2] >> 4) & 1;
  return kDcdOk;
}

void nrv1_layout::decode_day_record(archive& a, const uint8_t* r, day_record& out) {
  const int y = 2000 + Bcd2(r[23]), m = Bcd2(r[22]), d = Bcd2(r[21]);
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) throw kDcdOutOfOrder;
  const TDateTime stamp = EncodeDateTime(y, m, d, 0, 0, 0);
  // The stamp is the midnight that ends the day covered: a stamp of 1 March 2024 gives 29
  // February.
  out.date = stamp - 1;
  // A stamp before the archive's start ends the day reading normally, so the exception carries
  // kDcdOk and day_end is set.
  if (stamp < a.archive_start) {
    a.day_end = 1;
    throw kDcdOk;
  }
  if (!a.days.empty() && out.date >= a.days.back().date) throw kDcdOutOfOrder;
  out.Q1 = BcdToDouble(r + 70, 11) / Pow10(6 - a.e[0]);
  out.Q3 = BcdToDouble(r + 28, 11) / Pow10(6 - a.e[1]);
  out.G[0] = BcdToDouble(r + 35, 9) / Pow10(4 - a.d[0]);
  out.G[1] = BcdToDouble(r + 41, 9) / Pow10(4 - a.d[1]);
  // Channel 3's nine digits are stored in two places, the upper three at r + 1 and the lower six
  // at r + 47: 123 and 456789 make 123456789 before scaling.
  out.G[2] = (BcdToDouble(r + 47, 6) + 1000000.0 * BcdToDouble(r + 1, 3)) / Pow10(4 - a.d[2]);
  out.G[3] = BcdToDouble(r + 4, 9) / Pow10(4 - a.d[3]);
  out.P[0] = r[34];
  out.P[1] = r[40];
  out.P[2] = r[46];
  out.P[3] = r[3];
  for (int k = 0; k < 4; ++k) {
    out.T[k] = static_cast<float>(Be16(r + 9 + 2 * k) * 0.1);
    out.TAU[k] = Minutes(r + 53 + 4 * k);
    out.Err[k] = r[17 + k];
  }
  out.CByte = r[69] & 0xE0;

  if (a.days.empty()) return;
  // The next newer day turns from totals into the amounts of its day; only
  // a day right after this one (a gap leaves it as a base).
  day_record& last = a.days.back();
  if (last.amounts || std::lround(last.date - out.date) != 1) return;
  // A negative difference means the counter rolled over. With setting 0 a heat total wraps at 1e11
  // / 1e6 = 100000, so 5 after 99998 gives 7.
  auto diff = [](double newer, double older, double wrap) {
    double v = newer - older;
    return v < 0 ? v + wrap : v;
  };
  last.Q1 = diff(last.Q1, out.Q1, 1e11 / Pow10(6 - a.e[0]));
  last.Q3 = diff(last.Q3, out.Q3, 1e11 / Pow10(6 - a.e[1]));
  for (int k = 0; k < 4; ++k) {
    last.G[k] = diff(last.G[k], out.G[k], 1e9 / Pow10(4 - a.d[k]));
    // Unsigned, so a rollover shows as a huge value. The hours wrap at 100000, which is 6000000
    // minutes: 100 after 5999000 gives 1100. If the count wrapped at 10000 hours instead, 100
    // after 599000 first gives 5401100, and taking off 5400000 leaves 1100.
    uint32_t t = static_cast<uint32_t>(last.TAU[k]) - static_cast<uint32_t>(out.TAU[k]);
    if (t > 1441) t += 6000000;
    if (t > 1441) t -= 5400000;
    if (t == 1441) t = 1440;
    last.TAU[k] = static_cast<int32_t>(t);
  }
  last.amounts = true;
}

void nrv1_layout::decode_hour_flags(archive& a, const uint8_t* r, bool& valid, int& day, int& hour, bool& hasDay) {
  valid = (r[37] & 0xC0) == 0;
  hasDay = (a.model_code >> 2) & 1;
  // The day is BCD with its top bit kept in bit 6 of the hour byte: r[37] low bits 0x11 and r[33]
  // = 0x63 give day 31, hour 23.
  day = hasDay ? Bcd2(static_cast<uint8_t>((r[37] & 0x1F) | ((r[33] >> 1) & 0x20))) : 0;
  hour = Bcd2(r[33] & 0x3F);
}

void nrv1_layout::decode_hour_record(archive& a, const uint8_t* r, hour_record& out) {
  // Hour amounts are binary counts of 512 last-place units, not BCD: with e[0] = 3 one count is
  // 512 / 10^5 = 0.00512.
  out.Q1 = Le24(r + 30) * 512.0 / Pow10(8 - a.e[0]);
  out.Q3 = Le24(r + 34) * 512.0 / Pow10(8 - a.e[1]);
  out.G[0] = Le16(r + 38) * 512.0 / Pow10(6 - a.d[0]);
  for (int k = 1; k < 4; ++k) out.G[k] = Le16(r + 3 + 4 * (k - 1)) * 512.0 / Pow10(6 - a.d[k]);
  out.CByte = r[37] & 0xE0;
  for (int k = 0; k < 4; ++k) {
    out.P[k] = r[4 * (k + 1) - 2];
    out.TAU[k] = r[4 * (k + 1) - 3];
    out.T[k] = static_cast<float>(Be16(r + 22 + 2 * k) * 0.1);
    out.Err[k] = r[15 + k];
    // A 61-minute reading is cut to 60 only when no flag or error bit is set, so CByte and Err[k]
    // have to be filled before this test.
    if (out.CByte == 0 && out.Err[k] == 0 && out.TAU[k] == 61) out.TAU[k] = 60;
  }
}
