// The Nrv20 meter and its Nrv120 build on the Nrv Modbus core: maps, the
// page request's frames, the container as tables of cases, and whole reads
// of the simulated meter over a pseudo-terminal, TCP and the NPort channel.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NrvLinkTest.h"
#include "Nrv20Memory.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/NrvModbus/Reader.h"
#include "runtime/Extfunctions.h"
#include "runtime/Modbus.h"

namespace {

using nrv::GetF32;
using nrv::GetU16;
using nrv::GetU32;
using nrvsim::Bytes;
using nrvsim::Fault;

// Three sets of sizes have to agree: the register maps, the record layouts and the header lengths.
// The settings map of 232 registers is 464 bytes and that of 283 is 566. The settings lie in the
// header from byte 171, which gives 171 + 464 = 635 and 171 + 566 = 737. A map entry added or
// dropped in one build therefore moves its header length too.
TEST(Nrv20Maps, CoverTheBlocksOfBothBuilds) {
  EXPECT_EQ(nrv::MapRegisters(Nrv20Family().input.map), 144);
  EXPECT_EQ(nrv::MapRegisters(Nrv120Family().input.map), 155);
  EXPECT_EQ(nrv::MapRegisters(Nrv20Family().settings.map), 232);
  EXPECT_EQ(nrv::MapRegisters(Nrv120Family().settings.map), 283);
  EXPECT_EQ(sizeof(archive_nrv20::day_page{}.record) + 8 + 1, 137u);
  EXPECT_EQ(archive_nrv20::kHourPageSize, 73u);
  EXPECT_EQ(Nrv20::kHeader, 635u);
  EXPECT_EQ(Nrv120::kHeader, 737u);
  // The ring words (input bytes 144..155) are plain words in both builds.
  for (const nrv::Family* f : {&Nrv20Family(), &Nrv120Family()}) {
    Bytes in(static_cast<size_t>(f->input.bytes));
    // Each byte holds its own offset, so a converted value shows which bytes it was made from and
    // in what order.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
    nrv::ConvertByteOrder(in, f->input.map);
    EXPECT_EQ(GetU16(&in[144]), 144 << 8 | 145);
    EXPECT_EQ(GetU16(&in[154]), 154 << 8 | 155);
    EXPECT_EQ(GetU32(&in[16]), 0x10111213u);  // a 32-bit value, high word first
  }
}

TEST(Nrv20Frames, PageRequestAndReplyLengths) {
  // Day page 1 of meter 1: 01 41 01 01 01 00 01 CRC.
  const uint8_t data[5] = {1, 1, 1, 0, 1};
  uint8_t frame[16];
  // The length goes in as the buffer size and comes back as the frame length: address, function,
  // five data bytes and two CRC bytes make 9.
  int32_t length = sizeof frame;
  WriteModbusPaket(frame, &length, 1, nrv::kFnArchive, data, sizeof data);
  ASSERT_EQ(length, 9);
  const Bytes expected = nrvsim::WithCrc({0x01, 0x41, 0x01, 0x01, 0x01, 0x00, 0x01});
  EXPECT_EQ(Bytes(frame, frame + length), expected);
  // The type byte alone tells the page: count and second byte do not.
  struct Case {
    uint8_t type, second, count;
    int32_t length;
  };
  // A reply is a head of 7 bytes, the page and a CRC of 2: 7 + 128 + 2 = 137 for a day, 7 + 64 + 2
  // = 73 for an hour. Types 7 and 2 have no page, which leaves 9 whatever the count says.
  const Case cases[] = {{1, 1, 1, 137}, {0, 1, 1, 73}, {1, 0x55, 0, 137}, {0, 9, 0, 73}, {7, 1, 0, 9}, {2, 1, 1, 9}};
  for (const Case& c : cases) {
    const uint8_t head[7] = {1, 0x41, c.type, c.second, 0, 0, c.count};
    EXPECT_EQ(nrv::FrameLength(head, Nrv20Family().link.shape), c.length) << int{c.type};
  }
}

// Page bytes of a day and an hour with the fields the container reads.
Bytes Hour(int day, int hour, int16_t t1, int16_t tcw = 0) {
  Bytes h = nrvsim::Nrv20HourPage(2024, 3, day, hour, 0);
  // Temperatures are signed hundredths of a degree, 2001 being 20.01. The cast keeps the bit
  // pattern of a negative one, and the tests cast back to int16_t when they read it.
  nrv::PutU16(&h[37], static_cast<uint16_t>(t1));
  nrv::PutU16(&h[6], static_cast<uint16_t>(tcw));
  return h;
}

// add_current takes both blocks after ConvertByteOrder, not as they come off the wire, so the test
// converts copies of them first. It returns 0 when the clock is a date and 2 when it is not.
TEST(Nrv20Container, CurrentValuesAndBadClocks) {
  const nrvsim::Memory m = nrvsim::SampleNrv20Memory();
  Bytes in = m.input, s = m.holding;
  nrv::ConvertByteOrder(in, Nrv20Family().input.map);
  nrv::ConvertByteOrder(s, Nrv20Family().settings.map);
  archive_nrv20 a;
  ASSERT_EQ(a.add_current(in.data(), s.data()), 0);
  EXPECT_EQ(a.DeviceNumber(), 2020u);
  EXPECT_EQ(a.DeviceClock(), EncodeDateTime(2024, 3, 15, 10, 20, 0));
  // Both cold water values are cut, not rounded: rounding would give 16 here and 1 for the
  // pressure below.
  EXPECT_EQ(static_cast<int16_t>(GetU16(&a.header[48])), 15);  // 15.99 in whole degrees
  EXPECT_EQ(GetU16(&a.header[50]), 0);                          // 0.950
  EXPECT_EQ(GetU16(&a.header[58]), 1);                          // heat unit bit
  EXPECT_EQ(a.header[60], 1);                                   // V3 bit
  EXPECT_EQ(GetU32(&a.header[61]), 1234u);
  EXPECT_FLOAT_EQ(GetF32(&a.header[109]), 1.5f);
  EXPECT_EQ(static_cast<int16_t>(GetU16(&a.header[147])), -3007);
  EXPECT_EQ(GetU16(&a.header[169]), 0x00C4);
  EXPECT_EQ(GetU32(&a.header[171]), 2020u);
  in[2 + 2] = 0;  // month 0 in the input block's clock
  archive_nrv20 b;
  EXPECT_EQ(b.add_current(in.data(), s.data()), 2);
  EXPECT_EQ(b.DeviceNumber(), 2020u);  // what came before the bad clock stays
}

// The meter has no day record for the running day, so the container builds one from that day's
// hours on top of the nearest finished day. The cases vary the number and sign of the hour
// temperatures and check the means, the sums and the running totals.
TEST(Nrv20Container, UnfinishedDayMeansAndBaseDay) {
  struct Case {
    std::vector<int16_t> t1;
    int16_t mean;
  };
  // The mean is a whole number of hundredths: 6004 / 3 = 2001.33 is stored as 2001. The negative
  // rows fail if the hours are summed as unsigned words.
  const Case cases[] = {{{2000, 2001, 2003}, 2001}, {{-10, -20}, -15}, {{-1, -2, 0}, -1}};
  for (const Case& c : cases) {
    archive_nrv20 a;
    a.SetCurrent(1, EncodeDateTime(2024, 3, 15, 10, 0, 0));
    // Two days with equal running times: the nearer one gives the base.
    Bytes d1 = nrvsim::Nrv20DayPage(2024, 3, 14, 1), d2 = nrvsim::Nrv20DayPage(2024, 3, 13, 1);
    // Byte 51 marks which day was taken as the base, as the totals of the two are equal; 0x11 is
    // expected further down.
    d1[51] = 0x11, d2[51] = 0x22;
    a.add_day_record(d1.data());
    a.add_day_record(d2.data());
    // Hours go in newest first, as a read delivers them: three values become 02:00, 01:00 and
    // 00:00.
    for (size_t i = 0; i < c.t1.size(); ++i)
      ASSERT_EQ(a.add_hour_record(Hour(15, static_cast<int>(c.t1.size() - 1 - i), c.t1[i]).data()), 0);
    ASSERT_EQ(a.add_hour_record(Hour(14, 23, 0).data()), 0);
    ASSERT_EQ(a.days.size(), 3u);
    const auto& u = a.days[0];
    EXPECT_EQ(u.unfinished, 1);
    EXPECT_EQ(u.date, EncodeDate(2024, 3, 15));
    EXPECT_EQ(u.record[3], c.t1.size());
    EXPECT_EQ(static_cast<int16_t>(GetU16(&u.record[39])), c.mean);
    EXPECT_EQ(u.record[51], 0x11);
    // A running total is the base day's total plus the hours' share. With three hours this is
    // 101440 + 180 = 101620, and the total at byte 120 is 41400 + 165 = 41565.
    EXPECT_EQ(GetU32(&u.record[72]), 100000u + 1440u + 60u * c.t1.size());
    EXPECT_EQ(GetU16(&u.record[66]), 55u * c.t1.size());
    EXPECT_EQ(GetU32(&u.record[120]), 41400u + 55u * c.t1.size());
  }
  // The first hour already of an earlier day: no unfinished day, not later either.
  archive_nrv20 a;
  a.SetCurrent(1, EncodeDateTime(2024, 3, 15, 10, 0, 0));
  a.add_hour_record(Hour(14, 23, 0).data());
  a.add_hour_record(Hour(14, 22, 0).data());
  EXPECT_TRUE(a.days.empty());
  // Pages that are no dates change nothing.
  Bytes h = Hour(15, 1, 0);
  // Byte 3 is the hour, valid from 0 to 23, and byte 1 the month. A page refused with 2 is not
  // kept, so the two good hours remain the only ones.
  h[3] = 24;
  EXPECT_EQ(a.add_hour_record(h.data()), 2);
  h = Hour(15, 1, 0);
  h[1] = 13;
  EXPECT_EQ(a.add_hour_record(h.data()), 2);
  EXPECT_EQ(a.hours.size(), 2u);
}

// Runs a reader against the simulated meter over the link given as the test parameter. The reader
// holds on to the link and fills archive_, so it is made only after the base SetUp.
class Nrv20Read : public NrvLinkTestOf {
 protected:
  Nrv20Read() : NrvLinkTestOf(nrvsim::Nrv20Table(), nrvsim::SampleNrv20Memory(), Nrv20Family().link) {}
  void SetUp() override {
    NrvLinkTestOf::SetUp();
    reader_ = std::make_unique<nrv::Reader>(Nrv20Family(), *link_, archive_);
  }
  // Runs only the opening part of a read. An empty result means that it went through; otherwise
  // the code is returned and the message is left in text_ for the caller.
  std::optional<int32_t> EndCode(nrv::Reader& r) {
    const auto e = EndOf([&] { r.Start(true, false, false); });
    text_ = e ? e->text : "";
    return e ? std::optional<int32_t>(e->code) : std::nullopt;
  }

