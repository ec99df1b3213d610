// The archive container over the Nrv100 layout: the header from the blocks,
// pages and their dates, and the unfinished day built from the hours.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "NrvSimulator.h"
#include "devices/Nrv100/Nrv100Family.h"
#include "runtime/DateTime.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nrv::GetF32;
using nrv::GetU16;
using nrv::GetU32;
using nrv::PutF32;
using nrv::PutU16;
using nrv::PutU32;

// The sample meter's blocks in host order.
struct Blocks {
  // Converted in place from the simulator's memory by the family's own layout maps, since the
  // archive takes its blocks in host order.
  Bytes input, settings;
  Blocks() {
    nrvsim::Memory m = nrvsim::SampleNrv100Memory();
    input = m.input;
    settings = m.holding;
    nrv::ConvertByteOrder(input, Nrv100Family().input.map);
    nrv::ConvertByteOrder(settings, Nrv100Family().settings.map);
  }
};

TEST(NrvArchive, HeaderFromTheBlocks) {
  Blocks b;
  archive_nrv100 a;
  ASSERT_EQ(a.add_current(b.input.data(), b.settings.data()), 0);
  EXPECT_EQ(a.DeviceNumber(), 12345u);
  EXPECT_EQ(FormatDateTime(a.DeviceClock()), "15.03.2024 14:05:30");
  EXPECT_EQ(GetU16(&a.header[40]), 7);
  EXPECT_EQ(GetU32(&a.header[42]), 123456u);
  EXPECT_FLOAT_EQ(GetF32(&a.header[50]), 23.45f);
  EXPECT_FLOAT_EQ(GetF32(&a.header[54]), 1.5f);
  EXPECT_FLOAT_EQ(GetF32(&a.header[58]), -1.0f);
  EXPECT_EQ(GetU16(&a.header[68]), 8);
  EXPECT_EQ(GetU16(&a.header[70]), 1);
  EXPECT_EQ(GetU16(&a.header[72]), 0x10);
  EXPECT_EQ(GetU16(&a.header[86]), 4);
  EXPECT_EQ(GetU16(&a.header[94]), 14);
  EXPECT_EQ(GetU32(&a.header[96]), 1234u);
  EXPECT_EQ(GetU32(&a.header[96 + 148]), 2468u);
  // The settings block is kept whole as the tail of the header, from offset 688 to its end.
  EXPECT_EQ(Bytes(a.header.begin() + 688, a.header.end()), b.settings);

  // 31 February in the settings clock.
  PutU16(&b.settings[6], 2);
  PutU16(&b.settings[8], 31);
  // A fresh container, so the device number checked below can only come from the refused call:
  // code 2 reports the bad date but doesn't undo the header fields already filled.
  archive_nrv100 bad;
  EXPECT_EQ(bad.add_current(b.input.data(), b.settings.data()), 2);
  EXPECT_EQ(bad.DeviceNumber(), 12345u);  // what came before the clock
}

TEST(NrvArchive, RecordDates) {
  archive_nrv100 a;
  Bytes day = nrvsim::Nrv100DayRecord(2024, 3, 14, 0);
  ASSERT_EQ(a.add_day_record(day.data()), 0);
  EXPECT_EQ(a.days[0].date, EncodeDate(2024, 3, 14));
  // Byte 1 of a day record is the month, so 13 makes the date impossible. Hour 24 below fails
  // likewise, as hours run 0 to 23. A refused record returns 2 and adds no page.
  day[1] = 13;
  EXPECT_EQ(a.add_day_record(day.data()), 2);
  Bytes hour = nrvsim::Nrv100HourRecord(2024, 3, 15, 24, 0);
  EXPECT_EQ(a.add_hour_record(hour.data()), 2);
  EXPECT_EQ(a.days.size(), 1u);
  EXPECT_TRUE(a.hours.empty());
}

// The clock in the header decides which day is still open, so the current blocks must go in before
// any record. Records then follow newest first, closed days before hours.
class UnfinishedDay : public ::testing::Test {
 protected:
  void SetUp() override {
    Blocks b;
    ASSERT_EQ(a.add_current(b.input.data(), b.settings.data()), 0);  // clock 15.03.2024
  }
  // The edit changes the raw record before it is added, because the container takes the values
  // from it at that moment.
  void Hour(int day, int hour, const std::function<void(uint8_t*)>& edit = {}) {
    Bytes r = nrvsim::Nrv100HourRecord(2024, 3, day, hour, 0);
    if (edit) edit(r.data());
    ASSERT_EQ(a.add_hour_record(r.data()), 0);
  }
  // The channel part starts at byte 34 of a day record but at byte 24 of an hour record, so the
  // same channel value has different offsets in the two.
  void Day(int day, uint32_t worktimeTotal, float qoTotal = 0) {
    Bytes r = nrvsim::Nrv100DayRecord(2024, 3, day, 0);
    PutU32(&r[20], worktimeTotal);
    PutF32(&r[34 + 59], qoTotal);
    ASSERT_EQ(a.add_day_record(r.data()), 0);
  }
  archive_nrv100 a;
};

TEST_F(UnfinishedDay, HoursOfTheClocksDayBuildNothing) {
  Hour(15, 13);
  Hour(15, 12);
  EXPECT_TRUE(a.days.empty());
  // The flag stays 1 while every hour belongs to the clock's day: more of them may still come, so
  // the sums aren't final.
  EXPECT_EQ(a.first_record, 1);
}

