// The ZA-01.1.1 records: their decoding and appending rules, and the
// requests of both link modes against the Jz simulator through the real
// serial transport (a pseudo-terminal).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "JzSimulator.h"
#include "TransportEnv.h"
#include "devices/ByteProtocolLink.h"
#include "devices/Jz/Jz2Layout.h"
#include "devices/Jz2/Jz2Family.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/DateTime.h"
#include "runtime/JQException.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An archive identified as the sample device: clock 15.03.2024 14:05,
// archive from 01.03.2024.
archive_jz2 Identified(const jzsim::Memory& m = jzsim::Jz2Memory()) {
  jzsim::Simulator sim(m);
  // The braces make a one-byte request holding the value 6, not six zero bytes. The simulator is
  // asked directly, with no serial link, and its answer goes through add_time_ver before a test
  // adds records, because the start and clock read here decide which records are taken.
  Bytes req{6};
  Bytes id = sim.Take(req)->bytes;
  archive_jz2 a;
  EXPECT_EQ(a.add_time_ver(id.data()), kDcdOk);
  return a;
}

// The good block is loaded first so that the bad one has earlier values to overwrite. Operating
// times come out in minutes: 1234 h and 30 min give 1234 * 60 + 30 = 74070.
TEST(Jz2Records, TheCurrentBlockDecodesAndABadDigitLeavesItUnchanged) {
  archive_jz2 a = Identified();
  const Bytes block = jzsim::Jz2Current(12345, 7);
  ASSERT_EQ(a.add_current(block.data()), kDcdOk);
  EXPECT_EQ(a.device_number, 12345);
  EXPECT_EQ(a.net_address, 7);
  EXPECT_DOUBLE_EQ(a.C1, 123.45);
  EXPECT_DOUBLE_EQ(a.C2, 10.0);
  EXPECT_EQ(a.TAU_WORK, 1234 * 60 + 30);
  EXPECT_EQ(a.TAU1, 1000 * 60 + 15);
  EXPECT_NEAR(a.V1, 123456.78901, 1e-6);
  EXPECT_EQ(a.VER_FLASH, 3);
  EXPECT_EQ(a.VER_LOADER, 2);
  EXPECT_DOUBLE_EQ(a.P1, 1.5);
  EXPECT_DOUBLE_EQ(a.R1, 123.456);
  EXPECT_EQ(a.correction, -5);
  EXPECT_EQ(a.ERR1, 0x05);
  EXPECT_EQ(a.ERR2, 0x10);

  Bytes bad = jzsim::Jz2Current(999, 9);
  // Byte 28 belongs to the packed decimal digits of V1, and the nibble F is no decimal digit. The
  // number must still be 12345 afterwards, not the 999 of the refused block.
  bad[28] = 0xFF;
  EXPECT_EQ(a.add_current(bad.data()), kDcdBadDigit);
  EXPECT_EQ(a.device_number, 12345);

  // The sum is the plain total of the data bytes.
  Bytes ones(80, 0xFF);
  // Byte 0 is the echo and stays outside the sum. The 77 data bytes of 0xFF total 77 * 255 = 19635
  // = 0x4CB3, stored high byte first in bytes 78 and 79.
  ones[0] = 8;
  ones[78] = 0x4C;
  ones[79] = 0xB3;
  EXPECT_NO_THROW(PrepareDataAfterRead(ones.data(), 77, 8));
  // The sum is still right here, so 1001 can come from the echo alone.
  ones[0] = 7;
  EXPECT_EQ(Thrown([&] { PrepareDataAfterRead(ones.data(), 77, 8); })->code, 1001);
  // The echo is put back first, so that the sum, now one too high at 0x4CB4, is the sole error and
  // gives 1002.
  ones[0] = 8;
  ones[79] = 0xB4;
  EXPECT_EQ(Thrown([&] { PrepareDataAfterRead(ones.data(), 77, 8); })->code, 1002);
}

