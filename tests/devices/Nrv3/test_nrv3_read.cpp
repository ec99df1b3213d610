// Whole reads of НРВ-Н3 and НРВ-Н5 meters: the simulated meter answers from
// records built from the meter's record layouts, written here as data; the
// plug-in reads it into a real database, and every column of every row it
// stored is compared with what those layouts say the meter holds (the
// unfinished current day summed from its hours, the volumes from the
// masses and temperatures).

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Nrv1Simulator.h"
#include "PluginFixture.h"
#include "devices/NrvByteRecordLayout.h"
#include "runtime/DateTime.h"

namespace {

using namespace nrvread;

double Ten(int n) { return std::pow(10.0, n); }
uint8_t Bcd2(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// The meter's settings: digit settings of channels 1..5 (bits 2-3 of Stat1..5)
// and scheme index 20, whose system 1 takes channels 2 and 1 (settings 2
// and 1 differ: system setting 1, odd digit) and system 2 channel 3.
constexpr int kCd[5] = {1, 2, 3, 0, 2};
constexpr uint8_t kScheme = 20;
constexpr int kSd[2] = {1, 3};
constexpr int kOd[2] = {1, 0};

struct Case {
  const char* name;
  uint8_t model;    // 9 НРВ-Н3, 10 НРВ-Н5
  uint8_t version;  // the version code of the current block
  const char* variant;
  bool nrv5() const { return model == 10; }
  int currentSize() const { return nrv5() ? 106 : 102; }
  int daySize() const { return nrv5() ? 51 : 49; }
  int hourSize() const { return nrv5() ? 40 : 39; }
};

Field Single(Field f) {
  f.single = true;
  return f;
}

// Current block (echo 8 at 0, sum at the end): the basic layout of list-A codes.
Layout CurrentLayout(const Case& c) {
  Layout l = {
      {"W1", 1, Code::Le, 3, Ten(-(6 - kSd[0])), Plain, 1u << 23},
      {"W3", 4, Code::Le, 3, Ten(-(6 - kSd[1])), Plain, 1u << 23},
      {"STATTP", 28, Code::U8},
      {"TAU1", 30, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 31, 5},
      {"TAU3", 34, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 35, 5},
      // System 1's settings differ: its total starts with a high nibble.
      {"Q1", 38, Code::BcdOdd, 13, Ten(-(8 - kSd[0] - kOd[0]))},
      {"Q3", 45, Code::Bcd, 13, Ten(-(8 - kSd[1] - kOd[1]))},
      {"#NET", 94, Code::U8},
      {"#NUM", 95, Code::Le, 2},
      Single({"T_CW", 97, Code::U8, 1, 0.1}),
      Single({"P_CW", 98, Code::U8, 1, 0.1}),
  };
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    l.push_back({"C" + n, 7 + 3 * i, Code::Le, 3, Ten(-(4 - kCd[i]))});
    l.push_back({"ERR" + n, 19 + i, Code::U8});
    l.push_back({"G" + n, 52 + 6 * i, Code::Bcd, 11, Ten(-(6 - kCd[i]))});
    l.push_back(Single({"T" + n, 82 + i, Code::U8, 1, 0.1}));
    l.push_back(Single({"P" + n, 86 + 2 * i, Code::Le, 2, 0.05, Plain, 0, 0, 0xFF, 2}));
  }
  for (int i = 0; i < 5; ++i) l.push_back({"STAT" + std::to_string(i + 1), 23 + i, Code::U8});
  l.push_back({"V5", 76, Code::Bcd, 11, Ten(-(6 - kCd[4]))});
  if (c.nrv5()) l.push_back({"TAU5", 100, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 101, 5});
  return l;
}

// Day record: date at 1..2 (set by the test).
Layout DayLayout(const Case& c) {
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
  if (c.nrv5()) l.push_back({"TAU5", 47, Code::Le, 2, 1, Plain, 1441});
  return l;
}

// Hour record: the hour at 1 and the day of month in the high nibbles of
// T1's and T2's words are set by the test.
Layout HourLayout(const Case& c) {
  Layout l = {
      {"Q1", 2, Code::Le, 3, 512 * Ten(-(8 - kSd[0]))},
      {"Q3", 5, Code::Le, 3, 512 * Ten(-(8 - kSd[1]))},
      {"V5", 16, Code::Le, 2, 512 * Ten(-(6 - kCd[4]))},
      {"TAU1", 26, Code::U8, 1, 1, Plain, 61},
      {"KEYB", 26, Code::Bits, 1, 1, Plain, 0, 0, 0x80, 7},
      {"TAU3", 27, Code::U8, 1, 1, Plain, 61},
      Single({"T_CW", 32, Code::U8, 1, 0.1}),
  };
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    l.push_back({"G" + n, 8 + 2 * i, Code::Le, 2, 512 * Ten(-(6 - kCd[i]))});
    l.push_back(Single({"T" + n, 18 + 2 * i, Code::Le, 2, 0.1, Plain, 2048}));
    l.push_back(Single({"P" + n, 28 + i, Code::U8, 1, 0.1}));
    l.push_back({"ERR" + n, 33 + i, Code::U8});
  }
  if (c.nrv5()) l.push_back({"TAU5", 37, Code::U8, 1, 1, Plain, 61});
  return l;
}

