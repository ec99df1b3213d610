#pragma once

// The Nrv13 meter's raw formats and decoders: the current block (115 bytes),
// the day record (53 bytes) and the hour record (42 bytes), each with its
// echo and sum. Used by the Nrv13 plug-in and by the modules that read Nrv13
// meters behind an adapter.
//
// Units: energy GJ or Gcal (as set in the meter), masses t, the channel-5
// volume m3, temperatures degC, pressures kgf/cm2, operating times minutes.
// System 1 (Q1, W1, TAU1) uses flow channels 1 and 2, system 2 (Q3, W3,
// TAU3) channels 3 and 4; channel 5 is a volume channel (V5, TAU5).

#include <cstdint>

#include "devices/NrvByte/ArchiveNrv.h"
#include "devices/NrvByte/NrvExchange.h"

// The digit configuration of one meter: how many decimals each flow channel
// (k1..k5) and heat system (kQ1, kQ3) carries, and whether a system's two
// channels differ (its totals then start at an odd nibble).
template <int Channels, int Systems>
struct NrvDigits {
  uint8_t ChannelDigit[Channels] = {};
  uint8_t HeatDigit[Systems] = {};
  uint8_t MixedDigits[Systems] = {};
};
using NrvDigitConfig = NrvDigits<5, 2>;

// The head of the archive of a meter with such a digit configuration.
template <int Channels, int Systems>
struct NrvDigitHead {
  NrvDigits<Channels, Systems> digits;
};

// A scheme table row entry: the channel (1-based) in the low nibble, a
// second channel in the high nibble, 0 for a system absent in the scheme.
// Fills cfg from the channels' configuration bytes and the scheme's entries
// (one per heat system). An absent system takes the digits 0.
template <int Channels, int Systems>
void DecodeSchemeConfig(NrvDigits<Channels, Systems>& cfg, const uint8_t* stat, const uint8_t* entries) {
  for (int i = 0; i < Channels; ++i) cfg.ChannelDigit[i] = static_cast<uint8_t>((stat[i] >> 2) & 3);
  auto digit = [&](int channel) { return channel >= 1 && channel <= Channels ? cfg.ChannelDigit[channel - 1] : 0; };
  for (int j = 0; j < Systems; ++j) {
    const uint8_t e = entries[j];
    cfg.HeatDigit[j] = static_cast<uint8_t>(digit(e & 0x0F));
    cfg.MixedDigits[j] = 0;
    if (e > 0x0F) {
      const uint8_t d = static_cast<uint8_t>(digit(e >> 4));
      if (d != cfg.HeatDigit[j]) {
        cfg.MixedDigits[j] = 1;
        cfg.HeatDigit[j] = d < cfg.HeatDigit[j] ? d : cfg.HeatDigit[j];
      }
    }
  }
}

// The day and hour records of the two-system meters (Nrv13, Nrv3, Nrv5);
// a family adds its own fields.
template <class Tau>
struct NrvTwoSystemRecord {
  TDateTime date = 0;  // day: the day at midnight; hour: the day plus the hour's start
  double Q1 = 0, Q3 = 0;
  double G[4] = {};
  double V5 = 0;
  float T[4] = {};
  float P[4] = {};
  float T_CW = 0;
  Tau TAU1 = 0, TAU3 = 0, TAU5 = 0;
  uint8_t Err[4] = {};
  uint8_t Err5 = 0;  // 0x80 or 0
  uint8_t P_Error = 0;
  uint8_t Keyb = 0;
};
struct NrvTwoSystemDay : NrvTwoSystemRecord<int16_t> {
  uint8_t Unfinished_Day = 0;  // 1: the current day summed from its hours
};
using NrvTwoSystemHour = NrvTwoSystemRecord<uint8_t>;

// The decoded current block of a two-system meter (181 bytes of values).
struct NrvTwoSystemCurrent {
  double W1 = 0, W3 = 0;  // heat power of systems 1 and 2
  double C[5] = {};       // flows
  double Q1 = 0, Q3 = 0;  // heat totals
  double G[4] = {};       // mass totals
  double V5 = 0;          // volume total of channel 5
  float P[4] = {};
  float T[4] = {};  // degC
  float P_CW = 0, T_CW = 0;
  int32_t TAU[3] = {};  // operating minutes: TAU1, TAU3, TAU5
  uint16_t device_number = 0;
  uint8_t version = 0;  // firmware version code (Hdr_Ver)
  uint8_t net_address = 0;
  uint8_t scheme_number = 0;
  uint8_t Err[4] = {};
  uint8_t Err5 = 0;  // 0x80 or 0
  uint8_t P_Error = 0;
  uint8_t Stat[5] = {};  // the channels' configuration bytes
  uint8_t StatTP = 0;
};

struct nrv13_layout {
  struct day_record : NrvTwoSystemDay {
    uint8_t ZG_Error = 0, GG_Error = 0;
  };
  struct hour_record : NrvTwoSystemHour {
    uint8_t ZG_Error = 0, GG_Error = 0;
  };
  struct journal_record {};
  using head_fields = NrvDigitHead<5, 2>;
  // The decoded current block (251 bytes of values; scheme_number 1..29).
  struct current_fields : NrvTwoSystemCurrent {
    uint8_t ZG_Error = 0, GG_Error = 0;
    uint8_t ST_ERR_AF1 = 0, ST_ERR_AF2 = 0, ST_ERR_14 = 0;
    double FlowLimitA[4] = {};
    double FlowLimitB[4] = {};
    uint8_t ExtraNibble = 0;
  };

  static constexpr int kRawDay = 53;
  static constexpr int kRawHour = 42;
  static constexpr int kRawJournal = 0;
  static constexpr int kCurrentSize = 115;
  static constexpr int kModel = 11;

  using archive = archive_nrv<nrv13_layout>;

  static DCDResult add_current(archive& a, const uint8_t* block);
  static void decode_scheme_config(archive& a, const uint8_t* block);
  static void decode_day_record(archive& a, const uint8_t* raw, day_record& out);
  static void decode_hour_flags(archive& a, const uint8_t* raw, bool& valid, int& day, int& hour, bool& hasDay);
  static void decode_hour_record(archive& a, const uint8_t* raw, hour_record& out);
  static void sum_hours_into_day(archive& a);
};

using archive_nrv13 = archive_nrv<nrv13_layout>;

// The answer sizes of the Nrv13 meter: whole records through the converter too.
inline constexpr NrvAnswerSizes kNrv13Sizes{11, 112, 50, 39, true};

// The firmware version codes of the Nrv13 models, in model order.
inline constexpr uint8_t kNrv13Versions[6] = {248, 249, 250, 252, 253, 254};
// Index of a firmware version code in kNrv13Versions; -1 when unknown.
constexpr int Nrv13VersionIndex(int code) {
  for (int i = 0; i < 6; ++i)
    if (kNrv13Versions[i] == code) return i;
  return -1;
}

// An Nrv13 archive the main program assembled from a module's records and
// relays to the plug-in (command 19).
struct stArchiveNrv13 {
  int32_t RelayNumber = 0;
  archive_nrv13 Archive;
};
