// The ZA-R1 / VA-Z / DO-01.0.1 records: decoding, totals turned into
// consumptions, the one-channel and old-number rules, and the requests of
// both link modes against the Jz simulator through the real serial
// transport (a pseudo-terminal).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JzSimulator.h"
#include "TestEnv.h"
#include "TransportEnv.h"
#include "devices/ByteProtocolLink.h"
#include "devices/Jz/Jz1Layout.h"
#include "devices/Jz1/Jz1Family.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/DateTime.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An archive identified and with the current block of the sample device
// (clock 15.03.2024 14:05, archive from 01.03.2024).
archive_jz1 Identified(const jzsim::Memory& m = jzsim::Jz1Memory()) {
  // The identification answer comes from the simulator, while the current block is handed over
  // straight from the memory. Identification goes in first, and the tests below add their day and
  // hour records to an archive that already has both.
  jzsim::Simulator sim(m);
  Bytes req{6};
  Bytes id = sim.Take(req)->bytes;
  archive_jz1 a;
  EXPECT_EQ(a.add_time_ver(id.data()), kDcdOk);
  EXPECT_EQ(a.add_current(m.current.data()), kDcdOk);
  return a;
}

// Records arrive newest first. A new entry starts out holding the record's running totals, and
// adding the next older record turns the entry before it into a consumption by subtraction.
TEST(Jz1Records, TotalsBecomeConsumptionsNewestFirst) {
  struct Case {
    const char* what;
    int64_t newerV, olderV;  // 0.001 m3
    int32_t newerMinutes, olderMinutes;
    double v;
    int32_t minutes;
  };
  // Volumes wrap at 10^8: 500 - 99999900 + 10^8 = 600, stored as 0.6. Minutes wrap at 100000
  // hours: 300 - 5999999 + 6000000 = 301. The second case also shows the day's ceiling, as its
  // 1441 minutes are stored as 1440.
  const Case cases[] = {
      {"plain", 1234567, 1200000, 2880, 1440, 34.567, 1440},
      {"counter rolled over", 500, 99999900, 1441, 0, 0.6, 1440},
      {"hour counter rolled over", 10, 0, 5 * 60, 99999 * 60 + 59, 0.01, 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_jz1 a = Identified();
    // Both channels get the same totals, so one expected value checks V1 and V2 alike.
    const Bytes newer = jzsim::Jz1Day(12, 3, 24, c.newerV, c.newerV, c.newerMinutes, c.newerMinutes);
    const Bytes older = jzsim::Jz1Day(11, 3, 24, c.olderV, c.olderV, c.olderMinutes, c.olderMinutes);
    ASSERT_EQ(a.add_day_record(newer.data()), kDcdOk);
    ASSERT_EQ(a.add_day_record(older.data()), kDcdOk);
    ASSERT_EQ(a.days.size(), 2u);
    // A record stamped the 12th closes the day before it, so its entry is dated the 11th.
    EXPECT_EQ(a.days[0].date, EncodeDateTime(2024, 3, 11, 0, 0, 0));
    EXPECT_NEAR(a.days[0].V1, c.v, 1e-6);
    EXPECT_NEAR(a.days[0].V2, c.v, 1e-6);
    EXPECT_EQ(a.days[0].TAU1, c.minutes);
    // The oldest keeps its totals.
    EXPECT_NEAR(a.days[1].V1, c.olderV / 1000.0, 1e-6);
  }

  // Three days: 34.567 and 9.5, then the totals of the oldest.
  archive_jz1 a = Identified();
  // The first pair fixes the element type that the braced pairs after it are converted to. The
  // volumes give 1234567 - 1200000 = 34567 and 1200000 - 1190500 = 9500, in 0.001 m3.
  for (auto [day, v] : {std::pair{12, 1234567}, {11, 1200000}, {10, 1190500}}) {
    const Bytes r = jzsim::Jz1Day(day, 3, 24, v, 0, 0, 0);
    EXPECT_EQ(a.add_day_record(r.data()), kDcdOk);
    EXPECT_EQ(a.add_day_record(r.data()), kDcdDuplicate);  // nothing changes, not even the count
  }
  EXPECT_EQ(a.day_count, 3);
  ASSERT_EQ(a.days.size(), 3u);
  EXPECT_NEAR(a.days[0].V1, 34.567, 1e-9);
  EXPECT_NEAR(a.days[1].V1, 9.5, 1e-9);
  EXPECT_NEAR(a.days[2].V1, 1190.5, 1e-9);
  EXPECT_EQ(a.days[2].date, EncodeDateTime(2024, 3, 9, 0, 0, 0));

  // Stored are the two consumptions; the analyser looks from the base day on.
  const JzStoreRows rows = Jz1Rows(a);
  // The oldest entry has no older record to be subtracted from it, so it still holds totals and is
  // left out of the stored rows. It serves as the base, and its date, the 9th, is where the
  // analysis begins.
  EXPECT_EQ(rows.days.size(), 2u);
  EXPECT_EQ(rows.analysedFrom, EncodeDateTime(2024, 3, 9, 0, 0, 0));

  // Out of order leaves the totals alone; a stamp before the archive start ends it.
  const Bytes same = jzsim::Jz1Day(10, 3, 24, 1, 0, 0, 0);
  // The stamp is that of the last record taken but the total differs, so this is reported as out
  // of order and not as a duplicate.
  EXPECT_EQ(a.add_day_record(same.data()), kDcdOutOfOrder);
  EXPECT_NEAR(a.days[2].V1, 1190.5, 1e-9);
  const Bytes old = jzsim::Jz1Day(29, 2, 24, 1, 0, 0, 0);
  // The 29th of February lies before the archive start of 01.03.2024. The call still returns
  // kDcdOk, so the end shows in day_end and in the unchanged number of entries, not in the result
  // code.
  EXPECT_EQ(a.add_day_record(old.data()), kDcdOk);
  EXPECT_TRUE(a.day_end);
  EXPECT_EQ(a.days.size(), 3u);
}

TEST(Jz1Records, TheArchiveStartDayAndTheLimit) {
  // The start at 00:00 takes the record stamped on its date; a later start ends there.
  for (auto [minute, taken] : {std::pair{0, true}, {30, false}}) {
    jzsim::Memory m = jzsim::Jz1Memory();
    // The fields run minute, hour, day, month, year. A record stamped the 10th stands for 00:00 of
    // that date, so a start at 00:00 still admits it and a start at 00:30 is already later than
    // it.
    m.archiveStart = {minute, 0, 10, 3, 24};
    archive_jz1 a = Identified(m);
    const Bytes r = jzsim::Jz1Day(10, 3, 24, 5, 0, 0, 0);
    EXPECT_EQ(a.add_day_record(r.data()), kDcdOk);
    EXPECT_EQ(a.days.size(), taken ? 1u : 0u);
  }
  jzsim::Memory m = jzsim::Jz1Memory();
  // The start is set back to 2020 so that it cannot end the archive before the limit does: 366
  // records back from 15.03.2024 reach 16.03.2023.
  m.archiveStart = {0, 0, 1, 1, 20};
  archive_jz1 a = Identified(m);
  const TDateTime newest = EncodeDateTime(2024, 3, 15, 0, 0, 0);
  for (int i = 0; i < 366; ++i) {
    const DateParts d = DecodeDateTime(newest - i);
    // Totals fall by 1000 with each older record, so the consumptions stay positive and no
    // rollover is involved.
    const Bytes r = jzsim::Jz1Day(d.day, d.month, d.year - 2000, 90000000 - 1000 * i, 0, 0, 0);
    EXPECT_EQ(a.add_day_record(r.data()), kDcdOk);
  }
  // The 366th record is answered with kDcdOk as well, but neither the entries nor the count go
  // past 365.
  EXPECT_EQ(a.days.size(), 365u);
  EXPECT_EQ(a.day_count, 365);
}

TEST(Jz1Records, ModelsChannelsAndOldDeviceNumbers) {
  struct Case {
    uint16_t number;
    uint8_t clockFlag, modelFlag;
    int model;
    uint8_t cbyte;  // of the current values, status 0
  };
  // With the clock flag set, 830 and 831 lie on either side of the controller's limit for old
  // numbers: the first gets 0x20 in CByte, the second does not. For the block, 834 still counts as
  // old. Numbers with the bit 0x8000 give a flow meter whether the model flag is set or not.
  const Case cases[] = {
      {830, 0x80, 0, kJz1Controller, 0x20},
      {831, 0x80, 0, kJz1Controller, 0},
      {834, 0x80, 0x80, kJz1Block, 0x20},
      {0x8000 + 12, 0, 0x80, kJz1FlowMeter, 0},
      {0x8000 + 17, 0, 0, kJz1FlowMeter, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    jzsim::Memory m = jzsim::Jz1Memory(c.number);
    // The flags must be in the memory before Identified runs, because the simulator there is built
    // from this memory and supplies the identification answer.
    m.versionFlags4 = c.clockFlag;
    m.versionFlags6 = c.modelFlag;
    archive_jz1 a = Identified(m);
    EXPECT_EQ(a.device_number, c.number);
    EXPECT_EQ(a.CByte, c.cbyte);
    EXPECT_EQ(Jz1ModelOf(a), c.model);
    const bool one = c.model == kJz1FlowMeter;
    // A flow meter has one channel, so all three values of channel 2 must be zero. For the other
    // models this line proves no more than that at least one of them is not.
    EXPECT_EQ(a.C2 == 0 && a.V2 == 0 && a.TAU2 == 0, one);
    EXPECT_DOUBLE_EQ(a.C1, 0.12345);
    EXPECT_NEAR(a.V1, 12345.678, 1e-9);
    EXPECT_EQ(a.TAU1, 1000 * 60 + 15);
    // Days are loaded before hours, since an hour may take its flag from the entry of its day.
    for (const Bytes& d : m.days) a.add_day_record(d.data());
    for (const Bytes& h : m.hours) a.add_hour_record(h.data());
    ASSERT_EQ(a.days.size(), 5u);
    EXPECT_NEAR(a.days[0].V1, 1.5, 1e-9);
    EXPECT_NEAR(a.days[0].V2, one ? 0.0 : 0.5, 1e-9);
    EXPECT_EQ(a.days[0].TAU2, one ? 0 : 1440);
    ASSERT_FALSE(a.hours.empty());
    EXPECT_NEAR(a.hours.back().V2, one ? 0.0 : 0.002, 1e-12);
  }

  // The month flag of a day record is the low-supply flag of an old number,
  // and its hours take it from their day.
  jzsim::Memory m = jzsim::Jz1Memory(700, 2, 38);
  m.days[0] = jzsim::Jz1Day(15, 3, 24, 500000, 0, 0, 0, 0, 0, true);
  archive_jz1 a = Identified(m);
  for (const Bytes& d : m.days) a.add_day_record(d.data());
  for (const Bytes& h : m.hours) a.add_hour_record(h.data());
  EXPECT_EQ(a.days[0].CByte, 0x20);
  // The flag was set in the newest record alone, so the day before must stay without it.
  EXPECT_EQ(a.days[1].CByte, 0);
  EXPECT_EQ(a.hours[20].CByte, 0x20);  // an hour of the 14th
}

TEST(Jz1Records, HourMinutesAndDigits) {
  struct Case {
    uint8_t err, cbyte, tau;
    int expected;
  };
  // An hour longer than 60 minutes is cut to 60 when the record has neither an error nor the bit
  // 0x40 in its CBYTE. With either of them 61 is kept, and 59 is never altered.
  for (const Case& c : {Case{0, 0, 61, 60}, Case{1, 0, 61, 61}, Case{0, 0x40, 61, 61}, Case{0, 0, 59, 59}}) {
    archive_jz1 a = Identified();
    // The hour needs a day record in place first. This one comes from the sample memory.
    ASSERT_EQ(a.add_day_record(jzsim::Jz1Memory().days[0].data()), kDcdOk);
    const Bytes h = jzsim::Jz1Hour(15, 14, 1234, 0, c.tau, 61, c.err, c.cbyte);
    ASSERT_EQ(a.add_hour_record(h.data()), kDcdOk);
    ASSERT_EQ(a.hours.size(), 1u);
    EXPECT_EQ(a.hours[0].TAU1, c.expected);
    EXPECT_NEAR(a.hours[0].V1, 1.234, 1e-12);
    // Hour number 14 closes the hour that began at 13:00.
    EXPECT_EQ(a.hours[0].date, EncodeDateTime(2024, 3, 15, 13, 0, 0));
  }
  // Flow and volume digits per channel.
  jzsim::Memory m = jzsim::Jz1Memory();
  m.current = jzsim::Jz1Current(12345, 1, 0, 0, 0x0E, 0x00);  // fd 2 and 3; volumes one digit more
  archive_jz1 a = Identified(m);
  // The flow divisor is 10^(5 - digits): raw 12345 with 2 digits gives 12.345. The volume divisor
  // is 10^(3 - digits), and the volumes here have 3 and 4 digits, so V1 is the raw 12345678 and V2
  // is the raw 2345678 times 10.
  EXPECT_DOUBLE_EQ(a.C1, 12.345);
  EXPECT_DOUBLE_EQ(a.C2, 100.0);
  EXPECT_NEAR(a.V1, 12345678.0, 1e-6);
  EXPECT_NEAR(a.V2, 23456780.0, 1e-6);
  // A bad digit leaves the current values as they were.
  Bytes bad = jzsim::Jz1Current(999, 9);
  // Byte 15 belongs to the BCD hours of channel 1, and 0xF is no decimal digit. The block carries
  // number 999, so finding 12345 afterwards shows that nothing was taken over before the failure.
  bad[15] = 0xFF;
  EXPECT_EQ(a.add_current(bad.data()), kDcdBadDigit);
  EXPECT_EQ(a.device_number, 12345);
  // Sum of 29 x 0xFF.
  Bytes ones(32, 0xFF);
  // Byte 0 is the echo and is not summed. 29 x 255 = 7395 = 0x1CE3, stored high byte first, so a
  // sum kept in one byte would not match.
  ones[0] = 8;
  ones[30] = 0x1C;
  ones[31] = 0xE3;
  EXPECT_NO_THROW(PrepareDataAfterRead(ones.data(), 29, 8));
}

// ---- the requests over a pseudo-terminal --------------------------------------

class Jz1OverSerial : public ByteProtocolLink<jzsim::Simulator> {
 protected:
  // Sizes, busy repeats and the log setting come from the device family itself, so the requests
  // run with the family's own values.
  void Open(bool modbus) {
    NrvLinkSettings link;
    link.busyRepeats = Jz1Family().busyRepeats;
    link.exchangeLog = Jz1Family().exchangeLog;
    OpenLink(jzsim::Jz1Memory(), modbus, Jz1Family().sizes, link);
  }
  const JzRecordKinds& Kinds() const { return Jz1Family().records; }
};

TEST_F(Jz1OverSerial, ByteModeRequests) {
  Open(false);
  const jzsim::Memory& m = sim_->memory();
  struct Case {
    const char* name;
    std::function<int(uint8_t*)> call;
    Bytes sent;
    Bytes answer;
  };
  // The simulator's records are already framed as echo, payload and two sum bytes. The answer to a
  // next-record request carries another echo, so the payload is cut out, three bytes shorter than
  // the record, and framed anew.
  auto framed = [](Bytes r, uint8_t echo) {
    return jzsim::ByteAnswer(echo, std::span<const uint8_t>(r.data() + 1, r.size() - 3));
  };
  // The order matters: a next-record request continues from the position left by the request
  // before it, so "next day" must follow "day" and "next hour" must follow "hour". A first request
  // sends 13 and then the record's code, a next one sends the single byte 11.
  const Case cases[] = {
      {"current", [&](uint8_t* b) { return x_->ReadRecords(Kinds().current, b); }, {13, 8}, m.current},
      {"day", [&](uint8_t* b) { return x_->ReadRecords(Kinds().day, b); }, {13, 12}, m.days[0]},
      {"next day", [&](uint8_t* b) { return x_->ReadNextRecords(Kinds().day, 11, b); }, {11}, framed(m.days[1], 11)},
      {"hour", [&](uint8_t* b) { return x_->ReadRecords(Kinds().hour, b); }, {13, 7}, m.hours[0]},
      {"next hour", [&](uint8_t* b) { return x_->ReadNextRecords(Kinds().hour, 11, b); }, {11},
       framed(m.hours[1], 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Peer().ClearReceived();
    uint8_t buf[256] = {};
    // The returned count covers the whole frame, echo and sum included.
    EXPECT_EQ(c.call(buf), static_cast<int>(c.answer.size()));
    EXPECT_EQ(env_.Peer().Received(), c.sent);
    EXPECT_EQ(Bytes(buf, buf + c.answer.size()), c.answer);
  }
  for (auto [kind, code] : {std::pair{jzsim::Fault::WrongEcho, 1001}, {jzsim::Fault::BadSum, 1002}}) {
    // The fault applies to one answer, so the second pass meets its own fault and not the one
    // before.
    sim_->AddFault({kind, 8, 0, 1});
    uint8_t buf[32];
    auto e = Thrown([&] { x_->ReadRecords(Kinds().current, buf); });
    EXPECT_EQ(e ? e->code : 0, code);
  }
}

TEST_F(Jz1OverSerial, ModbusModeCountsExceptionsAndTheLogLine) {
  dortex::SettingsStore& settings = dortex::SettingsStore::Instance();
  settings.WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(settings.ReadString(dortex::kSettingsKey, "DocumentsFolder", "") + "/Dortex");
  // The logging state is reset after the setting is written and the folder exists. If logging
  // stayed off, the line counts below would find nothing.
  ResetLoggingState();
  ASSERT_TRUE(IsLoggingEnabled());
  Open(true);
  uint8_t buf[256];
  // Modbus answers come back as whole records: 5 hours of 13 bytes make 65, and 3 days of 24 bytes
  // make 72.
  EXPECT_EQ(x_->ReadRecords(Kinds().hour, buf, 5, 0), 65);
  EXPECT_EQ(x_->ReadNextRecords(Kinds().day, 10, buf, 3, 1), 72);
  // The read starts at record 1. Echo and sum bytes are left out of the comparison, which leaves
  // 21 payload bytes.
  EXPECT_EQ(Bytes(buf + 1, buf + 22), Bytes(sim_->memory().days[1].begin() + 1, sim_->memory().days[1].end() - 2));

  struct Fail {
    jzsim::Fault fault;
    int32_t code;
    const char* text;
    int requests;  // = error lines
  };
  // The fourth fault field is how often the fault strikes, -1 meaning without end, and the fifth
  // is the exception code. Codes 5 and 6 are repeated, up to 5 requests in all, whereas 3, 9 and a
  // wrong checksum fail at the first. Codes 3 and 5 are added to 1100, and 9 gives plain 1100.
  const Fail fails[] = {
      {{jzsim::Fault::Exception, 0x52, 0, 1, 3}, 1103, "Недопустимое значение в поле данных", 1},
      {{jzsim::Fault::Exception, 0x52, 0, -1, 5}, 1105, "Устройство занято", 5},
      {{jzsim::Fault::Exception, 0x52, 0, 2, 6}, 0, "", 3},
      {{jzsim::Fault::Exception, 0x52, 0, 1, 9}, 1100, "", 1},
      {{jzsim::Fault::ZeroCrc, 0x52, 0, 1}, 1002, "Несовпадение контрольной суммы", 1},
  };
  for (const Fail& f : fails) {
    SCOPED_TRACE(f.code);
    ClearLog();
    // A simulator of its own gives each case a request count from zero and no faults left over
    // from the case before.
    jzsim::Simulator sim(jzsim::Jz1Memory(), true);
    sim.AddFault(f.fault);
    env_.Peer().SetAnswer(jzsim::AnswerFunction(sim));
    auto e = Thrown([&] { x_->ReadRecords(Kinds().day, buf, 3, 0); });
    EXPECT_EQ(e ? e->code : 0, f.code);
    // An empty text marks the cases where the message is not compared.
    if (*f.text) EXPECT_EQ(e->text, f.text);
    EXPECT_EQ(sim.requests(0x52), f.requests);
    std::ifstream log(LogPath());
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) {
      ++lines;
      EXPECT_NE(line.find("[ERROR] [ExecuteCmd] ZA-R1 : 01 "), std::string::npos) << line;
    }
    // A failed request logs one line. In the case that recovers, two of the three requests fail,
    // hence 2 lines.
    EXPECT_EQ(lines, f.code == 0 ? 2 : f.requests);
    // The peer goes back to the fixture's simulator before the local one is destroyed at the end
    // of the pass.
    env_.Peer().SetAnswer(jzsim::AnswerFunction(*sim_));
  }
}

}  // namespace
