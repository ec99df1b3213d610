// The Wz02 protocol: request frames byte for byte, ring counts, the archive
// container and its unfinished day, and the meter side of a read against
// the simulated device over a pty and TCP, with its faults.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Wz02LinkTest.h"
#include "devices/NrvModbus/Columns.h"
#include "devices/Wz02/ArchiveWz.h"
#include "devices/Wz02/Wz02File.h"
#include "runtime/DateTime.h"
#include "runtime/JQException.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wz02sim::Fault;

// ---- the archive container -------------------------------------------------------

archive_wz WithClock(int day, int hour, int minute) {
  // Month and year are fixed at March 2024, so a record built for 2024, 3 and the same day belongs
  // to the clock's current day.
  archive_wz a;
  a.device_clock = EncodeDateTime(2024, 3, day, hour, minute, 0);
  return a;
}

// Feeds hours newest first, the order in which a read delivers them, and checks that the day still
// running is summed up from its hours once an earlier day begins.
TEST(Wz02Archive, UnfinishedDayOfTheCurrentDayHours) {
  archive_wz a = WithClock(15, 10, 20);
  float v1 = 0;
  double p1 = 0;
  uint16_t tau = 0;
  // At 10:20 the finished hours of the day are 0 to 9. The expected sums are built from the same
  // raw bytes and in the same order as the records go in, so float rounding runs alike on both
  // sides.
  for (int h = 9; h >= 0; --h) {
    const Bytes r = wz02sim::Record(2024, 3, 15, h, h);
    v1 += nrv::GetF32(&r[4]);
    // The pressure is one byte in tenths, at offset 8; the 16-bit TAU1 follows it at offset 9.
    p1 += r[8] * 0.1;
    tau = static_cast<uint16_t>(tau + nrv::GetU16(&r[9]));
    ASSERT_EQ(a.add_hour_record(r.data()), 0);
  }
  // Ten hours of the current day alone give no page: the sum is closed only by the first hour of
  // another day.
  EXPECT_TRUE(a.days.empty());
  ASSERT_EQ(a.add_hour_record(wz02sim::Record(2024, 3, 14, 23, 1).data()), 0);
  ASSERT_EQ(a.days.size(), 1u);
  const archive_wz::page& d = a.days.front();
  EXPECT_EQ(d.date, EncodeDate(2024, 3, 15));
  EXPECT_EQ(d.unfinished, 1);
  EXPECT_FLOAT_EQ(d.V1, v1);
  // V1 and TAU1 are sums over the hours, but P1 is their mean, here over ten hours.
  EXPECT_DOUBLE_EQ(d.P1, p1 / 10);
  EXPECT_EQ(d.TAU1, tau);
  EXPECT_EQ(d.Err1, 0x30);     // hours 0, 4, 8
  EXPECT_EQ(d.SysErr1, 0x08);  // hours 0, 5
  EXPECT_EQ(a.hours.size(), 11u);
  EXPECT_EQ(a.hours.back().date, EncodeDateTime(2024, 3, 14, 23, 0, 0));
  // Only once.
  ASSERT_EQ(a.add_hour_record(wz02sim::Record(2024, 3, 14, 22, 2).data()), 0);
  // A second hour of 14 March finds the unfinished day already made and must not add it again.
  EXPECT_EQ(a.days.size(), 1u);
}

