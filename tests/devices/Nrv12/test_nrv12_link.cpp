// The НРВ-Н12 layout's decoders on raw records, and the byte-protocol link
// with the Nrv12 failure lines and drains against the simulated meter over a
// pseudo-terminal, natively and through the Modbus converter.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Nrv12Memory.h"
#include "Nrv12TestLog.h"
#include "Nrv1Simulator.h"
#include "TestEnv.h"
#include "TransportEnv.h"
#include "devices/NrvByteLink.h"
#include "devices/NrvByte/Nrv12DeviceBlock.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"

namespace {

using nrv1sim::Bytes;


// Copies a record into N zeroed bytes, so a shorter record ends in zeros and the decoder can still
// read N bytes. The record must not be longer than N, because the copy has no bound of its own.
template <size_t N>
std::vector<uint8_t> Raw(const Bytes& r) {
  std::vector<uint8_t> raw(N);
  std::copy(r.begin(), r.end(), raw.begin());
  return raw;
}

TEST(Nrv12Decoders, CurrentBlock) {
  archive_nrv12 a = Identified<archive_nrv12>(nrv1sim::Nrv12Memory());
  EXPECT_EQ(a.model_code, 12);
  EXPECT_EQ(a.device_number, 1212);
  EXPECT_EQ(a.scheme_number, 6);
  EXPECT_EQ(a.net_address, 1);
  EXPECT_EQ(a.version, 248);
  EXPECT_DOUBLE_EQ(a.W1, 12.3456);
  EXPECT_DOUBLE_EQ(a.C[2], 2.56);
  EXPECT_DOUBLE_EQ(a.Q1, 123.456789);
  EXPECT_DOUBLE_EQ(a.G[0], 1000.0001);
  EXPECT_DOUBLE_EQ(a.G[2], 1000.0003);
  EXPECT_FLOAT_EQ(a.T[0], 70.0f);
  EXPECT_FLOAT_EQ(a.T[1], 50.0f);
  EXPECT_NEAR(a.P[0], 6.01f, 1e-5);
  EXPECT_NEAR(a.P[1], 5.02f, 1e-5);
  EXPECT_FLOAT_EQ(a.T_CW, 5.5f);
  EXPECT_FLOAT_EQ(a.P_CW, 3.0f);
  // TAU counts minutes: 1234 hours and 5 minutes make 74045.
  EXPECT_EQ(a.TAU[0], 1234 * 60 + 5);
  EXPECT_EQ(a.TAU[1], 1000 * 60);
  EXPECT_EQ(a.StatTP, 4);
  // Sensor range 0 gives the nominal flow 0; range 2 at digits 2: 500 t/h
  // scaled by the settings byte (0x05: 3.6 / 10; 0x25: halved once more).
  nrv1sim::Memory m = nrv1sim::Nrv12Memory();
  // Offsets into m.current start at the first data byte. In an answer block the echo stands at 0,
  // so the same byte is found one place later there, at 14.
  m.current[13] = 0x0A;  // G1: range 2
  m.current[14] = 0x09;  // G2: range 1
  archive_nrv12 b = Identified<archive_nrv12>(m);
  // The extra halving touches Gd only: the first channel has 180 in both fields, the second has 36
  // in Gn and 18 in Gd.
  EXPECT_DOUBLE_EQ(b.Gn[0], 500 * 3.6 / 10);
  EXPECT_DOUBLE_EQ(b.Gd[0], 500 * 3.6 / 10);
  EXPECT_DOUBLE_EQ(b.Gn[1], 100 * 3.6 / 10);
  EXPECT_DOUBLE_EQ(b.Gd[1], 100 * 3.6 / 10 / 2);
}

TEST(Nrv12Decoders, CurrentBlockFieldsAndAcceptance) {
  struct Case {
    const char* what;
    int byte;  // data byte (echo at 0)
    uint8_t value;
    DCDResult expected;
  };
  const Case cases[] = {
      {"version 0xFB", 67, 0xFB, kDcdUnknownModel}, {"version 0xF7", 67, 0xF7, kDcdUnknownModel},
      {"version 0xFE", 67, 0xFE, kDcdOk},           {"scheme 7", 18, 7, kDcdBadScheme},
      {"scheme 6", 18, 6, kDcdOk},                  {"bad digit", 29, 0x0A, kDcdBadDigit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_nrv12 a;
    // The model is set by hand because no identification runs here, and add_current refuses a
    // block for another model, as the last check of this test shows with 8.
    a.model_code = 12;
    Bytes block = Answer(8, nrv1sim::Nrv12Current());
    block[static_cast<size_t>(c.byte)] = c.value;
    EXPECT_EQ(a.add_current(block.data()), c.expected);
    // A refused block must leave the archive unfilled, so the device number is still 0 even though
    // the block carries a good one.
    if (c.expected != kDcdOk) EXPECT_EQ(a.device_number, 0);
  }
  archive_nrv12 other;
  other.model_code = 8;
  EXPECT_EQ(other.add_current(Answer(8, nrv1sim::Nrv12Current()).data()), kDcdUnknownModel);

  // Error and state bits of the block.
  struct Bits {
    int byte;
    uint8_t value;
    uint8_t err1, err2, err3, pError, zg, gg;
  };
  // Bits change their place on the way: 0x08 of byte 11 arrives as 0x80 in Err[2], while 0x20 of
  // byte 12 goes unchanged into both Err[0] and Err[1]. Byte 13 at 0x25 splits in two: 0x20 puts a
  // 2 into Err[0] and Err[1], and the low 5 becomes GG_Error.
  const Bits bits[] = {
      {11, 0x80, 0, 0, 0, 1, 0, 0},    {11, 0x40, 0, 0, 0, 2, 0, 0},    {11, 0x08, 0, 0, 0x80, 0, 0, 0},
      {11, 0x20, 0, 1, 0, 0, 0, 0},    {12, 0x08, 0, 0, 0, 0, 1, 0},    {12, 0x02, 0, 0, 0, 0, 2, 0},
      {12, 0x20, 0x20, 0x20, 0, 0, 0, 0}, {13, 0x25, 2, 2, 0, 0, 0, 5}, {13, 0x20, 2, 2, 0, 0, 0, 0},
      {13, 0x40, 0, 0x40, 0, 0, 0, 0},
  };
  for (const Bits& b : bits) {
    SCOPED_TRACE(testing::Message() << b.byte << " " << int(b.value));
    archive_nrv12 a;
    a.model_code = 12;
    Bytes block = Answer(8, nrv1sim::Nrv12Current());
    // The whole byte is replaced, so its other bits are zero and cannot disturb the fields
    // expected to be 0.
    block[static_cast<size_t>(b.byte)] = b.value;
    ASSERT_EQ(a.add_current(block.data()), kDcdOk);
    EXPECT_EQ(a.Err[0], b.err1);
    EXPECT_EQ(a.Err[1], b.err2);
    EXPECT_EQ(a.Err[2], b.err3);
    EXPECT_EQ(a.P_Error, b.pError);
    EXPECT_EQ(a.ZG_Error, b.zg);
    EXPECT_EQ(a.GG_Error, b.gg);
  }
}

TEST(Nrv12Decoders, PowerAndFlowRanges) {
  archive_nrv12 a;
  a.model_code = 12;
  Bytes block = Answer(8, nrv1sim::Nrv12Current());
  block[3] |= 0x80;  // W1 range flag
  block[4] = 0x01, block[5] = 0x38;  // C1: mantissa 1, shift 3, range flag
  ASSERT_EQ(a.add_current(block.data()), kDcdOk);
  archive_nrv12 b = Identified<archive_nrv12>(nrv1sim::Nrv12Memory());
  // The expected W1 comes from decoding the unchanged block, so only the factor 100 of the range
  // flag is under test. For C1 the mantissa 1 shifted left by 3 gives 8, and with the flag set
  // nothing is divided off.
  EXPECT_DOUBLE_EQ(a.W1, 100 * b.W1);
  EXPECT_DOUBLE_EQ(a.C[0], 8 / 1e0);
}

TEST(Nrv12Decoders, DayRecords) {
  archive_nrv12 a = Identified<archive_nrv12>(nrv1sim::Nrv12Memory());
  const auto raw = Raw<30>(nrv1sim::Nrv12Day(2024, 3, 14, 1000));
  ASSERT_EQ(a.add_day_record(raw.data()), kDcdOk);
  const nrv12_layout::day_record& d = a.days[0];
  EXPECT_EQ(d.date, EncodeDateTime(2024, 3, 14, 0, 0, 0));
  // Totals are kept in steps of 512: a raw 1000 gives Q1 = 0.512, and a raw 1001 gives G[1] =
  // 51.2512.
  EXPECT_DOUBLE_EQ(d.Q1, 1000 * 512 / 1e6);
  EXPECT_DOUBLE_EQ(d.G[1], 1001 * 512 / 1e4);
  EXPECT_FLOAT_EQ(d.T[0], 70.0f);
  EXPECT_FLOAT_EQ(d.T[1], 50.0f);
  EXPECT_FLOAT_EQ(d.T_CW, 5.0f);
  EXPECT_FLOAT_EQ(d.P[0], 6.0f);
  EXPECT_EQ(d.TAU1, 1440);
  EXPECT_EQ(d.TAU3, 1440);
  // Day records have to come newest first. The day just added is reported as a duplicate, and 15
  // March after 14 March as out of order.
  EXPECT_EQ(a.add_day_record(raw.data()), kDcdDuplicate);
  EXPECT_EQ(a.add_day_record(nrv1sim::Nrv12Day(2024, 3, 15).data()), kDcdOutOfOrder);

  // Error bits of a day record.
  struct Bits {
    int byte;
    uint8_t value;
    uint8_t err1, err2, err3, pError, keyb;
  };
  const Bits bits[] = {{23, 0x10, 1, 0, 0, 0, 0}, {23, 0x20, 0, 1, 0, 0, 0}, {23, 0x08, 0, 2, 0, 0, 0},
                       {23, 0x80, 0, 0, 0, 1, 0}, {23, 0x40, 0, 0, 0, 2, 0}, {17, 0x08, 0, 0, 0x80, 0, 0},
                       {19, 0x08, 0, 0, 0, 0, 1}, {25, 0x20, 2, 0, 0, 0, 0}};
  for (const Bits& b : bits) {
    SCOPED_TRACE(testing::Message() << b.byte << " " << int(b.value));
    // Each case needs its own archive, since a second record of 14 March in the same one would be
    // refused as a duplicate.
    archive_nrv12 c = Identified<archive_nrv12>(nrv1sim::Nrv12Memory());
    auto r = Raw<30>(nrv1sim::Nrv12Day(2024, 3, 14));
    // The bit is ORed in rather than written over the byte, so the record keeps its date and
    // readings and is still accepted.
    r[static_cast<size_t>(b.byte)] |= b.value;
    ASSERT_EQ(c.add_day_record(r.data()), kDcdOk);
    EXPECT_EQ(c.days[0].Err1, b.err1);
    EXPECT_EQ(c.days[0].Err2, b.err2);
    EXPECT_EQ(c.days[0].Err3, b.err3);
    EXPECT_EQ(c.days[0].P_Error, b.pError);
    EXPECT_EQ(c.days[0].Keyb, b.keyb);
  }
}

TEST(Nrv12Decoders, ArchiveStartAndTheYearOfADay) {
  // A clock of 2031: a record whose year bits say 11 is of 2031, one saying
  // 12 of 2012 (the latest year not after the clock with that remainder).
  archive_nrv12 a;
  a.device_time = EncodeDateTime(2031, 6, 1, 0, 0, 0);
  // The start lies before 2012 so that the older record is not cut off as being beyond the
  // beginning of the archive.
  a.archive_start = EncodeDateTime(2010, 1, 1, 0, 0, 0);
  ASSERT_EQ(a.add_day_record(Raw<30>(nrv1sim::Nrv12Day(2031, 5, 1)).data()), kDcdOk);
  EXPECT_EQ(DecodeDateTime(a.days[0].date).year, 2031);
  // The year is stored as its remainder by 20. A 12 could mean 2032, but that is after the clock,
  // so 20 years come off. The jump of 19 years between the two records is accepted, as days need
  // only go backwards.
  ASSERT_EQ(a.add_day_record(Raw<30>(nrv1sim::Nrv12Day(2012, 5, 1)).data()), kDcdOk);
  EXPECT_EQ(DecodeDateTime(a.days[1].date).year, 2012);

  // With the archive start at 10 May 12:30, the record of 9 May already ends
  // the day archive; at 10 May 00:00 it is taken and 8 May ends it.
  for (auto [minutes, taken] : {std::pair{0, 2}, {12 * 60 + 30, 1}}) {
    archive_nrv12 b;
    b.device_time = EncodeDateTime(2024, 6, 1, 0, 0, 0);
    // Dates count in days, so 750 minutes add 750 / 1440 of a day, which is 12:30.
    b.archive_start = EncodeDateTime(2024, 5, 10, 0, 0, 0) + minutes / 1440.0;
    // A record beyond the archive start still returns kDcdOk and is simply not stored. The caller
    // learns of the end from day_end, not from the result: with the start at 12:30 both 9 and 8
    // May return kDcdOk, yet one day is kept.
    for (int day : {10, 9, 8}) EXPECT_EQ(b.add_day_record(Raw<30>(nrv1sim::Nrv12Day(2024, 5, day)).data()), kDcdOk);
    EXPECT_EQ(static_cast<int>(b.days.size()), taken);
    EXPECT_EQ(b.day_end, 1);
  }
}

TEST(Nrv12Decoders, HourFormatsAndContinuity) {
  struct Case {
    uint8_t format;
    uint8_t byte1;
    int hour;
  };
  // The format decides how the hour byte is read: 0x17 is the decimal digits 17 under formats 0
  // and 2, but the binary number 23 under format 3. 0x05 reads as 5 either way.
  const Case cases[] = {{0, 0x17, 17}, {2, 0x17, 17}, {3, 0x17, 23}, {5, 0x05, 5}, {0, 0x23, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.format) << " " << int(c.byte1));
    archive_nrv12 a;
    a.Format = c.format;
    auto r = Raw<24>(nrv1sim::Nrv12Hour(27, 0));
    // Only the low six bits are replaced. The top two keep what the simulator put there, since
    // they are not part of the hour.
    r[1] = static_cast<uint8_t>((r[1] & 0xC0) | c.byte1);
    bool valid = false, hasDay = false;
    int day = 0, hour = 0;
    nrv12_layout::decode_hour_flags(a, r.data(), valid, day, hour, hasDay);
    EXPECT_EQ(hour, c.hour);
    EXPECT_EQ(day, 27);
    EXPECT_TRUE(valid);
  }
  // Hour 0 of the 1st followed by hour 23 of the 28th..31st continues; of
  // the 27th it does not.
  for (auto [day, expected] : {std::pair{28, kDcdOk}, {31, kDcdOk}, {27, kDcdOutOfOrder}}) {
    SCOPED_TRACE(day);
    archive_nrv12 a;
    // An hour record gives a day of the month but no month, so the step back from the 1st is
    // judged by the day number alone: the 28th passes although the month before this clock, March,
    // has 31 days.
    a.device_time = EncodeDateTime(2024, 4, 1, 5, 0, 0);
    a.model_code = 12;
    a.reset_hours();
    ASSERT_EQ(a.add_hour_record(Raw<24>(nrv1sim::Nrv12Hour(1, 0)).data()), kDcdOk);
    EXPECT_EQ(a.add_hour_record(Raw<24>(nrv1sim::Nrv12Hour(day, 23)).data()), expected);
  }
}

TEST(Nrv12Decoders, HoursAndTheUnfinishedDay) {
  const nrv1sim::Memory m = nrv1sim::Nrv12Memory(5, 38);
  archive_nrv12 a = Identified<archive_nrv12>(m);
  for (const Bytes& r : m.days) ASSERT_EQ(a.add_day_record(Raw<30>(r).data()), kDcdOk);
  for (const Bytes& r : m.hours) ASSERT_EQ(a.add_hour_record(Raw<24>(r).data()), kDcdOk);
  // Five day records make six days: adding the hours puts the running day, which has no record of
  // its own yet, in front of them.
  ASSERT_EQ(a.days.size(), 6u);
  const nrv12_layout::day_record& today = a.days[0];
  EXPECT_EQ(today.date, EncodeDateTime(2024, 3, 15, 0, 0, 0));
  EXPECT_EQ(today.Unfinished_Day, 1);
  double g = 0, t = 0;
  // The running day covers hours 14 down to 0, fifteen in all. Flows are summed: the raw values 10
  // to 24 add up to 255, and 255 * 512 / 1e4 = 13.056. Temperatures are averaged: 1060.5 / 15 =
  // 70.7.
  for (int i = 0; i < 15; ++i) g += (10 + i) * 512 / 1e4, t += (700 + 14 - i) * 0.1;
  EXPECT_NEAR(today.G[0], g, 1e-9);
  EXPECT_NEAR(today.T[0], t / 15, 1e-3);
  EXPECT_EQ(today.TAU1, 15 * 60);
  EXPECT_EQ(a.hours.size(), 38u);
  EXPECT_EQ(a.hours[0].date, EncodeDateTime(2024, 3, 15, 14, 0, 0));
  // Hours are kept newest first, so indexes 0 to 14 belong to 15 March and index 15 is the last
  // hour of the day before.
  EXPECT_EQ(a.hours[15].date, EncodeDateTime(2024, 3, 14, 23, 0, 0));
}

TEST(Nrv12DeviceBlock, TwoDaysAndThirtyHoursRoundTripAndACutBlockIsRefused) {
  const nrv1sim::Memory m = nrv1sim::Nrv12Memory(2, 30);
  archive_nrv12 a = Identified<archive_nrv12>(m);
  for (const Bytes& r : m.days) ASSERT_EQ(a.add_day_record(Raw<30>(r).data()), kDcdOk);
  for (int i = 0; i < 30; ++i) {
    nrv12_layout::hour_record h;
    // Hours are pushed directly instead of going through add_hour_record, which would also build
    // an unfinished day and change the day count. Hours 0 to 23 fall on the first day, 24 to 29 on
    // the second.
    h.date = a.days[i / 24].date + (i % 24) / 24.0;
    h.Q1 = i * 0.5;
    h.TAU3 = static_cast<uint8_t>(i);
    h.GG_Error = 3;
    h.Keyb = 1;
    a.hours.push_back(h);
  }
  a.days[1].Unfinished_Day = 1;
  const std::vector<uint8_t> block = Nrv12DeviceBlock(a, 11);
  // The size adds up from the parts: the day length D takes 4 bytes at 168, the days 144 bytes
  // from 172, the hour length H 4 bytes at 316, and the hours 30 * 69 = 2070 bytes from 320, which
  // ends at 2390.
  ASSERT_EQ(block.size(), 2390u);
  int32_t type = 0;
  std::memcpy(&type, block.data(), 4);
  EXPECT_EQ(type, 11);
  EXPECT_EQ(block[20], 12);                          // model code
  EXPECT_EQ(block[22 + 96] | block[22 + 97] << 8, 1212);  // Dev_Num
  EXPECT_EQ(block[22 + 98], 248);                    // version code
  EXPECT_EQ(block[22 + 100], 6);                     // scheme number
  EXPECT_EQ(block[168], 144);                        // D = 2 x 72
  // H is 2070, or 0x816, stored low byte first, so this byte is 0x16.
  EXPECT_EQ(block[172 + 144], 30 * 69 & 0xFF);       // H

  // Hands the block to the reader through a temporary file without its first 4 bytes, the type,
  // because ReadNrv12DeviceBlock starts after it. The length counts those 4 bytes too: a cut at
  // 100 leaves 96 bytes in the file.
  auto read = [&](size_t length, archive_nrv12& out) {
    std::FILE* f = std::tmpfile();
    std::fwrite(block.data() + 4, 1, length - 4, f);
    std::rewind(f);
    const bool ok = ReadNrv12DeviceBlock(f, out);
    std::fclose(f);
    return ok;
  };
  archive_nrv12 b;
  ASSERT_TRUE(read(block.size(), b));
  // Encoding the archive just read must give the same bytes again, which covers the stored fields
  // that are not compared one by one below.
  EXPECT_EQ(Nrv12DeviceBlock(b, 11), block);
  EXPECT_EQ(b.days.size(), 2u);
  EXPECT_EQ(b.days[1].Unfinished_Day, 1);
  EXPECT_EQ(b.hours[29].TAU3, 29);
  EXPECT_EQ(b.hours[29].GG_Error, 3);
  EXPECT_DOUBLE_EQ(b.W1, a.W1);

  for (size_t cut : {size_t{100}, size_t{kNrv12BlockHead + 2}, block.size() - 1}) {
    SCOPED_TRACE(cut);
    archive_nrv12 c;
    // The 7 is a marker: a failed read must leave the caller's archive as it was, even when only
    // the last byte of the block is lacking.
    c.device_number = 7;
    EXPECT_FALSE(read(cut, c));
    EXPECT_EQ(c.device_number, 7);
    EXPECT_TRUE(c.days.empty());
  }
}

// ---- the link -------------------------------------------------------------------

class Nrv12Link : public NrvByteLink<> {
 protected:
  // Opens a link to a meter with 10 days and 38 hours. The cold water pair 5, 1 comes back in the
  // SetTCW requests, and the prefix in the expected log lines. channelFailuresPass is what lets a
  // channel's own exception through unwrapped.
  void Open(bool adapter, int32_t kind = kTransportSerial) {
    NrvLinkSettings link;
    link.coldWater[0] = 5;
    link.coldWater[1] = 1;
    link.failurePrefix = "[НРВ-Н12] ";
    link.drainOnModem = true;
    link.channelFailuresPass = true;
    env_.lib.ks.Kind = kind;
    OpenLink(nrv1sim::Nrv12Memory(10, 38), adapter, kNrv12Sizes, link);
  }
  // Restores the serial kind, which a modem test has changed. Tests also call this themselves to
  // open a second link, after which the framework calls it once more, so it must bear being run
  // twice in a row.
  void TearDown() override {
    env_.lib.ks.Kind = kTransportSerial;
    ByteProtocolLink::TearDown();
  }
};

TEST_F(Nrv12Link, NativeRequests) {
  Open(false);
  const nrv1sim::Memory& m = sim_->memory();
  uint8_t buf[260] = {};
  // Whatever was sent while opening is dropped, so the comparison sees the bytes of this one
  // request.
  env_.Peer().ClearReceived();
  ASSERT_NO_THROW(x_->GetVersionTime(buf));
  EXPECT_EQ(env_.Peer().Received(), (Bytes{13, 6}));
  EXPECT_EQ(x_->ModelCode(), 12);
  ASSERT_NO_THROW(x_->GetCurrentParam(buf));
  EXPECT_EQ(Bytes(buf, buf + 70), Answer(8, m.current));
  ASSERT_NO_THROW(x_->GetDayRecord(buf));
  EXPECT_EQ(Bytes(buf, buf + 30), Answer(12, Data(m.days[0])));
  env_.Peer().ClearReceived();
  // Natively, 11 steps to the record after the last one read, so this depends on the GetDayRecord
  // just before: that gave days[0], and this gives days[1]. The command goes out alone, without
  // the leading 13.
  ASSERT_NO_THROW(x_->GetArchPage(buf, 11, kNrvDayPage));
  EXPECT_EQ(env_.Peer().Received(), Bytes{11});
  EXPECT_EQ(Bytes(buf, buf + 30), Answer(11, Data(m.days[1])));
  ASSERT_NO_THROW(x_->GetHourRecord(buf));
  EXPECT_EQ(Bytes(buf, buf + 24), Answer(7, Data(m.hours[0])));
  // The echo is looked at before the sum.
  sim_->AddFault({nrv1sim::Fault::WrongEcho, 12, 0, 1});
  auto e = Thrown([&] { x_->GetDayRecord(buf); });
  EXPECT_EQ(e ? e->code : 0, 1001);
  sim_->AddFault({nrv1sim::Fault::BadSum, 6, 0, 1});
  e = Thrown([&] { x_->GetVersionTime(buf); });
  EXPECT_EQ(e ? e->code : 0, 1002);
  // Cold water: the three bytes echoed one by one.
  env_.Peer().ClearReceived();
  ASSERT_NO_THROW(x_->SetTCW());
  EXPECT_EQ(env_.Peer().Received(), (Bytes{13, 9, 5, 1}));
  // Nothing of the converter's sleep register natively.
  env_.Peer().ClearReceived();
  ASSERT_NO_THROW(x_->SetSleepMode(1));
  EXPECT_TRUE(env_.Peer().Received().empty());
}

TEST_F(Nrv12Link, AdapterFramesMatchTheMeter) {
  Open(true);
  const nrv1sim::Memory& m = sim_->memory();
  uint8_t buf[260] = {};
  struct Case {
    const char* what;
    std::function<void()> call;
    Bytes sent;
    Bytes got;  // the records delivered (echo, data, sum each)
  };
  // Builds the expected delivery of n records. Through the converter they carry the echo 7 for
  // hours and 12 for days, even when the page was asked for with 10 or 11, whereas the native link
  // returns the echo 11.
  auto records = [&](const std::vector<Bytes>& from, size_t first, size_t n, uint8_t echo) {
    Bytes out;
    for (size_t i = first; i < first + n; ++i) {
      const Bytes r = Answer(echo, Data(from[i]));
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  };
  // The calls take the count first and then the start, but the frame carries them the other way
  // round: 9 hours from 1 are sent as 1, 0, 9.
  const Case cases[] = {
      {"identification", [&] { x_->GetVersionTime(buf); }, WithCrc({1, 0x50}), {}},
      {"current", [&] { x_->GetCurrentParam(buf); }, WithCrc({1, 0x51}), Answer(8, m.current)},
      {"9 hours from 1", [&] { x_->GetHourRecord(buf, 9, 1); }, WithCrc({1, 0x53, 1, 0, 9}),
       records(m.hours, 1, 9, 7)},
      {"hour page", [&] { x_->GetArchPage(buf, 10, kNrvHourPage, 9, 10); }, WithCrc({1, 0x53, 10, 0, 9}),
       records(m.hours, 10, 9, 7)},
      {"7 days from 1", [&] { x_->GetArchPage(buf, 11, kNrvDayPage, 7, 1); }, WithCrc({1, 0x52, 1, 0, 7}),
       records(m.days, 1, 7, 12)},
      {"first day", [&] { x_->GetDayRecord(buf, 1, 0); }, WithCrc({1, 0x52, 0, 0, 1}), records(m.days, 0, 1, 12)},
      {"cold water 5, 1", [&] { x_->SetTCW(); }, WithCrc({1, 0x60, 0x55}), {}},
      {"sleep 1", [&] { x_->SetSleepMode(1); }, WithCrc({1, 6, 0, 3, 0, 1}), {}},
      {"end", [&] { x_->SetEnd(); }, {}, {}},
      {"checked wake-up", [&] { x_->UseBIF(); }, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.Peer().ClearReceived();
    // Cleared so that records left from the case before cannot pass for this one's.
    std::memset(buf, 0, sizeof buf);
    ASSERT_NO_THROW(c.call());
    EXPECT_EQ(env_.Peer().Received(), c.sent);
    if (!c.got.empty()) EXPECT_EQ(Bytes(buf, buf + c.got.size()), c.got);
  }
  EXPECT_EQ(x_->ModelCode(), 12);
}

TEST_F(Nrv12Link, AdapterFailuresAreLoggedWithTheMeterPrefix) {
  EnableTestLog();
  Open(true);
  uint8_t buf[260];
  struct Fail {
    nrv1sim::Fault fault;
    int32_t code;
    int requests;
    std::vector<std::string> lines;  // the log lines' tails, in order
  };
  // In a fault the fourth number says how many times it is played and the last is the exception
  // code. Busy (5) played twice therefore costs three requests, while the other failures are not
  // repeated and cost one. Code 3 is raised as 1103, and 9 as the general 1100.
  const Fail fails[] = {
      // Busy twice, then the answer: two lines, success.
      {{nrv1sim::Fault::Exception, 0x52, 0, 2, 5}, 0, 3,
       {"[ExecuteCmd] [НРВ-Н12] Устройство занято", "[ExecuteCmd] [НРВ-Н12] Устройство занято"}},
      {{nrv1sim::Fault::Exception, 0x52, 0, 1, 3}, 1103, 1,
       {"[ExecuteCmd] [НРВ-Н12] Недопустимое значение в поле данных"}},
      // A code above 6 is a failure too, never data.
      {{nrv1sim::Fault::Exception, 0x52, 0, 1, 9}, 1100, 1,
       {"[ExecuteCmd] [НРВ-Н12] Общая ошибка(без конкретизации причины)"}},
      {{nrv1sim::Fault::BadSum, 0x52, 0, 1}, 1002, 1, {"[ExecuteCmd] [НРВ-Н12] Несовпадение контрольной суммы"}},
  };
  for (const Fail& f : fails) {
    SCOPED_TRACE(f.code);
    ClearLog();
    // A new simulator for each case starts its request count at 0 and carries no fault over from
    // the case before.
    nrv1sim::Simulator sim(nrv1sim::Nrv12Memory(), true);
    sim.AddFault(f.fault);
    env_.Peer().SetAnswer(nrv1sim::AnswerFunction(sim));
    auto e = Thrown([&] { x_->GetArchPage(buf, 11, kNrvDayPage, 7, 1); });
    EXPECT_EQ(e ? e->code : 0, f.code);
    EXPECT_EQ(sim.requests(0x52), f.requests);
    const std::vector<std::string> lines = TestLogLines();
    ASSERT_EQ(lines.size(), f.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find("[ERROR] " + f.lines[i]), std::string::npos) << lines[i];
    }
  }
}

TEST_F(Nrv12Link, CommandFailuresLogTheirNameAndModemLinksStayQuiet) {
  EnableTestLog();
  Open(true);
  // Eleven hour records of 24 bytes would take 264 bytes, more than the 260 used elsewhere.
  uint8_t buf[300];
  // A request no answer could carry: 1003 with the command's line.
  auto e = Thrown([&] { x_->GetHourRecord(buf, 11, 0); });
  EXPECT_EQ(e ? e->code : 0, 1003);
  // The meter prefix belongs to the log line only, and the exception text goes without it.
  EXPECT_EQ(e ? e->text : "", "Невозможно выполнить команду GetHourRecord()");
  std::vector<std::string> lines = TestLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERROR] [GetHourRecord] [НРВ-Н12] Невозможно выполнить команду"), std::string::npos);
  // The count of 0 shows that the request was refused before anything was sent.
  EXPECT_EQ(sim_->requests(0x53), 0);
  TearDown();

  // Natively over a modem link: a wrong echo reaches the caller unchanged
  // (after the drain) and the command itself logs nothing.
  ClearLog();
  Open(false, kTransportModem);
  sim_->AddFault({nrv1sim::Fault::WrongEcho, 8, 0, 1});
  e = Thrown([&] { x_->GetCurrentParam(buf); });
  EXPECT_EQ(e ? e->code : 0, 1001);
  EXPECT_TRUE(TestLogLines().empty());
  // The fault was played once. A good answer now shows that the drain left no bytes of the failed
  // one to be read as the start of this one.
  ASSERT_NO_THROW(x_->GetCurrentParam(buf));
}

TEST_F(Nrv12Link, ShortAnswerAndBusyWithoutEnd) {
  Open(true);
  uint8_t buf[260];
  // A whole, CRC-valid answer with fewer records than asked for.
  sim_->AddFault({nrv1sim::Fault::Short, 0x53, 0, 1});
  auto e = Thrown([&] { x_->GetHourRecord(buf, 9, 0); });
  ASSERT_TRUE(e);
  // Any of three codes will do, depending on which check meets the missing records first: the
  // command as a whole, the sum, or the wait for an answer.
  EXPECT_TRUE(e->code == 1003 || e->code == 1002 || e->code == 2) << e->code;
  // A meter busy for ever: the transaction is given up after the bound.
  sim_->AddFault({nrv1sim::Fault::Exception, 0x53, 0, -1, 5});
  e = Thrown([&] { x_->GetHourRecord(buf, 9, 0); });
  EXPECT_EQ(e ? e->code : 0, 1105);
  // The first 1 is the short answer above, then come the first try of this call and at most
  // kNrvBusyRepeats repeats.
  EXPECT_LE(sim_->requests(0x53), 1 + kNrvBusyRepeats + 1);
}

// The time-out change and the wake-up pulse let the channel's own failure
// through as it was raised, with no line of theirs; any other failure there
// is their own 1003 with its line.
namespace helperfail {
enum class Where { Timeouts, State, Rts };
// The channel table takes plain functions, which cannot capture anything, so the case sets these
// two variables to choose the step that fails and the kind of exception.
Where where = Where::Timeouts;
bool channelException = true;
[[noreturn]] void Raise() {
  if (channelException) throw JQException(jq::kNoAnswer, "Нет ответа от канала");
  throw std::runtime_error("line gone");
}
// Steps that were not chosen return 1 and let the call go on to the one that should fail.
int32_t Timeouts(ChannelHandle, COMMTIMEOUTS*) {
  if (where == Where::Timeouts) Raise();
  return 1;
}
int32_t State(ChannelHandle, DCB* dcb) {
  if (where == Where::State) Raise();
  *dcb = DCB{};
  return 1;
}
int32_t Rts(ChannelHandle) {
  if (where == Where::Rts) Raise();
  return 1;
}
}  // namespace helperfail

TEST_F(Nrv12Link, ChannelFailuresOfTheTimeOutAndThePulsePassAsRaised) {
  EnableTestLog();
  struct Case {
    helperfail::Where where;
    bool channelException;
    bool checked;  // UseBIF, else SetBIF
    int32_t code;
    const char* text;
    const char* line;  // the ERROR line's start, empty: none
  };
  using W = helperfail::Where;
  // A foreign exception is reported under the command it arose in, not the one called: a failing
  // channel state in SetBIF comes out as SendSpeed().
  const Case cases[] = {
      {W::Timeouts, true, true, 2, "Нет ответа от канала", ""},
      {W::State, true, true, 2, "Нет ответа от канала", ""},
      {W::State, true, false, 2, "Нет ответа от канала", ""},
      {W::Rts, true, false, 2, "Нет ответа от канала", ""},
      {W::Timeouts, false, true, 1003, "Невозможно выполнить команду SetTimeouts()",
       "[ERROR] [SetTimeouts] [НРВ-Н12] Невозможно выполнить команду"},
      {W::State, false, false, 1003, "Невозможно выполнить команду SendSpeed()",
       "[ERROR] [SendSpeed] [НРВ-Н12] Невозможно выполнить команду"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.where) << " " << c.channelException << " " << c.checked);
    // The link is opened with the real channel functions and the log cleared afterwards, so the
    // replaced functions and the line count concern only the call under test.
    Open(false);
    ClearLog();
    helperfail::where = c.where;
    helperfail::channelException = c.channelException;
    stKS saved = env_.lib.ks;
    env_.lib.ks.GetChannelTimeouts = helperfail::Timeouts;
    env_.lib.ks.GetChannelState = helperfail::State;
    env_.lib.ks.SetRTS = helperfail::Rts;
    // Both directions of the line fail alike, so the pulse fails whichever comes first.
    env_.lib.ks.ClrRTS = helperfail::Rts;
    auto e = Thrown([&] { c.checked ? x_->UseBIF() : x_->SetBIF(); });
    // Put back before the first ASSERT, which would leave the test at once and let TearDown run on
    // the failing functions.
    env_.lib.ks = saved;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->text, c.text);
    int errors = 0;
    bool found = false;
    for (const std::string& line : TestLogLines()) {
      if (line.find("[ERROR]") == std::string::npos) continue;
      ++errors;
      found = found || (*c.line && line.find(c.line) != std::string::npos);
    }
    // Exactly one ERROR line is allowed where the command wraps the failure, so a second report
    // from an outer command would fail here, and none where the channel's exception passes
    // through.
    EXPECT_EQ(errors, *c.line ? 1 : 0);
    if (*c.line) {
      EXPECT_TRUE(found);
    }
    TearDown();
  }
}

}  // namespace
