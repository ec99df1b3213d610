/*
 * Decodes the raw current block, day records and hour records into plain values, and folds hours
 * into a day. The record decoders take the digit settings from the archive, and the hour flags
 * also depend on its Format, so these must be filled in before records are decoded. Stored totals
 * are integers, scaled by a power of ten chosen from the digit settings. Both record decoders pass
 * their status bits through PutErrors, which gives them one common layout.
 */
#include "devices/NrvByte/Nrv12Layout.h"

#include "devices/NrvByte/NrvFields.h"

namespace {

// Nominal flow of a sensor by the channel's digits and its range code.
constexpr double kSensorTable[4][4] = {{0, 1, 5, 10}, {0, 10, 50, 100}, {0, 100, 500, 1000}, {0, 0, 0, 0}};

uint8_t Bit(uint32_t v, int bit, uint8_t to) { return (v >> bit) & 1 ? to : 0; }

// The error bytes of the records (the current block's are built apart).
template <class Rec>
void PutErrors(Rec& out, uint8_t e1, uint8_t e2, uint8_t power, uint8_t dtFault2, uint8_t noFlow2, uint16_t tWord) {
  // The last flags arrive already shifted into place. Bit 5 of e2 moves to bit 1 of Err1 and is
  // masked out of Err2, so e2 = 0x20 alone gives Err1 = 0x02 and Err2 = 0.
  out.Err1 = static_cast<uint8_t>((e1 & 0xF4) | ((e2 >> 4) & 2) | power);
  out.Err2 = static_cast<uint8_t>((e2 & 0xD0) | (e1 & 0x20) | ((e1 << 2) & 4) | dtFault2 | noFlow2);
  out.Err3 = Bit(tWord, 11, 0x80);
  // Of the e1 bits that the 0xF4 mask drops, bits 3 and 1 land here as 1 and 2, while bit 0 went
  // to Err2 as 4.
  out.ZG_Error = static_cast<uint8_t>(Bit(e1, 3, 1) | Bit(e1, 1, 2));
  out.GG_Error = e2 & 0x0F;
}

}  // namespace

void nrv12_layout::decode_scheme_config(archive& a, const uint8_t* b) {
  // The index must be below 7, the size of the table; add_current refuses larger scheme bytes
  // before it calls this.
  const uint8_t entry = kNrv12SchemeTable[b[18] & 0x7F];
  DecodeSchemeConfig(a.digits, b + 14, &entry);
}

