/*
 * Decodes the current block and the records of a meter with two heat systems and five channels,
 * and folds hours into a day. add_current writes straight into the archive and sets the digit
 * settings by which the record decoders later scale their energies. Those decoders leave the
 * fields shared with related meters to the Nrv helpers and unpack the remaining times and error
 * bits themselves.
 */
#include "devices/NrvByte/Nrv13Layout.h"

#include <cmath>

#include "devices/NrvByte/NrvFields.h"

namespace {

// Flow range limits by digit setting (rows) and range index (columns).
constexpr double kFlowRange[4][4] = {{0, 1, 5, 10}, {0, 10, 50, 100}, {0, 100, 500, 1000}, {0, 0, 0, 0}};

}  // namespace

void nrv13_layout::decode_scheme_config(archive& a, const uint8_t* b) {
  // Each heat system has its own table row, indexed by the scheme. add_current lets only 0 to 28
  // through to this point.
  const int s = b[31] & 0x7F;
  const uint8_t entries[2] = {kNrvSchemeTable[0][s], kNrvSchemeTable[1][s]};
  DecodeSchemeConfig(a.digits, b + 25, entries);
}

DCDResult nrv13_layout::add_current(archive& a, const uint8_t* b) {
  if (a.model_code != kModel || Nrv13VersionIndex(b[108]) < 0) return kDcdUnknownModel;
  if (b[31] > 28) return kDcdBadScheme;
  // The values are decoded in the block's order; a bad digit stops the
  // decode there, and what was decoded before it stays in the header.
  archive& c = a;
  // Runs first because the powers, flows and totals below are scaled by the digits it sets.
  decode_scheme_config(c, b);
  const NrvDigitConfig& k = c.digits;
  for (int j = 0; j < 2; ++j) {
    const int kq = k.HeatDigit[j];
    (j == 0 ? c.W1 : c.W3) = NrvPower(NrvLe24(b + 1 + 3 * j), kq);
    c.TAU[j] = static_cast<int32_t>(NrvMinutes(b + 35 + 4 * j));
    // With mixed digits the total starts one nibble later, so its last digit is worth ten times
    // more and the divisor drops a power: for kq = 2, NrvPow10(5) instead of NrvPow10(6).
    const bool odd = k.MixedDigits[j] != 0;
    (j == 0 ? c.Q1 : c.Q3) = BcdToDouble(b + 43 + 7 * j, 13, odd) / NrvPow10((odd ? 7 : 8) - kq);
    (j == 0 ? c.ST_ERR_AF1 : c.ST_ERR_AF2) = b[32 + j];
  }
  c.TAU[2] = static_cast<int32_t>(NrvMinutes(b + 109));
  // Two channels share a byte, the lower channel in the low nibble; the tenths come from bytes 87
  // to 90.
  const uint8_t hundredths[4] = {static_cast<uint8_t>(b[17] & 0x0F), static_cast<uint8_t>(b[17] >> 4),
                                 static_cast<uint8_t>(b[18] & 0x0F), static_cast<uint8_t>(b[18] >> 4)};
  for (int i = 0; i < 4; ++i) {
    c.Err[i] = b[19 + i];
    c.P[i] = static_cast<float>(b[87 + i] * 0.1 + hundredths[i] * 0.01);
    c.T[i] = static_cast<float>(((NrvLe16(b + 91 + 2 * i) & 0x3FFF) >> 2) * 0.05);
    const uint8_t stat = b[25 + i], range = b[102 + i];
    // The row bits are the same ones that gave ChannelDigit. For stat 0x0A and range 0xA3 the
    // limits are 500 * 3.6 / (8 * 8) = 28.125 and half of that, 14.0625.
    const double f = kFlowRange[(stat >> 2) & 3][stat & 3];
    const int factor = (range & 0x80) ? 8 : 1;
    c.FlowLimitA[i] = f * 3.6 / (factor * ((range & 0x1F) + 5));
    c.FlowLimitB[i] = c.FlowLimitA[i] / (((range >> 5) & 3) + 1);
  }
  // Bit 0 of this byte also stays in Err[0]; here it is moved up to 0x80.
  c.Err5 = static_cast<uint8_t>((b[19] & 1) << 7);
  for (int i = 0; i < 5; ++i) {
    c.C[i] = NrvFlowRate(NrvLe16(b + 7 + 2 * i), k.ChannelDigit[i]);
    c.Stat[i] = b[25 + i];
    const double total = BcdToDouble(b + 57 + 6 * i, 11) / NrvPow10(6 - k.ChannelDigit[i]);
    (i < 4 ? c.G[i] : c.V5) = total;
  }
  c.P_Error = static_cast<uint8_t>(b[23] >> 4);
  c.ZG_Error = static_cast<uint8_t>(b[23] & 0x0F);
  c.GG_Error = b[24];
  c.ST_ERR_14 = b[34];
  c.StatTP = b[30];
  c.scheme_number = static_cast<uint8_t>((b[31] & 0x7F) + 1);
  c.net_address = b[99];
  c.device_number = NrvLe16(b + 100);
  c.P_CW = NrvTenths(b[106]);
  c.T_CW = NrvTenths(b[107]);
  c.version = b[108];
  // Byte 62 closes the first channel's total, whose eleven digits stop at its low nibble.
  c.ExtraNibble = static_cast<uint8_t>(b[62] >> 4);
  return kDcdOk;
}

