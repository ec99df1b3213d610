/*
 * Decodes the raw blocks and records of the two-system meters into archive values. add_current
 * checks the version code and the scheme, decodes into a scratch archive and hands it over through
 * take_current. The day and hour decoders depend on what it leaves behind: a.digits places the
 * decimal points, and a.version and a.model_code decide which optional fields a record has. Work
 * shared with other layouts is left to the Nrv helper functions.
 */
#include "devices/NrvByte/Nrv23Layout.h"

#include "devices/NrvByte/NrvFields.h"

template <int S, int C, int T, int N>
void nrv23_layout<S, C, T, N>::decode_scheme_config(archive& a, const uint8_t* b) {
  // Used as a table index without a check here, so the caller has to make sure the scheme is in
  // range, as add_current does.
  const int s = b[29] & 0x7F;
  const uint8_t entries[2] = {kNrvSchemeTable[0][s], kNrvSchemeTable[1][s]};
  DecodeSchemeConfig(a.digits, b + 23, entries);
}

template <int S, int C, int T, int N>
DCDResult nrv23_layout<S, C, T, N>::add_current(archive& a, const uint8_t* b) {
  const int code = b[99];
  const int list = Nrv23VersionList(code);
  // A model-8 container (Nrv2) knows lists A and B only.
  if (list < 0 || (a.model_code == 8 && list >= 2)) return kDcdUnknownModel;
  // Lists D and E and model 8 allow all N schemes, the others one less: with N = 28 a list C meter
  // may use s up to 26, a list D meter up to 27.
  const int schemes = (list >= 3 || a.model_code == 8) ? N : N - 1;
  const int s = b[29] & 0x7F;
  if (s >= schemes) return kDcdBadScheme;
  const bool extended = Nrv23Extended(code);
  // Decoded into a copy: a bad digit leaves the archive's header as it was.
  archive c;
  c.model_code = a.model_code;
  decode_scheme_config(c, b);
  const auto& k = c.digits;
  // One pass for each heat system. Its fields lie in separate runs with their own strides: three
  // bytes for power, four for operating time, seven for the heat total.
  for (int j = 0; j < 2; ++j) {
    const int sd = k.HeatDigit[j];
    (j == 0 ? c.W1 : c.W3) = NrvPower(NrvLe24(b + 1 + 3 * j), sd);
    c.TAU[j] = static_cast<int32_t>(NrvMinutes(b + 30 + 4 * j));
    // In the mixed case the total has one decimal fewer: with sd = 2 the divisor is 10^5 instead
    // of 10^6.
    const bool odd = k.MixedDigits[j] != 0;
    (j == 0 ? c.Q1 : c.Q3) = BcdToDouble(b + 38 + 7 * j, 13, odd) / NrvPow10(8 - sd - (odd ? 1 : 0));
  }
  // Only the Nrv5 block reaches this far, so for other models the bytes are not read as a time.
  c.TAU[2] = a.model_code == kNrv5Model ? static_cast<int32_t>(NrvMinutes(b + 100)) : 0;
  for (int i = 0; i < 4; ++i) {
    c.Err[i] = b[19 + i];
    c.T[i] = NrvTenths(b[82 + i]);
    c.P[i] = static_cast<float>((NrvLe16(b + 86 + 2 * i) >> 2) * 0.05);
  }
  // Bit 0 of the first error byte is moved to the top: set, it gives 0x80.
  c.Err5 = static_cast<uint8_t>((b[19] & 1) << 7);
  for (int i = 0; i < 5; ++i) {
    c.Stat[i] = b[23 + i];
    const double total = BcdToDouble(b + 52 + 6 * i, 11) / NrvPow10(6 - k.ChannelDigit[i]);
    (i < 4 ? c.G[i] : c.V5) = total;
  }
  // The fifth total's eleven digits leave one nibble of its six bytes over, and these versions
  // keep their sensor errors there.
  c.P_Error = Nrv23SensorErrors(code) ? static_cast<uint8_t>(b[81] >> 4) : 0;
  if (extended) {
    // Extended blocks pack five two-byte rates into bytes 7 to 16. The others have four three-byte
    // rates up to byte 18, so their fifth rate is set to 0.
    for (int i = 0; i < 5; ++i) c.C[i] = NrvFlowRate(NrvLe16(b + 7 + 2 * i), k.ChannelDigit[i]);
    const uint8_t hundredths[4] = {static_cast<uint8_t>(b[17] & 0x0F), static_cast<uint8_t>(b[17] >> 4),
                                   static_cast<uint8_t>(b[18] & 0x0F), static_cast<uint8_t>(b[18] >> 4)};
    for (int i = 0; i < 4; ++i) c.T[i] = static_cast<float>(b[82 + i] * 0.1 + hundredths[i] * 0.01);
  } else {
    for (int i = 0; i < 4; ++i) c.C[i] = NrvLe24(b + 7 + 3 * i) / NrvPow10(4 - k.ChannelDigit[i]);
    c.C[4] = 0;
  }
  c.StatTP = b[28];
  c.scheme_number = static_cast<uint8_t>(s + 1);
  c.net_address = b[94];
  c.device_number = NrvLe16(b + 95);
  c.T_CW = NrvTenths(b[97]);
  c.P_CW = NrvTenths(b[98]);
  c.version = static_cast<uint8_t>(code);
  // Last step, reached only when every field has been decoded.
  a.take_current(c);
  return kDcdOk;
}

