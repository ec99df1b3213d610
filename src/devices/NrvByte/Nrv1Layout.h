#pragma once

// The Nrv1 meter's raw formats and decoders: the current block (84 bytes),
// the day record (three 26-byte pages, 78 bytes) and the hour record (two
// 21-byte pages, 42 bytes). Used by the Nrv1 plug-in and by the modules
// that read Nrv1 meters themselves.

#include <cstdint>

#include "devices/NrvByte/ArchiveNrv.h"

struct nrv1_layout {
  // The digit settings: d1..d4 of the four flow channels (current block byte
  // 7, two bits a channel), e1, e2 of the two heat registers (by the scheme).
  struct head_fields {
    uint8_t d[4] = {};
    uint8_t e[2] = {};
  };
  // The decoded current block (118 bytes of values).
  struct current_fields {
    double Q1 = 0, Q3 = 0;  // heat totals of the two registers
    double G[4] = {};       // mass totals
    float P[4] = {};
    float T[4] = {};        // degC
    float P_CW = 0, T_CW = 0;
    int32_t TAU[4] = {};    // operating minutes
    uint16_t device_number = 0;
    uint8_t net_address = 0;
    uint8_t scheme_number = 0;  // 1..32
    uint8_t Err[4] = {};
    uint8_t current21 = 0, current22 = 0;  // kept as read
    uint8_t Stat = 0;
    uint8_t settings = 0;  // current block byte 7
    uint8_t CByte = 0;
    uint8_t Gerk = 0;
  };
  struct day_record {
    TDateTime date = 0;  // the day covered (midnight)
    double Q1 = 0, Q3 = 0;
    double G[4] = {};
    float T[4] = {};
    float P[4] = {};
    int32_t TAU[4] = {};
    uint8_t Err[4] = {};
    uint8_t CByte = 0;
    // The counters hold the amounts of the day (false: still the meter's
    // totals, the base of the next newer day only).
    bool amounts = false;
  };
  struct hour_record {
    TDateTime date = 0;  // day plus the hour's start
    double Q1 = 0, Q3 = 0;
    double G[4] = {};
    float T[4] = {};
    float P[4] = {};
    uint8_t TAU[4] = {};
    uint8_t Err[4] = {};
    uint8_t CByte = 0;
  };
  struct journal_record {};

  static constexpr int kRawDay = 78;
  static constexpr int kRawHour = 42;
  static constexpr int kRawJournal = 0;
  static constexpr int kCurrentSize = 84;
  static constexpr int kDayPage = 26;
  static constexpr int kHourPage = 21;

  using archive = archive_nrv<nrv1_layout>;

  static DCDResult add_current(archive& a, const uint8_t* block);
  static void decode_scheme_config(archive& a, const uint8_t* block, int index);
  static void decode_day_record(archive& a, const uint8_t* raw, day_record& out);
  static void decode_hour_flags(archive& a, const uint8_t* raw, bool& valid, int& day, int& hour, bool& hasDay);
  static void decode_hour_record(archive& a, const uint8_t* raw, hour_record& out);
  static void sum_hours_into_day(archive&) {}
};

using archive_nrv1 = archive_nrv<nrv1_layout>;

// An Nrv1 archive the main program assembled from a module's pages and
// relays to the plug-in (command 19).
struct stArchiveNrv1 {
  int32_t RelayNumber = 0;
  archive_nrv1 Archive;
};