TEST_F(UnfinishedDay, AReadJustAfterMidnightBuildsNoDay) {
  Hour(14, 23);
  EXPECT_TRUE(a.days.empty());
  // The very first hour is already of another day, so the flag drops with no hours to sum, and the
  // hour itself is still kept.
  EXPECT_EQ(a.first_record, 0);
  EXPECT_EQ(a.hours.size(), 1u);
}

TEST_F(UnfinishedDay, BuiltFromTheHoursByTheRules) {
  // The three closed days carry different totals, so a seed taken from any but the first added,
  // the newest, would show in the sums below.
  Day(14, 300, 10.0f);
  Day(13, 300, 20.0f);
  Day(12, 100, 30.0f);
  const int16_t air[] = {-250, -260, -270};
  // Hours go in as 13, 12, 11, so the first page is the latest hour and the last page the
  // earliest.
  for (int i = 0; i < 3; ++i)
    Hour(15, 13 - i, [&](uint8_t* r) {
      PutU16(r + 10, static_cast<uint16_t>(air[i]));
      PutF32(r + 24, 1.0f);                        // C1_QO_PER
      PutF32(r + 28, 0.5f);                        // C1_QGVS_PER
      PutU16(r + 12, static_cast<uint16_t>(1 << i));  // SYSERR
      r[24 + 44] = static_cast<uint8_t>(0x80 | i);    // C1_SHM
      r[24 + 51] = 200;                               // C1_NSTIME1_PER
    });
  Hour(14, 23);  // the first hour of another day triggers the build
  // The built day goes in front of the three closed ones, keeping the newest first.
  ASSERT_EQ(a.days.size(), 4u);
  EXPECT_EQ(a.first_record, 0);
  EXPECT_EQ(a.hours.size(), 4u);
  const auto& d = a.days.front();
  const uint8_t* r = d.record.data();
  EXPECT_EQ(d.unfinished, 1);
  EXPECT_EQ(d.date, EncodeDate(2024, 3, 15));
  EXPECT_EQ(r[3], 14);                                    // hour of the first hour page + 1
  // (-250 - 260 - 270) / 3 = -260, so the mean has to be taken on signed values.
  EXPECT_EQ(static_cast<int16_t>(GetU16(r + 12)), -260);  // TAIR_MID mean
  EXPECT_EQ(GetU16(r + 4), 180);                          // WORKTIME_PER sum
  EXPECT_EQ(GetU32(r + 20), 480u);                        // seeded from the first 300, + 180
  // 1 | 2 | 4 = 7: a fault seen in any one hour marks the day.
  EXPECT_EQ(GetU16(r + 14), 7);                           // SYSERR OR
  EXPECT_FLOAT_EQ(GetF32(r + 34), 3.0f);                  // C1_QO_PER
  EXPECT_FLOAT_EQ(GetF32(r + 34 + 59), 13.0f);            // C1_QO_TOTAL 10 + 3
  EXPECT_EQ(r[34 + 44], 0x82);                            // C1_SHM of the last hour page
  // 3 * 200 = 600 doesn't fit the single byte the hour record has, so the day sums into a 16-bit
  // field.
  EXPECT_EQ(GetU16(r + 34 + 51), 600);                    // C1_NSTIME1_PER over a byte
  EXPECT_EQ(GetU32(r + 34 + 91), 600u);                   // C1_NSTIME1_TOTAL from 0
}

TEST_F(UnfinishedDay, WithoutClosedDaysTheTotalsAreTheHoursAlone) {
  Hour(15, 1, [](uint8_t* r) { PutF32(r + 24, 1.0f); });
  Hour(15, 0, [](uint8_t* r) { PutF32(r + 24, 1.0f); });
  Hour(14, 23);
  ASSERT_EQ(a.days.size(), 1u);
  const uint8_t* r = a.days[0].record.data();
  // No closed day gives a seed, so totals start at 0: 1.0 + 1.0 for the channel, and two hours of
  // 60 make 120 below.
  EXPECT_FLOAT_EQ(GetF32(r + 34 + 59), 2.0f);
  EXPECT_EQ(GetU32(r + 20), 120u);
}

TEST(NrvArchive, PagesRoundTripThroughTheirFileForm) {
  archive_nrv100 a;
  Bytes day = nrvsim::Nrv100DayRecord(2024, 3, 14, 3);
  a.PushDay(EncodeDate(2024, 3, 14), day.data(), 1);
  // The page sizes are pinned because pages are written and read back by these exact lengths; a
  // changed size would make stored pages unreadable.
  EXPECT_EQ(nrv::DayPageSize(a), 487u);
  EXPECT_EQ(nrv::HourPageSize(a), 265u);
  Bytes page(nrv::DayPageSize(a));
  nrv::WriteDayPage(a, 0, page.data());
  archive_nrv100 b;
  nrv::PushDayPage(b, page.data());
  ASSERT_EQ(b.days.size(), 1u);
  EXPECT_EQ(b.days[0].date, a.days[0].date);
  EXPECT_EQ(b.days[0].record, a.days[0].record);
  // The flag has to survive the file form, or a day still open would come back as a closed one.
  EXPECT_EQ(b.days[0].unfinished, 1);
}

}  // namespace