TEST(Wz02Archive, RecordEdgeCases) {
  archive_wz a = WithClock(15, 10, 20);
  // An hour argument of -1 builds a day record. Month 13 cannot be a date, so the result is 2 and
  // no page is added.
  Bytes r = wz02sim::Record(2024, 13, 1, -1, 0);
  EXPECT_EQ(a.add_day_record(r.data()), 2);
  EXPECT_TRUE(a.days.empty());
  // Hours run from 0 to 23, so 24 is refused with the same code as a bad date.
  r = wz02sim::Record(2024, 3, 1, 24, 0);
  EXPECT_EQ(a.add_hour_record(r.data()), 2);
  r = wz02sim::Record(2024, 3, 1, -1, 0);
  // The largest byte shows that the pressure is read unsigned: 255 tenths are 25.5, where a signed
  // read would give -0.1.
  r[8] = 255;
  ASSERT_EQ(a.add_day_record(r.data()), 0);
  EXPECT_DOUBLE_EQ(a.days.back().P1, 25.5);
  EXPECT_EQ(a.days.back().extra, 0xA5);

  // The first hour already of an earlier day: no unfinished day.
  archive_wz b = WithClock(15, 0, 5);
  ASSERT_EQ(b.add_hour_record(wz02sim::Record(2024, 3, 14, 23, 3).data()), 0);
  EXPECT_TRUE(b.days.empty());
  EXPECT_EQ(b.first_hour, 0);

  // One hour of the current day: its values, P1 divided by 1.
  archive_wz c = WithClock(15, 1, 5);
  // The hour from 00:00 is the only finished one at 01:05, so the day's sums and its mean must
  // equal that hour's own values.
  const Bytes h = wz02sim::Record(2024, 3, 15, 0, 7);
  ASSERT_EQ(c.add_hour_record(h.data()), 0);
  ASSERT_EQ(c.add_hour_record(wz02sim::Record(2024, 3, 14, 23, 3).data()), 0);
  ASSERT_EQ(c.days.size(), 1u);
  EXPECT_FLOAT_EQ(c.days[0].V1, c.hours[0].V1);
  EXPECT_DOUBLE_EQ(c.days[0].P1, c.hours[0].P1);
  EXPECT_EQ(c.days[0].TAU1, c.hours[0].TAU1);
}

TEST(Wz02Archive, CurrentBlocksAndTheirForms) {
  wz02sim::Device dev = wz02sim::SampleDevice();
  Bytes s = wz02sim::SettingsImage(dev), c = wz02sim::CurrentImage(dev);
  nrv::PutU16(&s[104], 17);  // the network number
  archive_wz a;
  ASSERT_EQ(a.add_current(c.data(), s.data()), 0);
  EXPECT_EQ(a.device_number, 4321u);
  // The two times differ by two seconds because they are separate values: device_clock survives a
  // bad date in the current block, as the end of this test shows, while current_time is the moment
  // of the current values.
  EXPECT_EQ(a.device_clock, EncodeDateTime(2024, 3, 15, 10, 20, 0));
  EXPECT_EQ(a.current_time, EncodeDateTime(2024, 3, 15, 10, 19, 58));
  EXPECT_DOUBLE_EQ(a.V1, 1234.5);
  EXPECT_DOUBLE_EQ(a.V1_reverse, 7.25);
  EXPECT_DOUBLE_EQ(a.P1, 4.5);
  EXPECT_EQ(a.Err1, 0x30);
  EXPECT_EQ(a.net_number, 17);
  EXPECT_EQ(a.current_word0, 3);
  EXPECT_EQ(a.current_word7, 7);

  // The header and a page in their byte forms.
  uint8_t header[archive_wz::kHeaderSize];
  a.WriteHeader(header);
  EXPECT_EQ(nrv::GetU32(header), 4321u);
  EXPECT_DOUBLE_EQ(nrv::GetF64(header + 24), 1234.5);
  EXPECT_EQ(nrv::GetU16(header + 64), 17);
  archive_wz b;
  // Writing, reading and writing again compares bytes instead of fields: the 66 bytes match only
  // if ReadHeader restored what WriteHeader puts there.
  b.ReadHeader(header);
  uint8_t again[archive_wz::kHeaderSize];
  b.WriteHeader(again);
  EXPECT_EQ(Bytes(header, header + 66), Bytes(again, again + 66));
  // The 8-byte date, 4-byte V1 and 8-byte P1 put TAU1 at offset 20; the unfinished flag is the
  // last of the 28 bytes, at offset 27.
  archive_wz::page p{EncodeDate(2024, 3, 1), 2.5f, 4.1, 60, 2, 0x30, 0x08, 0xA5, 1};
  uint8_t raw[archive_wz::kPageSize];
  archive_wz::WritePage(p, raw);
  EXPECT_EQ(raw[27], 1);
  EXPECT_EQ(nrv::GetU16(raw + 20), 60);
  EXPECT_EQ(archive_wz::ReadPage(raw), p);

  // A bad current date: the device number and clock stay, 2.
  c[4] = 0, c[5] = 13;  // month word, host order
  archive_wz d;
  EXPECT_EQ(d.add_current(c.data(), s.data()), 2);
  EXPECT_EQ(d.device_number, 4321u);
  EXPECT_EQ(d.device_clock, EncodeDateTime(2024, 3, 15, 10, 20, 0));
  // V1 keeps its initial zero: current values are not taken from a block whose date is bad.
  EXPECT_DOUBLE_EQ(d.V1, 0);
}