void nrv13_layout::decode_day_record(archive& a, const uint8_t* r, day_record& out) {
  const TDateTime date = NrvDayRecordDate(a, r);
  const NrvDigitConfig& k = a.digits;
  out.date = date;
  out.Q1 = NrvLe32(r + 3) * 512.0 / NrvPow10(8 - k.HeatDigit[0]);
  out.Q3 = NrvLe32(r + 7) * 512.0 / NrvPow10(8 - k.HeatDigit[1]);
  NrvDecodeCommonFields(r, k.ChannelDigit, false, false, out);
  // Bit 15 of this word is the Keyb flag read on the next line, so it is masked off the minutes.
  out.TAU1 = static_cast<int16_t>(NrvLe16(r + 35) & 0x7FFF);
  out.Keyb = static_cast<uint8_t>(r[36] >> 7);
  out.TAU3 = static_cast<int16_t>(NrvLe16(r + 37) & 0x7FFF);
  out.TAU5 = static_cast<int16_t>(NrvLe16(r + 49) & 0x7FFF);
  out.P_Error = static_cast<uint8_t>(r[47] >> 4);
  out.ZG_Error = static_cast<uint8_t>(r[47] & 0x0F);
  out.GG_Error = r[48];
  out.Unfinished_Day = 0;
}

void nrv13_layout::decode_hour_flags(archive&, const uint8_t* r, bool& valid, int& day, int& hour, bool& hasDay) {
  hasDay = true;
  NrvHourFlags(r, 0x3F, valid, day, hour);
}

void nrv13_layout::decode_hour_record(archive& a, const uint8_t* r, hour_record& out) {
  const NrvDigitConfig& k = a.digits;
  // Bit 6 of the operating-time byte is the 25th bit of the energy count and adds 16777216. That
  // byte's low six bits are the minutes and, for system 1, bit 7 is Keyb.
  const uint32_t q1 = NrvLe24(r + 2) | static_cast<uint32_t>((r[26] >> 6) & 1) << 24;
  const uint32_t q3 = NrvLe24(r + 5) | static_cast<uint32_t>((r[27] >> 6) & 1) << 24;
  out.Q1 = q1 * 512.0 / NrvPow10(8 - k.HeatDigit[0]);
  out.Q3 = q3 * 512.0 / NrvPow10(8 - k.HeatDigit[1]);
  NrvDecodeCommonFields(r, k.ChannelDigit, true, true, out);
  out.TAU1 = r[26] & 0x3F;
  out.Keyb = static_cast<uint8_t>(r[26] >> 7);
  out.TAU3 = r[27] & 0x3F;
  out.TAU5 = r[39] & 0x3F;
  out.P_Error = static_cast<uint8_t>(r[37] >> 4);
  out.ZG_Error = static_cast<uint8_t>(r[37] & 0x0F);
  out.GG_Error = r[38];
}

void nrv13_layout::sum_hours_into_day(archive& a) {
  if (a.days.empty() || a.hours.empty()) return;
  NrvSumHoursIntoDay(a);
  day_record& d = a.days.front();
  // These two error bytes are declared by this meter's own records, not by the shared record type,
  // so they are merged here: a bit set in one hour marks the whole day.
  for (const hour_record& h : a.hours) {
    d.ZG_Error |= h.ZG_Error;
    d.GG_Error |= h.GG_Error;
  }
}
