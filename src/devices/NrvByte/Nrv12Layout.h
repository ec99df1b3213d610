#pragma once

// The НРВ-Н12 meter's raw formats and decoders (nrv12_layout): the current
// block (70 bytes), the day record (30 bytes) and the hour record (24
// bytes), each with its echo and a big-endian sum. One heat system over the
// flow channels G1 and G2, a volume channel V3, two temperatures and two
// pressures. Used by the Nrv12 plug-in and by the modules that read the
// meter behind an adapter.
//
// Units follow the meter's decimal settings: energy GJ or Gcal, masses t,
// V3 m3, temperatures degC, pressures kgf/cm2, operating times minutes.

#include <cstdint>

#include "devices/NrvByte/ArchiveNrv.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/NrvExchange.h"

// Model code of the identification answer.
inline constexpr uint8_t kNrv12Model = 12;

// The firmware version codes of the six variants, in variant order (the
// same list as the Nrv13 meter's).
inline constexpr const uint8_t (&kNrv12Versions)[6] = kNrv13Versions;
// The variant (0..5) of a version code; -1 for any other code.
constexpr int Nrv12ModelIndex(int code) { return Nrv13VersionIndex(code); }

// Data bytes of the native answers; whole records through the converter too.
inline constexpr NrvAnswerSizes kNrv12Sizes{11, 67, 27, 21, true};

// Per scheme index (0..6) the channels of the heat system: the first in the
// low nibble, a second one in the high nibble.
inline constexpr uint8_t kNrv12SchemeTable[7] = {0x01, 0x02, 0x01, 0x02, 0x01, 0x12, 0x12};

// What an Nrv12 day and hour record hold (G[0], G[1] the masses G1, G2,
// G[2] the volume V3; T and P of the two pipes).
template <class Tau>
struct Nrv12Record {
  TDateTime date = 0;  // day: the day at midnight; hour: the day plus the hour's start
  double Q1 = 0;
  double G[3] = {};
  float T[2] = {};
  float P[2] = {};
  float T_CW = 0;
  Tau TAU1 = 0, TAU3 = 0;
  uint8_t Err1 = 0, Err2 = 0, Err3 = 0;
  uint8_t P_Error = 0, ZG_Error = 0, GG_Error = 0;
  uint8_t Keyb = 0;
};

struct nrv12_layout {
  struct day_record : Nrv12Record<uint16_t> {
    uint8_t Unfinished_Day = 0;  // 1: the current day summed from its hours
  };
  using hour_record = Nrv12Record<uint8_t>;
  struct journal_record {};
  // The digit settings: ChannelDigit of G1, G2, V3; HeatDigit and
  // MixedDigits of the heat system.
  using head_fields = NrvDigitHead<3, 1>;
  // The decoded current block (146 bytes of values; G[0..2] = G1, G2, V3).
  struct current_fields {
    double W1 = 0;
    double C[3] = {};
    double Q1 = 0;
    double G[3] = {};
    float P[2] = {};
    float T[2] = {};
    float P_CW = 0, T_CW = 0;
    int32_t TAU[2] = {};  // TAU1, TAU3
    uint16_t device_number = 0;
    uint8_t version = 0;  // firmware version code (Hdr_Ver)
    uint8_t net_address = 0;
    uint8_t scheme_number = 0;  // 1..7
    uint8_t Err[3] = {};        // Err1, Err2, Err3
    uint8_t P_Error = 0;
    uint8_t Stat[3] = {};
    uint8_t StatTP = 0;
    uint8_t ZG_Error = 0, GG_Error = 0;
    uint8_t ST_ERR_AF = 0, ST_ERR_14 = 0;
    double Gn[2] = {}, Gd[2] = {};
    uint8_t Format = 0;  // from 3 on, hour records carry a binary hour
  };

  static constexpr int kRawDay = 30;
  static constexpr int kRawHour = 24;
  static constexpr int kRawJournal = 0;
  static constexpr int kCurrentSize = 70;
  static constexpr bool kHourStarts = true;  // an hour record names the hour it starts

  using archive = archive_nrv<nrv12_layout>;

  static DCDResult add_current(archive& a, const uint8_t* block);
  static void decode_scheme_config(archive& a, const uint8_t* block);
  static void decode_day_record(archive& a, const uint8_t* raw, day_record& out);
  static void decode_hour_flags(archive& a, const uint8_t* raw, bool& valid, int& day, int& hour, bool& hasDay);
  static void decode_hour_record(archive& a, const uint8_t* raw, hour_record& out);
  static void sum_hours_into_day(archive& a);
};

using archive_nrv12 = archive_nrv<nrv12_layout>;

// An Nrv12 archive the main program assembled from a module's records and
// relays to the plug-in (command 19).
struct stArchiveNrv12 {
  int32_t RelayNumber = 0;
  archive_nrv12 Archive;
};
