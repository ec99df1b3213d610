#include "devices/NrvByte/Nrv13Layout.h"

#include <algorithm>
#include <cmath>

namespace {

// Per scheme (index 0..28) the channel entries of heat systems 1 and 2.
constexpr uint8_t kScheme[2][29] = {
    {1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1, 2, 1, 2, 0x12, 0x12, 1, 2, 1, 2, 0x12, 0x12, 0x12, 0x12, 0x13, 0x13, 0x23,
     0x12, 0x12},
    {0, 0, 0, 0, 3, 3, 3, 3, 0, 3, 3, 4, 3, 4, 0, 0, 3, 3, 3, 3, 3, 4, 3, 0x34, 0, 0, 0, 3, 3},
};

// Flow range limits by digit setting (rows) and range index (columns).
constexpr double kFlowRange[4][4] = {{0, 1, 5, 10}, {0, 10, 50, 100}, {0, 100, 500, 1000}, {0, 0, 0, 0}};

double Pow10(int n) { return std::pow(10.0, n); }

// Operating time: minutes (2 digits) at p, hours (5 digits) from p + 1.
uint32_t Minutes(const uint8_t* p) { return static_cast<uint32_t>(BcdToInt(p, 2) + 60 * BcdToInt(p + 1, 5)); }

// A flow rate word: mantissa bits 0-10, range flag bit 11, shift bits 12-15.
double FlowRate(uint16_t w, int k) {
  const double m = static_cast<double>((w & 0x7FF) << (w >> 12));
  return m / Pow10(4 - k - 2 * ((w >> 11) & 1));
}

// A heat power: bits 0-22 value, bit 23 range flag.
double Power(uint32_t v, int kq) { return (v & 0x7FFFFF) / Pow10(6 - kq - 2 * static_cast<int>((v >> 23) & 1)); }

float Tenths(int v) { return static_cast<float>(v * 0.1); }

// The year of a day record carries only 0..19: the latest year not after
// the meter's clock with that remainder.
int DayYear(int value, TDateTime clock) {
  if (clock <= 0) return 2000 + value;
  const int cy = DecodeDateTime(clock).year;
  return cy - (((cy - value) % 20) + 20) % 20;
}

}  // namespace

void DecodeSchemeConfig(NrvDigitConfig& cfg, const uint8_t* stat, int channels, const uint8_t* entries, int systems) {
  for (int i = 0; i < channels; ++i) cfg.ChannelDigit[i] = static_cast<uint8_t>((stat[i] >> 2) & 3);
  auto digit = [&](int channel) { return channel >= 1 && channel <= channels ? cfg.ChannelDigit[channel - 1] : 0; };
  for (int j = 0; j < systems; ++j) {
    const uint8_t e = entries[j];
    cfg.HeatDigit[j] = static_cast<uint8_t>(digit(e & 0x0F));
    cfg.MixedDigits[j] = 0;
    if (e > 0x0F) {
      const uint8_t d = static_cast<uint8_t>(digit(e >> 4));
      if (d != cfg.HeatDigit[j]) {
        cfg.MixedDigits[j] = 1;
        cfg.HeatDigit[j] = std::min(d, cfg.HeatDigit[j]);
      }
    }
  }
}

void nrv13_layout::decode_scheme_config(archive& a, const uint8_t* b) {
  const int s = b[31] & 0x7F;
  const uint8_t entries[2] = {kScheme[0][s], kScheme[1][s]};
  DecodeSchemeConfig(a.extra.digits, b + 25, 5, entries, 2);
}