TEST(Jz2Records, DayRecordsLimitsOrderStartAndRepeats) {
  archive_jz2 a = Identified();
  // The start is moved back by years so that the limit of 365 days ends the archive. With the
  // sample's start of 01.03.2024 the loop would run into the start after about two weeks.
  a.archive_start = EncodeDateTime(2020, 1, 1, 12, 0, 0);
  // 366 distinct days back from 14.03.2024: the 365th is taken, the 366th unseen.
  for (int i = 0; i < 366; ++i) {
    const DateParts d = DecodeDateTime(EncodeDateTime(2024, 3, 14, 0, 0, 0) - i);
    const Bytes r = jzsim::Jz2Day(d.day, d.month, d.year - 2000, i, 0, 0, 0);
    // The record beyond the limit also answers kDcdOk. A caller learns that the archive is full
    // from day_end, not from the result.
    EXPECT_EQ(a.add_day_record(r.data()), kDcdOk) << i;
  }
  EXPECT_EQ(a.days.size(), 365u);
  EXPECT_EQ(a.day_count, 365);
  EXPECT_TRUE(a.day_end);

  // results holds one entry per record, in the order they are added; kept is the number of days
  // held after the last one.
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    std::vector<DCDResult> results;
    size_t kept;
  };
  const Bytes d14 = jzsim::Jz2Day(14, 3, 24, 1, 1, 1, 1), d13 = jzsim::Jz2Day(13, 3, 24, 2, 2, 2, 2);
  // An identical record is a duplicate, while the same date with other volumes is out of order. A
  // day counts against the start by its end: 29.02 ends at 01.03 00:00 and is kept, 28.02 ends a
  // day earlier and closes the archive, after which even the 14th answers kDcdOk without being
  // stored.
  const Case cases[] = {
      {"a repeated record", {d14, d14, d13}, {kDcdOk, kDcdDuplicate, kDcdOk}, 2},
      {"the same day again", {d14, jzsim::Jz2Day(14, 3, 24, 5, 5, 5, 5)}, {kDcdOk, kDcdOutOfOrder}, 1},
      {"a newer day after an older one", {d13, d14}, {kDcdOk, kDcdOutOfOrder}, 1},
      {"the day before the start's day still ends its day", {jzsim::Jz2Day(29, 2, 24, 1, 1, 1, 1)}, {kDcdOk}, 1},
      {"two days before the start ends the archive", {jzsim::Jz2Day(28, 2, 24, 1, 1, 1, 1), d14}, {kDcdOk, kDcdOk}, 0},
      {"a bad digit", {jzsim::Jz2Day(14, 3, 24, 1, 1, 1, 1)}, {kDcdBadDigit}, 0},
      {"an impossible date", {jzsim::Jz2Day(31, 2, 24, 1, 1, 1, 1)}, {kDcdOutOfOrder}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh archive, since the order and repeat checks depend on the records
    // added before.
    archive_jz2 b = Identified();
    for (size_t i = 0; i < c.records.size(); ++i) {
      Bytes r = c.records[i];
      // The expected result drives the damage: byte 5 lies in the digits of V1, and neither nibble
      // of 0xFA is a decimal digit. The record is copied above because the table is const.
      if (c.results[i] == kDcdBadDigit) r[5] = 0xFA;
      EXPECT_EQ(b.add_day_record(r.data()), c.results[i]) << i;
    }
    EXPECT_EQ(b.days.size(), c.kept);
  }
  archive_jz2 b = Identified();
  const Bytes first = jzsim::Jz2Day(28, 2, 24, 1, 1, 1, 1);
  b.archive_start = EncodeDateTime(2024, 2, 29, 0, 0, 0);  // date + 1 day equals the start: taken
  EXPECT_EQ(b.add_day_record(first.data()), kDcdOk);
  EXPECT_EQ(b.days.size(), 1u);
}

