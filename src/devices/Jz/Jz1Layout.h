#pragma once

// The records of the ZA-R1 controller, the VA-Z flow converter and the
// DO-01.0.1 block device (model code 240): the current block (32 bytes), the
// day record (24) and the hour record (13), each as the device sends it
// (echo, data, two sum bytes), and their decoders for the Nrv archive
// template. Used by the Jz1 plug-in and by the modules that read these
// devices themselves.
//
// The device keeps counter totals; a day record holds the totals at the
// midnight that closed the day. While days are appended (newest first) each
// day before the new one is turned into that day's consumption and
// operating minutes, counters that rolled over taken into account; the
// oldest day read keeps its totals and only serves as the base of the one
// before it (it is not stored).
//
// Bit 15 of the device number marks a one-channel device (VA-Z): channel 2
// reads 0 everywhere. For the old device numbers (<= 830, 834..850) the
// low-supply flag (bit 5 of CByte) comes from another place per record.

#include <cstdint>

#include "devices/NrvByte/ArchiveNrv.h"

struct jz1_layout {
  struct day_record {
    TDateTime date = 0;  // CurDay: the day (midnight)
    double V1 = 0, V2 = 0;  // the day's consumption (totals for the oldest day read)
    int32_t TAU1 = 0, TAU2 = 0;  // operating minutes
    uint8_t Err = 0, CByte = 0;
    // The counters hold the day's consumption (false: still the device's
    // totals, the base of the next newer day only). A device file or the
    // stored rows give consumptions for every day.
    bool amounts = false;
  };
  struct hour_record {
    TDateTime date = 0;  // CurDay: the day plus the hour's start
    double V1 = 0, V2 = 0;
    uint8_t TAU1 = 0, TAU2 = 0;
    uint8_t Err = 0, CByte = 0;
  };
  struct journal_record {};
  // The digit settings fd_1, fd_2 and vd_1, vd_2 of the two channels.
  struct head_fields {
    uint8_t flowDigits[2] = {};
    uint8_t volumeDigits[2] = {};
  };
  // The decoded current block (47 bytes of values).
  struct current_fields {
    double V1 = 0, V2 = 0;  // volume totals
    double C1 = 0, C2 = 0;  // flows
    int32_t TAU1 = 0, TAU2 = 0;
    uint16_t device_number = 0;
    uint8_t net_address = 0;
    uint8_t Err = 0;       // channel error flags
    uint8_t Stat = 0;      // the volume digit selection byte
    uint8_t settings = 0;  // the flow digit byte
    uint8_t CByte = 0;     // status byte
  };

  static constexpr int kCurrentSize = 32;
  static constexpr int kRawDay = 24;
  static constexpr int kRawHour = 13;
  static constexpr int kRawJournal = 0;
  static constexpr int kModelCode = 240;

  using archive = archive_nrv<jz1_layout>;

  static DCDResult add_current(archive& a, const uint8_t* block);
  static void decode_scheme_config(archive& a, const uint8_t* block);
  static void decode_day_record(archive& a, const uint8_t* raw, day_record& out);
  static void decode_hour_flags(archive& a, const uint8_t* raw, bool& valid, int& day, int& hour, bool& hasDay);
  static void decode_hour_record(archive& a, const uint8_t* raw, hour_record& out);
  static void sum_hours_into_day(archive&) {}
};

using archive_jz1 = archive_nrv<jz1_layout>;

// Whether the device number is one-channel (bit 15, VA-Z).
constexpr bool Jz1OneChannel(uint16_t number) { return (number & 0x8000) != 0; }
// Whether the device number is an old one (the low-supply flag elsewhere).
constexpr bool Jz1OldNumber(uint16_t number) { return number <= 830 || (number >= 834 && number <= 850); }

// The consumption between two counter totals of a channel with volume
// digits vd (newer - older; an 8-digit counter that rolled over counts on).
double Jz1VolumeDifference(double newer, double older, int volumeDigits);
// The operating minutes between two totals (minutes + 60 x 5-digit hours;
// the hour counter rolls over; a whole day reads 1440).
int32_t Jz1MinutesDifference(int32_t newer, int32_t older);

// A Jz1 archive the main program assembled from a module's records and
// relays to the plug-in (command 19).
struct stArchiveJz1 {
  int32_t RelayNumber = 0;
  archive_jz1 Archive;
};