TEST(Wz02Protocol, RingCountsAndMaps) {
  struct Case {
    uint16_t top, oldest, next;
    int count;
    uint16_t newest;
  };
  // Slots run from 0 to top inclusive, so a ring has top + 1 of them, and next is the slot to be
  // written next. In the wrapped case the count is 5 - 360 + 366 = 11 and the newest slot is 4; in
  // the last one it is 999 - 1000 + 1081 = 1080, one slot short of full.
  const Case cases[] = {
      {365, 0, 10, 10, 9},
      {365, 360, 5, 11, 4},      // wrapped
      {365, 10, 0, 356, 365},    // next slot 0: the newest is the top slot
      {365, 5, 5, 0, 4},         // next = oldest: counted as an empty ring
      {1080, 1000, 999, 1080, 998},
  };
  for (const Case& c : cases) {
    const nrv::Ring r = nrv::RingOf(c.top, c.oldest, c.next);
    EXPECT_EQ(r.count, c.count) << c.oldest << " " << c.next;
    EXPECT_EQ(r.newest, c.newest) << c.oldest << " " << c.next;
  }
  // The maps convert what the blocks hold and back.
  wz02sim::Device dev;
  Bytes c = wz02sim::CurrentImage(dev), s = wz02sim::SettingsImage(dev);
  // Copies of the unconverted blocks, for the comparison after the second conversion.
  const Bytes c0 = c, s0 = s;
  wz02::ConvertCurrentBlock(c.data());
  wz02::ConvertSettingsBlock(s.data());
  // The whole part 1234 is 0x04D2 in four bytes, so after the conversion the bytes at 16 to 19 are
  // 00 00 04 D2.
  EXPECT_EQ(c[16], 0x00);  // V1 whole part, high byte first
  EXPECT_EQ(c[19], 0xD2);
  EXPECT_EQ(c[45], 45);    // P1 word, high byte first
  EXPECT_EQ(s[3], 0xE1);   // 4321 = 0x10E1
  // The conversion only reorders bytes, so a second run undoes the first. Code that converts a
  // block twice by mistake would get the raw order back.
  wz02::ConvertCurrentBlock(c.data());
  wz02::ConvertSettingsBlock(s.data());
  EXPECT_EQ(c, c0);
  EXPECT_EQ(s, s0);
}

// ---- over a link ---------------------------------------------------------------------

using Wz02Link = Wz02LinkTest;

// Each call sends one frame, and the list must match in full, so an extra or repeated request
// would fail here too.
TEST_P(Wz02Link, RequestFramesByteForByte) {
  EXPECT_EQ(link_->GetVersionTime().size(), 8u);
  // Register numbers carry the table in their first digit: 40001 becomes function 3 at address 0
  // and 30001 function 4 at address 0. Each register gives two bytes, hence 16 and 68.
  EXPECT_EQ(link_->ReadRegisters(40001, 8, "GetVersionTime").size(), 16u);
  EXPECT_EQ(link_->ReadRegisters(30001, 34, "GetCurrentParam").size(), 68u);
  const nrv::RecordBatch empty = link_->GetRecords(0, 1, 0x0123, 16);
  EXPECT_EQ(empty.count, 0);  // a 9-byte answer is accepted
  // Addresses, counts and the record index 0x0123 go high byte first, while the closing CRC goes
  // low byte first, as in Modbus RTU.
  const std::vector<Bytes> expected = {
      {0x01, 0x11, 0xC0, 0x2C},
      {0x01, 0x03, 0x00, 0x00, 0x00, 0x08, 0x44, 0x0C},
      {0x01, 0x04, 0x00, 0x00, 0x00, 0x22, 0x70, 0x13},
      {0x01, 0x41, 0x00, 0x01, 0x23, 0x01, 0x10, 0xF4, 0xBB},
  };
  EXPECT_EQ(sim_.requests(), expected);
}