DCDResult nrv13_layout::add_current(archive& a, const uint8_t* b) {
  if (a.model_code != kModel || Nrv13VersionIndex(b[108]) < 0) return kDcdUnknownModel;
  if (b[31] > 28) return kDcdBadScheme;
  // Decoded into a copy: a bad digit leaves the archive's header as it was.
  archive c;
  header& x = c.extra;
  decode_scheme_config(c, b);
  const NrvDigitConfig& k = x.digits;
  for (int j = 0; j < 2; ++j) {
    const int kq = k.HeatDigit[j];
    (j == 0 ? x.W1 : x.W3) = Power(NrvLe24(b + 1 + 3 * j), kq);
    c.TAU[j] = static_cast<int32_t>(Minutes(b + 35 + 4 * j));
    const bool odd = k.MixedDigits[j] != 0;
    (j == 0 ? c.Q1 : c.Q3) = BcdToDouble(b + 43 + 7 * j, 13, odd) / Pow10((odd ? 7 : 8) - kq);
  }
  x.ST_ERR_AF1 = b[32];
  x.ST_ERR_AF2 = b[33];
  c.TAU[2] = static_cast<int32_t>(Minutes(b + 109));
  const uint8_t hundredths[4] = {static_cast<uint8_t>(b[17] & 0x0F), static_cast<uint8_t>(b[17] >> 4),
                                 static_cast<uint8_t>(b[18] & 0x0F), static_cast<uint8_t>(b[18] >> 4)};
  for (int i = 0; i < 4; ++i) {
    c.Err[i] = b[19 + i];
    c.P[i] = static_cast<float>(b[87 + i] * 0.1 + hundredths[i] * 0.01);
    c.T[i] = static_cast<float>(((NrvLe16(b + 91 + 2 * i) & 0x3FFF) >> 2) * 0.05);
    const uint8_t stat = b[25 + i], range = b[102 + i];
    const double f = kFlowRange[(stat >> 2) & 3][stat & 3];
    const int factor = (range & 0x80) ? 8 : 1;
    x.FlowLimitA[i] = f * 3.6 / (factor * ((range & 0x1F) + 5));
    x.FlowLimitB[i] = x.FlowLimitA[i] / (((range >> 5) & 3) + 1);
  }
  x.Err5 = static_cast<uint8_t>((b[19] & 1) << 7);
  for (int i = 0; i < 5; ++i) {
    x.C[i] = FlowRate(NrvLe16(b + 7 + 2 * i), k.ChannelDigit[i]);
    x.Stat[i] = b[25 + i];
    const double total = BcdToDouble(b + 57 + 6 * i, 11) / Pow10(6 - k.ChannelDigit[i]);
    (i < 4 ? c.G[i] : x.V5) = total;
  }
  x.P_Error = static_cast<uint8_t>(b[23] >> 4);
  x.ZG_Error = static_cast<uint8_t>(b[23] & 0x0F);
  x.GG_Error = b[24];
  x.ST_ERR_14 = b[34];
  x.StatTP = b[30];
  c.scheme_number = static_cast<uint8_t>((b[31] & 0x7F) + 1);
  c.net_address = b[99];
  c.device_number = NrvLe16(b + 100);
  c.P_CW = Tenths(b[106]);
  c.T_CW = Tenths(b[107]);
  x.version = b[108];
  x.ExtraNibble = static_cast<uint8_t>(b[62] >> 4);

  a.extra = x;
  a.Q1 = c.Q1;
  a.Q3 = c.Q3;
  std::copy(c.G, c.G + 4, a.G);
  std::copy(c.P, c.P + 4, a.P);
  std::copy(c.T, c.T + 4, a.T);
  std::copy(c.TAU, c.TAU + 4, a.TAU);
  std::copy(c.Err, c.Err + 4, a.Err);
  a.P_CW = c.P_CW;
  a.T_CW = c.T_CW;
  a.scheme_number = c.scheme_number;
  a.net_address = c.net_address;
  a.device_number = c.device_number;
  return kDcdOk;
}

