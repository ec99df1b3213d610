// A whole read of an НРВ-Н2 meter: the simulated meter answers from records
// built from the meter's record layouts, written here as data; the plug-in
// reads it into a real database, and every column of every row it stored
// is compared with what those layouts say the meter holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/NrvDayHourRead.h"

namespace {

using namespace nrvread;

// Digit settings of channels 1..3 and scheme index 5 (channels 2 and 1:
// settings 2 and 1 differ, so the system setting is 1 with an odd digit).
const std::vector<int> kCd = {1, 2, 3};
constexpr uint8_t kScheme = 5;
constexpr int kSd = 1, kOd = 1;

// Current block, 60 bytes (list-A and list-B codes alike).
Layout CurrentLayout() {
  return {
      {"W1", 1, Code::Le, 3, Ten(-(6 - kSd)), Plain, 1u << 23},
      {"C1", 4, Code::Le, 3, Ten(-(4 - kCd[0]))},
      {"C2", 7, Code::Le, 3, Ten(-(4 - kCd[1]))},
      {"ERR1", 10, Code::U8},
      {"ERR2", 11, Code::U8},
      {"STAT1", 12, Code::U8},
      {"STAT2", 13, Code::U8},
      {"STAT3", 14, Code::U8},
      {"STATTP", 15, Code::U8},
      {"TAU1", 17, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 18, 5},
      {"Q1", 21, Code::BcdOdd, 13, Ten(-(8 - kSd - kOd))},
      {"G1", 28, Code::Bcd, 11, Ten(-(6 - kCd[0]))},
      {"G2", 34, Code::Bcd, 11, Ten(-(6 - kCd[1]))},
      {"V3", 40, Code::Bcd, 11, Ten(-(6 - kCd[2]))},
      Single({"T1", 46, Code::U8, 1, 0.1}),
      Single({"T2", 47, Code::U8, 1, 0.1}),
      Single({"P1", 48, Code::Le, 2, 0.05, Plain, 0, 0, 0xFF, 2}),
      Single({"P2", 50, Code::Le, 2, 0.05, Plain, 0, 0, 0xFF, 2}),
      {"#NET", 52, Code::U8},
      {"#NUM", 53, Code::Le, 2},
      Single({"T_CW", 55, Code::U8, 1, 0.1}),
      Single({"P_CW", 56, Code::U8, 1, 0.1}),
  };
}

// Day record, 29 bytes: the date at 1..2 is set by the check.
Layout DayLayout() {
  return {
      {"Q1", 3, Code::Le, 4, 512 * Ten(-(8 - kSd))},
      {"G1", 7, Code::Le, 3, 512 * Ten(-(6 - kCd[0]))},
      {"G2", 10, Code::Le, 3, 512 * Ten(-(6 - kCd[1]))},
      {"V3", 13, Code::Le, 3, 512 * Ten(-(6 - kCd[2]))},
      Single({"T1", 16, Code::Le, 2, 0.1, Plain, 2048}),
      Single({"T2", 18, Code::Le, 2, 0.1, Plain, 2048}),
      Single({"T_CW", 20, Code::U8, 1, 0.1}),
      {"TAU1", 21, Code::Le, 2, 1, Plain, 1441},
      {"KEYB", 22, Code::Bits, 1, 1, Plain, 0, 0, 0x80, 7},
      Single({"P1", 23, Code::U8, 1, 0.1}),
      Single({"P2", 24, Code::U8, 1, 0.1}),
      {"ERR1", 25, Code::U8},
      {"ERR2", 26, Code::U8},
  };
}

// Hour record, 23 bytes (list A): the hour at 1 and the day of month in the
// high nibbles of T1's and T2's words are set by the check.
Layout HourLayout() {
  return {
      {"Q1", 2, Code::Le, 3, 512 * Ten(-(8 - kSd))},
      {"G1", 5, Code::Le, 2, 512 * Ten(-(6 - kCd[0]))},
      {"G2", 7, Code::Le, 2, 512 * Ten(-(6 - kCd[1]))},
      {"V3", 9, Code::Le, 2, 512 * Ten(-(6 - kCd[2]))},
      Single({"T1", 11, Code::Le, 2, 0.1, Plain, 2048}),
      Single({"T2", 13, Code::Le, 2, 0.1, Plain, 2048}),
      {"TAU1", 15, Code::U8, 1, 1, Plain, 61},
      {"KEYB", 15, Code::Bits, 1, 1, Plain, 0, 0, 0x80, 7},
      Single({"P1", 16, Code::U8, 1, 0.1}),
      Single({"P2", 17, Code::U8, 1, 0.1}),
      Single({"T_CW", 18, Code::U8, 1, 0.1}),
      {"ERR1", 19, Code::U8},
      {"ERR2", 20, Code::U8},
  };
}

class Nrv2Read : public DayHourRead {
 protected:
  Nrv2Read() : DayHourRead("Nrv2_Dev") {}
};

TEST_F(Nrv2Read, EveryStoredColumnHoldsWhatTheMeterHolds) {
  DayHourMeter meter{"НРВ-Н2-1.0", 8, 248, 60, 29, 23, 16, 57, kScheme,
                     kCd, CurrentLayout(), DayLayout(), HourLayout(), 12, 14,
                     // Bit 0 of Err1 or bit 1 of Err2 breaks the sequence.
                     {{"ERR1", 1}, {"ERR2", 2}}, "NRV2", 2,
                     {"Q1", "G1", "G2", "V3", "TAU1"},
                     {"T1", "T2", "P1", "P2", "T_CW"},
                     {"ERR1", "ERR2", "KEYB"}};
  meter.currentExtra = [](Expected& e, const Record&) { e["C3"] = 0; };
  // The НРВ-Н12's columns of the shared tables stay empty.
  for (const char* c : {"ERR3", "TAU3", "P_ERROR", "GG_ERROR", "ZG_ERROR"}) meter.everyRow[c] = DbValue();
  ReadAndCheck(meter);
}

}  // namespace
