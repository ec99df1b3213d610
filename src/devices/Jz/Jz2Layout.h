#pragma once

// The ZA-01.1.1 block device's records: the current block (80 bytes), the
// day record (38), the hour record (19) and the journal record (15), each
// as the device sends it (echo, data, two sum bytes), and their decoders
// for the Nrv archive template. Used by the Jz2 plug-in and by the modules
// that read these devices themselves.

#include <cstdint>

#include "devices/NrvByte/ArchiveNrv.h"

struct jz2_layout {
  struct day_record {
    TDateTime date = 0;  // CurDay: the day (midnight)
    double V1 = 0, V2 = 0;    // volumes of the day
    double VF1 = 0, VF2 = 0;  // counters at the end of the day
    uint16_t TAU1 = 0, TAU2 = 0;
    uint16_t TAU1_ERR = 0, TAU2_ERR = 0;
    uint8_t ERR1 = 0, ERR2 = 0;
    uint8_t UNFINISHED_DAY = 0;  // 1: today's day, summed from its hours
  };
  struct hour_record {
    TDateTime date = 0;  // CurDay: the day plus the hour's start
    double V1 = 0, V2 = 0;
    uint8_t TAU1 = 0, TAU2 = 0, TAU1_ERR = 0, TAU2_ERR = 0, ERR1 = 0, ERR2 = 0;
  };
  struct journal_record {
    TDateTime date = 0;
    uint8_t code = 0;
    uint8_t data[8] = {};  // the six record bytes and two zero bytes
  };
  struct head_fields {
    uint8_t reserved = 0;
  };
  // The decoded current block (139 bytes of values).
  struct current_fields {
    double C1 = 0, C2 = 0;
    double V1 = 0, V2 = 0;
    double P1 = 0, P2 = 0, Q1 = 0, Q2 = 0, R1 = 0, R2 = 0, S1 = 0, S2 = 0;
    int32_t TAU_WORK = 0, TAU1 = 0, TAU2 = 0, TAU1_ERR = 0, TAU2_ERR = 0;
    int16_t wordA = 0, wordB = 0;
    uint16_t device_number = 0;
    uint8_t net_address = 0;
    uint8_t A1 = 0, A2 = 0;
    int32_t correction = 0;
    uint8_t ERR1 = 0, ERR2 = 0;
    uint8_t triples[6] = {};
    uint8_t VER_FLASH = 0, VER_LOADER = 0;
  };

  static constexpr int kCurrentSize = 80;
  static constexpr int kRawDay = 38;
  static constexpr int kRawHour = 19;
  static constexpr int kRawJournal = 15;
  static constexpr int kModelCode = 241;
  // Today's counters are the newest day record's plus today's hours: with
  // no day record held there is no unfinished day.
  static constexpr bool kOpenDayContinuesOlderDay = true;

  using archive = archive_nrv<jz2_layout>;

  static DCDResult add_current(archive& a, const uint8_t* block);
  static void decode_day_record(archive& a, const uint8_t* raw, day_record& out);
  static void decode_hour_flags(archive& a, const uint8_t* raw, bool& valid, int& day, int& hour, bool& hasDay);
  static void decode_hour_record(archive& a, const uint8_t* raw, hour_record& out);
  static void decode_journal_record(archive& a, const uint8_t* raw, journal_record& out);
  static void sum_hours_into_day(archive& a);
};

using archive_jz2 = archive_nrv<jz2_layout>;

// A Jz2 archive the main program assembled from a module's records and
// relays to the plug-in (command 19).
struct stArchiveJz2 {
  int32_t RelayNumber = 0;
  archive_jz2 Archive;
};