  // Declared before reader_ so that it is destroyed after it, since the reader works on this
  // archive.
  archive_nrv20 archive_;
  std::unique_ptr<nrv::Reader> reader_;
  std::string text_;
};

TEST_P(Nrv20Read, ReadsThePagesNewestFirstAndBuildsTheUnfinishedDay) {
  ReadAll(*reader_);
  EXPECT_EQ(std::string(archive_.header.begin(), archive_.header.begin() + 6), "NRV020");
  EXPECT_EQ(reader_->ModelCode(), 257);
  EXPECT_EQ(archive_.header[8], 1);
  for (size_t i = 10; i < 20; ++i) EXPECT_EQ(archive_.header[i], 0) << i;
  EXPECT_EQ(archive_.DeviceNumber(), 2020u);
  EXPECT_EQ(static_cast<int16_t>(GetU16(&archive_.header[48])), 15);
  EXPECT_EQ(GetU32(&archive_.header[171]), 2020u);

  // Five finished days from the ring and the unfinished one, which stands in front of them.
  ASSERT_EQ(archive_.days.size(), 6u);
  EXPECT_EQ(archive_.days[1].date, EncodeDate(2024, 3, 14));
  EXPECT_EQ(archive_.days[5].date, EncodeDate(2024, 3, 10));
  ASSERT_EQ(archive_.hours.size(), 34u);
  EXPECT_EQ(archive_.hours[0].date, EncodeDateTime(2024, 3, 15, 9, 0, 0));
  using Asked = std::pair<uint8_t, uint16_t>;
  // Each entry is the page type and the record number. The days run 1, 0, 99, 98, 97, wrapping at
  // the ring's 100 records. The hours run from 21 down to 0 and on from 1151 to 1140, which is 22
  // + 12 = 34 pages.
  const auto asked = sim_.recordsAsked();
  ASSERT_EQ(asked.size(), 5u + 34u);
  EXPECT_EQ(asked[0], Asked(1, 1));
  EXPECT_EQ(asked[2], Asked(1, 99));
  EXPECT_EQ(asked[5], Asked(0, 21));
  EXPECT_EQ(asked.back(), Asked(0, 1140));
  // One Modbus read carries at most 125 registers, so the 232 settings registers and the 144 input
  // registers take two requests each.
  EXPECT_EQ(sim_.requests(nrv::kFnReadHolding), 2);
  EXPECT_EQ(sim_.requests(nrv::kFnReadInput), 2);

  // 15 March from its ten hours (09:00 .. 00:00), on 14 March's totals.
  const auto& u = archive_.days[0];
  EXPECT_EQ(u.unfinished, 1);
  EXPECT_EQ(u.record[3], 10);
  EXPECT_EQ(GetU16(&u.record[4]), 600);
  EXPECT_EQ(GetU16(&u.record[6]), 5);
  EXPECT_EQ(static_cast<int16_t>(GetU16(&u.record[8])), -15);
  EXPECT_EQ(GetU16(&u.record[39]), 2001);
  EXPECT_EQ(u.record[51], 0x44);
  EXPECT_EQ(GetU32(&u.record[52]), 0x80000000u);
  // The base is 14 March with 100000 + 5760 = 105760, and ten hours of 60 minutes bring it to
  // 106360.
  EXPECT_EQ(GetU32(&u.record[72]), 100000u + 1440u * 4 + 600u);
  EXPECT_FLOAT_EQ(GetF32(&u.record[80]), 1004.625f);
  EXPECT_EQ(GetU32(&u.record[120]), 40000u + 1400u * 4 + 550u);
}

TEST_P(Nrv20Read, EmptyPagesAreFollowedAndBadDatesSkipped) {
  sim_.memory().days.erase(0);  // 13 March: the page comes back empty
  // Two page requests pass, then one reply gets the bad date, so it hits the third page, 12 March.
  // The empty page before it counts as a request but not as a bad date.
  sim_.AddFault({Fault::BadDate, nrv::kFnArchive, 2, 1});
  ReadAll(*reader_);
  EXPECT_EQ(sim_.recordsAsked().size(), 5u + 34u);
  ASSERT_EQ(archive_.days.size(), 4u);  // 15 (unfinished), 14, 11, 10
  EXPECT_EQ(archive_.days[2].date, EncodeDate(2024, 3, 11));
  EXPECT_EQ(reader_->BadDates(), 1);
}

TEST_P(Nrv20Read, StopsAtTheNewestStoredDay) {
  // The stored day is read again together with the one before it; 10 March is no longer taken.
  ReadAll(*reader_, EncodeDate(2024, 3, 12));
  ASSERT_EQ(archive_.days.size(), 5u);  // 15 (unfinished), 14, 13, 12, 11
  EXPECT_EQ(archive_.days.back().date, EncodeDate(2024, 3, 11));
}

TEST_P(Nrv20Read, TagsVersionsAndModels) {
  struct Case {
    const char* tag;
    uint8_t major;
    uint16_t model;
    int32_t code;
    const char* text;
  };
  // A known tag of another meter is answered with that meter's code. An unknown tag, or the
  // build's own tag in a version it does not take, gets the build's own code: 1028 here, 1026 for
  // Nrv120.
  const Case cases[] = {
      {"NRV100", 1, 257, 1025, "Не найдена библиотека обслуживающая НРВ-Н100"},
      {"NRV120", 1, 257, 1026, "Не найдена библиотека обслуживающая НРВ-Н120"},
      {"NRV130", 1, 257, 1027, "Не найдена библиотека обслуживающая НРВ-Н130"},
      {"NRV030", 1, 257, 1029, "Не найдена библиотека обслуживающая НРВ-Н30"},
      {"NRV020", 2, 257, 1028, "Не найдена библиотека обслуживающая НРВ-Н20"},
      {"ABCDEF", 1, 257, 1028, "Не найдена библиотека обслуживающая НРВ-Н20"},
      {"NRV020", 1, 258, 1003, "Не найдена модификация прибора."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.major));
    Bytes& id = sim_.memory().ident;
    std::copy(c.tag, c.tag + 6, id.begin());
    // The model is stored low byte first: 258 becomes 2, 1. Tag, model and version are all
    // rewritten for each case, so nothing carries over from the one before.
    id[6] = static_cast<uint8_t>(c.model & 0xFF), id[7] = static_cast<uint8_t>(c.model >> 8), id[8] = c.major;
    EXPECT_EQ(EndCode(*reader_), c.code);
    EXPECT_EQ(text_, c.text);
  }
  // The Nrv120 build takes its own tag in versions 1 and 2 only.
  archive_nrv120 a120;
  nrv::Reader r120(Nrv120Family(), *link_, a120);
  const Case cases120[] = {
      {"NRV120", 2, 514, 0, ""},
      {"NRV120", 3, 514, 1026, "Не найдена библиотека обслуживающая НРВ-Н120"},
      {"NRV020", 1, 257, 1028, "Не найдена библиотека обслуживающая НРВ-Н20"},
      {"ABCDEF", 1, 257, 1026, "Не найдена библиотека обслуживающая НРВ-Н120"},
  };
  for (const Case& c : cases120) {
    SCOPED_TRACE(std::string("Nrv120 ") + c.tag + " " + std::to_string(c.major));
    sim_.memory() = nrvsim::SampleNrv20Memory(true, c.model);
    Bytes& id = sim_.memory().ident;
    std::copy(c.tag, c.tag + 6, id.begin());
    id[8] = c.major;
    const auto code = EndCode(r120);
    // A start that goes through has no code and is compared as 0, the value in the accepted row.
    EXPECT_EQ(code.value_or(0), c.code);
    EXPECT_EQ(text_, c.text);
    if (code) continue;
    EXPECT_EQ(r120.ModelIndex(), 2);
    EXPECT_EQ(r120.Settings().size(), 566u);
    EXPECT_EQ(GetU32(&a120.header[171]), 2020u);
  }
  // An empty day ring ends the read.
  sim_.memory() = nrvsim::SampleNrv20Memory(true, 258);
  // The oldest record and the next one to be written are both 7, which means an empty ring. The
  // code 1003 is also that of an unknown model, so the text has to be checked as well.
  nrvsim::SetRing(sim_.memory(), nrvsim::Nrv20Table(), true, 99, 7, 7);
  EXPECT_EQ(EndCode(r120), 1003);
  EXPECT_EQ(text_, "Архив прибора не содержит записей");
}

