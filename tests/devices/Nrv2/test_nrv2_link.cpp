// The Nrv2 layout's decoders on raw records (lists A and B), its device
// block, and the byte-protocol link with its record sizes against the
// simulated meter over a pseudo-terminal, natively and through the Modbus
// converter.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Nrv1Simulator.h"
#include "Nrv2Memory.h"
#include "TransportEnv.h"
#include "devices/Nrv2/Nrv2Conditions.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/NrvByteLink.h"
#include "devices/NrvByte/Nrv23DeviceBlock.h"
#include "devices/NrvByte/Nrv23Layout.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

namespace {

using nrv1sim::Bytes;


// A whole read of the memory through the container.
archive_nrv2 Read(const nrv1sim::Memory& m) {
  // Days go in before hours, and in the order the memory lists them, newest first. The checks are
  // EXPECT rather than ASSERT because gtest's fatal assertions return without a value and so do
  // not compile in a function that returns the container.
  archive_nrv2 a = Identified<archive_nrv2>(m);
  for (const Bytes& r : m.days) EXPECT_EQ(a.add_day_record(r.data()), kDcdOk);
  for (const Bytes& r : m.hours) EXPECT_EQ(a.add_hour_record(r.data()), kDcdOk);
  return a;
}

// Feeds the simulated memory's default current block to a fresh container and checks the values
// one by one. Neighbouring quantities differ, often only in the last digit (1000.0001, 1000.0002,
// 1000.0003), so a decoder that swaps two offsets or loses precision fails here.
TEST(Nrv2Decoders, CurrentBlock) {
  archive_nrv2 a = Identified<archive_nrv2>(nrv1sim::Nrv2Memory());
  EXPECT_EQ(a.model_code, kNrv2Model);
  EXPECT_EQ(a.device_number, 2345);
  EXPECT_EQ(a.scheme_number, 6);
  EXPECT_EQ(a.net_address, 1);
  EXPECT_EQ(a.version, 248);
  // Scheme index 5 (channels 1 and 2), both with digits 2: even digits.
  EXPECT_EQ(a.digits.HeatDigit[0], 2);
  EXPECT_EQ(a.digits.MixedDigits[0], 0);
  EXPECT_DOUBLE_EQ(a.W1, 12.3456);
  EXPECT_DOUBLE_EQ(a.C[0], 6543.21);
  EXPECT_DOUBLE_EQ(a.C[1], 1111.11);
  EXPECT_DOUBLE_EQ(a.C[2], 0);
  EXPECT_DOUBLE_EQ(a.Q1, 123.456789);
  EXPECT_DOUBLE_EQ(a.G[0], 1000.0001);
  EXPECT_DOUBLE_EQ(a.G[1], 1000.0002);
  EXPECT_DOUBLE_EQ(a.V5, 1000.0003);
  EXPECT_FLOAT_EQ(a.T[0], 7.0f);  // whole tenths of the byte
  EXPECT_FLOAT_EQ(a.T[1], 5.0f);
  EXPECT_FLOAT_EQ(a.P[0], 6.0f);
  EXPECT_FLOAT_EQ(a.P[1], 4.0f);
  EXPECT_FLOAT_EQ(a.T_CW, 5.5f);
  EXPECT_FLOAT_EQ(a.P_CW, 3.0f);
  // Running time is held in minutes: 1234 hours and 5 minutes give 1234 * 60 + 5 = 74045.
  EXPECT_EQ(a.TAU[0], 1234 * 60 + 5);
  EXPECT_EQ(a.Err[0], 1);
  EXPECT_EQ(a.Err[1], 4);
  EXPECT_EQ(a.Err5, 128);
  EXPECT_EQ(a.Stat[2], 9);
  EXPECT_EQ(a.StatTP, 3);
}

// Checks which version and scheme codes a model 8 container takes, and from which channel it picks
// the digits. With status bytes 0x04 and 0x08, scheme 5 takes heat digit 1 from the first channel,
// while scheme 1 takes 2 from the second.
TEST(Nrv2Decoders, CurrentBlockAcceptanceAndDigits) {
  struct Case {
    const char* what;
    uint8_t version, scheme;
    uint8_t stat1, stat2;
    DCDResult expected;
    int heat, odd;
  };
  const Case cases[] = {
      {"list B 251", 251, 5, 0x09, 0x09, kDcdOk, 2, 0},
      {"scheme 6: channels 1 and 2", 248, 6, 0x09, 0x09, kDcdOk, 2, 0},
      {"scheme 7 refused", 248, 7, 0x09, 0x09, kDcdBadScheme, 0, 0},
      {"list C 131 refused", 131, 5, 0x09, 0x09, kDcdUnknownModel, 0, 0},
      {"list E 163 refused", 163, 5, 0x09, 0x09, kDcdUnknownModel, 0, 0},
      {"digits 1 and 2, scheme 5", 248, 5, 0x04, 0x08, kDcdOk, 1, 1},
      {"scheme 1: channel 2", 248, 1, 0x04, 0x08, kDcdOk, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_nrv2 a;
    a.model_code = kNrv2Model;
    // The version and scheme are built into the block, but the two status bytes are overwritten
    // afterwards, since in these cases they carry the digits: 0x04 yields 1, 0x08 and 0x09 yield
    // 2.
    Bytes block = Answer(8, nrv1sim::Nrv2Current(2345, c.scheme, c.version));
    block[12] = c.stat1;
    block[13] = c.stat2;
    EXPECT_EQ(a.add_current(block.data()), c.expected);
    if (c.expected != kDcdOk) {
      // The block holds number 2345, so a zero here shows that a refused block leaves the
      // container's number unset.
      EXPECT_EQ(a.device_number, 0);
      continue;
    }
    EXPECT_EQ(a.digits.HeatDigit[0], c.heat);
    EXPECT_EQ(a.digits.MixedDigits[0], c.odd);
  }
}

// A container of another model than 8 takes the thirty version codes and,
// for the codes with flow-rate words, reads the block's head as such words
// (heat power at 1, flows at 3, 5, 7, hundredths of degrees in byte 9).
TEST(Nrv2Decoders, CurrentBlockOfAnotherModel) {
  struct Case {
    const char* what;
    uint8_t model, version, scheme;
    DCDResult expected;
    bool words;  // the block's head holds flow-rate words
    double W1, C1, C2, C3;
    float T1, T2;
  };
  const Case cases[] = {
      {"model 8, list B: 24-bit values", 8, 227, 5, kDcdOk, false, 12.3456, 6543.21, 1111.11, 0, 7.0f, 5.0f},
      {"model 9, list B: flow-rate words", 9, 227, 5, kDcdOk, true, 0.0582, 100, 0.5, 0.14, 7.03f, 5.05f},
      {"model 9, list E: flow-rate words", 9, 163, 6, kDcdOk, true, 0.0582, 100, 0.5, 0.14, 7.03f, 5.05f},
      {"model 9, list C: 24-bit values", 9, 131, 5, kDcdOk, false, 12.3456, 6543.21, 1111.11, 0, 7.0f, 5.0f},
      {"model 9, list C: scheme 6 refused", 9, 131, 6, kDcdBadScheme, false, 0, 0, 0, 0, 0, 0},
      {"model 9, unknown code", 9, 100, 5, kDcdUnknownModel, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_nrv2 a;
    a.model_code = c.model;
    Bytes block = Answer(8, nrv1sim::Nrv2Current(2345, c.scheme, c.version));
    // The words are little-endian. 0x1123 is mantissa 0x123 = 291 shifted once, 582, hence W1
    // 0.0582. 0x0864 is 100 with the flag 0x800, which gives C1 100 where the plain 50 gives C2
    // 0.5. 0x1007 is 7 shifted once, 14, hence C3 0.14. The last byte, 0x53, adds 0.03 to T1 from
    // its low half and 0.05 to T2 from its high half.
    if (c.words) {
      // Mantissa 0x123 shifted once; 100 with the range flag; 50; 7 shifted once.
      const uint8_t head[9] = {0x23, 0x11, 0x64, 0x08, 50, 0, 0x07, 0x10, 0x53};
      std::memcpy(&block[1], head, sizeof head);
    }
    ASSERT_EQ(a.add_current(block.data()), c.expected);
    if (c.expected != kDcdOk) continue;
    EXPECT_DOUBLE_EQ(a.W1, c.W1);
    EXPECT_DOUBLE_EQ(a.C[0], c.C1);
    EXPECT_DOUBLE_EQ(a.C[1], c.C2);
    EXPECT_DOUBLE_EQ(a.C[2], c.C3);
    EXPECT_FLOAT_EQ(a.T[0], c.T1);
    EXPECT_FLOAT_EQ(a.T[1], c.T2);
    // Q1 lies outside the nine replaced bytes, so it must come out the same whichever way the head
    // is read.
    EXPECT_DOUBLE_EQ(a.Q1, 123.456789);
    EXPECT_EQ(a.version, c.version);
  }
}

// Decodes one day record with two bytes altered by hand, then checks the order the container
// demands of its days.
TEST(Nrv2Decoders, DayRecord) {
  archive_nrv2 a = Identified<archive_nrv2>(nrv1sim::Nrv2Memory());
  Bytes r = nrv1sim::Nrv2Day(2024, 3, 14, 1000);
  r[22] |= 0x80;  // Keyb
  r[25] = 0x03;   // Err1 with bit 0: Err3
  ASSERT_EQ(a.add_day_record(r.data()), kDcdOk);
  const nrv2_layout::day_record& d = a.days[0];
  EXPECT_EQ(d.date, EncodeDateTime(2024, 3, 14, 0, 0, 0));
  // The record's counts are in units of 512 and start at the 1000 passed to the simulator: Q1 is
  // 1000 * 512 / 1e6 = 0.512, G[1] uses 1001 and gives 51.2512, V5 uses 1002 and gives 51.3024.
  EXPECT_DOUBLE_EQ(d.Q1, 1000 * 512 / 1e6);
  EXPECT_DOUBLE_EQ(d.G[1], 1001 * 512 / 1e4);
  EXPECT_DOUBLE_EQ(d.V5, 1002 * 512 / 1e4);
  EXPECT_FLOAT_EQ(d.T[0], 70.0f);
  EXPECT_FLOAT_EQ(d.T[1], 50.0f);
  EXPECT_FLOAT_EQ(d.T_CW, 5.0f);
  EXPECT_FLOAT_EQ(d.P[0], 6.0f);
  EXPECT_EQ(d.TAU1, 1440);
  EXPECT_EQ(d.Keyb, 1);
  EXPECT_EQ(d.Err[0], 3);
  EXPECT_EQ(d.Err5, 128);
  // Days must arrive from newest to oldest. The 14th again is a duplicate, and the 15th after the
  // 14th is out of order; the two get different results.
  EXPECT_EQ(a.add_day_record(r.data()), kDcdDuplicate);
  EXPECT_EQ(a.add_day_record(nrv1sim::Nrv2Day(2024, 3, 15).data()), kDcdOutOfOrder);
}

// The hour byte and day digits of both lists, and list B's 17th bits.
TEST(Nrv2Decoders, HourRecordsOfBothLists) {
  struct Case {
    uint8_t version;
    int day, hour;
  };
  for (const Case& c : {Case{248, 30, 23}, Case{251, 30, 23}, Case{249, 9, 0}, Case{227, 19, 14}}) {
    SCOPED_TRACE(c.version);
    archive_nrv2 a;
    a.version = c.version;
    const bool listB = Nrv2VersionList(c.version) == 1;
    const Bytes r = nrv1sim::Nrv2Hour(c.day, c.hour, listB);
    // Checks the simulator's own packing before the decoder relies on it. Day 30 at 23:00 has the
    // hour as 0x23 in the low six bits of byte 1 and the day's tens in the top two, 0x23 | 0xC0 =
    // 0xE3; the day's units, 0, are the high half of byte 12.
    if (listB && c.day == 30 && c.hour == 23) {
      EXPECT_EQ(r[1], 0x23 | 3 << 6);
      EXPECT_EQ(r[12] >> 4, 0);
    }
    bool valid = false, hasDay = false;
    int day = 0, hour = 0;
    nrv2_layout::decode_hour_flags(a, r.data(), valid, day, hour, hasDay);
    EXPECT_TRUE(valid);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(hour, c.hour);
    nrv2_layout::hour_record h;
    // This container has had no current block to take digits from, so the channel's digit is set
    // by hand before the record is decoded.
    a.digits.ChannelDigit[0] = 2;
    nrv2_layout::decode_hour_record(a, r.data(), h);
    // List B's extra bit adds 65536 to the count: (65536 + 10) * 512 / 1e4 = 3355.9552, against
    // 0.512 for list A.
    EXPECT_DOUBLE_EQ(h.G[0], ((listB ? 1u << 16 : 0u) + 10) * 512 / 1e4);
    EXPECT_FLOAT_EQ(h.T[0], (700 + c.hour) * 0.1f);
    EXPECT_FLOAT_EQ(h.T[1], 50.0f);
    EXPECT_EQ(h.TAU1, 60);
  }
  // Bit 0 of Err1 or bit 1 of Err2 breaks the continuity.
  archive_nrv2 a;
  a.version = 248;
  for (int at : {19, 20}) {
    Bytes r = nrv1sim::Nrv2Hour(5, 3);
    r[static_cast<size_t>(at)] = at == 19 ? 1 : 2;
    // The flag starts as true so that a decoder which leaves it untouched fails; the loop above
    // starts it as false for the same reason.
    bool valid = true, hasDay = false;
    int day = 0, hour = 0;
    nrv2_layout::decode_hour_flags(a, r.data(), valid, day, hour, hasDay);
    EXPECT_FALSE(valid) << at;
  }
}

// Five stored days become six, because the container builds today from the hours that have passed
// since midnight and puts it in front.
TEST(Nrv2Decoders, HoursAndTheUnfinishedDay) {
  for (uint8_t version : {uint8_t{248}, uint8_t{251}}) {
    SCOPED_TRACE(version);
    archive_nrv2 a = Read(nrv1sim::Nrv2Memory(5, 38, version));
    ASSERT_EQ(a.days.size(), 6u);
    const nrv2_layout::day_record& today = a.days[0];
    EXPECT_EQ(today.date, EncodeDateTime(2024, 3, 15, 0, 0, 0));
    EXPECT_EQ(today.Unfinished_Day, 1);
    // Hours 14:00 .. 00:00 of today: masses summed, temperatures averaged.
    double g = 0, t = 0;
    const double high = version == 251 ? 1 << 16 : 0;
    // Hours run backwards from 14:00, so the count rises by one per step while the temperature
    // falls by a tenth. For list A the sum is 255 * 512 / 1e4 = 13.056, and the mean temperature
    // is 70.7 in both lists.
    for (int i = 0; i < 15; ++i) g += (high + 10 + i) * 512 / 1e4, t += (700 + 14 - i) * 0.1;
    EXPECT_NEAR(today.G[0], g, 1e-6);
    EXPECT_NEAR(today.T[0], t / 15, 1e-3);
    EXPECT_EQ(today.TAU1, 15 * 60);
    EXPECT_EQ(a.hours.size(), 38u);
    EXPECT_EQ(a.hours[0].date, EncodeDateTime(2024, 3, 15, 14, 0, 0));
    // Index 15 is the first hour past midnight going back, so its date must step to the 14th and
    // it must stay out of today's sums.
    EXPECT_EQ(a.hours[15].date, EncodeDateTime(2024, 3, 14, 23, 0, 0));
  }
}

// The day's year from its 20-year value: the latest year not after the
// meter's clock.
TEST(Nrv2Decoders, DayYearFollowsTheClock) {
  nrv1sim::Memory m = nrv1sim::Nrv2Memory(0, 0);
  m.clock = {0, 10, 2, 1, 41};  // 02.01.2041
  m.archiveStart = {0, 0, 1, 1, 39};
  archive_nrv2 a = Identified<archive_nrv2>(m);
  // The year 2041 is stored as 1, which could also mean 2021 or 2061; with the clock at 02.01.2041
  // the latest one not after it is 2041. The next record's 0 gives 2040 in the same way, across
  // the turn of the year.
  ASSERT_EQ(a.add_day_record(nrv1sim::Nrv2Day(2041, 1, 1).data()), kDcdOk);
  ASSERT_EQ(a.add_day_record(nrv1sim::Nrv2Day(2040, 12, 31).data()), kDcdOk);
  EXPECT_EQ(DecodeDateTime(a.days[0].date).year, 2041);
  EXPECT_EQ(DecodeDateTime(a.days[1].date).year, 2040);
}

TEST(Nrv2DeviceBlock, TwoDaysAndThirtyHoursRoundTripWithZeroReservedPlaces) {
  archive_nrv2 a = Read(nrv1sim::Nrv2Memory(2, 30, 251));
  // Reading also adds the unfinished day, so the lists are cut to fixed lengths on which the block
  // size and the offsets below depend.
  a.days.resize(2);
  a.hours.resize(30);
  for (auto& h : a.hours) h.TAU3 = 7, h.Err5 = 128, h.P_Error = 3;  // no place in the block
  a.C[2] = 1.5;
  const std::vector<uint8_t> block = Nrv23DeviceBlock(a, kNrv2DllId);
  // 135 bytes up to the first day, 2 days of 70, a 4-byte length, then 30 hours of 67: 135 + 140 +
  // 4 + 2010 = 2289.
  ASSERT_EQ(block.size(), 2289u);
  int32_t type = 0;
  std::memcpy(&type, block.data(), 4);
  EXPECT_EQ(type, 2);
  const size_t cur = 22;
  EXPECT_EQ(block[20], 8);
  EXPECT_EQ(block[cur + 96] | block[cur + 97] << 8, 2345);
  EXPECT_EQ(block[cur + 98], 251);
  double c3 = 0;
  std::memcpy(&c3, &block[cur + 24], 8);
  EXPECT_DOUBLE_EQ(c3, 1.5);
  // These places have no field behind them and must be zero, not leftover memory, or equal
  // archives would give different blocks.
  for (size_t at : {cur + 92, cur + 93, cur + 94, cur + 95, cur + 103, cur + 104}) EXPECT_EQ(block[at], 0) << at;
  const size_t day0 = 135, hour0 = 139 + 2 * 70;
  for (size_t at : {day0 + 62, day0 + 63, day0 + 66, day0 + 67, hour0 + 61, hour0 + 64, hour0 + 65})
    EXPECT_EQ(block[at], 0) << at;

  // The reader starts after the 4-byte type, so the file leaves it out, while `length` still
  // counts it. The temporary file is removed when it is closed.
  auto read = [&](const std::vector<uint8_t>& bytes, size_t length, archive_nrv2& out) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data() + 4, 1, length - 4, f);
    std::rewind(f);
    const bool ok = ReadNrv23DeviceBlock(f, out);
    std::fclose(f);
    return ok;
  };
  archive_nrv2 b;
  ASSERT_TRUE(read(block, block.size(), b));
  // Writing the archive out again and comparing all bytes covers the stored fields that are not
  // checked singly.
  EXPECT_EQ(Nrv23DeviceBlock(b, kNrv2DllId), block);
  EXPECT_EQ(b.days.size(), 2u);
  EXPECT_EQ(b.hours.size(), 30u);
  EXPECT_EQ(b.hours[0].TAU3, 0);
  EXPECT_DOUBLE_EQ(b.C[2], 1.5);

  // Cut anywhere, or with a count of no whole records: refused, the archive
  // as it was.
  for (size_t cut : {size_t{100}, size_t{kNrv2BlockHead + 2}, block.size() - 1}) {
    SCOPED_TRACE(cut);
    archive_nrv2 c;
    // A number set beforehand shows whether a failed read has touched the archive.
    c.device_number = 7;
    EXPECT_FALSE(read(block, cut, c));
    EXPECT_EQ(c.device_number, 7);
  }
  std::vector<uint8_t> odd = block;
  // D is a length in bytes, so 2 days give 140, and 141 is not a whole number of records.
  odd[kNrv2BlockHead] = static_cast<uint8_t>(odd[kNrv2BlockHead] + 1);  // D no multiple of 70
  archive_nrv2 c;
  EXPECT_FALSE(read(odd, odd.size(), c));
}

// ---- the link -------------------------------------------------------------------

class Nrv2Link : public NrvByteLink<> {
 protected:
  void Open(bool adapter) { OpenLink(nrv1sim::Nrv2Memory(5, 38), adapter, kNrv2Sizes); }
};

// Without the converter, each call fetches one record, the newest first. The lengths compared
// include the leading code byte: 60 for the current block, 29 for a day, 23 for an hour.
TEST_F(Nrv2Link, NativeRecords) {
  Open(false);
  const nrv1sim::Memory& m = sim_->memory();
  uint8_t buf[255] = {};
  ASSERT_NO_THROW(x_->GetVersionTime(buf));
  ASSERT_EQ(x_->ModelCode(), kNrv2Model);
  ASSERT_NO_THROW(x_->GetCurrentParam(buf));
  EXPECT_EQ(Bytes(buf, buf + 60), Answer(8, m.current));
  ASSERT_NO_THROW(x_->GetDayRecord(buf));
  EXPECT_EQ(Bytes(buf, buf + 29), Answer(12, Data(m.days[0])));
  ASSERT_NO_THROW(x_->GetHourRecord(buf));
  EXPECT_EQ(Bytes(buf, buf + 23), Answer(7, Data(m.hours[0])));
  // The fault spoils the checksum of the day answer, whose code is 12, and the link must report it
  // as error 1002 instead of handing over the record.
  sim_->AddFault({nrv1sim::Fault::BadSum, 12, 0, 1});
  auto e = Thrown([&] { x_->GetDayRecord(buf); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1002);
}

TEST_F(Nrv2Link, AdapterFramesTenHoursAndSevenDays) {
  Open(true);
  const nrv1sim::Memory& m = sim_->memory();
  uint8_t buf[512] = {};
  // Opening the link has already sent frames, so the capture is emptied before each call to leave
  // only that call's request.
  env_.Peer().ClearReceived();
  // The last argument is the first record and the one before it the count; in the frame they
  // follow as 1, 0 and 10. Starting at 1 skips the newest hour, so record i in the buffer is
  // hours[1 + i], at a step of 23 bytes.
  x_->GetArchPage(buf, 10, kNrvHourPage, 10, 1);
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x53, 1, 0, 10}));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Bytes(buf + 23 * i, buf + 23 * (i + 1)), Answer(7, Data(m.hours[1 + i])));
  env_.Peer().ClearReceived();
  x_->GetArchPage(buf, 10, kNrvDayPage, 4, 1);
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x52, 1, 0, 4}));
  // Four days from index 1 end at days[4], the oldest of the five, so the last place in the buffer
  // is the one checked.
  EXPECT_EQ(Bytes(buf + 29 * 3, buf + 29 * 4), Answer(12, Data(m.days[4])));
  env_.Peer().ClearReceived();
  x_->GetCurrentParam(buf);
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x51}));
  EXPECT_EQ(Bytes(buf, buf + 60), Answer(8, m.current));
}

}  // namespace