template <int S, int C, int T, int N>
void nrv23_layout<S, C, T, N>::decode_day_record(archive& a, const uint8_t* r, day_record& out) {
  out.date = NrvDayRecordDate(a, r);
  const auto& k = a.digits;
  // The count is in steps of 512 last-place units: with a digit setting of 3 one step is 512 /
  // 10^5 = 0.00512.
  out.Q1 = NrvLe32(r + 3) * 512.0 / NrvPow10(8 - k.HeatDigit[0]);
  out.Q3 = NrvLe32(r + 7) * 512.0 / NrvPow10(8 - k.HeatDigit[1]);
  NrvDecodeCommonFields(r, k.ChannelDigit, false, false, out);
  // The time shares its word with the Keyb flag, which is the top bit, so 0x85A0 means 1440
  // minutes with the flag set.
  out.TAU1 = static_cast<int16_t>(NrvLe16(r + 35) & 0x7FFF);
  out.Keyb = static_cast<uint8_t>(r[36] >> 7);
  out.TAU3 = static_cast<int16_t>(NrvLe16(r + 37) & 0x7FFF);
  out.TAU5 = a.model_code == kNrv5Model ? static_cast<int16_t>(NrvLe16(r + 47) & 0x7FFF) : 0;
  out.P_Error = Nrv23SensorErrors(a.version) ? static_cast<uint8_t>(r[31] >> 4) : 0;
  out.Unfinished_Day = 0;
}

template <int S, int C, int T, int N>
void nrv23_layout<S, C, T, N>::decode_hour_flags(archive&, const uint8_t* r, bool& valid, int& day, int& hour,
                                                 bool& hasDay) {
  // Set for every record, whatever the model.
  hasDay = true;
  NrvHourFlags(r, 0xFF, valid, day, hour);
}

template <int S, int C, int T, int N>
void nrv23_layout<S, C, T, N>::decode_hour_record(archive& a, const uint8_t* r, hour_record& out) {
  const auto& k = a.digits;
  // Same step of 512 as in the day record, but in three bytes instead of four.
  out.Q1 = NrvLe24(r + 2) * 512.0 / NrvPow10(8 - k.HeatDigit[0]);
  out.Q3 = NrvLe24(r + 5) * 512.0 / NrvPow10(8 - k.HeatDigit[1]);
  NrvDecodeCommonFields(r, k.ChannelDigit, true, Nrv23SeventeenBits(a.version), out);
  // One byte holds both values: 0xBC is 60 minutes with Keyb set.
  out.TAU1 = r[26] & 0x7F;
  out.Keyb = static_cast<uint8_t>(r[26] >> 7);
  out.TAU3 = r[27] & 0x7F;
  out.TAU5 = a.model_code == kNrv5Model ? static_cast<uint8_t>(r[37] & 0x7F) : 0;
  out.P_Error = Nrv23SensorErrors(a.version) ? static_cast<uint8_t>(r[23] >> 4) : 0;
}

template <int S, int C, int T, int N>
void nrv23_layout<S, C, T, N>::sum_hours_into_day(archive& a) {
  NrvSumHoursIntoDay(a);
}

// The header declares this instantiation extern, so its code has to be produced here, with the
// same four arguments.
template struct nrv23_layout<2, 5, 4, 28>;
