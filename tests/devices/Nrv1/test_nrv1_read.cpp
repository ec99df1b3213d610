// A whole read of an Nrv1 meter: the simulated meter answers from records
// built from the meter's own record layouts, written here as data; the
// plug-in reads it into a real database, and every column of every row it
// stored is compared with what those layouts say the meter holds.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Nrv1Simulator.h"
#include "PluginFixture.h"
#include "devices/NrvByteRecordLayout.h"
#include "runtime/DateTime.h"

namespace {

using namespace nrvread;

// The meter: model 4 (hour records carry the day of month, temperature
// table 0), digit settings d1..d4 = 1, 2, 3, 0 and scheme index 18, whose
// registers take the larger setting of channels 1 and 2 (e1 = 2) and of
// channels 3 and 4 (e2 = 3).
constexpr uint8_t kModel = 4;
constexpr uint8_t kSettings = 1 | 2 << 2 | 3 << 4 | 0 << 6;
constexpr uint8_t kSchemeIndex = 18;
constexpr int kD[4] = {1, 2, 3, 0};
constexpr int kE1 = 2, kE2 = 3;

double Ten(int n) { return std::pow(10.0, n); }

// Temperature sensor codes of the current block, table 0: segments of
// {upper code, offset, slope}; degrees = round((offset + slope x code) /
// 1024) x 0.0125.
double TemperatureOfCode(uint64_t code) {
  static const int64_t upper[6] = {2031, 4047, 6048, 8034, 10005, 11729};
  static const int64_t offset[6] = {247800, 231600, 204000, 156000, 92050, 12000};
  static const int64_t slope[6] = {1008, 1016, 1023, 1031, 1039, 1047};
  for (int i = 0; i < 6; ++i)
    if (static_cast<int64_t>(code) <= upper[i]) {
      const int64_t v = offset[i] + slope[i] * static_cast<int64_t>(code);
      return std::floor(static_cast<double>(v) / 1024 + 0.5) * 0.0125;
    }
  return -1;
}

// Current block, 84 bytes (echo 8 at 0, sum at 82).
Layout CurrentLayout() {
  Layout l = {
      {"T_CW", 1, Code::U8, 1, 0.1, Plain, 0, 0, 0xFF, 0, 0, 0, 0, nullptr, true},
      {"P_CW", 2, Code::Bits, 1, 1, Plain, 0, 1, 0x0F, 0, 0, 0, 0, nullptr, true},
      {"GERK", 2, Code::Bits, 1, 1, Plain, 0, 0, 0x10, 4},
      {"#NUM", 8, Code::Be, 2},
      {"#NET", 10, Code::U8},
      {"STAT", 12, Code::U8},
      {"CBYTE", 23, Code::U8},
      {"Q1", 44, Code::Bcd, 13, Ten(-(8 - kE1))},
      {"Q3", 51, Code::Bcd, 13, Ten(-(8 - kE2))},
  };
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    l.push_back({"P" + n, 3 + k, Code::U8, 1, 1, Plain, 0, 0, 0xFF, 0, 0, 0, 0, nullptr, true});
    Field t{"T" + n, 13 + 2 * k, Code::Le, 2};
    t.limit = 11730;
    t.convert = TemperatureOfCode;
    t.single = true;
    l.push_back(t);
    l.push_back({"ERR" + n, 24 + k, Code::U8});
    l.push_back({"TAU" + n, 28 + 4 * k, Code::Bcd, 2, 1, Plain, 0, 0, 0xFF, 0, 60, 29 + 4 * k, 5});
    l.push_back({"G" + n, 58 + 6 * k, Code::Bcd, 11, Ten(-(6 - kD[k]))});
  }
  return l;
}