DCDResult nrv12_layout::add_current(archive& a, const uint8_t* b) {
  if (a.model_code != kNrv12Model || Nrv12ModelIndex(b[67]) < 0) return kDcdUnknownModel;
  if (b[18] >= 7) return kDcdBadScheme;
  // Decoded into a copy: a bad digit leaves the archive's header as it was.
  archive c;
  c.model_code = a.model_code;
  // Has to run before the values are decoded, as the power, flows and totals below are scaled by
  // these digits.
  decode_scheme_config(c, b);
  const auto& k = c.digits;
  const int q = k.HeatDigit[0];
  const bool odd = k.MixedDigits[0] != 0;
  c.W1 = NrvPower(NrvLe24(b + 1), q);
  for (int i = 0; i < 3; ++i) {
    c.C[i] = NrvFlowRate(NrvLe16(b + 4 + 2 * i), k.ChannelDigit[i]);
    c.G[i] = BcdToDouble(b + 36 + 6 * i, 11) / NrvPow10(6 - k.ChannelDigit[i]);
    c.Stat[i] = b[14 + i];
  }
  // Thirteen digits end in byte 35 either way. The odd case skips the low nibble of byte 29, so
  // the last digit read is worth ten times more and the divisor is one power smaller: for q = 1,
  // NrvPow10(6) instead of NrvPow10(7).
  c.Q1 = BcdToDouble(b + 29, 13, odd) / NrvPow10(8 - q - (odd ? 1 : 0));
  for (int i = 0; i < 2; ++i) {
    // The byte holds tenths and a nibble of byte 10 the hundredths: 52 and 3 give 5.23.
    c.P[i] = static_cast<float>(b[54 + i] * 0.1 + ((b[10] >> (4 * i)) & 0x0F) * 0.01);
    // Drops the two top and two bottom bits and counts in steps of 0.05: 0x0FA0 becomes 1000, or
    // 50 degrees.
    c.T[i] = static_cast<float>(((NrvLe16(b + 56 + 2 * i) & 0x3FFF) >> 2) * 0.05);
    const uint8_t s = b[63 + i];
    const double m = (s & 0x80) ? 8 : 1;
    // With digit 1, range code 3 and s = 0x25 this is 100 * 3.6 / 10 = 36, and Gd is half of it,
    // 18. The added 5 and 1 keep both divisors above zero.
    c.Gn[i] = kSensorTable[k.ChannelDigit[i]][b[14 + i] & 3] * 3.6 / (m * ((s & 0x1F) + 5));
    c.Gd[i] = c.Gn[i] / (((s >> 5) & 3) + 1);
  }
  c.P_CW = NrvTenths(b[65]);
  c.T_CW = NrvTenths(b[66]);
  c.TAU[0] = static_cast<int32_t>(NrvMinutes(b + 21));
  c.TAU[1] = static_cast<int32_t>(NrvMinutes(b + 25));
  c.device_number = NrvLe16(b + 61);
  c.version = b[67];
  c.net_address = b[60];
  c.scheme_number = static_cast<uint8_t>((b[18] & 0x7F) + 1);
  c.Err[0] = static_cast<uint8_t>((b[12] & 0xF4) | ((b[13] >> 4) & 2));
  // The power failure (bit 5 of byte 13) is shown in Err2's bit 1 as well,
  // the system condition the day records carry there.
  c.Err[1] = static_cast<uint8_t>((b[13] & 0xD0) | (b[12] & 0x20) | ((b[12] << 2) & 4) | ((b[13] >> 4) & 2) |
                                  ((b[11] >> 5) & 1));
  c.Err[2] = Bit(b[11], 3, 0x80);
  c.P_Error = static_cast<uint8_t>(Bit(b[11], 7, 1) | Bit(b[11], 6, 2));
  c.StatTP = b[17];
  c.ZG_Error = static_cast<uint8_t>(Bit(b[12], 3, 1) | Bit(b[12], 1, 2));
  c.GG_Error = b[13] & 0x0F;
  c.ST_ERR_AF = b[19];
  c.ST_ERR_14 = b[20];
  // The eleven digits of G[0] end in the low nibble of this byte, so the high nibble is not part
  // of the total.
  c.Format = b[41] >> 4;
  a.take_current(c);
  return kDcdOk;
}

void nrv12_layout::decode_day_record(archive& a, const uint8_t* r, day_record& out) {
  out.date = NrvDayRecordDate(a, r);
  const auto& k = a.digits;
  const uint16_t w16 = NrvLe16(r + 16), w18 = NrvLe16(r + 18), w22 = NrvLe16(r + 22);
  // Records count in steps of 512 of the smallest decimal. Multiplying by a double keeps a large
  // 32-bit count from overflowing.
  out.Q1 = NrvLe32(r + 3) * 512.0 / NrvPow10(8 - k.HeatDigit[0]);
  for (int i = 0; i < 3; ++i) out.G[i] = NrvLe24(r + 7 + 3 * i) * 512.0 / NrvPow10(6 - k.ChannelDigit[i]);
  out.T[0] = NrvTenths(w16 & 0x7FF);
  out.T[1] = NrvTenths(w18 & 0x7FF);
  out.P[0] = NrvTenths(r[26]);
  out.P[1] = NrvTenths(r[27]);
  // The top nibbles of the two temperature words form one byte, w16 giving the low half: 0x7000
  // and 0x3000 make 0x37, or 55 tenths.
  out.T_CW = NrvTenths((w16 >> 12) | ((w18 >> 8) & 0xF0));
  out.TAU1 = NrvLe16(r + 20) & 0x7FF;
  out.TAU3 = w22 & 0x7FF;
  PutErrors(out, r[24], r[25], Bit(w22, 12, 1), Bit(w22, 13, 1), Bit(w22, 11, 2), w16);
  out.P_Error = static_cast<uint8_t>(Bit(w22, 15, 1) | Bit(w22, 14, 2));
  out.Keyb = Bit(w18, 11, 1);
  out.Unfinished_Day = 0;
}