// The columns every row of a table has beside the layout's: Err5 from bit 0
// of Err1, and what the layout of this model lacks.
void Derived(Expected& e, const Record& r, const Case& c, bool hasTau5) {
  e["ERR5"] = static_cast<int>(r.at("ERR1") & 1) * 128;
  e["P_ERROR"] = 0;
  if (!hasTau5 || !c.nrv5()) e["TAU5"] = 0;
}

class Nrv3Read : public PluginFixture, public ::testing::WithParamInterface<Case> {
 protected:
  Nrv3Read() : PluginFixture("Nrv3_Dev", 300, 100) {}
};

TEST_P(Nrv3Read, EveryStoredColumnHoldsWhatTheMeterHolds) {
  const Case c = GetParam();
  const Layout current = CurrentLayout(c), day = DayLayout(c), hour = HourLayout(c);
  nrv1sim::Memory m;
  m.clock = {5, 14, 15, 3, 24};
  m.archiveStart = {0, 0, 1, 3, 24};
  m.model = c.model;
  m.dayPage = c.daySize();
  m.hourPage = c.hourSize();

  // The current block, its Stat bytes carrying the digit settings.
  Record cur = Fill(current, 1, 11)[0];
  for (int i = 0; i < 5; ++i) {
    uint64_t& s = cur["STAT" + std::to_string(i + 1)];
    s = (s & ~uint64_t{0x0C}) | static_cast<uint64_t>(kCd[i]) << 2;
  }
  Bytes block(static_cast<size_t>(c.currentSize()));
  block[29] = kScheme;
  block[99] = c.version;
  block = Encode(current, cur, block);
  m.current.assign(block.begin() + 1, block.end() - 2);

  // Days 14.03 back to 09.03, then one before the archive's start.
  const int kDays = 6;
  std::vector<Record> days = Fill(day, kDays, 12);
  auto dated = [&](const Record& r, int d, int month, int year) {
    Bytes raw(static_cast<size_t>(c.daySize()));
    const uint8_t y = Bcd2(year % 20);
    raw[1] = static_cast<uint8_t>(Bcd2(d) | (y & 1) << 6 | ((y >> 4) & 1) << 7);
    raw[2] = static_cast<uint8_t>(Bcd2(month) | ((y >> 1) & 7) << 5);
    return Encode(day, r, raw);
  };
  for (int i = 0; i < kDays; ++i) m.days.push_back(dated(days[static_cast<size_t>(i)], 14 - i, 3, 2024));
  m.dayEnd = dated(days.back(), 1, 2, 2024);

  // Hours from 14:00 of the 15th back to 01:00 of the 13th: every hour
  // continues the one after it (bit 0 of Err3 and Err4 clear).
  const int kHours = 62;
  std::vector<Record> hours = Fill(hour, kHours, 13);
  std::vector<TDateTime> starts;
  for (int i = 0; i < kHours; ++i) {
    Record& r = hours[static_cast<size_t>(i)];
    r["ERR3"] &= ~uint64_t{1};
    r["ERR4"] &= ~uint64_t{1};
    const TDateTime start = EncodeDateTime(2024, 3, 15, 14, 0, 0) - i / 24.0;
    const DateParts s = DecodeDateTime(start + 1.0 / 86400);
    Bytes raw = Encode(hour, r, Bytes(static_cast<size_t>(c.hourSize())));
    raw[1] = Bcd2(s.hour);
    raw[19] = static_cast<uint8_t>((raw[19] & 0x0F) | (s.day / 10) << 4);
    raw[21] = static_cast<uint8_t>((raw[21] & 0x0F) | (s.day % 10) << 4);
    m.hours.push_back(raw);
    starts.push_back(std::floor(start * 24 + 0.5) / 24);
  }
  m.hourEnd = Bytes(static_cast<size_t>(c.hourSize()));
  m.hourEnd[1] = 0x3F;

  nrv1sim::Simulator sim(m);
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;

  auto db = tdb_.Connect();
  const int hdr = QueryValue(*db, "select HDR_ID from NRV_HDR").AsInteger();
  const int dev = QueryValue(*db, "select DEV_ID from DEVICES").AsInteger();
  EXPECT_EQ(QueryValue(*db, "select DEV_NUM from DEVICES").AsInt64(), static_cast<int64_t>(cur.at("#NUM")));
  EXPECT_EQ(QueryValue(*db, "select m.MODEL_NAME from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID")
                .AsString(),
            c.variant);
  ExpectRows(*db, "select * from NRV_HDR",
             {{{"DEV_ID", dev},
               {"HDR_SHM", kScheme + 1},
               {"HDR_NET", static_cast<int>(cur.at("#NET"))},
               {"HDR_VER", c.version},
               {"GLOBAL_VER", c.model}}},
             {"HDR_ID"});

  // Hours: every hour of a day the read holds (the 13th, the 14th and the
  // unfinished 15th), volumes from their own masses and temperatures.
  const TDateTime firstDay = EncodeDateTime(2024, 3, 9, 0, 0, 0);
  const TDateTime today = EncodeDateTime(2024, 3, 15, 0, 0, 0);
  std::vector<Expected> hourRows;
  std::map<int, std::vector<Expected>> hoursOfDay;  // by day of month
  for (int i = kHours - 1; i >= 0; --i) {
    const TDateTime start = starts[static_cast<size_t>(i)];
    const Record& r = hours[static_cast<size_t>(i)];
    Expected e = Stored(hour, r);
    Derived(e, r, c, true);
    e["HDR_ID"] = hdr;
    e["CURDAY"] = DbValue::Timestamp(start);
    e["CURHOUR"] = DecodeDateTime(start + 1.0 / 86400).hour + 1;
    HourVolumes(e, 4);
    hourRows.push_back(e);
    hoursOfDay[DecodeDateTime(start + 1.0 / 86400).day].push_back(e);
  }
  ASSERT_EQ(hourRows.size(), 62u);

  // Days, oldest first: the six read, then the unfinished 15th made of its
  // fifteen hours (sums; means of temperatures and pressures; flags or-ed).
  std::vector<Expected> dayRows;
  for (int i = kDays - 1; i >= 0; --i) {
    const Record& r = days[static_cast<size_t>(i)];
    Expected e = Stored(day, r);
    Derived(e, r, c, true);
    e["HDR_ID"] = hdr;
    e["CURDAY"] = DbValue::Date(firstDay + (kDays - 1 - i));
    e["UNFINISHED_DAY"] = 0;
    dayRows.push_back(e);
  }
  {
    const std::vector<Expected>& hs = hoursOfDay[15];
    ASSERT_EQ(hs.size(), 15u);
    Expected e = UnfinishedDay(hs, {"Q1", "Q3", "G1", "G2", "G3", "G4", "V5", "TAU1", "TAU3", "TAU5"},
                               {"T1", "T2", "T3", "T4", "P1", "P2", "P3", "P4", "T_CW"},
                               {"ERR1", "ERR2", "ERR3", "ERR4", "ERR5", "P_ERROR", "KEYB"});
    e["HDR_ID"] = hdr;
    e["CURDAY"] = DbValue::Date(today);
    dayRows.push_back(e);
  }
  for (Expected& e : dayRows) {
    auto it = hoursOfDay.find(DecodeDateTime(e["CURDAY"].AsDateTime()).day);
    DayVolumes(e, it == hoursOfDay.end() ? nullptr : &it->second, 4);
  }
  ExpectRows(*db, "select * from NRV3_DAY order by CURDAY", dayRows, {"DAY_ID"});
  ExpectRows(*db, "select * from NRV3_HOUR order by CURDAY", hourRows, {"HOUR_ID", "DAY_ID"});
  EXPECT_EQ(QueryValue(*db, "select count(*) from NRV3_HOUR h join NRV3_DAY d on d.DAY_ID = h.DAY_ID "
                            "where d.CURDAY = cast(h.CURDAY as date)")
                .AsInteger(),
            62);

  // The current row; its volumes the sums over every stored day.
  Expected now = Stored(current, cur);
  Derived(now, cur, c, true);
  now["HDR_ID"] = hdr;
  now["CURDATE"] = DbValue::Timestamp(EncodeDateTime(2024, 3, 15, 14, 5, 0));
  now["C5"] = 0;
  CurrentVolumes(now, dayRows, 4);
  ExpectRows(*db, "select * from NRV3_CUR", {now}, {"CUR_ID"});
}

INSTANTIATE_TEST_SUITE_P(Models, Nrv3Read, ::testing::Values(Case{"Nrv3", 9, 248, "НРВ-Н3-1.0"}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
