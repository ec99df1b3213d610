// The Nrv13 layout's decoders on raw records, and the byte-protocol link
// with the Nrv13 sizes against the simulated meter over a pseudo-terminal,
// natively and through the Modbus converter.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"
#include "TransportEnv.h"
#include "devices/NrvByteLink.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

namespace {

using nrv1sim::Bytes;

// An archive after identification and current block of the sample meter.
archive_nrv13 Identified(const nrv1sim::Memory& m = nrv1sim::Nrv13Memory()) { return ::Identified<archive_nrv13>(m); }

// The expected numbers tie the sample block to its scaling. Digit setting 2 leaves four decimals
// in W1 and six in Q1. TAU[0] is in minutes: 1234 hours and 5 minutes become 74045. TAU[2] holds
// the time of channel 5, not of a channel 3.
TEST(Nrv13Decoders, CurrentBlock) {
  archive_nrv13 a = Identified();
  EXPECT_EQ(a.device_number, 4321);
  EXPECT_EQ(a.scheme_number, 5);
  EXPECT_EQ(a.version, 248);
  EXPECT_EQ(a.net_address, 1);
  EXPECT_EQ(a.digits.HeatDigit[0], 2);
  EXPECT_EQ(a.digits.HeatDigit[1], 2);
  EXPECT_DOUBLE_EQ(a.W1, 12.3456);
  EXPECT_DOUBLE_EQ(a.Q1, 123.456789);
  EXPECT_DOUBLE_EQ(a.G[0], 1000.0001);
  EXPECT_DOUBLE_EQ(a.V5, 1000.0005);
  EXPECT_DOUBLE_EQ(a.C[0], 2.56);
  EXPECT_FLOAT_EQ(a.T[0], 70.0f);
  EXPECT_FLOAT_EQ(a.P[0], 6.01f);
  EXPECT_FLOAT_EQ(a.P[3], 3.04f);
  EXPECT_EQ(a.TAU[0], 1234 * 60 + 5);
  EXPECT_EQ(a.TAU[2], 500);
  EXPECT_DOUBLE_EQ(a.FlowLimitA[0], 36.0);
  EXPECT_FLOAT_EQ(a.T_CW, 5.5f);
}

TEST(Nrv13Decoders, CurrentBlockAcceptance) {
  struct Case {
    const char* what;
    int byte;
    uint8_t value;
    uint8_t model;
    DCDResult expected;
  };
  // Byte offsets count the echo at 0. Byte 108 is the version: 248 (the sample's) and 254 pass,
  // 251 between them does not. Byte 31 is the scheme index, one below the scheme number, so 28 is
  // the last accepted. 0x9C is 28 with bit 7 set and is refused, so that bit is not masked off. In
  // the model case index 4 is the valid scheme 5, which leaves model code 9 as the cause.
  const Case cases[] = {
      {"version 251", 108, 251, 11, kDcdUnknownModel}, {"version 247", 108, 247, 11, kDcdUnknownModel},
      {"version 254", 108, 254, 11, kDcdOk},           {"scheme 29", 31, 28, 11, kDcdOk},
      {"scheme index 29", 31, 29, 11, kDcdBadScheme},  {"scheme with bit 7", 31, 0x9C, 11, kDcdBadScheme},
      {"another model", 31, 4, 9, kDcdUnknownModel},   {"bad digit", 43, 0x0A, 11, kDcdBadDigit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_nrv13 a;
    // No identification runs here, so the model code has to be set by hand before add_current; the
    // "another model" case shows that it is checked.
    a.model_code = c.model;
    Bytes block = Answer(8, nrv1sim::Nrv13Current());
    // The two sum bytes that Answer appended are not recomputed after this change, yet some cases
    // expect kDcdOk: the decoder does not judge the sum. That is the link's task, with code 1002
    // in NativeChecks.
    block[static_cast<size_t>(c.byte)] = c.value;
    EXPECT_EQ(a.add_current(block.data()), c.expected);
    // A refused block leaves the header as it was.
    if (c.expected != kDcdOk) EXPECT_EQ(a.device_number, 0);
  }
}

// A bad digit stops the current block's decode where it stands: the values
// decoded before it keep their new values, the later ones (the serial number
// among them) stay as they were.
TEST(Nrv13Decoders, ABadCurrentDigitKeepsWhatWasDecodedBeforeIt) {
  // Each row breaks one digit and lists what must already be decoded by then. Together the rows
  // fix the order: W1 and TAU[0], Q1, ST_ERR_AF1, Q3, TAU[2], G[0]. It is not the byte order:
  // ST_ERR_AF1 sits in byte 32, before Q1 at 43, but is taken after Q1. Reordering the decoder's
  // steps breaks this table.
  struct Case {
    const char* what;
    int byte;
    double W1, Q1, Q3, G1;
    int tau5;
    bool afKept;
  };
  const Case cases[] = {
      {"Q1", 43, 12.3456, 0, 0, 0, 0, false},
      {"Q3", 50, 12.3456, 123.456789, 0, 0, 0, true},
      {"G1", 57, 12.3456, 123.456789, 987.654321, 0, 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_nrv13 a;
    a.model_code = 11;
    Bytes block = Answer(8, nrv1sim::Nrv13Current());
    // A nonzero value, so that a decoded ST_ERR_AF1 can be told from the 0 of a fresh archive.
    block[32] = 0x15;
    block[static_cast<size_t>(c.byte)] = 0x0A;
    EXPECT_EQ(a.add_current(block.data()), kDcdBadDigit);
    EXPECT_DOUBLE_EQ(a.W1, c.W1);
    EXPECT_EQ(a.TAU[0], 1234 * 60 + 5);
    EXPECT_DOUBLE_EQ(a.Q1, c.Q1);
    EXPECT_DOUBLE_EQ(a.Q3, c.Q3);
    EXPECT_DOUBLE_EQ(a.G[0], c.G1);
    EXPECT_EQ(a.TAU[2], c.tau5);
    EXPECT_EQ(a.ST_ERR_AF1, c.afKept ? 0x15 : 0);
    EXPECT_EQ(a.digits.HeatDigit[0], 2);
    EXPECT_EQ(a.device_number, 0);
    EXPECT_EQ(a.version, 0);
  }
}

TEST(Nrv13Decoders, DigitsOfTheSchemeAndRanges) {
  archive_nrv13 a;
  a.model_code = 11;
  Bytes block = Answer(8, nrv1sim::Nrv13Current(1, 23));  // scheme 24: 2+1 and 4+3
  block[25] = 0x08;  // k1 = 2
  block[26] = 0x04;  // k2 = 1
  // Low byte first this makes 0x800010: bit 23 is the range flag and the rest is 16.
  block[1] = 0x10, block[2] = 0x00, block[3] = 0x80;  // W1 16 with the range flag
  // Low byte first this makes 0x3001: the top four bits are the shift and the low bits the
  // mantissa, so the raw value is 1 << 3 = 8.
  block[7] = 0x01, block[8] = 0x30;                   // C1: mantissa 1, shift 3
  ASSERT_EQ(a.add_current(block.data()), kDcdOk);
  const NrvDigitConfig& k = a.digits;
  // Channels 2 and 1 have settings 2 and 1. The energy takes the smaller, 1, and MixedDigits[0]
  // records that they differ, which moves Q1 to the odd nibble. The second pair is not mixed.
  EXPECT_EQ(k.HeatDigit[0], 1);
  EXPECT_EQ(k.MixedDigits[0], 1);
  EXPECT_EQ(k.MixedDigits[1], 0);
  // Q1 from the high nibble of byte 43: 123456789 was written from the low
  // one, so the odd start reads 12345678 (and the digit after it).
  const uint8_t* q = block.data() + 43;
  // The expected value comes from BcdToDouble itself, so this line checks the starting nibble, the
  // 13 digits and the scale, not the conversion of the digits.
  EXPECT_DOUBLE_EQ(a.Q1, BcdToDouble(q, 13, true) / 1e6);
  // Setting 1 would leave five decimals, one more than the sample's 12.3456 with setting 2; the
  // range flag takes off two, hence 1e3.
  EXPECT_DOUBLE_EQ(a.W1, 16 / 1e3);
  EXPECT_DOUBLE_EQ(a.C[0], 8 / 1e2);
}

TEST(Nrv13Decoders, DayRecords) {
  archive_nrv13 a = Identified();
  const Bytes r14 = nrv1sim::Nrv13Day(2024, 3, 14, 1000);
  ASSERT_EQ(a.add_day_record(r14.data()), kDcdOk);
  const nrv13_layout::day_record& d = a.days[0];
  EXPECT_EQ(d.date, EncodeDateTime(2024, 3, 14, 0, 0, 0));
  // Archive values count in steps of 512 of the last decimal: 1000 steps are 0.512 here, and 1001
  // steps of G[1] are 51.2512.
  EXPECT_DOUBLE_EQ(d.Q1, 1000 * 512 / 1e6);
  EXPECT_DOUBLE_EQ(d.G[1], 1001 * 512 / 1e4);
  EXPECT_FLOAT_EQ(d.T[0], 70.0f);
  EXPECT_EQ(d.TAU1, 1440);
  EXPECT_EQ(d.Unfinished_Day, 0);
  EXPECT_EQ(a.add_day_record(r14.data()), kDcdDuplicate);
  // Records come newest first, so a day later than the last stored one is out of order, while the
  // same day again has its own result.
  EXPECT_EQ(a.add_day_record(nrv1sim::Nrv13Day(2024, 3, 15).data()), kDcdOutOfOrder);
  Bytes bad = nrv1sim::Nrv13Day(2024, 3, 13);
  // The month is BCD in the low five bits; the mask keeps the other three. 0x13 has valid digits
  // but is no month, and the result is kDcdOutOfOrder, not kDcdBadDigit.
  bad[2] = static_cast<uint8_t>((bad[2] & 0xE0) | 0x13);  // month 13
  EXPECT_EQ(a.add_day_record(bad.data()), kDcdOutOfOrder);
  // The year wraps every 20 years: read in 2026, 6 is 2026 and 7 is 2007.
  archive_nrv13 b;
  b.device_time = EncodeDateTime(2026, 1, 2, 0, 0, 0);
  ASSERT_EQ(b.add_day_record(nrv1sim::Nrv13Day(2025, 12, 31).data()), kDcdOk);
  EXPECT_EQ(DecodeDateTime(b.days[0].date).year, 2025);
  // Year 6 reads as 2026, so this record becomes 1 May 2026, later than the stored 31 December
  // 2025, and is refused. The 2007 record below is accepted despite the gap of years: days need
  // only go backwards, not follow each other.
  EXPECT_EQ(b.add_day_record(nrv1sim::Nrv13Day(2006, 5, 1).data()), kDcdOutOfOrder);
  ASSERT_EQ(b.add_day_record(nrv1sim::Nrv13Day(2007, 5, 1).data()), kDcdOk);
  EXPECT_EQ(DecodeDateTime(b.days[1].date).year, 2007);
}

// Garbled records (a few bytes changed, or all random, the sums made good
// again so the decoders see them) against every decoder: each ends with one
// of its results, nothing it keeps is beyond a number, and the day and hour
// vectors grow by at most one record.
TEST(Nrv13Decoders, GarbledRecordsEndWithAResult) {
  const nrv1sim::Memory m = nrv1sim::Nrv13Memory();
  // The fixed seed makes a failure repeatable, but the rounds share one generator: a round's bytes
  // depend on all draws before it, so it cannot be reproduced by running that round alone.
  std::mt19937 rng(1309);
  auto garble = [&](Bytes r, bool all) {
    // The limits leave out the echo at 0 and the two sum bytes at the end; a record needs at least
    // four bytes for the range to be valid.
    std::uniform_int_distribution<size_t> at(1, r.size() - 3);
    std::uniform_int_distribution<int> byte(0, 255);
    if (all)
      for (size_t i = 1; i + 2 < r.size(); ++i) r[i] = static_cast<uint8_t>(byte(rng));
    else
      for (int k = 0; k < 3; ++k) r[at(rng)] = static_cast<uint8_t>(byte(rng));
    uint32_t sum = 0;
    for (size_t i = 1; i + 2 < r.size(); ++i) sum += r[i];
    // The sum covers the data bytes without the echo and is stored high byte first, cut to 16
    // bits.
    r[r.size() - 2] = static_cast<uint8_t>(sum >> 8);
    r[r.size() - 1] = static_cast<uint8_t>(sum);
    return r;
  };
  auto known = [](DCDResult r) {
    return r == kDcdOk || r == kDcdOutOfOrder || r == kDcdBadDigit || r == kDcdBadScheme || r == kDcdNoDay ||
           r == kDcdDuplicate || r == kDcdUnknownModel;
  };
  auto finite = [](const auto& rec) {
    bool ok = std::isfinite(rec.date) && std::isfinite(rec.Q1) && std::isfinite(rec.Q3) && std::isfinite(rec.V5);
    for (double g : rec.G) ok = ok && std::isfinite(g);
    return ok;
  };
  for (int i = 0; i < 600; ++i) {
    SCOPED_TRACE(i);
    const bool all = i % 4 == 0;
    archive_nrv13 a = Identified(m);
    // The current block.
    const DCDResult c = a.add_current(garble(Answer(8, m.current), all).data());
    EXPECT_TRUE(known(c)) << c;
    // A day after the newest good one, then an hour.
    a = Identified(m);
    ASSERT_EQ(a.add_day_record(m.days[0].data()), kDcdOk);
    const Bytes day = garble(m.days[1], all);
    EXPECT_TRUE(known(a.add_day_record(day.data())));
    EXPECT_LE(a.days.size(), 2u);
    for (const auto& d : a.days) EXPECT_TRUE(finite(d));
    // The results are ignored on purpose: the first day is a duplicate by now, and a garbled day
    // that was accepted may cause others to be refused. The days are needed so that the hour has
    // something to belong to.
    for (const Bytes& r : m.days) a.add_day_record(r.data());
    const size_t hours = a.hours.size();
    EXPECT_TRUE(known(a.add_hour_record(garble(m.hours[i % m.hours.size()], all).data())));
    EXPECT_LE(a.hours.size(), hours + 1);
    for (const auto& h : a.hours) EXPECT_TRUE(finite(h));
  }
}

TEST(Nrv13Decoders, TheArchiveStartEndsTheDays) {
  struct Case {
    int startHour;
    bool dayBeforeKept;
  };
  for (const Case c : {Case{8, false}, Case{0, true}}) {
    archive_nrv13 a;
    a.device_time = EncodeDateTime(2024, 3, 15, 14, 5, 0);
    a.archive_start = EncodeDateTime(2024, 3, 10, c.startHour, 0, 0);
    ASSERT_EQ(a.add_day_record(nrv1sim::Nrv13Day(2024, 3, 10).data()), kDcdOk);
    // The result is kDcdOk whether the day is stored or not; only days.size() and day_end tell
    // that the start was passed. With a start at 8:00 day 9 is dropped and day_end set, with a
    // start at 0:00 it is kept.
    EXPECT_EQ(a.add_day_record(nrv1sim::Nrv13Day(2024, 3, 9).data()), kDcdOk);
    EXPECT_EQ(a.days.size(), c.dayBeforeKept ? 2u : 1u);
    EXPECT_EQ(a.day_end != 0, !c.dayBeforeKept);
  }
}

TEST(Nrv13Decoders, HoursAndTheUnfinishedDay) {
  const nrv1sim::Memory m = nrv1sim::Nrv13Memory(5, 38);
  archive_nrv13 a = Identified(m);
  for (const Bytes& r : m.days) ASSERT_EQ(a.add_day_record(r.data()), kDcdOk);
  for (const Bytes& r : m.hours) ASSERT_EQ(a.add_hour_record(r.data()), kDcdOk);
  // Five day records were read; the sixth day is built from the hours of 15 March and stands
  // first.
  ASSERT_EQ(a.days.size(), 6u);
  ASSERT_EQ(a.hours.size(), 38u);
  const nrv13_layout::day_record& today = a.days[0];
  EXPECT_EQ(today.date, EncodeDateTime(2024, 3, 15, 0, 0, 0));
  EXPECT_EQ(today.Unfinished_Day, 1);
  // 14 hours (ending 1:00 .. 14:00): masses summed, temperatures averaged.
  double g = 0, t = 0;
  // Hour i counts back from 14:00, with 10 + i steps of mass and 714 - i tenths of a degree. The
  // sums are 231 * 512 / 1e4 = 11.8272 and 990.5, which gives an average of 70.75.
  for (int i = 0; i < 14; ++i) g += (10 + i) * 512 / 1e4, t += (700 + 14 - i) * 0.1;
  EXPECT_NEAR(today.G[0], g, 1e-9);
  EXPECT_NEAR(today.T[0], t / 14, 1e-3);
  EXPECT_EQ(today.TAU1, 14 * 60);
  // An hour is stored under its start, so the record of 14:00 gets 13:00. The fifteenth, ending at
  // midnight, thus falls on 14 March and stays out of today's sums.
  EXPECT_EQ(a.hours[0].date, EncodeDateTime(2024, 3, 15, 13, 0, 0));
  EXPECT_EQ(a.hours[14].date, EncodeDateTime(2024, 3, 14, 23, 0, 0));
  EXPECT_EQ(a.hours[37].date, EncodeDateTime(2024, 3, 14, 0, 0, 0));
}

TEST(Nrv13Decoders, HourContinuity) {
  archive_nrv13 a = Identified();
  for (const Bytes& r : nrv1sim::Nrv13Memory().days) a.add_day_record(r.data());
  ASSERT_EQ(a.add_hour_record(nrv1sim::Nrv13Hour(15, 14).data()), kDcdOk);
  // A gap: 12:00 after 14:00.
  EXPECT_EQ(a.add_hour_record(nrv1sim::Nrv13Hour(15, 12).data()), kDcdOutOfOrder);
  // After an hour whose channel 3 reports a fault, a gap is no error.
  Bytes faulty = nrv1sim::Nrv13Hour(15, 11);
  faulty[35] = 1;
  EXPECT_EQ(a.add_hour_record(faulty.data()), kDcdOk);
  EXPECT_EQ(a.add_hour_record(nrv1sim::Nrv13Hour(15, 8).data()), kDcdOk);
  Bytes garbled = nrv1sim::Nrv13Hour(15, 7);
  // The low nibble A is no decimal digit, so this fails as a bad digit although 7:00 would follow
  // 8:00 correctly.
  garbled[1] = 0x3A;
  EXPECT_EQ(a.add_hour_record(garbled.data()), kDcdBadDigit);
}

// ---- the link -------------------------------------------------------------------

class Nrv13Link : public NrvByteLink<> {
 protected:
  void Open(bool adapter, nrv1sim::Memory m = nrv1sim::Nrv13Memory()) {
    OpenLink(std::move(m), adapter, kNrv13Sizes);
  }
};

TEST_F(Nrv13Link, NativeCommandsAndTheirBytes) {
  Open(false);
  const nrv1sim::Memory& m = sim_->memory();
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> call;
    Bytes sent;
    Bytes answer;
  };
  // The order of the rows matters: a page command carries no record number and returns the record
  // after the one fetched by the day or hour command before it. An empty answer means that only
  // the sent bytes are compared.
  const Case cases[] = {
      {"version", [&](uint8_t* b) { x_->GetVersionTime(b); }, {13, 6}, {}},
      {"current", [&](uint8_t* b) { x_->GetCurrentParam(b); }, {13, 8}, Answer(8, m.current)},
      {"day", [&](uint8_t* b) { x_->GetDayRecord(b); }, {13, 12}, Answer(12, Bytes(m.days[0].begin() + 1, m.days[0].end() - 2))},
      {"day page", [&](uint8_t* b) { x_->GetArchPage(b, 11, kNrvDayPage); }, {11},
       Answer(11, Bytes(m.days[1].begin() + 1, m.days[1].end() - 2))},
      {"hour", [&](uint8_t* b) { x_->GetHourRecord(b); }, {13, 7}, Answer(7, Bytes(m.hours[0].begin() + 1, m.hours[0].end() - 2))},
      {"hour page", [&](uint8_t* b) { x_->GetArchPage(b, 11, kNrvHourPage); }, {11},
       Answer(11, Bytes(m.hours[1].begin() + 1, m.hours[1].end() - 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Peer().ClearReceived();
    uint8_t buf[nrv13_layout::kCurrentSize] = {};
    c.call(buf);
    EXPECT_EQ(env_.Peer().Received(), c.sent);
    if (!c.answer.empty()) EXPECT_EQ(Bytes(buf, buf + c.answer.size()), c.answer);
  }
  EXPECT_EQ(x_->ModelCode(), 11);
  // Sleep mode is the converter's: nothing goes out natively.
  env_.Peer().ClearReceived();
  x_->SetSleepMode(1);
  EXPECT_TRUE(env_.Peer().Received().empty());
}

TEST_F(Nrv13Link, NativeChecks) {
  // A day record whose sum bytes 0x01 0x02 match its data (258) passes.
  nrv1sim::Memory m = nrv1sim::Nrv13Memory();
  Bytes day(53);
  // The data add up to 20 + 131 + 107 = 258 = 0x0102; with the echo 12 included the sum would be
  // different. The sum bytes of the record itself stay 0, so the 1 and 2 checked below were worked
  // out for the answer.
  day[0] = 12, day[1] = 0x14, day[2] = 0x83, day[3] = 255 - 0x14 - 0x83 + 3;
  m.days[0] = day;
  Open(false, m);
  uint8_t buf[nrv13_layout::kCurrentSize];
  x_->GetDayRecord(buf);
  EXPECT_EQ(buf[51], 1);
  EXPECT_EQ(buf[52], 2);
  struct Case {
    nrv1sim::Fault::Kind kind;
    int32_t code;
  };
  for (const Case c : {Case{nrv1sim::Fault::WrongEcho, 1001}, Case{nrv1sim::Fault::BadSum, 1002}}) {
    sim_->AddFault({c.kind, 8, 0, 1});
    auto e = Thrown([&] { x_->GetCurrentParam(buf); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, c.code);
  }
}

TEST_F(Nrv13Link, AdapterRecordsByStartAndCount) {
  Open(true);
  const nrv1sim::Memory& m = sim_->memory();
  uint8_t buf[255] = {};
  env_.Peer().ClearReceived();
  // The count comes before the start in the call, but the request carries the start first, low
  // byte first, and then the count.
  x_->GetDayRecord(buf, 3, 1);
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x52, 1, 0, 3}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Bytes(buf + 53 * i + 1, buf + 53 * i + 51), Bytes(m.days[1 + i].begin() + 1, m.days[1 + i].end() - 2));

  env_.Peer().ClearReceived();
  x_->GetArchPage(buf, 10, kNrvHourPage, 5, 300);
  // 300 is 0x012C and goes out as 0x2C, 0x01, which shows that a start above 255 keeps its high
  // byte. The native command 10 does not appear in the request.
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x53, 300 & 0xFF, 300 >> 8, 5}));

  env_.Peer().ClearReceived();
  x_->GetCurrentParam(buf);
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x51}));
  EXPECT_EQ(Bytes(buf, buf + 115), Answer(8, m.current));

  env_.Peer().ClearReceived();
  x_->SetSleepMode(1);
  // This is a standard Modbus write of register 3, with its numbers high byte first, unlike the
  // start in the archive requests.
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 6, 0, 3, 0, 1}));

  // A converter exception and a reply shorter than the records asked for.
  sim_->AddFault({nrv1sim::Fault::Exception, 0x52, 0, 1, 2});
  auto e = Thrown([&] { x_->GetDayRecord(buf, 3, 0); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1102);
  // Shortens one of the three records asked for from 53 to 40 bytes, so the reply is 13 bytes
  // short and must fail as a whole with 1003.
  sim_->memory().days[2].resize(40);
  e = Thrown([&] { x_->GetDayRecord(buf, 3, 0); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1003);
  EXPECT_EQ(e->text, "Невозможно выполнить команду GetDayRecord()");
}

}  // namespace