TEST_P(Wz02Link, ReadStoresTheSampleAndAsksInBatches) {
  wz02sim::Device& d = sim_.device();
  // 40 days: slots 0-39.
  d.days.clear();
  // Months are cut to 28 days to keep the dates valid: slot 27 is 28 January, slot 28 is 1
  // February, and slot 39, the newest, is 12 February.
  for (int i = 0; i < 40; ++i)
    d.days[static_cast<uint16_t>(i)] = wz02sim::Record(2024, 1 + i / 28, 1 + i % 28, -1, i);
  d.dayOldest = 0;
  d.dayNext = 40;
  archive_wz a;
  wz02::Reader r(*link_, a);
  // Activate has to come first: it reads the ring bounds by which the batches are then planned.
  r.Activate(true, false);
  EXPECT_EQ(a.ident[0], 'W');
  EXPECT_EQ(a.Version(), 1);
  EXPECT_EQ(r.RingCounts().days.count, 40);
  EXPECT_EQ(r.RingCounts().hours.count, 34);
  while (r.DayBatch()) {
  }
  // The hour phase must be started before HourBatch is called, and here it follows the complete
  // day phase.
  ASSERT_TRUE(r.StartHours(true, true));
  while (r.HourBatch()) {
  }
  std::vector<int> counts;
  for (const auto& x : sim_.asked()) counts.push_back(x.count);
  // A request asks for at most 16 records: 40 days go as 16 + 16 + 8 and 34 hours as 16 + 16 + 2.
  EXPECT_EQ(counts, (std::vector<int>{16, 16, 8, 16, 16, 2}));
  // Reading goes from the newest slot backwards: the first batch starts at 39 and the next at 39 -
  // 16 = 23.
  EXPECT_EQ(sim_.asked()[0].index, 39);
  EXPECT_EQ(sim_.asked()[1].index, 23);
  // 40 days and the unfinished 15 March in front; 34 hours.
  ASSERT_EQ(a.days.size(), 41u);
  EXPECT_EQ(a.days.front().unfinished, 1);
  EXPECT_EQ(a.days.front().date, EncodeDate(2024, 3, 15));
  EXPECT_EQ(a.days[1].date, EncodeDate(2024, 2, 12));
  EXPECT_EQ(a.hours.size(), 34u);

  // Firmware 1.1: the version word 257.
  d.version = 257;
  archive_wz b;
  wz02::Reader r2(*link_, b);
  r2.Activate(true, false);
  EXPECT_EQ(r2.Version(), 257);
}

TEST_P(Wz02Link, NecessaryDataStopsAtTheLastStoredDay) {
  archive_wz a;
  wz02::Reader r(*link_, a);
  r.Activate(true, false);
  // The limit is set after the activation and before the first batch.
  r.SetLastStored(EncodeDate(2024, 3, 10));
  while (r.DayBatch()) {
  }
  // One batch of 14 reaches back past 10 March.
  EXPECT_EQ(sim_.asked().size(), 1u);
  // The batch that reaches the last stored day is kept whole, including its records from before 10
  // March.
  EXPECT_EQ(a.days.size(), 14u);
}

TEST_P(Wz02Link, FaultsEndTheRequestWithTheirCodes) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
  };
  // The function code in a fault picks the request it hits: 0x41 is the record request of
  // DayBatch, the others belong to the activation. What silence gives depends on the link, so its
  // code is looked up by the parameter's name.
  const Case cases[] = {
      {"bad CRC", {Fault::BadCrc, 0x11}, 1002},
      {"CRC 0", {Fault::CrcZero, 0x41}, 1002},
      {"exception 2", {Fault::Exception, 3, 0, 1, 2}, 1102},
      {"exception 6", {Fault::Exception, 0x41, 0, 1, 6}, 1105},
      // An unlisted code raises nothing; the reply is read on, and nothing more comes.
      {"unlisted exception 5", {Fault::Exception, 4, 0, 1, 5}, SilenceOf(GetParam().name).code},
      {"unlisted exception 0x22", {Fault::Exception, 0x41, 0, 1, 0x22}, SilenceOf(GetParam().name).code},
      {"wrong kind byte", {Fault::WrongKind, 0x41}, 1003},
      {"silence", {Fault::Silent, 0x41}, SilenceOf(GetParam().name).code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulator serves all the cases of this loop, so a fault left from one must not reach the
    // next.
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    archive_wz a;
    wz02::Reader r(*link_, a);
    // If nothing is thrown the code stays 0, which is none of the expected codes, so a fault
    // passed over in silence fails the case.
    int32_t code = 0;
    try {
      r.Activate(true, false);
      while (r.DayBatch()) {
      }
    } catch (const JQException& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code);
    // A failed request advances nothing.
    EXPECT_EQ(r.Requested(wz02::kKindDay), 0);
  }
}

