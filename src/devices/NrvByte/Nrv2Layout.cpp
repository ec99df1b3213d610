// The Nrv2 meter's records on the two-system layout (nrv2_layout): the
// same containers and assembly, its own byte positions.

#include "devices/NrvByte/Nrv23Layout.h"
#include "devices/NrvByte/NrvFields.h"

namespace {

bool ListB(const archive_nrv2& a) { return Nrv23VersionList(a.version) == 1; }

// The digits' divisor of a channel total or amount.
double Channel(const NrvDigits<3, 1>& k, int i, int base) { return NrvPow10(base - k.ChannelDigit[i]); }

}  // namespace

template <>
void nrv2_layout::decode_scheme_config(archive& a, const uint8_t* b) {
  const uint8_t entry = kNrv2SchemeTable[b[16] & 0x7F];
  DecodeSchemeConfig(a.digits, b + 12, &entry);
}

template <>
DCDResult nrv2_layout::add_current(archive& a, const uint8_t* b) {
  const int code = b[57];
  const int list = Nrv23VersionList(code);
  // An НРВ-Н2 container (model 8) knows lists A and B only; one of another
  // model takes the thirty codes.
  const bool nrv2 = a.model_code == 8;
  if (list < 0 || (nrv2 && list >= 2)) return kDcdUnknownModel;
  const int s = b[16] & 0x7F;
  if (s >= (nrv2 || list >= 3 ? 7 : 6)) return kDcdBadScheme;
  // The block with flow-rate words (never for model 8).
  const bool extended = !nrv2 && Nrv23Extended(code);
  // Decoded into a copy: a bad digit leaves the archive's header as it was.
  archive c;
  c.model_code = a.model_code;
  decode_scheme_config(c, b);
  const auto& k = c.digits;
  const int sd = k.HeatDigit[0], od = k.MixedDigits[0] ? 1 : 0;
  if (extended) {
    // Words of mantissa (bits 0-10), range flag (bit 11) and shift (bits
    // 12-15): the heat power at 1, the three flow rates at 3, 5 and 7.
    const uint16_t w = NrvLe16(b + 1);
    c.W1 = static_cast<double>((w & 0x7FF) << (w >> 12)) / NrvPow10(6 - sd - 2 * ((w >> 11) & 1));
    for (int i = 0; i < 3; ++i) c.C[i] = NrvFlowRate(NrvLe16(b + 3 + 2 * i), k.ChannelDigit[i]);
  } else {
    c.W1 = NrvPower(NrvLe24(b + 1), sd);
    for (int i = 0; i < 2; ++i) c.C[i] = NrvLe24(b + 4 + 3 * i) / NrvPow10(4 - k.ChannelDigit[i]);
  }
  c.Err[0] = b[10];
  c.Err[1] = b[11];
  c.Err5 = static_cast<uint8_t>((b[10] & 1) << 7);
  for (int i = 0; i < 3; ++i) c.Stat[i] = b[12 + i];
  c.StatTP = b[15];
  c.TAU[0] = static_cast<int32_t>(NrvMinutes(b + 17));
  c.Q1 = BcdToDouble(b + 21, 13, od != 0) / NrvPow10(8 - sd - od);
  for (int i = 0; i < 3; ++i) (i < 2 ? c.G[i] : c.V5) = BcdToDouble(b + 28 + 6 * i, 11) / Channel(k, i, 6);
  for (int i = 0; i < 2; ++i) {
    // Whole tenths of a degree; the block with flow-rate words adds the
    // hundredths from the nibbles of byte 9.
    c.T[i] = extended ? static_cast<float>(b[46 + i] * 0.1 + ((b[9] >> (4 * i)) & 0x0F) * 0.01) : NrvTenths(b[46 + i]);
    c.P[i] = static_cast<float>((NrvLe16(b + 48 + 2 * i) >> 2) * 0.05);
  }
  c.scheme_number = static_cast<uint8_t>(s + 1);
  c.net_address = b[52];
  c.device_number = NrvLe16(b + 53);
  c.T_CW = NrvTenths(b[55]);
  c.P_CW = NrvTenths(b[56]);
  c.version = static_cast<uint8_t>(code);
  c.P_Error = 0;
  a.take_current(c);
  return kDcdOk;
}

