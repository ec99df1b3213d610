// Whole reads of НРВ-Н3 and НРВ-Н5 meters: the simulated meter answers from
// records built from the meter's record layouts, written here as data; the
// plug-in reads it into a real database, and every column of every row it
// stored is compared with what those layouts say the meter holds (the
// unfinished current day summed from its hours, the volumes from the
// masses and temperatures).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/NrvDayHourRead.h"

namespace {

using namespace nrvread;

// Digit settings of channels 1..5 and scheme index 20, whose system 1
// takes channels 2 and 1 (settings 2 and 1 differ: system setting 1, odd
// digit) and system 2 channel 3.
const std::vector<int> kCd = {1, 2, 3, 0, 2};
constexpr uint8_t kScheme = 20;
constexpr int kSd[2] = {1, 3};
constexpr int kOd[2] = {1, 0};

// The current block: the basic layout (list-A codes: flows in three bytes)
// or the extended one (flows as mantissa, range flag and shift in a word;
// the temperatures' hundredths in nibbles at 17 and 18).
Layout CurrentLayout(bool nrv5, bool extended) {
  Layout l = {
      {"W1", 1, Code::Le, 3, Ten(-(6 - kSd[0])), Plain, 1u << 23},
      {"W3", 4, Code::Le, 3, Ten(-(6 - kSd[1])), Plain, 1u << 23},
      {"STATTP", 28, Code::U8},
      {"TAU1", 30, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 31, 5},
      {"TAU3", 34, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 35, 5},
      // System 1's settings differ: its total starts with a high nibble.
      {"Q1", 38, Code::BcdOdd, 13, Ten(-(8 - kSd[0] - kOd[0]))},
      {"Q3", 45, Code::Bcd, 13, Ten(-(8 - kSd[1] - kOd[1]))},
      {"V5", 76, Code::Bcd, 11, Ten(-(6 - kCd[4]))},
      {"#NET", 94, Code::U8},
      {"#NUM", 95, Code::Le, 2},
      Single({"T_CW", 97, Code::U8, 1, 0.1}),
      Single({"P_CW", 98, Code::U8, 1, 0.1}),
  };
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    if (!extended) l.push_back({"C" + n, 7 + 3 * i, Code::Le, 3, Ten(-(4 - kCd[i]))});
    l.push_back({"ERR" + n, 19 + i, Code::U8});
    l.push_back({"G" + n, 52 + 6 * i, Code::Bcd, 11, Ten(-(6 - kCd[i]))});
    l.push_back(Single({"T" + n, 82 + i, Code::U8, 1, 0.1}));
    l.push_back(Single({"P" + n, 86 + 2 * i, Code::Le, 2, 0.05, Plain, 0, 0, 0xFF, 2}));
    if (extended) l.push_back(Nibble("#TH" + n, 17 + i / 2, i % 2 != 0, 10));
  }
  if (extended)
    for (int i = 0; i < 5; ++i) {
      Field c{"C" + std::to_string(i + 1), 7 + 2 * i, Code::Le, 2};
      const int k = kCd[static_cast<size_t>(i)];
      c.convert = [k](uint64_t w) {
        const double mantissa = static_cast<double>((w & 0x7FF) << (w >> 12));
        return mantissa / Ten(4 - k - ((w >> 11) & 1 ? 2 : 0));
      };
      l.push_back(c);
    }
  for (int i = 0; i < 5; ++i) l.push_back({"STAT" + std::to_string(i + 1), 23 + i, Code::U8});
  if (nrv5) l.push_back({"TAU5", 100, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 101, 5});
  return l;
}

// Day record: the date at 1..2 is set by the check.
Layout DayLayout(bool nrv5) {
  Layout l = {
      {"Q1", 3, Code::Le, 4, 512 * Ten(-(8 - kSd[0]))},
      {"Q3", 7, Code::Le, 4, 512 * Ten(-(8 - kSd[1]))},
      {"V5", 23, Code::Le, 3, 512 * Ten(-(6 - kCd[4]))},
      Single({"T_CW", 34, Code::U8, 1, 0.1}),
      {"TAU1", 35, Code::Le, 2, 1, Plain, 1441},
      {"KEYB", 36, Code::Bits, 1, 1, Plain, 0, 0, 0x80, 7},
      {"TAU3", 37, Code::Le, 2, 1, Plain, 1441},
  };
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    l.push_back({"G" + n, 11 + 3 * i, Code::Le, 3, 512 * Ten(-(6 - kCd[i]))});
    l.push_back(Single({"T" + n, 26 + 2 * i, Code::Le, 2, 0.1, Plain, 2048}));
    l.push_back(Single({"P" + n, 39 + i, Code::U8, 1, 0.1}));
    l.push_back({"ERR" + n, 43 + i, Code::U8});
  }
  if (nrv5) l.push_back({"TAU5", 47, Code::Le, 2, 1, Plain, 1441});
  return l;
}

