// Packed decimals, temperature codes and the Nrv1 decoders: identification,
// current block, day records (order, archive start, wraps, amounts) and
// hour records (continuity, attachment to days).

#include <gtest/gtest.h>

#include <cmath>

#include "Nrv1Simulator.h"
#include "devices/NrvByte/Bcd.h"
#include "devices/NrvByte/Nrv1Layout.h"

namespace {

// Hour and minute default to zero because the expected day dates below are midnights.
TDateTime Day(int y, int m, int d, int h = 0, int mi = 0) { return EncodeDateTime(y, m, d, h, mi, 0); }

TEST(NrvBcd, Cases) {
  // Digits run from the low half of the first byte upwards, least significant first, so 21 43 read
  // as four digits gives 4321. With odd set, reading starts at the high half of the first byte:
  // three digits give 432 instead of 321. A half that is stepped over is not checked, which is why
  // 5A gives 5 with odd set and throws without it.
  struct Case {
    std::vector<uint8_t> bytes;
    int digits;
    bool odd;
    int64_t value;  // -1: throws kDcdBadDigit
  };
  const Case cases[] = {
      {{0x21, 0x43}, 4, false, 4321},
      {{0x21, 0x43}, 3, true, 432},
      {{0x21, 0x43}, 3, false, 321},
      {{0x99, 0x99, 0x09}, 5, false, 99999},
      {{0xA5}, 2, false, -1},
      {{0x5A}, 1, false, -1},
      {{0x5A}, 1, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.value < 0) {
      EXPECT_THROW(BcdToInt(c.bytes.data(), c.digits, c.odd), DCDResult);
      continue;
    }
    EXPECT_EQ(BcdToInt(c.bytes.data(), c.digits, c.odd), c.value);
    EXPECT_DOUBLE_EQ(BcdToDouble(c.bytes.data(), c.digits, c.odd), static_cast<double>(c.value));
  }
}

TEST(NrvTemperature, Cases) {
  struct Case {
    int table;
    uint16_t code;
    float degrees;
  };
  // Each table is checked at its last valid code and one past it, where the answer becomes -1.
  // Results are whole steps of 0.0125 degrees: code 11729 in table 0 gives 12292263 / 1024 =
  // 12004.16, rounded to 12004 steps, or 150.05 degrees. Code 2032 in table 1 is worked out with
  // another offset and slope than code 11547, so the conversion goes by segments.
  const Case cases[] = {
      {0, 0, 3.025f},
      {0, 11729, std::floor((12000 + 1047 * 11729) / 1024.0 + 0.5) * 0.0125f},
      {0, 11730, -1.0f},
      {1, 11547, std::floor((5450 + 1064 * 11547) / 1024.0 + 0.5) * 0.0125f},
      {1, 11548, -1.0f},
      {1, 2032, std::floor((230750 + 1032 * 2032) / 1024.0 + 0.5) * 0.0125f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(NrvTemperatureFromCode(c.table, c.code), c.degrees) << c.code;
}

// An identification answer: clock 15.03.2024 14:05, archive from the given
// day at 10:00, model code.
std::array<uint8_t, 14> Identification(int model, int startDay = 1) {
  // The simulator builds the answer, so the tests that patch single bytes start from a valid one.
  // The copy below has no bound of its own and relies on the answer being no longer than the 14
  // bytes of the array.
  nrv1sim::Memory m;
  m.model = static_cast<uint8_t>(model);
  m.archiveStart = {0, 10, startDay, 3, 24};
  nrv1sim::Simulator s(m);
  nrv1sim::Bytes req{6};
  nrv1sim::Bytes a = *s.Take(req);
  std::array<uint8_t, 14> out{};
  std::copy(a.begin(), a.end(), out.begin());
  return out;
}

TEST(Nrv1Decoders, Identification) {
  archive_nrv1 a;
  EXPECT_EQ(a.add_time_ver(Identification(4).data()), kDcdOk);
  EXPECT_EQ(a.model_code, 4);
  EXPECT_DOUBLE_EQ(a.device_time, Day(2024, 3, 15, 14, 5));
  EXPECT_DOUBLE_EQ(a.archive_start, Day(2024, 3, 1, 10));
  // Every code gets a fresh archive, so a device_time still at zero shows that a refused model
  // stores nothing, although the clock in the answer is valid.
  for (int code : {13, 100, 239, 242}) {
    archive_nrv1 b;
    auto id = Identification(0);
    id[11] = static_cast<uint8_t>(code);
    EXPECT_EQ(b.add_time_ver(id.data()), kDcdUnknownModel) << code;
    EXPECT_EQ(b.device_time, 0);
  }
  auto bad = Identification(0);
  // 0x13 is a valid packed decimal, so this fails on the range of the month, while 0x1A below
  // already fails as a digit. The two causes have different result codes.
  bad[4] = 0x13;  // month 13
  EXPECT_EQ(archive_nrv1{}.add_time_ver(bad.data()), kDcdOutOfOrder);
  bad = Identification(0);
  bad[2] = 0x1A;
  EXPECT_EQ(archive_nrv1{}.add_time_ver(bad.data()), kDcdBadDigit);
}

TEST(Nrv1Decoders, CurrentBlock) {
  archive_nrv1 a;
  a.model_code = 0;
  // The decoder takes the whole answer, with the request code 8 in byte 0 and the data from byte
  // 1. The scheme travels as an index from zero, so index 3 is expected as scheme number 4.
  std::array<uint8_t, 84> block{8};
  auto data = nrv1sim::CurrentBlock(12345, 3);
  std::copy(data.begin(), data.end(), block.begin() + 1);
  ASSERT_EQ(a.add_current(block.data()), kDcdOk);
  EXPECT_EQ(a.device_number, 12345);
  EXPECT_EQ(a.scheme_number, 4);
  EXPECT_EQ(a.net_address, 7);
  EXPECT_FLOAT_EQ(a.T_CW, 5.5f);
  EXPECT_FLOAT_EQ(a.P_CW, 4.0f);
  EXPECT_EQ(a.Gerk, 1);
  EXPECT_DOUBLE_EQ(a.Q1, 123456789 / 1e8);
  EXPECT_DOUBLE_EQ(a.G[1], 1000001 / 1e6);
  EXPECT_EQ(a.TAU[0], 30 + 60 * 1234);
  EXPECT_FLOAT_EQ(a.T[0], NrvTemperatureFromCode(0, 6000));

  // Scheme index 32 and a bad digit leave the archive as it was.
  for (auto change : {std::pair<int, uint8_t>{11, 32}, {44, 0xAF}}) {
    // The archive is new for each change, so the zero number and Q1 prove that a refused block is
    // not stored in part, even when the bad digit sits as far in as byte 44.
    archive_nrv1 b;
    auto broken = block;
    broken[change.first] = change.second;
    EXPECT_EQ(b.add_current(broken.data()), change.second == 32 ? kDcdBadScheme : kDcdBadDigit);
    EXPECT_EQ(b.device_number, 0);
    EXPECT_EQ(b.Q1, 0);
  }
}

// An archive identified on 15.03.2024 14:05, archive from 1.03 10:00.
archive_nrv1 Identified(int model = 0) {
  // Day and hour records are judged against the clock, model and archive start set here, so
  // identification comes first. The check is an EXPECT because a gtest ASSERT cannot be used in a
  // function that returns a value.
  archive_nrv1 a;
  EXPECT_EQ(a.add_time_ver(Identification(model).data()), kDcdOk);
  return a;
}

TEST(Nrv1Decoders, DayRecordsOrderStartAndAmounts) {
  // Records go in newest first. One stamped the 15th at midnight closes the 14th, so it is stored
  // under the 14th. Its amounts are its totals minus those of the next older record, so they
  // appear only once that record has been added.
  archive_nrv1 a = Identified();
  auto r15 = nrv1sim::DayRecord(15, 3, 24, 1000);
  auto r14 = nrv1sim::DayRecord(14, 3, 24, 990);
  auto r12 = nrv1sim::DayRecord(12, 3, 24, 970);
  EXPECT_EQ(a.add_day_record(r15.data()), kDcdOk);
  EXPECT_EQ(a.add_day_record(r15.data()), kDcdDuplicate);
  // Same date but other totals: only an exact repeat counts as a duplicate.
  auto same = nrv1sim::DayRecord(15, 3, 24, 999);
  EXPECT_EQ(a.add_day_record(same.data()), kDcdOutOfOrder);  // the same date again
  EXPECT_EQ(a.add_day_record(r14.data()), kDcdOk);
  ASSERT_EQ(a.days.size(), 2u);
  EXPECT_DOUBLE_EQ(a.days[0].date, Day(2024, 3, 14));
  EXPECT_TRUE(a.days[0].amounts);
  EXPECT_FALSE(a.days[1].amounts);  // the oldest holds totals: the base only
  EXPECT_NEAR(a.days[0].G[0], 100 / 1e4, 1e-9);  // (1000 - 990) * 10 raw units
  EXPECT_EQ(a.days[0].TAU[0], 1440);
  // After a gap the newer day gets no amounts.
  EXPECT_EQ(a.add_day_record(r12.data()), kDcdOk);
  EXPECT_FALSE(a.days[1].amounts);

  // The day stamped with the archive start's day (midnight, before 10:00)
  // ends the day archive; the one after is accepted.
  archive_nrv1 b = Identified();
  auto r2 = nrv1sim::DayRecord(2, 3, 24, 10);
  auto r1 = nrv1sim::DayRecord(1, 3, 24, 5);
  EXPECT_EQ(b.add_day_record(r2.data()), kDcdOk);
  // The result is still kDcdOk although nothing is stored; the end of the archive shows only in
  // day_end and the unchanged size.
  EXPECT_EQ(b.add_day_record(r1.data()), kDcdOk);
  EXPECT_EQ(b.days.size(), 1u);
  EXPECT_TRUE(b.day_end);
}

TEST(Nrv1Decoders, WrapsOfCountersAndOperatingTime) {
  struct Case {
    int64_t newerRaw, olderRaw;  // G1 raw units
    int32_t newerMin, olderMin;  // TAU1 minutes
    double g1;
    int32_t tau;
  };
  // G1 has nine digits and wraps at 1000000000: 15 + 1000000000 - 999999990 = 25 units. Operating
  // time wraps at 100000 or 10000 hours, that is 6000000 or 600000 minutes, and both rows come to
  // 1100 minutes.
  const Case cases[] = {
      {15, 999999990, 2000, 560, 25 / 1e4, 1440},              // mass wrap; 1440 minutes
      {20, 10, 2001, 560, 10 / 1e4, 1440},                     // 1441 minutes become 1440
      {20, 10, 100, 5999000, 10 / 1e4, 100 + 6000000 - 5999000},  // a 100000-hour counter wrapped
      {20, 10, 100, 599000, 10 / 1e4, 100 + 600000 - 599000},     // a 10000-hour counter wrapped
  };
  for (const Case& c : cases) {
    archive_nrv1 a = Identified();
    auto newer = nrv1sim::DayRecord(15, 3, 24, 0);
    auto older = nrv1sim::DayRecord(14, 3, 24, 0);
    // The records start with zero totals, and only the fields under test are overwritten: G1 at
    // byte 35, the minutes of TAU1 at byte 53 and its hours at byte 54. 560 minutes go in as 20
    // and 9.
    nrv1sim::PutBcd(&newer[35], c.newerRaw, 9);
    nrv1sim::PutBcd(&older[35], c.olderRaw, 9);
    nrv1sim::PutBcd(&newer[53], c.newerMin % 60, 2);
    nrv1sim::PutBcd(&newer[54], c.newerMin / 60, 5);
    nrv1sim::PutBcd(&older[53], c.olderMin % 60, 2);
    nrv1sim::PutBcd(&older[54], c.olderMin / 60, 5);
    ASSERT_EQ(a.add_day_record(newer.data()), kDcdOk);
    ASSERT_EQ(a.add_day_record(older.data()), kDcdOk);
    EXPECT_NEAR(a.days[0].G[0], c.g1, 1e-9) << c.newerRaw;
    EXPECT_EQ(a.days[0].TAU[0], c.tau) << c.newerMin;
  }
}

TEST(Nrv1Decoders, TheDayArchiveStopsAt365) {
  archive_nrv1 a = Identified();
  // Without this the archive start of 1.03.2024 would end the archive after a few records, long
  // before the limit of 365.
  a.archive_start = 0;
  TDateTime d = Day(2024, 3, 15);
  for (int i = 0; i < 366; ++i, d -= 1) {
    DateParts p = DecodeDateTime(d);
    // The totals fall by one for each older day, so no difference looks like a counter wrap. The
    // 366th record is the one that must not be stored.
    auto r = nrv1sim::DayRecord(p.day, p.month, p.year - 2000, 100000 - i);
    a.add_day_record(r.data());
  }
  EXPECT_EQ(a.days.size(), 365u);
  EXPECT_TRUE(a.day_end);
}

TEST(Nrv1Decoders, HourContinuity) {
  struct Case {
    int model;
    int prevDay, prevHour, day, hour;
    DCDResult result;
  };
  // Records run backwards in time, so the hour must drop by one, or go from 0 to 23. The model 4
  // rows also hold the day number to account: 1 may be followed by 31 across a month boundary, but
  // 2 may not, and within a day the number must stay the same.
  const Case cases[] = {
      {0, 15, 7, 15, 6, kDcdOk},
      {0, 15, 7, 15, 5, kDcdOutOfOrder},
      {0, 15, 0, 15, 23, kDcdOk},
      {4, 1, 0, 31, 23, kDcdOk},
      {4, 2, 0, 31, 23, kDcdOutOfOrder},
      {4, 15, 1, 15, 0, kDcdOk},
      {4, 15, 1, 14, 0, kDcdOutOfOrder},
      {4, 15, 1, 32, 0, kDcdOutOfOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << c.prevDay << "/" << c.prevHour << " -> " << c.day << "/" << c.hour);
    archive_nrv1 a = Identified(c.model);
    // One stored day is put in by hand, so that the hour records have a day list to be matched
    // against.
    a.days.push_back({});
    a.days.back().date = Day(2024, 3, 14);
    a.reset_hours();
    auto prev = nrv1sim::HourRecord(c.prevDay, c.prevHour);
    auto next = nrv1sim::HourRecord(c.day, c.hour);
    a.add_hour_record(prev.data());  // may attach to no day; it is the previous record all the same
    // Only out of order or not is compared. kDcdOk in the table therefore stands for any other
    // result, since a record that continues the sequence may still find no day.
    EXPECT_EQ(a.add_hour_record(next.data()) == kDcdOutOfOrder, c.result == kDcdOutOfOrder);
  }
}

TEST(Nrv1Decoders, HoursAttachToTheirDays) {
  for (int model : {0, 4}) {
    SCOPED_TRACE(model);
    archive_nrv1 a = Identified(model);
    // The days must be complete before the first hour is added, because each hour takes its date
    // from a stored day. Both models run over the same sample, as their continuity rules differ.
    nrv1sim::Memory m = nrv1sim::SampleMemory(3, 40);
    for (auto& r : m.days) ASSERT_EQ(a.add_day_record(r.data()), kDcdOk);
    a.reset_hours();
    for (auto& r : m.hours) ASSERT_EQ(a.add_hour_record(r.data()), kDcdOk);
    // 14 hours of the 15th, 24 of the 14th, 2 of the 13th.
    ASSERT_EQ(a.hours.size(), 40u);
    // The clock stands at 14:05, so the newest full hour is 13:00. Indexes 0 to 13 cover the 15th,
    // 14 to 37 the 14th, and the last two are 23:00 and 22:00 of the 13th.
    EXPECT_DOUBLE_EQ(a.hours.front().date, Day(2024, 3, 15, 13));
    EXPECT_DOUBLE_EQ(a.hours[13].date, Day(2024, 3, 15, 0));
    EXPECT_DOUBLE_EQ(a.hours[14].date, Day(2024, 3, 14, 23));
    EXPECT_DOUBLE_EQ(a.hours[37].date, Day(2024, 3, 14, 0));
    EXPECT_DOUBLE_EQ(a.hours.back().date, Day(2024, 3, 13, 22));
    EXPECT_DOUBLE_EQ(a.hours.front().Q1, (100 * 512.0) / 1e8);
    EXPECT_EQ(a.hours.front().TAU[0], 60);
    EXPECT_FLOAT_EQ(a.hours.front().T[0], 61.4f);
  }
}

}  // namespace
