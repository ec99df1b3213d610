#pragma once

// The whole-read check of the byte-protocol meters whose hour records carry
// their day of month and whose reads build the unfinished current day from
// its hours (НРВ-Н2, Н3, Н5, Н12, Н13): the meter's records made from the
// family's layouts (NrvByteRecordLayout.h), and every row of the header,
// day, hour and current tables the read stores compared with them.
//
//   class Nrv3Read : public DayHourRead { Nrv3Read() : DayHourRead("Nrv3_Dev") {} };
//   TEST_F(Nrv3Read, ...) { ReadAndCheck(meter); }   // MakeMeter, a read, CheckStored

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Nrv1Simulator.h"
#include "PluginFixture.h"
#include "devices/NrvByteRecordLayout.h"
#include "runtime/DateTime.h"

namespace nrvread {

inline uint8_t Bcd2(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }
inline double Ten(int n) { return std::pow(10.0, n); }
inline Field Single(Field f) {
  f.single = true;
  return f;
}

struct DayHourMeter {
  const char* variant;  // DEVMODELS name the read registers the meter under
  uint8_t model;        // identification byte 11
  uint8_t version;      // the current block's version code
  int currentSize, daySize, hourSize;
  int schemeAt, versionAt;  // their bytes in the current block
  uint8_t scheme;           // scheme index (stored as scheme number + 1)
  std::vector<int> digits;  // digit setting of each channel: bits 2-3 of Stat1..
  Layout current, day, hour;
  // Where the hour record keeps the tens and the units digit of its day of
  // month (the high nibble of that byte).
  int dayTensAt, dayUnitsAt;
  // Bits of hour columns that, set, break the hours' sequence.
  std::map<std::string, uint64_t> breaks;
  const char* tables;  // "NRV3", "NRV2"
  int volumes;         // V1..V<volumes> filled from the masses
  // The unfinished day: summed, averaged and or-ed columns.
  std::vector<std::string> sums, means, flags;
  // Columns of a row worked out from others or fixed (each table).
  std::function<void(Expected&, const Record&)> derived = nullptr;
  std::function<void(Expected&, const Record&)> currentExtra = nullptr;
  // The hour record names the hour at its end and the day that hour ends
  // in (else the hour it starts and its day).
  bool hourAtEnd = false;
  // Columns every day, hour and current row holds whatever the meter says
  // (the columns of another family sharing the tables: null).
  Expected everyRow = {};
  // Puts the day of month elsewhere than in the high nibbles at dayTensAt
  // and dayUnitsAt (null: there).
  std::function<void(Bytes&, int)> putDay = nullptr;
};

struct Plan {
  nrv1sim::Memory memory;
  Record current;
  std::vector<Record> days, hours;
  std::vector<TDateTime> starts;  // each hour record's start
};

// A meter with its clock at 14:05 on 15.03.2024 and its archive from
// 01.03.2024: six day records (14.03 back to 09.03, then one before the
// archive's start), 62 hour records (the newest starting at 14:00 of the
// 15th, or ending then, and back hour by hour, each continuing the one
// after it, then an invalid one).
inline Plan MakeMeter(const DayHourMeter& mt) {
  Plan p;
  nrv1sim::Memory& m = p.memory;
  m.clock = {5, 14, 15, 3, 24};
  m.archiveStart = {0, 0, 1, 3, 24};
  m.model = mt.model;
  m.dayPage = mt.daySize;
  m.hourPage = mt.hourSize;

  p.current = Fill(mt.current, 1, 11)[0];
  for (size_t i = 0; i < mt.digits.size(); ++i) {
    uint64_t& s = p.current["STAT" + std::to_string(i + 1)];
    s = (s & ~uint64_t{0x0C}) | static_cast<uint64_t>(mt.digits[i]) << 2;
  }
  Bytes block(static_cast<size_t>(mt.currentSize));
  block[static_cast<size_t>(mt.schemeAt)] = mt.scheme;
  block[static_cast<size_t>(mt.versionAt)] = mt.version;
  block = Encode(mt.current, p.current, block);
  m.current.assign(block.begin() + 1, block.end() - 2);

  const int kDays = 6;
  p.days = Fill(mt.day, kDays, 12);
  auto dated = [&](const Record& r, int d, int month, int year) {
    Bytes raw(static_cast<size_t>(mt.daySize));
    const uint8_t y = Bcd2(year % 20);
    raw[1] = static_cast<uint8_t>(Bcd2(d) | (y & 1) << 6 | ((y >> 4) & 1) << 7);
    raw[2] = static_cast<uint8_t>(Bcd2(month) | ((y >> 1) & 7) << 5);
    return Encode(mt.day, r, raw);
  };
  for (int i = 0; i < kDays; ++i) m.days.push_back(dated(p.days[static_cast<size_t>(i)], 14 - i, 3, 2024));
  m.dayEnd = dated(p.days.back(), 1, 2, 2024);

  const int kHours = 62;
  p.hours = Fill(mt.hour, kHours, 13);
  for (int i = 0; i < kHours; ++i) {
    Record& r = p.hours[static_cast<size_t>(i)];
    for (const auto& [column, bits] : mt.breaks) r[column] &= ~bits;
    const TDateTime start = EncodeDateTime(2024, 3, 15, mt.hourAtEnd ? 13 : 14, 0, 0) - i / 24.0;
    const DateParts s = DecodeDateTime(start + (mt.hourAtEnd ? 1 / 24.0 : 0) + 1.0 / 86400);
    Bytes raw = Encode(mt.hour, r, Bytes(static_cast<size_t>(mt.hourSize)));
    raw[1] = static_cast<uint8_t>((raw[1] & 0xC0) | Bcd2(s.hour));
    if (mt.putDay) {
      mt.putDay(raw, s.day);
    } else {
      uint8_t& tens = raw[static_cast<size_t>(mt.dayTensAt)];
      uint8_t& units = raw[static_cast<size_t>(mt.dayUnitsAt)];
      tens = static_cast<uint8_t>((tens & 0x0F) | (s.day / 10) << 4);
      units = static_cast<uint8_t>((units & 0x0F) | (s.day % 10) << 4);
    }
    m.hours.push_back(raw);
    p.starts.push_back(std::floor(start * 24 + 0.5) / 24);
  }
  m.hourEnd = Bytes(static_cast<size_t>(mt.hourSize));
  m.hourEnd[1] = 0x3F;
  return p;
}

// Every stored row against the meter: the header; the six days read and
// the unfinished 15th made of its hours; the hours of the days the read
// holds (the 13th, the 14th, the 15th); the current row; volumes from the
// masses and temperatures.
inline void CheckStored(TIBDatabase& db, const DayHourMeter& mt, const Plan& p) {
  auto row = [&](const Layout& l, const Record& r) {
    Expected e = Stored(l, r);
    if (mt.derived) mt.derived(e, r);
    return e;
  };
  const int hdr = QueryValue(db, "select HDR_ID from NRV_HDR").AsInteger();
  const int dev = QueryValue(db, "select DEV_ID from DEVICES").AsInteger();
  EXPECT_EQ(QueryValue(db, "select DEV_NUM from DEVICES").AsInt64(), static_cast<int64_t>(p.current.at("#NUM")));
  EXPECT_EQ(QueryValue(db, "select m.MODEL_NAME from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID")
                .AsString(),
            mt.variant);
  EXPECT_EQ(QueryValue(db, "select count(*) from DEVICES where DEV_BUSY = 0 and DEV_DATEREAD is not null").AsInteger(),
            1);
  // The journal line names the meter ("НРВ-Н3" of "НРВ-Н3-1.0") and its number.
  const std::string name(mt.variant);
  EXPECT_EQ(QueryValue(db, "select count(*) from LOG where LOG_EVENT starting with 'Считан прибор " +
                               name.substr(0, name.rfind('-')) + " №" + std::to_string(p.current.at("#NUM")) + "'")
                .AsInteger(),
            1);
  ExpectRows(db, "select * from NRV_HDR",
             {{{"DEV_ID", dev},
               {"HDR_SHM", mt.scheme + 1},
               {"HDR_NET", static_cast<int>(p.current.at("#NET"))},
               {"HDR_VER", mt.version},
               {"GLOBAL_VER", mt.model}}},
             {"HDR_ID"});

  std::vector<Expected> hourRows;
  std::map<int, std::vector<Expected>> hoursOfDay;  // by day of month
  for (size_t i = p.hours.size(); i-- > 0;) {
    const TDateTime start = p.starts[i];
    Expected e = row(mt.hour, p.hours[i]);
    e["HDR_ID"] = hdr;
    e["CURDAY"] = DbValue::Timestamp(start);
    e["CURHOUR"] = DecodeDateTime(start + 1.0 / 86400).hour + 1;
    HourVolumes(e, mt.volumes);
    hourRows.push_back(e);
    hoursOfDay[DecodeDateTime(start + 1.0 / 86400).day].push_back(e);
  }

  std::vector<Expected> dayRows;
  for (size_t i = p.days.size(); i-- > 0;) {
    Expected e = row(mt.day, p.days[i]);
    e["HDR_ID"] = hdr;
    e["CURDAY"] = DbValue::Date(EncodeDateTime(2024, 3, 14 - static_cast<int>(i), 0, 0, 0));
    e["UNFINISHED_DAY"] = 0;
    dayRows.push_back(e);
  }
  {
    const std::vector<Expected>& today = hoursOfDay[15];
    EXPECT_EQ(today.size(), mt.hourAtEnd ? 14u : 15u);
    Expected e = UnfinishedDay(today, mt.sums, mt.means, mt.flags);
    e["HDR_ID"] = hdr;
    e["CURDAY"] = DbValue::Date(EncodeDateTime(2024, 3, 15, 0, 0, 0));
    dayRows.push_back(e);
  }
  for (Expected& e : dayRows) {
    auto it = hoursOfDay.find(DecodeDateTime(e["CURDAY"].AsDateTime()).day);
    DayVolumes(e, it == hoursOfDay.end() ? nullptr : &it->second, mt.volumes);
  }
  for (auto* rows : {&dayRows, &hourRows})
    for (Expected& e : *rows) e.insert(mt.everyRow.begin(), mt.everyRow.end());
  const std::string t = mt.tables;
  ExpectRows(db, "select * from " + t + "_DAY order by CURDAY", dayRows, {"DAY_ID"});
  ExpectRows(db, "select * from " + t + "_HOUR order by CURDAY", hourRows, {"HOUR_ID", "DAY_ID"});
  EXPECT_EQ(QueryValue(db, "select count(*) from " + t + "_HOUR h join " + t +
                               "_DAY d on d.DAY_ID = h.DAY_ID where d.CURDAY = cast(h.CURDAY as date)")
                .AsInteger(),
            static_cast<int>(hourRows.size()));

  Expected now = row(mt.current, p.current);
  if (mt.currentExtra) mt.currentExtra(now, p.current);
  now["HDR_ID"] = hdr;
  now["CURDATE"] = DbValue::Timestamp(EncodeDateTime(2024, 3, 15, 14, 5, 0));
  CurrentVolumes(now, dayRows, mt.volumes);
  now.insert(mt.everyRow.begin(), mt.everyRow.end());
  ExpectRows(db, "select * from " + t + "_CUR", {now}, {"CUR_ID"});
}

// The plug-in `plugin` reading the meter over the pseudo-terminal as a
// scheduled read of days and hours, then every stored row checked.
class DayHourRead : public PluginFixture {
 protected:
  explicit DayHourRead(const char* plugin) : PluginFixture(plugin, 300, 100) {}
  void ReadAndCheck(const DayHourMeter& meter) {
    const Plan plan = MakeMeter(meter);
    nrv1sim::Simulator sim(plan.memory);
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    pty_.SetAnswer(sim::SilentAnswer());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    CheckStored(*tdb_.Connect(), meter, plan);
  }
};

}  // namespace nrvread