TEST_P(Nrv20Read, FaultsOfTheRequests) {
  struct Case {
    Fault fault;
    int32_t code;
  };
  // The codes do not follow the exception number by a fixed offset: 2 gives 1102 but 7 gives 1108.
  // What silence ends with depends on the link, hence the lookup by its name.
  const Case cases[] = {
      {{Fault::BadCrc, nrv::kFnReadHolding}, 1002},
      {{Fault::Exception, nrv::kFnReadInput, 0, 1, 2}, 1102},
      {{Fault::Exception, nrv::kFnArchive, 0, 1, 7}, 1108},
      {{Fault::Exception, nrv::kFnArchive, 0, 1, 5}, SilenceOf(GetParam().name).code},  // read on: nothing more comes
      {{Fault::Foreign, nrv::kFnArchive}, 1003},
  };
  // A day step needs the ring position that Start reads, so one clean start comes before the
  // faults.
  reader_->Start(true, false, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    const bool page = c.fault.function == nrv::kFnArchive;
    // Register faults show up in Start and page faults in DayStep. The cast to void gives both
    // branches of the conditional the same type.
    EXPECT_EQ(FailureOf([&] { page ? void(reader_->DayStep()) : reader_->Start(true, false, false); }), c.code);
  }
  // The step is tried again at the same page.
  sim_.ClearFaults();
  // None of the failed steps moved the reader on, so the first good one still brings the newest
  // day.
  EXPECT_TRUE(reader_->DayStep());
  EXPECT_EQ(archive_.days.back().date, EncodeDate(2024, 3, 14));
}

INSTANTIATE_TEST_SUITE_P(Links, Nrv20Read, ::testing::Values(kNrvSerial, kNrvTcp, kNrvNPort), NrvLinkName);

}  // namespace