namespace {

// The condition codes of both channels and the system, and a row's details.
TEST(Nrv2Conditions, CodesMasksAndDetails) {
  // A channel's code is 8 minus the bit number, listed from the lowest bit: 0x82 has bits 1 and 7
  // and gives "7,1". Bit 0 of err1 and bits 0 and 1 of err2 belong to the system as 8, 9 and 0,
  // and bits such as 0x04 give no code at all.
  struct Case {
    int err1, err2;
    const char* serr1;
    const char* serr2;
    const char* sys;
  };
  const Case cases[] = {
      {0x04, 0, "", "", ""},       {0, 0x20, "", "", ""},       {0, 0x08, "", "5", ""},
      {0, 0x02, "", "", "0"},      {0x01, 0, "", "", "8"},      {0x82, 0, "7,1", "", ""},
      {0x7A, 0, "7,5,4,3,2", "", ""}, {0x01, 0x03, "", "", "9,0,8"}, {0, 0xC0, "", "2,1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err1 * 256 + c.err2);
    EXPECT_EQ(nrv2win::ChannelCodes(1, c.err1, c.err2), c.serr1);
    EXPECT_EQ(nrv2win::ChannelCodes(2, c.err1, c.err2), c.serr2);
    EXPECT_EQ(nrv2win::SystemCodes(c.err1, c.err2), c.sys);
  }
  // With no bits set even the heading is dropped. A bit without a code, 0x04, still names its
  // channel, with no line under it.
  EXPECT_TRUE(nrv2win::DecodeConditions("h", 0, 0).empty());
  EXPECT_EQ(nrv2win::DecodeConditions("h", 0x04, 0), (std::vector<std::string>{"h", "", "", "Канал №1"}));
  EXPECT_EQ(nrv2win::DecodeConditions("h", 0, 0x02),
            (std::vector<std::string>{"h", "", "0 - Пропадание питания", "", "Канал №2"}));
  EXPECT_EQ(nrv2win::DecodeConditions("h", 0x01, 0),
            (std::vector<std::string>{"h", "", "8 - Сброс системы", "", "Канал №1"}));
  // The order is fixed: system conditions first, then channel 1, then channel 2, each group after
  // an empty line. Here 0x09 splits into system code 9 from bit 0 and channel code 5 from bit 3.
  EXPECT_EQ(nrv2win::DecodeConditions("h", 0x80, 0x09),
            (std::vector<std::string>{"h", "", "9 - Пониженное напряжение питания", "", "Канал №1",
                                      " 1 - Обрыв или КЗ датчика расхода", "", "Канал №2",
                                      " 5 - Тепловая мощность меньше 0"}));
}

}  // namespace
