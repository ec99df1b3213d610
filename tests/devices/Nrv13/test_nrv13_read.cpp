// A whole read of an НРВ-Н13 meter: the simulated meter answers from records
// built from the meter's record layouts, written here as data; the plug-in
// reads it into a real database, and every column of every row it stored
// is compared with what those layouts say the meter holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/NrvDayHourRead.h"

namespace {

using namespace nrvread;

// Digit settings k1..k5 and scheme index 20 (scheme 21: system 1 on
// channels 2 and 1, whose settings 2 and 1 differ: kQ1 1, mixed; system 2
// on channel 3: kQ3 3).
const std::vector<int> kK = {1, 2, 3, 0, 2};
constexpr uint8_t kScheme = 20;
constexpr int kQ1 = 1, kQ3 = 3;

// Current block, 115 bytes.
Layout CurrentLayout() {
  Layout l = {
      {"W1", 1, Code::Le, 3, Ten(-(6 - kQ1)), Plain, 1u << 23},
      {"W3", 4, Code::Le, 3, Ten(-(6 - kQ3)), Plain, 1u << 23},
      {"ZG_ERROR", 23, Code::Bits, 1, 1, Plain, 0, 0, 0x0F, 0},
      {"P_ERROR", 23, Code::Bits, 1, 1, Plain, 0, 0, 0xF0, 4},
      {"GG_ERROR", 24, Code::U8},
      {"STATTP", 30, Code::U8},
      {"ST_ERR_AF1", 32, Code::U8},
      {"ST_ERR_AF2", 33, Code::U8},
      {"ST_ERR_14", 34, Code::U8},
      {"TAU1", 35, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 36, 5},
      {"TAU3", 39, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 40, 5},
      // Mixed settings of system 1: its 13 digits start with a high nibble.
      {"Q1", 43, Code::BcdOdd, 13, Ten(-(7 - kQ1))},
      {"Q3", 50, Code::Bcd, 13, Ten(-(8 - kQ3))},
      {"V5", 81, Code::Bcd, 11, Ten(-(6 - kK[4]))},
      {"#NET", 99, Code::U8},
      {"#NUM", 100, Code::Le, 2},
      Single({"P_CW", 106, Code::U8, 1, 0.1}),
      Single({"T_CW", 107, Code::U8, 1, 0.1}),
      {"TAU5", 109, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 110, 5},
  };
  for (int i = 0; i < 5; ++i) {
    Field c{"C" + std::to_string(i + 1), 7 + 2 * i, Code::Le, 2};
    const int k = kK[static_cast<size_t>(i)];
    c.convert = [k](uint64_t w) {
      return static_cast<double>((w & 0x7FF) << (w >> 12)) / Ten(4 - k - ((w >> 11) & 1 ? 2 : 0));
    };
    l.push_back(c);
    l.push_back({"STAT" + std::to_string(i + 1), 25 + i, Code::U8});
  }
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    l.push_back({"ERR" + n, 19 + i, Code::U8});
    l.push_back({"G" + n, 57 + 6 * i, Code::Bcd, 11, Ten(-(6 - kK[i]))});
    // The pressure's tenths here, its hundredths in a nibble of 17 or 18.
    l.push_back({"P" + n, 87 + i, Code::U8, 1, 0.1});
    l.push_back(Nibble("#PH" + n, 17 + i / 2, i % 2 != 0, 10));
    l.push_back(Single({"T" + n, 91 + 2 * i, Code::Le, 2, 0.05, Plain, 1u << 12, 0, 0xFF, 2}));
  }
  return l;
}

// Day record, 53 bytes: the date at 1..2 is set by the check.
Layout DayLayout() {
  Layout l = {
      {"Q1", 3, Code::Le, 4, 512 * Ten(-(8 - kQ1))},
      {"Q3", 7, Code::Le, 4, 512 * Ten(-(8 - kQ3))},
      {"V5", 23, Code::Le, 3, 512 * Ten(-(6 - kK[4]))},
      Single({"T_CW", 34, Code::U8, 1, 0.1}),
      {"TAU1", 35, Code::Le, 2, 1, Plain, 1441},
      {"KEYB", 36, Code::Bits, 1, 1, Plain, 0, 0, 0x80, 7},
      {"TAU3", 37, Code::Le, 2, 1, Plain, 1441},
      {"ZG_ERROR", 47, Code::Bits, 1, 1, Plain, 0, 0, 0x0F, 0},
      {"P_ERROR", 47, Code::Bits, 1, 1, Plain, 0, 0, 0xF0, 4},
      {"GG_ERROR", 48, Code::U8},
      {"TAU5", 49, Code::Le, 2, 1, Plain, 1441},
  };
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    l.push_back({"G" + n, 11 + 3 * i, Code::Le, 3, 512 * Ten(-(6 - kK[i]))});
    l.push_back(Single({"T" + n, 26 + 2 * i, Code::Le, 2, 0.1, Plain, 2048}));
    l.push_back(Single({"P" + n, 39 + i, Code::U8, 1, 0.1}));
    l.push_back({"ERR" + n, 43 + i, Code::U8});
  }
  return l;
}