// Day record, 78 bytes: three pages of 26 (echo at 0, 26, 52; sums at 24,
// 50, 76). The date at 21..23 is set by the test.
Layout DayLayout() {
  Layout l = {
      {"P4", 3, Code::U8, 1, 1, Plain, 0, 0, 0xFF, 0, 0, 0, 0, nullptr, true},
      {"G4", 4, Code::Bcd, 9, Ten(-(4 - kD[3])), Total},
      {"Q3", 28, Code::Bcd, 11, Ten(-(6 - kE2)), Total},
      {"P1", 34, Code::U8, 1, 1, Plain, 0, 0, 0xFF, 0, 0, 0, 0, nullptr, true},
      {"G1", 35, Code::Bcd, 9, Ten(-(4 - kD[0])), Total},
      {"P2", 40, Code::U8, 1, 1, Plain, 0, 0, 0xFF, 0, 0, 0, 0, nullptr, true},
      {"G2", 41, Code::Bcd, 9, Ten(-(4 - kD[1])), Total},
      {"P3", 46, Code::U8, 1, 1, Plain, 0, 0, 0xFF, 0, 0, 0, 0, nullptr, true},
      // G3: six low digits at 47, three high ones at 1.
      {"G3", 47, Code::Bcd, 6, Ten(-(4 - kD[2])), Total, 0, 0, 0xFF, 0, 1000000, 1, 3},
      {"CBYTE", 69, Code::Bits, 1, 32, Plain, 0, 0, 0xE0, 5},
      {"Q1", 70, Code::Bcd, 11, Ten(-(6 - kE1)), Total},
  };
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    l.push_back({"T" + n, 9 + 2 * k, Code::Be, 2, 0.1, Plain, 2000, 0, 0xFF, 0, 0, 0, 0, nullptr, true});
    l.push_back({"ERR" + n, 17 + k, Code::U8});
    l.push_back({"TAU" + n, 53 + 4 * k, Code::Bcd, 2, 1, Total, 0, 0, 0xFF, 0, 60, 54 + 4 * k, 5});
  }
  return l;
}

// Hour record, 42 bytes: two pages of 21 (echo at 0 and 21, sums at 19 and
// 40). Hour and day of month at 33 and 37 are set by the test.
Layout HourLayout() {
  Layout l = {
      {"Q1", 30, Code::Le, 3, 512 * Ten(-(8 - kE1))},
      {"Q3", 34, Code::Le, 3, 512 * Ten(-(8 - kE2))},
      {"G1", 38, Code::Le, 2, 512 * Ten(-(6 - kD[0]))},
      {"G2", 3, Code::Le, 2, 512 * Ten(-(6 - kD[1]))},
      {"G3", 7, Code::Le, 2, 512 * Ten(-(6 - kD[2]))},
      {"G4", 11, Code::Le, 2, 512 * Ten(-(6 - kD[3]))},
      // A valid record keeps bits 6 and 7 clear: only bit 5 of CByte varies.
      {"CBYTE", 37, Code::Bits, 1, 32, Plain, 0, 0, 0x20, 5},
  };
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    l.push_back({"TAU" + n, 1 + 4 * k, Code::U8, 1, 1, Plain, 61});
    l.push_back({"P" + n, 2 + 4 * k, Code::U8, 1, 1, Plain, 0, 0, 0xFF, 0, 0, 0, 0, nullptr, true});
    l.push_back({"ERR" + n, 15 + k, Code::U8});
    l.push_back({"T" + n, 22 + 2 * k, Code::Be, 2, 0.1, Plain, 2000, 0, 0xFF, 0, 0, 0, 0, nullptr, true});
  }
  return l;
}