TEST_P(Wz02Link, AnAnswerWithMoreRecordsThanAskedIsRefused) {
  sim_.AddFault({Fault::MoreRecords, 0x41});
  archive_wz a;
  wz02::Reader r(*link_, a);
  r.Activate(true, false);
  // The whole answer is refused before a record of it is stored, and the count of requested days
  // does not move.
  EXPECT_EQ(FailureOf([&] { r.DayBatch(); }), 1003);
  EXPECT_TRUE(a.days.empty());
  EXPECT_EQ(r.Requested(wz02::kKindDay), 0);
}

TEST_P(Wz02Link, ShortAndUndecodableBatchesAreNeverAskedAgain) {
  // Fewer records than asked: the phase still ends at the ring count.
  sim_.AddFault({Fault::FewerRecords, 0x41});
  archive_wz a;
  wz02::Reader r(*link_, a);
  r.Activate(true, false);
  while (r.DayBatch()) {
  }
  // Progress goes by the records asked for, not by those received: 14 were asked, so the ring
  // counts as read though 13 came, and the missing one is not requested again.
  EXPECT_EQ(a.days.size(), 13u);
  EXPECT_EQ(sim_.asked().size(), 1u);

  // A record that does not decode is skipped and counted.
  sim_.ClearFaults();
  sim_.AddFault({Fault::BadRecord, 0x41});
  archive_wz b;
  wz02::Reader r2(*link_, b);
  r2.Activate(true, false);
  while (r2.DayBatch()) {
  }
  EXPECT_EQ(b.days.size(), 13u);
  EXPECT_EQ(r2.BadRecords(), 1);
  // The list of requests runs on over both readers: one batch from each.
  EXPECT_EQ(sim_.asked().size(), 2u);
}