void nrv13_layout::decode_day_record(archive& a, const uint8_t* r, day_record& out) {
  const uint8_t yearByte =
      static_cast<uint8_t>(((r[1] >> 7) & 1) << 4 | ((r[2] >> 5) & 7) << 1 | ((r[1] >> 6) & 1));
  const uint8_t monthByte = r[2] & 0x1F, dayByte = r[1] & 0x3F;
  const int year = DayYear(static_cast<int>(BcdToInt(&yearByte, 2)), a.device_time);
  const int month = static_cast<int>(BcdToInt(&monthByte, 2)), day = static_cast<int>(BcdToInt(&dayByte, 2));
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) throw kDcdOutOfOrder;
  const TDateTime date = EncodeDateTime(year, month, day, 0, 0, 0);
  if (date + 1 < a.archive_start) {
    a.day_end = 1;
    throw kDcdOk;
  }
  if (!a.days.empty() && date >= a.days.back().date) throw kDcdOutOfOrder;
  const NrvDigitConfig& k = a.extra.digits;
  out.date = date;
  out.Q1 = NrvLe32(r + 3) * 512.0 / Pow10(8 - k.HeatDigit[0]);
  out.Q3 = NrvLe32(r + 7) * 512.0 / Pow10(8 - k.HeatDigit[1]);
  for (int i = 0; i < 5; ++i) {
    const double v = NrvLe24(r + 11 + 3 * i) * 512.0 / Pow10(6 - k.ChannelDigit[i]);
    (i < 4 ? out.G[i] : out.V5) = v;
  }
  for (int i = 0; i < 4; ++i) {
    out.T[i] = Tenths(NrvLe16(r + 26 + 2 * i) & 0x7FF);
    out.P[i] = Tenths(r[39 + i]);
    out.Err[i] = r[43 + i];
  }
  out.T_CW = Tenths(r[34]);
  out.TAU1 = static_cast<int16_t>(NrvLe16(r + 35) & 0x7FFF);
  out.Keyb = static_cast<uint8_t>(r[36] >> 7);
  out.TAU3 = static_cast<int16_t>(NrvLe16(r + 37) & 0x7FFF);
  out.TAU5 = static_cast<int16_t>(NrvLe16(r + 49) & 0x7FFF);
  out.Err5 = static_cast<uint8_t>((r[43] & 1) << 7);
  out.P_Error = static_cast<uint8_t>(r[47] >> 4);
  out.ZG_Error = static_cast<uint8_t>(r[47] & 0x0F);
  out.GG_Error = r[48];
  out.Unfinished_Day = 0;
}

void nrv13_layout::decode_hour_flags(archive&, const uint8_t* r, bool& valid, int& day, int& hour, bool& hasDay) {
  hasDay = true;
  valid = !((r[35] & 1) || (r[36] & 1));
  const uint8_t dayByte = static_cast<uint8_t>((r[19] & 0xF0) | (r[21] >> 4));
  const uint8_t hourByte = r[1] & 0x3F;
  day = static_cast<int>(BcdToInt(&dayByte, 2));
  hour = static_cast<int>(BcdToInt(&hourByte, 2));
}

void nrv13_layout::decode_hour_record(archive& a, const uint8_t* r, hour_record& out) {
  const NrvDigitConfig& k = a.extra.digits;
  const uint32_t q1 = NrvLe24(r + 2) | static_cast<uint32_t>((r[26] >> 6) & 1) << 24;
  const uint32_t q3 = NrvLe24(r + 5) | static_cast<uint32_t>((r[27] >> 6) & 1) << 24;
  out.Q1 = q1 * 512.0 / Pow10(8 - k.HeatDigit[0]);
  out.Q3 = q3 * 512.0 / Pow10(8 - k.HeatDigit[1]);
  const uint16_t high = NrvLe16(r + 24);
  for (int i = 0; i < 5; ++i) {
    const uint32_t v = NrvLe16(r + 8 + 2 * i) | static_cast<uint32_t>((high >> (11 + i)) & 1) << 16;
    (i < 4 ? out.G[i] : out.V5) = v * 512.0 / Pow10(6 - k.ChannelDigit[i]);
  }
  for (int i = 0; i < 4; ++i) {
    out.T[i] = Tenths(NrvLe16(r + 18 + 2 * i) & 0x7FF);
    out.P[i] = Tenths(r[28 + i]);
    out.Err[i] = r[33 + i];
  }
  out.TAU1 = r[26] & 0x3F;
  out.Keyb = static_cast<uint8_t>(r[26] >> 7);
  out.TAU3 = r[27] & 0x3F;
  out.TAU5 = r[39] & 0x3F;
  out.T_CW = Tenths(r[32]);
  out.Err5 = static_cast<uint8_t>((r[33] & 1) << 7);
  out.P_Error = static_cast<uint8_t>(r[37] >> 4);
  out.ZG_Error = static_cast<uint8_t>(r[37] & 0x0F);
  out.GG_Error = r[38];
}

void nrv13_layout::sum_hours_into_day(archive& a) {
  if (a.days.empty() || a.hours.empty()) return;
  day_record& d = a.days.front();
  for (const hour_record& h : a.hours) {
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
    d.ZG_Error |= h.ZG_Error;
    d.GG_Error |= h.GG_Error;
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