// Hour records carry a day number and an hour but no month or year, so their dates must be found
// from the day records, which are therefore added first.
TEST(Jz2Records, HourContinuity) {
  // The device on 01.04.2024 10:05 with days 31.03 back to 20.03.
  jzsim::Memory m = jzsim::Jz2Memory(0, 0);
  m.clock = {5, 10, 1, 4, 24};
  struct H {
    int day, hour;
    uint8_t err1;
  };
  struct Case {
    const char* what;
    std::vector<H> hours;
    std::vector<DCDResult> results;
  };
  // With 0x40 in err1 of hour 4, the missing hour 3 is accepted; without it the next record is
  // refused. In the last case 0x80 lifts the continuity check too, so the search for a day is
  // reached. It fails with kDcdNoDay although the 25th is among the days held, because the search
  // does not go that far back.
  const Case cases[] = {
      {"a gap", {{1, 5, 0}, {1, 4, 0}, {1, 2, 0}}, {kDcdOk, kDcdOk, kDcdOutOfOrder}},
      {"a gap after a record without continuity", {{1, 5, 0}, {1, 4, 0x40}, {1, 2, 0}}, {kDcdOk, kDcdOk, kDcdOk}},
      {"the month changes", {{1, 0, 0}, {30, 23, 0}}, {kDcdOk, kDcdOk}},
      {"a day lost at the month change", {{1, 0, 0}, {27, 23, 0}}, {kDcdOk, kDcdOutOfOrder}},
      {"an impossible hour", {{1, 24, 0}}, {kDcdOutOfOrder}},
      {"a repeated record", {{1, 5, 0}, {1, 5, 0}}, {kDcdOk, kDcdDuplicate}},
      {"a day neither next day fits", {{1, 2, 0}, {1, 1, 0x80}, {25, 0, 0}}, {kDcdOk, kDcdOk, kDcdNoDay}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_jz2 a = Identified(m);
    for (int i = 0; i < 12; ++i) {
      const DateParts d = DecodeDateTime(EncodeDateTime(2024, 3, 31, 0, 0, 0) - i);
      const Bytes r = jzsim::Jz2Day(d.day, d.month, 24, 1, 1, 1, 1);
      ASSERT_EQ(a.add_day_record(r.data()), kDcdOk);
    }
    for (size_t i = 0; i < c.hours.size(); ++i) {
      const Bytes r = jzsim::Jz2Hour(c.hours[i].day, c.hours[i].hour, 1, 1, c.hours[i].err1);
      EXPECT_EQ(a.add_hour_record(r.data()), c.results[i]) << i;
    }
    // A repeat is recognised without being counted as a second hour.
    if (c.results.back() == kDcdDuplicate) EXPECT_EQ(a.hour_count, 1);
  }
}

TEST(Jz2Records, TodaysHoursMakeTheUnfinishedDayAndHoursFindTheirDays) {
  const jzsim::Memory m = jzsim::Jz2Memory(5, 40);
  archive_jz2 a = Identified(m);
  for (const Bytes& r : m.days) ASSERT_EQ(a.add_day_record(r.data()), kDcdOk);
  for (const Bytes& r : m.hours) EXPECT_EQ(a.add_hour_record(r.data()), kDcdOk);
  // The five day records plus the unfinished day built from today's hours, which stands at the
  // front because the days run from newest to oldest.
  ASSERT_EQ(a.days.size(), 6u);
  const jz2_layout::day_record& today = a.days.front();
  EXPECT_EQ(today.date, EncodeDateTime(2024, 3, 15, 0, 0, 0));
  EXPECT_EQ(today.UNFINISHED_DAY, 1);
  // Hours 14..1 of the 15th: V1 = 1 + i % 7 for i = 0..13 (units 0.00001).
  double v = 0;
  // The units run 1 to 7 twice, 56 in all, so V1 is 0.00056 and the counter VF1 becomes 0.10056.
  for (int i = 0; i < 14; ++i) v += (1 + i % 7) * 0.00001;
  EXPECT_NEAR(today.V1, v, 1e-9);
  EXPECT_NEAR(today.VF1, v + 0.1, 1e-9);  // yesterday's counter 10000 units
  EXPECT_EQ(today.TAU1, 14 * 60);
  EXPECT_EQ(a.hours.size(), 40u);
  // A record's number is the hour's end, so number 14 is stored as starting at 13:00. Number 0 of
  // the 15th, at index 14, therefore becomes 23:00 of the 14th.
  EXPECT_EQ(a.hours.front().date, EncodeDateTime(2024, 3, 15, 13, 0, 0));
  EXPECT_EQ(a.hours[14].date, EncodeDateTime(2024, 3, 14, 23, 0, 0));
  EXPECT_EQ(a.hours[39].date, EncodeDateTime(2024, 3, 13, 22, 0, 0));

  // No hour of today kept: no unfinished day.
  archive_jz2 b = Identified(m);
  for (const Bytes& r : m.days) ASSERT_EQ(b.add_day_record(r.data()), kDcdOk);
  // Indexes 0 to 13 are today's hours; skipping them leaves just the five days that were read.
  for (size_t i = 14; i < m.hours.size(); ++i) b.add_hour_record(m.hours[i].data());
  EXPECT_EQ(b.days.size(), 5u);

  // No day record held (an image cut short within its hours): no unfinished
  // day, whose counters would miss yesterday's, and no hour under a day.
  archive_jz2 e = Identified(m);
  // Records that find no day are still answered with kDcdOk; hour_end is what tells the caller to
  // stop.
  for (const Bytes& r : m.hours) EXPECT_EQ(e.add_hour_record(r.data()), kDcdOk);
  EXPECT_TRUE(e.days.empty());
  EXPECT_TRUE(e.hour_end);

  // Hours of a day older than the oldest day held end the hour archive.
  archive_jz2 c = Identified(m);
  ASSERT_EQ(c.add_day_record(m.days[0].data()), kDcdOk);
  for (const Bytes& r : m.hours) c.add_hour_record(r.data());
  EXPECT_TRUE(c.hour_end);
  // 14 hours of today and 24 of the 14th are kept; the next one belongs to the 13th, which is not
  // held, and ends the archive.
  EXPECT_EQ(c.hours.size(), 38u);
}

TEST(Jz2Records, JournalLimitAndStart) {
  archive_jz2 a = Identified();
  a.archive_start = EncodeDateTime(2020, 1, 1, 0, 0, 0);
  for (int i = 0; i < 101; ++i) {
    // The times rise from 00:00 to 01:40 and each record is accepted, so the journal, unlike the
    // days, does not insist on newest first.
    const Bytes r = jzsim::Jz2Journal(i % 60, i / 60, 14, 3, 24, static_cast<uint8_t>(i));
    EXPECT_EQ(a.add_journal_record(r.data()), kDcdOk);
  }
  EXPECT_EQ(a.journal.size(), 100u);
  EXPECT_EQ(a.journal[1].code, 1);
  EXPECT_EQ(a.journal[1].data[5], 6);
  // A record brings six data bytes, filling data[0] to data[5]; the next one has to stay zero.
  EXPECT_EQ(a.journal[1].data[6], 0);
  archive_jz2 b = Identified();
  const Bytes old = jzsim::Jz2Journal(0, 0, 1, 1, 20, 1);
  // A record from before the archive start is answered with kDcdOk but not stored, and sets
  // third_end.
  EXPECT_EQ(b.add_journal_record(old.data()), kDcdOk);
  EXPECT_TRUE(b.journal.empty());
  EXPECT_TRUE(b.third_end);
}

// ---- the requests over a pseudo-terminal --------------------------------------

class Jz2OverSerial : public ByteProtocolLink<jzsim::Simulator> {
 protected:
  void Open(bool modbus, jzsim::Memory m = jzsim::Jz2Memory()) {
    NrvLinkSettings link;
    link.busyRepeats = Jz2Family().busyRepeats;
    OpenLink(std::move(m), modbus, Jz2Family().sizes, link);
  }
  const JzRecordKinds& Kinds() const { return Jz2Family().records; }
};

TEST_F(Jz2OverSerial, ByteModeRequestsAndChecks) {
  Open(false);
  const jzsim::Memory& m = sim_->memory();
  struct Case {
    const char* name;
    std::function<int(uint8_t*)> call;
    Bytes sent;
    Bytes answer;
  };
  // The simulator holds day records with the echo of the first request, 12, while an answer to 11
  // must echo 11. The data without the echo and the two sum bytes, 35 of 38 bytes for a day, is
  // framed anew.
  auto framed = [](Bytes r, uint8_t echo) {
    return jzsim::ByteAnswer(echo, std::span<const uint8_t>(r.data() + 1, r.size() - 3));
  };
  // The cases share one simulator and their order matters: the request for the first day sets the
  // position from which 11 gives days[1]. Sending 11 again must give the same record, so a
  // repeated request skips nothing.
  const Case cases[] = {
      {"current", [&](uint8_t* b) { return x_->ReadRecords(Kinds().current, b); }, {13, 8}, m.current},
      {"day", [&](uint8_t* b) { return x_->ReadRecords(Kinds().day, b); }, {13, 12}, m.days[0]},
      {"next day", [&](uint8_t* b) { return x_->ReadNextRecords(Kinds().day, 11, b); }, {11}, framed(m.days[1], 11)},
      {"same page again", [&](uint8_t* b) { return x_->ReadNextRecords(Kinds().day, 11, b); }, {11},
       framed(m.days[1], 11)},
      {"hour", [&](uint8_t* b) { return x_->ReadRecords(Kinds().hour, b); }, {13, 7}, m.hours[0]},
      {"journal", [&](uint8_t* b) { return x_->ReadRecords(Kinds().journal, b); }, {13, 17}, m.journal[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Peer().ClearReceived();
    uint8_t buf[256] = {};
    EXPECT_EQ(c.call(buf), static_cast<int>(c.answer.size()));
    EXPECT_EQ(env_.Peer().Received(), c.sent);
    EXPECT_EQ(Bytes(buf, buf + c.answer.size()), c.answer);
  }
  struct Fail {
    jzsim::Fault::Kind kind;
    int32_t code;
  };
  for (const Fail f : {Fail{jzsim::Fault::WrongEcho, 1001}, Fail{jzsim::Fault::BadSum, 1002},
                       Fail{jzsim::Fault::Silent, 2}}) {
    // The fault spoils one answer. A repeated request would get a good one and throw nothing, so
    // the exception also shows that the read is not repeated.
    sim_->AddFault({f.kind, 8, 0, 1});
    uint8_t buf[80];
    auto e = Thrown([&] { x_->ReadRecords(Kinds().current, buf); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, f.code);
  }
}

TEST_F(Jz2OverSerial, ModbusModeFramesCountsAndAnswers) {
  Open(true);
  const jzsim::Memory& m = sim_->memory();
  struct Case {
    const NrvRecordKind* kind;
    int count, index;
    Bytes frame;  // without the CRC unless given whole
    std::vector<Bytes> records;
  };
  // The day frame is address 01, function 0x52, two index bytes, count 3 and the CRC. The hours
  // start at index 2 and so give hours[2] to hours[6]. Three journal records are asked for where
  // one is held, and the end record fills the other two places.
  const Case cases[] = {
      {&Kinds().day, 3, 0, {0x01, 0x52, 0x00, 0x00, 0x03, 0x49, 0x79}, {m.days[0], m.days[1], m.days[2]}},
      {&Kinds().hour, 5, 2, {}, {m.hours[2], m.hours[3], m.hours[4], m.hours[5], m.hours[6]}},
      {&Kinds().journal, 3, 0, {}, {m.journal[0], m.journalEnd, m.journalEnd}},
      {&Kinds().current, 1, 0, {}, {m.current}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind->name);
    env_.Peer().ClearReceived();
    uint8_t buf[256] = {};
    const int n = x_->ReadRecords(*c.kind, buf, c.count, c.index);
    Bytes expected;
    for (const Bytes& r : c.records) expected.insert(expected.end(), r.begin() + 1, r.end() - 2);
    ASSERT_EQ(n, c.kind->size * static_cast<int>(c.records.size()));
    // The records' echo and sum bytes are carried, not checked.
    Bytes data;
    for (size_t i = 0; i < c.records.size(); ++i)
      data.insert(data.end(), buf + i * c.kind->size + 1, buf + (i + 1) * c.kind->size - 2);
    EXPECT_EQ(data, expected);
    const Bytes sent = env_.Peer().Received();
    if (!c.frame.empty()) EXPECT_EQ(sent, c.frame);
    EXPECT_EQ(sent[1], c.kind->function);
    // Seven bytes are address, function, index, count and CRC; a kind without an index sends just
    // address, function and CRC.
    EXPECT_EQ(sent.size(), c.kind->withIndex ? 7u : 4u);
  }
  uint8_t five[95];
  // Five hour records of 19 bytes each, 95 in all, fill the buffer exactly.
  EXPECT_EQ(x_->ReadNextRecords(Kinds().hour, 10, five, 5, 5), 95);

  struct Fail {
    jzsim::Fault fault;
    int32_t code;
    int requests;
  };
  // The fourth number is how many answers the fault spoils, -1 meaning no end; the fifth is the
  // exception code. Exceptions 5 and 6 are retried up to five requests in all, so four failures
  // still end in success, shown as code 0. Exception 9 and damaged frames fail on the first
  // request.
  const Fail fails[] = {
      {{jzsim::Fault::Exception, 0x52, 0, -1, 5}, 1105, 5},
      {{jzsim::Fault::Exception, 0x52, 0, -1, 6}, 1108, 5},
      {{jzsim::Fault::Exception, 0x52, 0, 4, 6}, 0, 5},
      {{jzsim::Fault::Exception, 0x52, 0, 1, 9}, 1100, 1},
      {{jzsim::Fault::ZeroCrc, 0x52, 0, 1}, 1002, 1},
      {{jzsim::Fault::BadSum, 0x52, 0, 1}, 1002, 1},
      {{jzsim::Fault::WrongEcho, 0x52, 0, 1}, 1001, 1},
  };
  for (const Fail& f : fails) {
    SCOPED_TRACE(f.code);
    // A new simulator per case starts the request count at zero and carries over no fault from the
    // case before.
    jzsim::Simulator sim(jzsim::Jz2Memory(), true);
    sim.AddFault(f.fault);
    env_.Peer().SetAnswer(jzsim::AnswerFunction(sim));
    uint8_t buf[256];
    auto e = Thrown([&] { x_->ReadRecords(Kinds().day, buf, 3, 0); });
    EXPECT_EQ(e ? e->code : 0, f.code);
    EXPECT_EQ(sim.requests(0x52), f.requests);
    // The local simulator is destroyed at the end of this pass, so the peer must be turned back to
    // the one the fixture owns.
    env_.Peer().SetAnswer(jzsim::AnswerFunction(*sim_));
  }
}

}  // namespace