uint8_t Bcd2(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

class Nrv1Read : public PluginFixture {
 protected:
  Nrv1Read() : PluginFixture("Nrv1_Dev", 300, 100) {}
};

TEST_F(Nrv1Read, EveryStoredColumnHoldsWhatTheMeterHolds) {
  const Layout current = CurrentLayout(), day = DayLayout(), hour = HourLayout();
  const TDateTime clock = EncodeDateTime(2024, 3, 15, 14, 5, 0);
  nrv1sim::Memory m;
  m.clock = {5, 14, 15, 3, 24};
  m.archiveStart = {0, 0, 1, 3, 24};
  m.model = kModel;

  // The current block.
  const Record cur = Fill(current, 1, 1)[0];
  Bytes block(84);
  block[7] = kSettings;
  block[11] = kSchemeIndex;
  block = Encode(current, cur, block);
  m.current.assign(block.begin() + 1, block.begin() + 82);

  // Six day records stamped 15.03 back to 10.03 (each covers the day
  // before its stamp), then one stamped before the archive's start.
  const int kDays = 6;
  const std::vector<Record> days = Fill(day, kDays, 2, [](const Field& f) -> uint64_t {
    return f.column.rfind("TAU", 0) == 0 ? 1440 : Capacity(f) / 1000;
  });
  auto dated = [&](const Record& r, int d, int month, int year) {
    Bytes raw(78);
    raw[21] = Bcd2(d);
    raw[22] = Bcd2(month);
    raw[23] = Bcd2(year);
    return Encode(day, r, raw);
  };
  for (int i = 0; i < kDays; ++i) m.days.push_back(dated(days[static_cast<size_t>(i)], 15 - i, 3, 24));
  m.dayEnd = dated(days.back(), 1, 2, 24);

  // Hour records ending at 14:00 of the 15th and back, hour by hour, to the
  // one ending at 01:00 of the 13th; then one the meter marks invalid.
  const int kHours = 62;
  const std::vector<Record> hours = Fill(hour, kHours, 3);
  std::vector<TDateTime> starts;
  for (int i = 0; i < kHours; ++i) {
    const TDateTime end = EncodeDateTime(2024, 3, 15, 14, 0, 0) - i / 24.0 + 1.0 / 86400;
    const DateParts e = DecodeDateTime(end);
    Bytes raw(42);
    const uint8_t bcdDay = Bcd2(e.day);
    raw[33] = static_cast<uint8_t>(Bcd2(e.hour) | (bcdDay & 0x20) << 1);
    raw[37] = static_cast<uint8_t>(bcdDay & 0x1F);
    m.hours.push_back(Encode(hour, hours[static_cast<size_t>(i)], raw));
    starts.push_back(std::floor((end - 1.0 / 24) * 24 + 0.5) / 24);
  }
  m.hourEnd = Bytes(42);
  m.hourEnd[33] = 0x3F;
  m.hourEnd[37] = 0xC0;

  nrv1sim::Simulator sim(m);
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  pty_.SetAnswer(sim::SilentAnswer());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;

  auto db = tdb_.Connect();
  const int hdr = QueryValue(*db, "select HDR_ID from NRV_HDR").AsInteger();
  const int dev = QueryValue(*db, "select DEV_ID from DEVICES").AsInteger();
  EXPECT_EQ(QueryValue(*db, "select DEV_NUM from DEVICES").AsInt64(), static_cast<int64_t>(cur.at("#NUM")));
  EXPECT_EQ(QueryValue(*db, "select count(*) from DEVICES where DEV_BUSY = 0 and DEV_DATEREAD is not null")
                .AsInteger(),
            1);
  EXPECT_EQ(QueryValue(*db, "select m.MODEL_NAME from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID")
                .AsString(),
            "НРВ-Н1-1.1");
  EXPECT_EQ(QueryValue(*db, "select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н1 №" +
                                std::to_string(cur.at("#NUM")) + "'")
                .AsInteger(),
            1);

  Expected header = {{"DEV_ID", dev},
                     {"HDR_SHM", kSchemeIndex + 1},
                     {"HDR_NET", static_cast<int>(cur.at("#NET"))},
                     {"HDR_VER", kModel},
                     {"GLOBAL_VER", DbValue()}};
  ExpectRows(*db, "select * from NRV_HDR", {header}, {"HDR_ID"});

  Expected now = Stored(current, cur);
  now["HDR_ID"] = hdr;
  now["CURDATE"] = DbValue::Timestamp(clock);
  ExpectRows(*db, "select * from NRV1_CUR", {now}, {"CUR_ID"});

  // Each day but the oldest read stores its amounts: its totals less those
  // of the day before; the oldest holds totals only and is not stored.
  std::vector<Expected> dayRows;
  for (int i = kDays - 2; i >= 0; --i) {
    Expected e = Stored(day, days[static_cast<size_t>(i)], &days[static_cast<size_t>(i) + 1]);
    e["HDR_ID"] = hdr;
    e["CURDAY"] = DbValue::Date(EncodeDateTime(2024, 3, 14 - i, 0, 0, 0));
    dayRows.push_back(e);
  }
  ExpectRows(*db, "select * from NRV1_DAY order by CURDAY", dayRows, {"DAY_ID"});

  // The hours of stored days (the 13th and the 14th), stamped with the
  // hour's start and numbered 1..24.
  std::vector<Expected> hourRows;
  for (int i = kHours - 1; i >= 0; --i) {
    const TDateTime start = starts[static_cast<size_t>(i)];
    if (start < EncodeDateTime(2024, 3, 13, 0, 0, 0) || start >= EncodeDateTime(2024, 3, 15, 0, 0, 0)) continue;
    Expected e = Stored(hour, hours[static_cast<size_t>(i)]);
    e["HDR_ID"] = hdr;
    e["CURDAY"] = DbValue::Timestamp(start);
    e["CURHOUR"] = DecodeDateTime(start + 1.0 / 86400).hour + 1;
    hourRows.push_back(e);
  }
  ASSERT_EQ(hourRows.size(), 48u);
  ExpectRows(*db, "select * from NRV1_HOUR order by CURDAY", hourRows, {"HOUR_ID", "DAY_ID"});
  EXPECT_EQ(QueryValue(*db, "select count(*) from NRV1_HOUR h join NRV1_DAY d on d.DAY_ID = h.DAY_ID "
                            "where d.CURDAY = cast(h.CURDAY as date)")
                .AsInteger(),
            48);
}

}  // namespace