void nrv12_layout::decode_hour_flags(archive& a, const uint8_t* r, bool& valid, int& day, int& hour, bool& hasDay) {
  hasDay = true;
  valid = (r[17] & 0x18) == 0;
  // The packed day is spread over three pairs of top bits: 2, 1 and 3 make 0x27, day 27. A units
  // digit above 9 throws, whatever valid says.
  const uint8_t dayByte = static_cast<uint8_t>((r[1] >> 6) << 4 | (r[15] >> 6) << 2 | (r[16] >> 6));
  day = static_cast<int>(BcdToInt(&dayByte, 2));
  const uint8_t hourByte = r[1] & 0x3F;
  // Hour 23 is 0x23 in the packed form and 0x17 in the binary one.
  hour = a.Format < 3 ? static_cast<int>(BcdToInt(&hourByte, 2)) : (r[1] & 0x1F);
}

void nrv12_layout::decode_hour_record(archive& a, const uint8_t* r, hour_record& out) {
  const auto& k = a.digits;
  const uint16_t w11 = NrvLe16(r + 11), w13 = NrvLe16(r + 13);
  out.Q1 = NrvLe24(r + 2) * 512.0 / NrvPow10(8 - k.HeatDigit[0]);
  for (int i = 0; i < 3; ++i) {
    // Bits 0 to 2 of byte 17 extend the three counters to 17 bits, up to 131071.
    const uint32_t v = NrvLe16(r + 5 + 2 * i) | static_cast<uint32_t>((r[17] >> i) & 1) << 16;
    out.G[i] = v * 512.0 / NrvPow10(6 - k.ChannelDigit[i]);
  }
  out.T[0] = NrvTenths(w11 & 0x7FF);
  out.T[1] = NrvTenths(w13 & 0x7FF);
  out.P[0] = NrvTenths(r[20]);
  out.P[1] = NrvTenths(r[21]);
  out.T_CW = NrvTenths((w11 >> 12) | ((w13 >> 8) & 0xF0));
  out.TAU1 = r[15] & 0x3F;
  out.TAU3 = r[16] & 0x3F;
  PutErrors(out, r[18], r[19], Bit(r[17], 4, 1), Bit(r[17], 5, 1), Bit(r[17], 3, 2), w11);
  out.P_Error = static_cast<uint8_t>(Bit(r[17], 7, 1) | Bit(r[17], 6, 2));
  out.Keyb = Bit(w13, 11, 1);
}

// Sums start from what days.front() already holds, so that day must come in with zero values or
// the means are wrong. Leaving early without hours also avoids a division by zero.
void nrv12_layout::sum_hours_into_day(archive& a) {
  if (a.days.empty() || a.hours.empty()) return;
  day_record& d = a.days.front();
  for (const hour_record& h : a.hours) {
    d.Q1 += h.Q1;
    for (int i = 0; i < 3; ++i) d.G[i] += h.G[i];
    for (int i = 0; i < 2; ++i) {
      d.T[i] += h.T[i];
      d.P[i] += h.P[i];
    }
    d.T_CW += h.T_CW;
    d.TAU1 = static_cast<uint16_t>(d.TAU1 + h.TAU1);
    d.TAU3 = static_cast<uint16_t>(d.TAU3 + h.TAU3);
    d.Err1 |= h.Err1;
    d.Err2 |= h.Err2;
    d.Err3 |= h.Err3;
    d.P_Error |= h.P_Error;
    d.ZG_Error |= h.ZG_Error;
    d.GG_Error |= h.GG_Error;
    d.Keyb |= h.Keyb;
  }
  // The means are not weighted by operating time: hours at 40 and 50 degrees give 45.
  const float n = static_cast<float>(a.hours.size());
  for (int i = 0; i < 2; ++i) {
    d.T[i] /= n;
    d.P[i] /= n;
  }
  d.T_CW /= n;
  d.Unfinished_Day = 1;
}
