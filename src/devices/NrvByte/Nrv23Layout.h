#pragma once

// The Nrv3 and Nrv5 meters' raw formats and decoders (nrv23_layout, shared
// with the Nrv2 family by its parameters): the current block (102 bytes,
// Nrv5 106), the day record (49, Nrv5 51) and the hour record (39, Nrv5 40),
// each with its echo and sum; the thirty firmware version codes and the six
// variants they select.
//
// Units follow the meter's decimal settings: energy GJ or Gcal, masses t,
// the channel-5 volume m3, temperatures degC, operating times minutes.
// System 1 (Q1, W1, TAU1) and system 2 (Q3, W3, TAU3) take their channels
// from the scheme table; channel 5 is a volume channel (V5, TAU5, Nrv5 only).

#include <cstdint>
#include <type_traits>

#include "devices/NrvByte/ArchiveNrv.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/NrvExchange.h"

// Model codes of the identification answer.
inline constexpr uint8_t kNrv3Model = 9;
inline constexpr uint8_t kNrv5Model = 10;

// The firmware version codes, five lists of six variants each (the position
// is the variant): A, B (Nrv3, extended current block), C (Nrv3), D and E
// (Nrv5).
inline constexpr uint8_t kNrv23Versions[5][6] = {
    {248, 249, 250, 252, 253, 254}, {227, 231, 235, 243, 247, 251}, {131, 135, 139, 147, 151, 155},
    {195, 199, 203, 211, 215, 219}, {163, 167, 171, 179, 183, 187},
};

// The list (0..4 for A..E) holding a version code; -1 when none.
constexpr int Nrv23VersionList(int code) {
  for (int pos = 0; pos < 6; ++pos)
    for (int list = 0; list < 5; ++list)
      if (kNrv23Versions[list][pos] == code) return list;
  return -1;
}
// The variant (0..5) of a version code; -1 when the code is in no list.
constexpr int FindModelIndex(int code) {
  for (int pos = 0; pos < 6; ++pos)
    for (int list = 0; list < 5; ++list)
      if (kNrv23Versions[list][pos] == code) return pos;
  return -1;
}
constexpr bool IsNrv5Version(int code) { return Nrv23VersionList(code) >= 3; }
constexpr bool IsNrv3ExtendedVersion(int code) { return Nrv23VersionList(code) == 1; }
// Codes with both low bits set count hourly masses with 17 bits; of those,
// codes from 160 have the extended current block, and below 192 also the
// sensor-error nibble.
constexpr bool Nrv23SeventeenBits(int code) { return (code & 3) == 3; }
constexpr bool Nrv23Extended(int code) { return Nrv23SeventeenBits(code) && code >= 160; }
constexpr bool Nrv23SensorErrors(int code) { return Nrv23Extended(code) && code < 192; }

// The answer sizes (data bytes) by model code: the Nrv5 records are longer.
constexpr NrvAnswerSizes Nrv23Sizes(int model) {
  return model == kNrv5Model ? NrvAnswerSizes{11, 103, 48, 37, true} : NrvAnswerSizes{11, 99, 46, 36, true};
}

// The decoded current block of the one-system Nrv2 meter (109 bytes of
// values): mass channels 1 and 2 in G, the volume channel 3 in V5, its
// third error byte in Err5.
struct NrvOneSystemCurrent {
  double W1 = 0;  // heat power
  double C[3] = {};
  double Q1 = 0;  // heat total
  double G[2] = {};
  double V5 = 0;  // volume total of channel 3
  float P[2] = {};
  float T[2] = {};
  float P_CW = 0, T_CW = 0;
  int32_t TAU[2] = {};  // operating minutes; the second 0 for the Nrv2
  uint16_t device_number = 0;
  uint8_t version = 0;  // firmware version code (Hdr_Ver)
  uint8_t net_address = 0;
  uint8_t scheme_number = 0;  // 1..7
  uint8_t Err[2] = {};
  uint8_t Err5 = 0;  // 0x80 when bit 0 of Err1 is set
  uint8_t P_Error = 0;
  uint8_t Stat[3] = {};
  uint8_t StatTP = 0;
};

template <int Systems, int Channels, int Temps, int Schemes>
struct nrv23_layout {
  // The records hold up to two systems, five channels and four temperature
  // inputs; a one-system meter (Nrv2) fills system 1 and its channels only,
  // its volume channel in V5.
  static_assert(Systems >= 1 && Systems <= 2 && Channels >= 1 && Channels <= 5 && Temps >= 1 && Temps <= 4,
                "the records hold at most two systems, five channels");