template <>
void nrv2_layout::decode_day_record(archive& a, const uint8_t* r, day_record& out) {
  out.date = NrvDayRecordDate(a, r);
  const auto& k = a.digits;
  out.Q1 = NrvLe32(r + 3) * 512.0 / NrvPow10(8 - k.HeatDigit[0]);
  for (int i = 0; i < 3; ++i) (i < 2 ? out.G[i] : out.V5) = NrvLe24(r + 7 + 3 * i) * 512.0 / Channel(k, i, 6);
  for (int i = 0; i < 2; ++i) {
    out.T[i] = NrvTenths(NrvLe16(r + 16 + 2 * i) & 0x7FF);
    out.P[i] = NrvTenths(r[23 + i]);
    out.Err[i] = r[25 + i];
  }
  out.T_CW = NrvTenths(r[20]);
  out.TAU1 = static_cast<int16_t>(NrvLe16(r + 21) & 0x7FFF);
  out.Keyb = static_cast<uint8_t>(r[22] >> 7);
  out.Err5 = static_cast<uint8_t>((r[25] & 1) << 7);
  out.TAU3 = 0;
  out.P_Error = 0;
  out.Unfinished_Day = 0;
}

template <>
void nrv2_layout::decode_hour_flags(archive& a, const uint8_t* r, bool& valid, int& day, int& hour, bool& hasDay) {
  hasDay = true;
  valid = !((r[19] & 1) || (r[20] & 2));
  const uint8_t t1 = static_cast<uint8_t>(r[12] >> 4), t2 = static_cast<uint8_t>(r[14] >> 4);
  uint8_t dayByte, hourByte;
  if (ListB(a)) {
    hourByte = r[1] & 0x3F;
    dayByte = static_cast<uint8_t>((r[1] >> 6) << 4 | t1);
  } else {
    hourByte = r[1];
    dayByte = static_cast<uint8_t>(t1 << 4 | t2);
  }
  day = static_cast<int>(BcdToInt(&dayByte, 2));
  hour = static_cast<int>(BcdToInt(&hourByte, 2));
}

template <>
void nrv2_layout::decode_hour_record(archive& a, const uint8_t* r, hour_record& out) {
  const auto& k = a.digits;
  out.Q1 = NrvLe24(r + 2) * 512.0 / NrvPow10(8 - k.HeatDigit[0]);
  const bool seventeen = ListB(a);
  const uint16_t high = NrvLe16(r + 13);
  for (int i = 0; i < 3; ++i) {
    uint32_t v = NrvLe16(r + 5 + 2 * i);
    if (seventeen) v |= static_cast<uint32_t>((high >> (11 + i)) & 1) << 16;
    (i < 2 ? out.G[i] : out.V5) = v * 512.0 / Channel(k, i, 6);
  }
  for (int i = 0; i < 2; ++i) {
    out.T[i] = NrvTenths(NrvLe16(r + 11 + 2 * i) & 0x7FF);
    out.P[i] = NrvTenths(r[16 + i]);
    out.Err[i] = r[19 + i];
  }
  out.TAU1 = r[15] & 0x7F;
  out.Keyb = static_cast<uint8_t>(r[15] >> 7);
  out.T_CW = NrvTenths(r[18]);
  out.Err5 = static_cast<uint8_t>((r[19] & 1) << 7);
  out.TAU3 = 0;
  out.P_Error = 0;
}

template <>
void nrv2_layout::sum_hours_into_day(archive& a) {
  NrvSumHoursIntoDay(a);
}