// Hour record: the hour at 1 and the day of month in the high nibbles of
// T1's and T2's words are set by the check. Codes with both low bits set
// carry a 17th bit of each flow count in T4's word (bits 11..15).
Layout HourLayout(bool nrv5, bool wide) {
  Layout l = {
      {"Q1", 2, Code::Le, 3, 512 * Ten(-(8 - kSd[0]))},
      {"Q3", 5, Code::Le, 3, 512 * Ten(-(8 - kSd[1]))},
      {"TAU1", 26, Code::U8, 1, 1, Plain, 61},
      {"KEYB", 26, Code::Bits, 1, 1, Plain, 0, 0, 0x80, 7},
      {"TAU3", 27, Code::U8, 1, 1, Plain, 61},
      Single({"T_CW", 32, Code::U8, 1, 0.1}),
  };
  for (int i = 0; i < 5; ++i) {
    const std::string name = i < 4 ? "G" + std::to_string(i + 1) : "V5";
    Field g{name, 8 + 2 * i, Code::Le, 2, 512 * Ten(-(6 - kCd[static_cast<size_t>(i)]))};
    if (wide) {
      g.base = 65536;
      g.hiOffset = 25;
      g.hiBits = 1;
      g.hiShift = 3 + i;
    }
    l.push_back(g);
  }
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    l.push_back(Single({"T" + n, 18 + 2 * i, Code::Le, 2, 0.1, Plain, 2048}));
    l.push_back(Single({"P" + n, 28 + i, Code::U8, 1, 0.1}));
    l.push_back({"ERR" + n, 33 + i, Code::U8});
  }
  if (nrv5) l.push_back({"TAU5", 37, Code::U8, 1, 1, Plain, 61});
  return l;
}

struct Case {
  const char* name;
  uint8_t model, version;
  const char* variant;
};

DayHourMeter Meter(const Case& c) {
  const bool nrv5 = c.model == 10;
  const bool wide = (c.version & 3) == 3;
  const bool extended = wide && c.version >= 160;
  DayHourMeter m{c.variant, c.model, c.version, nrv5 ? 106 : 102, nrv5 ? 51 : 49, nrv5 ? 40 : 39, 29, 99, kScheme,
                 kCd, CurrentLayout(nrv5, extended), DayLayout(nrv5), HourLayout(nrv5, wide), 19, 21,
                 {{"ERR3", 1}, {"ERR4", 1}}, "NRV3", 4,
                 {"Q1", "Q3", "G1", "G2", "G3", "G4", "V5", "TAU1", "TAU3", "TAU5"},
                 {"T1", "T2", "T3", "T4", "P1", "P2", "P3", "P4", "T_CW"},
                 {"ERR1", "ERR2", "ERR3", "ERR4", "ERR5", "P_ERROR", "KEYB"}};
  // Err5 from bit 0 of Err1; no sensor-error nibble outside list E; the
  // channel-5 time of the НРВ-Н5 only.
  m.derived = [nrv5](Expected& e, const Record& r) {
    e["ERR5"] = static_cast<int>(r.at("ERR1") & 1) * 128;
    e["P_ERROR"] = 0;
    if (!nrv5) e["TAU5"] = 0;
  };
  m.currentExtra = [extended](Expected& e, const Record& r) {
    if (!extended) {
      e["C5"] = 0;
      return;
    }
    for (int i = 1; i <= 4; ++i) {
      const std::string n = std::to_string(i);
      e["T" + n] = static_cast<double>(static_cast<float>(static_cast<float>(r.at("T" + n) * 0.1) +
                                                          static_cast<float>(0.01 * r.at("#TH" + n))));
    }
  };
  return m;
}

class Nrv3Read : public DayHourRead, public ::testing::WithParamInterface<Case> {
 protected:
  Nrv3Read() : DayHourRead("Nrv3_Dev") {}
};

TEST_P(Nrv3Read, EveryStoredColumnHoldsWhatTheMeterHolds) {
  ReadAndCheck(Meter(GetParam()));
}

// An НРВ-Н3 of list A (basic layout, 16-bit hour counts) and an НРВ-Н5 of
// list D (extended layout, 17-bit hour counts, channel-5 times).
INSTANTIATE_TEST_SUITE_P(Models, Nrv3Read,
                         ::testing::Values(Case{"Nrv3", 9, 248, "НРВ-Н3-1.0"}, Case{"Nrv5", 10, 195, "НРВ-Н5-1.0"}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