  using day_record = NrvTwoSystemDay;
  using hour_record = NrvTwoSystemHour;
  struct journal_record {};
  // The digit settings of the meter's channels and systems.
  using head_fields = NrvDigitHead<Channels, Systems>;
  // The decoded current block: the two-system meters' (scheme_number
  // 1..Schemes), or the one-system meter's.
  using current_fields = std::conditional_t<Systems == 2, NrvTwoSystemCurrent, NrvOneSystemCurrent>;

  // Raw buffers hold the longer (Nrv5) records; an Nrv3 record leaves the
  // rest zero. The one-system records (Nrv2) are shorter.
  static constexpr int kRawDay = Systems == 1 ? 29 : 51;
  static constexpr int kRawHour = Systems == 1 ? 23 : 40;
  // The one-system layout holds copies as long as its records' images
  // through an adapter (31 and 24 bytes).
  static constexpr int kRawDayHeld = Systems == 1 ? 31 : kRawDay;
  static constexpr int kRawHourHeld = Systems == 1 ? 24 : kRawHour;
  static constexpr int kRawJournal = 0;
  // A two-system meter's records are as long as its model's answers (the
  // Nrv3's shorter than the Nrv5's).
  static constexpr size_t raw_day(uint8_t model) {
    return Systems == 1 ? kRawDay : static_cast<size_t>(Nrv23Sizes(model).day + 3);
  }
  static constexpr size_t raw_hour(uint8_t model) {
    return Systems == 1 ? kRawHour : static_cast<size_t>(Nrv23Sizes(model).hour + 3);
  }
  static constexpr int kCurrentSize = Systems == 1 ? 60 : 106;
  static constexpr bool kHourStarts = true;  // an hour record names the hour it starts

  using archive = archive_nrv<nrv23_layout>;

  static DCDResult add_current(archive& a, const uint8_t* block);
  static void decode_scheme_config(archive& a, const uint8_t* block);
  static void decode_day_record(archive& a, const uint8_t* raw, day_record& out);
  static void decode_hour_flags(archive& a, const uint8_t* raw, bool& valid, int& day, int& hour, bool& hasDay);
  static void decode_hour_record(archive& a, const uint8_t* raw, hour_record& out);
  static void sum_hours_into_day(archive& a);
};

using nrv3_layout = nrv23_layout<2, 5, 4, 28>;
static_assert(nrv3_layout::raw_day(kNrv5Model) == nrv3_layout::kRawDay &&
                  nrv3_layout::raw_hour(kNrv5Model) == nrv3_layout::kRawHour,
              "the raw buffers hold the Nrv5's records");
using archive_nrv3 = archive_nrv<nrv3_layout>;
extern template struct nrv23_layout<2, 5, 4, 28>;

// An Nrv3 archive the main program assembled from a module's records and
// relays to the plug-in (command 19).
struct stArchiveNrv3 {
  int32_t RelayNumber = 0;
  archive_nrv3 Archive;
};

// The Nrv2 meter: one heat system, mass channels 1 and 2 (G[0], G[1]),
// volume channel 3 (V5), two temperature and pressure inputs, seven schemes;
// Err3 (128 when bit 0 of Err1 is set) in Err5. Version codes of lists A and
// B only; list B hours carry the day's tens in the hour byte and 17-bit
// amounts. Current block 60 bytes, day record 29, hour record 23.
using nrv2_layout = nrv23_layout<1, 3, 2, 7>;
using archive_nrv2 = archive_nrv<nrv2_layout>;

// An Nrv2 archive the main program assembled from a module's records and
// relays to the plug-in (command 19).
struct stArchiveNrv2 {
  int32_t RelayNumber = 0;
  archive_nrv2 Archive;
};

// Per scheme index (0..6) the channel entry of the heat system.
inline constexpr uint8_t kNrv2SchemeTable[7] = {0x01, 0x02, 0x01, 0x02, 0x01, 0x12, 0x12};

// The answer sizes (data bytes) of the Nrv2 meter.
inline constexpr NrvAnswerSizes kNrv2Sizes{11, 57, 26, 20, true};

template <>
DCDResult nrv2_layout::add_current(archive& a, const uint8_t* block);
template <>
void nrv2_layout::decode_scheme_config(archive& a, const uint8_t* block);
template <>
void nrv2_layout::decode_day_record(archive& a, const uint8_t* raw, day_record& out);
template <>
void nrv2_layout::decode_hour_flags(archive& a, const uint8_t* raw, bool& valid, int& day, int& hour, bool& hasDay);
template <>
void nrv2_layout::decode_hour_record(archive& a, const uint8_t* raw, hour_record& out);
template <>
void nrv2_layout::sum_hours_into_day(archive& a);