TEST_P(Wz02Link, VerdictsOfTheActivation) {
  struct Case {
    const char* name;
    uint8_t kind;
    uint16_t version;
    bool emptyDays;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"kind 2", 2, 1, false, 1024, "Не найдена библиотека обслуживающая подключенный прибор"},
      {"version 3", 1, 3, false, 1003, "Не найдена модификация прибора."},
      {"empty day ring", 1, 1, true, 1003, "Архив прибора не содержит записей"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wz02sim::Device& d = sim_.device();
    // Each case starts from a fresh sample device, so the kind, version or ring set by the case
    // before does not carry over.
    d = wz02sim::SampleDevice();
    d.kind = c.kind;
    d.version = c.version;
    // Equal oldest and next slots stand for an empty ring.
    if (c.emptyDays) d.dayNext = d.dayOldest;
    archive_wz a;
    wz02::Reader r(*link_, a);
    const auto end = EndOf([&] { r.Activate(true, false); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, c.code);
    // The last two cases share code 1003, so only the text tells them apart.
    EXPECT_EQ(end->text, c.text);
  }
}

// Every TEST_P above runs once over the serial link and once over TCP.
INSTANTIATE_TEST_SUITE_P(Links, Wz02Link, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

// ---- the device file and the memory image ----------------------------------------------

TEST(Wz02File, ShortBlocksAndImagesAreRefused) {
  archive_wz a = WithClock(15, 10, 20);
  a.ident[6] = 1;
  a.add_day_record(wz02sim::Record(2024, 3, 1, -1, 1).data());
  // This hour lies on 1 March and the clock on the 15th, so no unfinished day joins in and the
  // block holds exactly one day and one hour.
  a.add_hour_record(wz02sim::Record(2024, 3, 1, 5, 1).data());
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(wz02::WriteDeviceBlock(f, a));
  const long size = std::ftell(f);
  // The sum is the block id, the ident, the header, then a count with one page for the days and
  // the same for the hours: 154 bytes.
  EXPECT_EQ(size, 4 + 20 + 66 + 4 + 28 + 4 + 28);
  std::rewind(f);
  uint8_t id[4];
  // The id is read here because ReadDeviceBlock expects the file to stand just behind it.
  ASSERT_EQ(std::fread(id, 1, 4, f), 4u);
  EXPECT_EQ(nrv::GetU32(id), 8u);
  archive_wz b;
  ASSERT_TRUE(wz02::ReadDeviceBlock(f, b));
  EXPECT_EQ(b.days, a.days);
  EXPECT_EQ(b.hours, a.hours);
  EXPECT_EQ(b.ident, a.ident);
  // Cut anywhere: refused, the archive unchanged.
  std::vector<uint8_t> all(static_cast<size_t>(size));
  std::rewind(f);
  ASSERT_EQ(std::fread(all.data(), 1, all.size(), f), all.size());
  std::fclose(f);
  // Cuts are counted from the start of the file: 10 falls in the ident, 90 right before the day
  // count, 100 inside the day page, and the last one drops a single byte of the hour page.
  for (size_t cut : {size_t{10}, size_t{90}, size_t{100}, all.size() - 1}) {
    std::FILE* g = std::tmpfile();
    // The four id bytes are left out, since ReadDeviceBlock starts after them; a cut must
    // therefore not be below 4.
    std::fwrite(all.data() + 4, 1, cut - 4, g);
    std::rewind(g);
    archive_wz c;
    EXPECT_FALSE(wz02::ReadDeviceBlock(g, c)) << cut;
    EXPECT_TRUE(c.days.empty());
    std::fclose(g);
  }

  // One byte below the flat size, with no record counts given, is already too short.
  const std::vector<uint8_t> image(wz02::kFlatImageSize - 1, 0);
  wz02::Image im;
  im.data = image.data();
  im.size = image.size();
  archive_wz d;
  const auto end = EndOf([&] { wz02::DecodeImage(im, d); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 1003);
  EXPECT_EQ(end->text, "Невозможно выполнить команду SaveDecodeArch_u()");
}

TEST(Wz02File, AnImageGivesEveryRecordItHolds) {
  // A paged image (one settings page, one current page) with more day and
  // hour records than the device's rings have slots: every one is taken;
  // one record short of its counts, the image is refused.
  const wz02sim::Device dev = wz02sim::SampleDevice();
  struct Case {
    uint32_t days, hours;
  };
  // The rings have 366 day slots and 1081 hour slots, so 367 days, and 400 days with 1100 hours,
  // go past them.
  for (const Case& c : {Case{14, 34}, Case{367, 0}, Case{400, 1100}}) {
    SCOPED_TRACE(c.days);
    // Three pages of 256 bytes: the ident at 128 in the first, the settings from 256, the current
    // values from 512. The records follow from 768, all days before the hours.
    Bytes img(3 * 256, 0);
    const Bytes id = wz02sim::Ident(dev), st = wz02sim::DeviceSettings(dev), cur = wz02sim::DeviceCurrent(dev);
    std::copy(id.begin(), id.end(), img.begin() + 128);
    std::copy(st.begin(), st.end(), img.begin() + 256);
    std::copy(cur.begin(), cur.end(), img.begin() + 512);
    const TDateTime first = EncodeDate(2020, 1, 1);
    for (uint32_t i = 0; i < c.days; ++i) {
      const DateParts p = DecodeDateTime(first + i);
      const Bytes r = wz02sim::Record(p.year, p.month, p.day, -1, static_cast<int>(i % 200));
      img.insert(img.end(), r.begin(), r.end());
    }
    for (uint32_t i = 0; i < c.hours; ++i) {
      // Whole days come from the integer division and the hour from the remainder, so no fraction
      // of a day can round to a wrong hour: i = 1099 is day 45, 15 February 2020, hour 19.
      const DateParts p = DecodeDateTime(first + i / 24);
      const Bytes r = wz02sim::Record(p.year, p.month, p.day, static_cast<int>(i % 24), static_cast<int>(i % 200));
      img.insert(img.end(), r.begin(), r.end());
    }
    // The image holds a pointer into img, so img must not grow from here on.
    wz02::Image im{img.data(), img.size(), c.days, c.hours, 1, 1};
    archive_wz a;
    const wz02::DecodedImage d = wz02::DecodeImage(im, a);
    EXPECT_EQ(d.badRecords, 0);
    // The first hour lies on another day than the clock: no unfinished day.
    EXPECT_EQ(a.days.size(), c.days);
    EXPECT_EQ(a.hours.size(), c.hours);
    // With the counts unchanged, one missing byte leaves the last record incomplete, and the whole
    // image is refused instead of being read up to that point.
    im.size -= 1;
    archive_wz b;
    const auto end = EndOf([&] { wz02::DecodeImage(im, b); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->text, "Невозможно выполнить команду SaveDecodeArch_u()");
  }
}

}  // namespace