// Hour record, 42 bytes: the hour at 1 (the hour the record ends with) and
// the day of month in the high nibbles of T1's and T2's words are set by
// the check. Q1 and Q3 carry a
// 25th bit in bit 6 of the minutes bytes; the flow counts a 17th bit in
// bits 11..15 of T4's word.
Layout HourLayout() {
  Layout l = {
      {"Q1", 2, Code::Le, 3, 512 * Ten(-(8 - kQ1)), Plain, 0, 0, 0xFF, 0, 1u << 24, 26, 0, nullptr, false, 1, 6},
      {"Q3", 5, Code::Le, 3, 512 * Ten(-(8 - kQ3)), Plain, 0, 0, 0xFF, 0, 1u << 24, 27, 0, nullptr, false, 1, 6},
      {"TAU1", 26, Code::U8, 1, 1, Plain, 61},
      {"KEYB", 26, Code::Bits, 1, 1, Plain, 0, 0, 0x80, 7},
      {"TAU3", 27, Code::U8, 1, 1, Plain, 61},
      Single({"T_CW", 32, Code::U8, 1, 0.1}),
      {"ZG_ERROR", 37, Code::Bits, 1, 1, Plain, 0, 0, 0x0F, 0},
      {"P_ERROR", 37, Code::Bits, 1, 1, Plain, 0, 0, 0xF0, 4},
      {"GG_ERROR", 38, Code::U8},
      {"TAU5", 39, Code::U8, 1, 1, Plain, 61},
  };
  for (int i = 0; i < 5; ++i) {
    const std::string name = i < 4 ? "G" + std::to_string(i + 1) : "V5";
    l.push_back({name, 8 + 2 * i, Code::Le, 2, 512 * Ten(-(6 - kK[static_cast<size_t>(i)])), Plain, 0, 0, 0xFF, 0,
                 65536, 25, 0, nullptr, false, 1, 3 + i});
  }
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    l.push_back(Single({"T" + n, 18 + 2 * i, Code::Le, 2, 0.1, Plain, 2048}));
    l.push_back(Single({"P" + n, 28 + i, Code::U8, 1, 0.1}));
    l.push_back({"ERR" + n, 33 + i, Code::U8});
  }
  return l;
}

class Nrv13Read : public DayHourRead {
 protected:
  Nrv13Read() : DayHourRead("Nrv13_Dev") {}
};

TEST_F(Nrv13Read, EveryStoredColumnHoldsWhatTheMeterHolds) {
  DayHourMeter meter{"НРВ-Н13-1.0", 11, 248, 115, 53, 42, 31, 108, kScheme,
                     kK, CurrentLayout(), DayLayout(), HourLayout(), 19, 21,
                     {{"ERR3", 1}, {"ERR4", 1}}, "NRV3", 4,
                     {"Q1", "Q3", "G1", "G2", "G3", "G4", "V5", "TAU1", "TAU3", "TAU5"},
                     {"T1", "T2", "T3", "T4", "P1", "P2", "P3", "P4", "T_CW"},
                     {"ERR1", "ERR2", "ERR3", "ERR4", "ERR5", "P_ERROR", "ZG_ERROR", "GG_ERROR", "KEYB"}};
  meter.hourAtEnd = true;
  meter.derived = [](Expected& e, const Record& r) { e["ERR5"] = static_cast<int>(r.at("ERR1") & 1) * 128; };
  meter.currentExtra = [](Expected& e, const Record& r) {
    for (int i = 1; i <= 4; ++i) {
      const std::string n = std::to_string(i);
      e["P" + n] = static_cast<double>(static_cast<float>(r.at("P" + n) * 0.1 + r.at("#PH" + n) * 0.01));
    }
  };
  ReadAndCheck(meter);
}

}  // namespace
