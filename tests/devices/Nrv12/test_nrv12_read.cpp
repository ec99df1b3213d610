// A whole read of an НРВ-Н12 meter: the simulated meter answers from records
// built from the meter's record layouts, written here as data; the plug-in
// reads it into a real database, and every column of every row it stored
// is compared with what those layouts say the meter holds. The НРВ-Н12
// packs its error flags and cold-water temperature into spare bits of other
// values: those bytes are raw values here ("#..."), and the stored flags
// are worked out from them as the meter defines them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/NrvDayHourRead.h"

namespace {

using namespace nrvread;

// Digit settings of G1, G2, V3 and scheme index 5 (channels 2 and 1:
// settings 2 and 1 differ, so the energy takes 1 and starts on a high nibble).
const std::vector<int> kCd = {1, 2, 3};
constexpr uint8_t kScheme = 5;
constexpr int kQd = 1, kOdd = 1;

// Current block, 70 bytes (echo 8, data 1..67, sum).
Layout CurrentLayout() {
  Layout l = {
      {"W1", 1, Code::Le, 3, Ten(-(6 - kQd)), Plain, 1u << 23},
      Nibble("#PH1", 10, false, 10),
      Nibble("#PH2", 10, true, 10),
      {"#B11", 11, Code::U8},
      {"#B12", 12, Code::U8},
      {"#B13", 13, Code::U8},
      {"STAT1", 14, Code::U8},
      {"STAT2", 15, Code::U8},
      {"STAT3", 16, Code::U8},
      {"STATTP", 17, Code::U8},
      {"ST_ERR_AF", 19, Code::U8},
      {"ST_ERR_14", 20, Code::U8},
      {"TAU1", 21, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 22, 5},
      {"TAU3", 25, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 26, 5},
      {"Q1", 29, Code::BcdOdd, 13, Ten(-(8 - kQd - kOdd))},
      // G1's digits end in the low nibble of 41; its high nibble (the
      // record format) stays 0.
      {"G1", 36, Code::Bcd, 11, Ten(-(6 - kCd[0]))},
      {"G2", 42, Code::Bcd, 11, Ten(-(6 - kCd[1]))},
      {"V3", 48, Code::Bcd, 11, Ten(-(6 - kCd[2]))},
      {"P1", 54, Code::U8, 1, 0.1},
      {"P2", 55, Code::U8, 1, 0.1},
      Single({"T1", 56, Code::Le, 2, 0.05, Plain, 1u << 12, 0, 0xFF, 2}),
      Single({"T2", 58, Code::Le, 2, 0.05, Plain, 1u << 12, 0, 0xFF, 2}),
      {"#NET", 60, Code::U8},
      {"#NUM", 61, Code::Le, 2},
      Single({"P_CW", 65, Code::U8, 1, 0.1}),
      Single({"T_CW", 66, Code::U8, 1, 0.1}),
  };
  for (int i = 0; i < 3; ++i) {
    Field c{"C" + std::to_string(i + 1), 4 + 2 * i, Code::Le, 2};
    const int k = kCd[static_cast<size_t>(i)];
    c.convert = [k](uint64_t w) {
      return static_cast<double>((w & 0x7FF) << (w >> 12)) / Ten(4 - k - ((w >> 11) & 1 ? 2 : 0));
    };
    l.push_back(c);
  }
  return l;
}

// Day record, 30 bytes: the date at 1..2 is set by the check.
Layout DayLayout() {
  return {
      {"Q1", 3, Code::Le, 4, 512 * Ten(-(8 - kQd))},
      {"G1", 7, Code::Le, 3, 512 * Ten(-(6 - kCd[0]))},
      {"G2", 10, Code::Le, 3, 512 * Ten(-(6 - kCd[1]))},
      {"V3", 13, Code::Le, 3, 512 * Ten(-(6 - kCd[2]))},
      Single({"T1", 16, Code::Le, 2, 0.1, Plain, 2048}),
      Bit("#ERR3", 17, 3),
      Nibble("#TCW_LOW", 17, true),
      Single({"T2", 18, Code::Le, 2, 0.1, Plain, 2048}),
      Bit("KEYB", 19, 3),
      Nibble("#TCW_HIGH", 19, true),
      {"TAU1", 20, Code::Le, 2, 1, Plain, 1441},
      {"TAU3", 22, Code::Le, 2, 1, Plain, 1441},
      // Bits 11..15 of TAU3's word.
      {"#W22", 23, Code::Bits, 1, 1, Plain, 0, 0, 0xF8, 3},
      {"#B24", 24, Code::U8},
      {"#B25", 25, Code::U8},
      Single({"P1", 26, Code::U8, 1, 0.1}),
      Single({"P2", 27, Code::U8, 1, 0.1}),
  };
}

// Hour record, 24 bytes (format below 3): the hour at 1 and the day of
// month in bits 6-7 of bytes 1, 15 and 16 are set by the check.
Layout HourLayout() {
  Layout l = {
      {"Q1", 2, Code::Le, 3, 512 * Ten(-(8 - kQd))},
      Single({"T1", 11, Code::Le, 2, 0.1, Plain, 2048}),
      Bit("#ERR3", 12, 3),
      Nibble("#TCW_LOW", 12, true),
      Single({"T2", 13, Code::Le, 2, 0.1, Plain, 2048}),
      Bit("KEYB", 14, 3),
      Nibble("#TCW_HIGH", 14, true),
      {"TAU1", 15, Code::U8, 1, 1, Plain, 61},
      {"TAU3", 16, Code::U8, 1, 1, Plain, 61},
      // Bits 5-7 of byte 17 (bits 3 and 4 set would break the sequence).
      {"#B17", 17, Code::Bits, 1, 1, Plain, 0, 0, 0xE0, 5},
      {"#B18", 18, Code::U8},
      {"#B19", 19, Code::U8},
      Single({"P1", 20, Code::U8, 1, 0.1}),
      Single({"P2", 21, Code::U8, 1, 0.1}),
  };
  // G1, G2, V3 with a 17th bit in bits 0..2 of byte 17.
  const char* names[3] = {"G1", "G2", "V3"};
  for (int i = 0; i < 3; ++i)
    l.push_back({names[i], 5 + 2 * i, Code::Le, 2, 512 * Ten(-(6 - kCd[static_cast<size_t>(i)])), Plain, 0, 0,
                 0xFF, 0, 65536, 17, 0, nullptr, false, 1, i});
  return l;
}

// The error columns from the raw bytes they are packed in: a, b the two
// error bytes; e1, e2, p the further bits of Err1, Err2 and P_Error.
void Errors(Expected& e, uint64_t a, uint64_t b, uint64_t e1, uint64_t e2, uint64_t p) {
  e["ERR1"] = static_cast<int64_t>((a & 0xF4) | ((b >> 4) & 2) | e1);
  e["ERR2"] = static_cast<int64_t>((b & 0xD0) | (a & 0x20) | ((a << 2) & 4) | e2);
  e["P_ERROR"] = static_cast<int64_t>(p);
  e["ZG_ERROR"] = static_cast<int64_t>(((a >> 3) & 1) | ((a >> 1) & 1) << 1);
  e["GG_ERROR"] = static_cast<int64_t>(b & 0x0F);
}

void Derived(Expected& e, const Record& r) {
  if (r.count("#B24")) {  // a day
    const uint64_t w = r.at("#W22") << 11;
    Errors(e, r.at("#B24"), r.at("#B25"), (w >> 12) & 1, ((w >> 13) & 1) | ((w >> 11) & 1) << 1,
           ((w >> 15) & 1) | ((w >> 14) & 1) << 1);
  } else if (r.count("#B18")) {  // an hour
    const uint64_t b17 = r.at("#B17") << 5;
    Errors(e, r.at("#B18"), r.at("#B19"), (b17 >> 4) & 1, ((b17 >> 5) & 1) | ((b17 >> 3) & 1) << 1,
           ((b17 >> 7) & 1) | ((b17 >> 6) & 1) << 1);
  } else {  // the current block; the power failure (bit 5 of byte 13) in
    // Err1 and in Err2 both
    const uint64_t b11 = r.at("#B11"), b13 = r.at("#B13");
    Errors(e, r.at("#B12"), b13, 0, ((b11 >> 5) & 1) | ((b13 >> 4) & 2), ((b11 >> 7) & 1) | ((b11 >> 6) & 1) << 1);
    e["ERR3"] = static_cast<int>((b11 >> 3) & 1) * 0x80;
    for (int i = 1; i <= 2; ++i) {
      const std::string n = std::to_string(i);
      e["P" + n] = static_cast<double>(static_cast<float>(r.at("P" + n) * 0.1 + r.at("#PH" + n) * 0.01));
    }
    return;
  }
  e["ERR3"] = static_cast<int>(r.at("#ERR3")) * 0x80;
  e["T_CW"] = static_cast<double>(static_cast<float>((r.at("#TCW_HIGH") << 4 | r.at("#TCW_LOW")) * 0.1));
}

class Nrv12Read : public DayHourRead {
 protected:
  Nrv12Read() : DayHourRead("Nrv12_Dev") {}
};

TEST_F(Nrv12Read, EveryStoredColumnHoldsWhatTheMeterHolds) {
  DayHourMeter meter{"НРВ-Н12-1.0", 12, 0xF8, 70, 30, 24, 18, 67, kScheme,
                     kCd, CurrentLayout(), DayLayout(), HourLayout(), 0, 0,
                     {}, "NRV2", 2,
                     {"Q1", "G1", "G2", "V3", "TAU1", "TAU3"},
                     {"T1", "T2", "P1", "P2", "T_CW"},
                     {"ERR1", "ERR2", "ERR3", "P_ERROR", "ZG_ERROR", "GG_ERROR", "KEYB"}};
  meter.derived = Derived;
  // The day of month's BCD bits: 5-4 in bits 7-6 of byte 1, 3-2 in those of
  // byte 15, 1-0 in those of byte 16.
  meter.putDay = [](Bytes& raw, int day) {
    const uint8_t d = Bcd2(day);
    raw[1] = static_cast<uint8_t>((raw[1] & 0x3F) | (d & 0x30) << 2);
    raw[15] = static_cast<uint8_t>((raw[15] & 0x3F) | (d & 0x0C) << 4);
    raw[16] = static_cast<uint8_t>((raw[16] & 0x3F) | (d & 0x03) << 6);
  };
  ReadAndCheck(meter);
}

}  // namespace
