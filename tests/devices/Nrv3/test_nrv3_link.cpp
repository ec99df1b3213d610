// The Nrv3 and Nrv5 layout's decoders on raw records, and the byte-protocol
// link with their model-dependent sizes against the simulated meter over a
// pseudo-terminal, natively and through the Modbus converter.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Nrv1Simulator.h"
#include "Nrv3Memory.h"
#include "TransportEnv.h"
#include "devices/NrvByteLink.h"
#include "devices/NrvByte/Nrv23DeviceBlock.h"
#include "devices/NrvByte/Nrv23Layout.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

namespace {

using nrv1sim::Bytes;


// The variant index alone does not tell the model: 248 and 195 both give index 0, and only
// IsNrv5Version separates them. A code of no variant gives -1 and false from both predicates.
TEST(Nrv3Variants, VersionCodes) {
  struct Case {
    int code, index;
    bool nrv5, extended;
  };
  const Case cases[] = {{251, 5, false, true}, {187, 5, true, false}, {131, 0, false, false},
                        {248, 0, false, false}, {195, 0, true, false}, {130, -1, false, false},
                        {226, -1, false, false}, {255, -1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FindModelIndex(c.code), c.index);
    EXPECT_EQ(IsNrv5Version(c.code), c.nrv5);
    EXPECT_EQ(IsNrv3ExtendedVersion(c.code), c.extended);
  }
  // The sizes count data bytes only, and the 3 added here make the whole native answer. An hour
  // takes 40 bytes on model 10 and 39 on model 9; model 12 gets the 49-byte day, not the longer
  // one of model 10.
  EXPECT_EQ(Nrv23Sizes(10).hour + 3, 40);
  EXPECT_EQ(Nrv23Sizes(9).hour + 3, 39);
  EXPECT_EQ(Nrv23Sizes(10).current + 3, 106);
  EXPECT_EQ(Nrv23Sizes(12).day + 3, 49);
}

TEST(Nrv3Decoders, CurrentBlock) {
  for (uint8_t model : {uint8_t{9}, uint8_t{10}}) {
    SCOPED_TRACE(model);
    archive_nrv3 a = Identified<archive_nrv3>(nrv1sim::Nrv3Memory(model));
    EXPECT_EQ(a.model_code, model);
    EXPECT_EQ(a.device_number, 3210);
    EXPECT_EQ(a.scheme_number, 5);
    EXPECT_EQ(a.version, 248);
    EXPECT_DOUBLE_EQ(a.W1, 12.3456);
    EXPECT_DOUBLE_EQ(a.Q1, 123.456789);
    EXPECT_DOUBLE_EQ(a.G[0], 1000.0001);
    EXPECT_DOUBLE_EQ(a.V5, 1000.0005);
    EXPECT_DOUBLE_EQ(a.C[0], 2.56);  // basic block: 3-byte flows
    EXPECT_DOUBLE_EQ(a.C[4], 0);
    EXPECT_FLOAT_EQ(a.T[0], 7.0f);
    EXPECT_FLOAT_EQ(a.P[0], 6.0f);
    EXPECT_FLOAT_EQ(a.T_CW, 5.5f);
    // Operating time is kept in minutes: 1234 hours and 5 minutes give 74045.
    EXPECT_EQ(a.TAU[0], 1234 * 60 + 5);
    // Only model 10 sends a third operating time, so for model 9 the field has to stay 0.
    EXPECT_EQ(a.TAU[2], model == 10 ? 500 : 0);
  }
}

TEST(Nrv3Decoders, CurrentBlockAcceptance) {
  struct Case {
    const char* what;
    int byte;
    uint8_t value;
    uint8_t version;
    DCDResult expected;
  };
  // Each row overwrites one byte of an otherwise well-formed answer. The version rows write scheme
  // 4, so that only the version code is left to refuse. The highest scheme taken depends on the
  // code: 26 passes and 27 fails for 248, while 27 passes for 195.
  const Case cases[] = {
      {"version 130", 29, 4, 130, kDcdUnknownModel}, {"version 255", 29, 4, 255, kDcdUnknownModel},
      {"scheme 27, list A", 29, 27, 248, kDcdBadScheme}, {"scheme 27, list D", 29, 27, 195, kDcdOk},
      {"scheme 26, list A", 29, 26, 248, kDcdOk},         {"scheme 28, list E", 29, 28, 163, kDcdBadScheme},
      {"bad digit", 38, 0x0A, 248, kDcdBadDigit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_nrv3 a;
    a.model_code = 9;
    Bytes block = Answer(8, nrv1sim::Nrv3Current(9, 3210, 4, c.version));
    block[static_cast<size_t>(c.byte)] = c.value;
    EXPECT_EQ(a.add_current(block.data()), c.expected);
    if (c.expected != kDcdOk) {
      // The block was built with number 3210, so a 0 here shows that a refused block does not
      // leave its device number in the archive.
      EXPECT_EQ(a.device_number, 0);
    }
  }
}

TEST(Nrv3Decoders, ExtendedBlockFlowsAndHundredths) {
  archive_nrv3 a;
  a.model_code = 9;
  Bytes block = Answer(8, nrv1sim::Nrv3Current(9, 1, 4, 251));  // list B: extended
  // The two bytes form the little-endian word 0x3001: the low 11 bits are the mantissa, bit 11 is
  // the range flag and the top four bits are the shift. 1 shifted left by 3 is 8, and two decimals
  // make it 0.08.
  block[7] = 0x01, block[8] = 0x30;                              // C1: mantissa 1, shift 3
  // The word is 0x0810, with shift 0 and bit 11 set. The flag takes two decimals off the divisor,
  // so 16 is divided by 1 and not by 100.
  block[15] = 0x10, block[16] = 0x08;                            // C5: 16 with the range flag
  // The low nibble holds the hundredths of T1, added to the 7.0 that the tenths byte gives.
  block[17] = 0x05;                                              // T1 + 0.05
  ASSERT_EQ(a.add_current(block.data()), kDcdOk);
  EXPECT_DOUBLE_EQ(a.C[0], 8 / 1e2);
  EXPECT_DOUBLE_EQ(a.C[4], 16 / 1e0);
  EXPECT_NEAR(a.T[0], 7.05f, 1e-5);
}

TEST(Nrv3Decoders, DayRecords) {
  for (uint8_t model : {uint8_t{9}, uint8_t{10}}) {
    SCOPED_TRACE(model);
    archive_nrv3 a = Identified<archive_nrv3>(nrv1sim::Nrv3Memory(model));
    // The buffer has the fixed raw length whatever the model, and the bytes past a shorter record
    // stay zero.
    std::vector<uint8_t> raw(nrv3_layout::kRawDay);
    const Bytes r14 = nrv1sim::Nrv3Day(model, 2024, 3, 14, 1000);
    std::copy(r14.begin(), r14.end(), raw.begin());
    ASSERT_EQ(a.add_day_record(raw.data()), kDcdOk);
    const nrv3_layout::day_record& d = a.days[0];
    EXPECT_EQ(d.date, EncodeDateTime(2024, 3, 14, 0, 0, 0));
    // Archive counts are in units of 512 of the last decimal: 1000 * 512 / 1e6 is 0.512, and 1001
    // * 512 / 1e4 for G[1] is 51.2512.
    EXPECT_DOUBLE_EQ(d.Q1, 1000 * 512 / 1e6);
    EXPECT_DOUBLE_EQ(d.G[1], 1001 * 512 / 1e4);
    EXPECT_FLOAT_EQ(d.T[0], 70.0f);
    EXPECT_EQ(d.TAU1, 1440);
    EXPECT_EQ(d.TAU5, model == 10 ? 1440 : 0);
    EXPECT_EQ(a.add_day_record(raw.data()), kDcdDuplicate);
    // Days are taken from the newest back, so the 15th cannot follow the 14th; the same day twice
    // has a result of its own.
    EXPECT_EQ(a.add_day_record(nrv1sim::Nrv3Day(model, 2024, 3, 15).data()), kDcdOutOfOrder);
  }
}

TEST(Nrv3DeviceBlock, TwoDaysAndThirtyHoursRoundTripAndACutBlockIsRefused) {
  const nrv1sim::Memory m = nrv1sim::Nrv3Memory(10, 2, 30, 187);
  archive_nrv3 a = Identified<archive_nrv3>(m);
  for (const Bytes& r : m.days) {
    std::vector<uint8_t> raw(nrv3_layout::kRawDay);
    std::copy(r.begin(), r.end(), raw.begin());
    ASSERT_EQ(a.add_day_record(raw.data()), kDcdOk);
  }
  a.days.resize(2);  // the unfinished day stays out: two days
  // Hours 0 to 23 go to the first day and 24 to 29 to the second, so the last one is 05:00 of the
  // second day. TAU5 carries the loop index, which lets a shifted or lost record show after
  // reading back.
  for (int i = 0; i < 30; ++i) {
    nrv3_layout::hour_record h;
    h.date = a.days[i / 24].date + (i % 24) / 24.0;
    h.Q1 = i * 0.5;
    h.TAU5 = static_cast<uint8_t>(i);
    h.Keyb = 1;
    a.hours.push_back(h);
  }
  const std::vector<uint8_t> block = Nrv23DeviceBlock(a, 3);
  // 203 bytes of type id, identification and current record, then a 4-byte length with 2 * 114
  // bytes of days, and a 4-byte length with 30 * 110 bytes of hours: 203 + 4 + 228 + 4 + 3300 =
  // 3739.
  ASSERT_EQ(block.size(), 3739u);
  int32_t type = 0;
  std::memcpy(&type, block.data(), 4);
  EXPECT_EQ(type, 3);
  // Dev_Num at 22 + 164, the version code after it.
  EXPECT_EQ(block[22 + 164] | block[22 + 165] << 8, 3210);
  EXPECT_EQ(block[22 + 166], 187);

  auto read = [&](size_t length, archive_nrv3& out) {
    std::FILE* f = std::tmpfile();
    // The reader expects the file to stand past the 4-byte type id, so the id is left out, while
    // length still counts the whole block.
    std::fwrite(block.data() + 4, 1, length - 4, f);
    std::rewind(f);
    const bool ok = ReadNrv23DeviceBlock(f, out);
    std::fclose(f);
    return ok;
  };
  archive_nrv3 b;
  ASSERT_TRUE(read(block.size(), b));
  // Encoding the archive again and comparing bytes covers each field the block carries, not just
  // the few checked below.
  EXPECT_EQ(Nrv23DeviceBlock(b, 3), block);
  EXPECT_EQ(b.days.size(), 2u);
  EXPECT_EQ(b.hours.size(), 30u);
  EXPECT_EQ(b.hours[29].TAU5, 29);
  EXPECT_EQ(b.version, 187);
  EXPECT_EQ(b.model_code, 10);

  // Cut anywhere, or with a count of no whole records: refused, the archive
  // as it was.
  for (size_t cut : {size_t{100}, size_t{kNrv23BlockHead + 2}, block.size() - 1}) {
    SCOPED_TRACE(cut);
    archive_nrv3 c;
    // A mark the block does not hold: if the reader filled the archive before it had checked
    // everything, the 7 would be gone.
    c.device_number = 7;
    EXPECT_FALSE(read(cut, c));
    EXPECT_EQ(c.device_number, 7);
    EXPECT_TRUE(c.days.empty());
  }
  std::vector<uint8_t> odd = block;
  // Two days make D 228, and one more gives 229.
  odd[kNrv23BlockHead] = static_cast<uint8_t>(odd[kNrv23BlockHead] + 1);  // D no multiple of 114
  std::FILE* f = std::tmpfile();
  std::fwrite(odd.data() + 4, 1, odd.size() - 4, f);
  std::rewind(f);
  archive_nrv3 c;
  EXPECT_FALSE(ReadNrv23DeviceBlock(f, c));
  std::fclose(f);
}

TEST(Nrv3Decoders, HoursAndTheUnfinishedDay) {
  for (uint8_t model : {uint8_t{9}, uint8_t{10}}) {
    SCOPED_TRACE(model);
    const nrv1sim::Memory m = nrv1sim::Nrv3Memory(model, 5, 38);
    archive_nrv3 a = Identified<archive_nrv3>(m);
    for (const Bytes& r : m.days) {
      std::vector<uint8_t> raw(nrv3_layout::kRawDay);
      std::copy(r.begin(), r.end(), raw.begin());
      ASSERT_EQ(a.add_day_record(raw.data()), kDcdOk);
    }
    for (const Bytes& r : m.hours) {
      std::vector<uint8_t> raw(nrv3_layout::kRawHour);
      std::copy(r.begin(), r.end(), raw.begin());
      ASSERT_EQ(a.add_hour_record(raw.data()), kDcdOk);
    }
    // Five day records give six entries, the unfinished day standing first.
    ASSERT_EQ(a.days.size(), 6u);
    const nrv3_layout::day_record& today = a.days[0];
    EXPECT_EQ(today.date, EncodeDateTime(2024, 3, 15, 0, 0, 0));
    EXPECT_EQ(today.Unfinished_Day, 1);
    // Hours 14:00 .. 00:00 of today: masses summed, temperatures averaged.
    double g = 0, t = 0;
    // Hour i counts 10 + i and reads 714 - i tenths of a degree. Over 15 hours the mass is 255 *
    // 512 / 1e4 = 13.056 and the mean temperature 70.7.
    for (int i = 0; i < 15; ++i) g += (10 + i) * 512 / 1e4, t += (700 + 14 - i) * 0.1;
    EXPECT_NEAR(today.G[0], g, 1e-9);
    EXPECT_NEAR(today.T[0], t / 15, 1e-3);
    // 15 hours of 60 minutes each, where a finished day has 1440.
    EXPECT_EQ(today.TAU1, 15 * 60);
    EXPECT_EQ(today.TAU5, model == 10 ? 15 * 60 : 0);
    EXPECT_EQ(a.hours[0].date, EncodeDateTime(2024, 3, 15, 14, 0, 0));
    // The sixteenth hour is 23:00 of the day before, so it must stay out of the sum for today.
    EXPECT_EQ(a.hours[15].date, EncodeDateTime(2024, 3, 14, 23, 0, 0));
  }
}

// A record refused with a one-byte code (a bad digit as much as a broken
// sequence) leaves no continuity behind: the record after it is not checked
// against the hour before the refused one.
TEST(Nrv3Decoders, ARefusedHourLeavesNoContinuity) {
  struct Case {
    uint8_t model;
    int damagedOffset;  // the byte spoiled in the second hour record
    uint8_t damaged;
    DCDResult refused;
  };
  // 1A fails on its low nibble, before any order is looked at. 25 is good BCD but no hour of a
  // day, so it is refused as a break in the sequence.
  const Case cases[] = {
      {9, 1, 0x1A, kDcdBadDigit},   // hour 1A: no BCD digit
      {10, 1, 0x1A, kDcdBadDigit},
      {9, 1, 0x25, kDcdOutOfOrder},  // hour 25
      {10, 1, 0x25, kDcdOutOfOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << int{c.model} << " byte " << int{c.damaged});
    const nrv1sim::Memory m = nrv1sim::Nrv3Memory(c.model, 5, 38);
    archive_nrv3 a = Identified<archive_nrv3>(m);
    for (const Bytes& r : m.days) {
      std::vector<uint8_t> raw(nrv3_layout::kRawDay);
      std::copy(r.begin(), r.end(), raw.begin());
      ASSERT_EQ(a.add_day_record(raw.data()), kDcdOk);
    }
    // Spoiling is done on a padded copy, so the simulated memory keeps its good records.
    auto hour = [&](int i, bool spoil) {
      std::vector<uint8_t> raw(nrv3_layout::kRawHour);
      std::copy(m.hours[i].begin(), m.hours[i].end(), raw.begin());
      if (spoil) raw[c.damagedOffset] = c.damaged;
      return a.add_hour_record(raw.data());
    };
    ASSERT_EQ(hour(0, false), kDcdOk);  // 14:00 of today
    EXPECT_EQ(hour(1, true), c.refused);
    EXPECT_EQ(hour(2, false), kDcdOk);  // 12:00: two hours back, taken
    // The refused 13:00 record is not stored, so 12:00 directly follows 14:00.
    ASSERT_EQ(a.hours.size(), 2u);
    EXPECT_EQ(a.hours[1].date, EncodeDateTime(2024, 3, 15, 12, 0, 0));
  }
}

// ---- the link -------------------------------------------------------------------

class Nrv3Link : public NrvByteLink<::testing::TestWithParam<uint8_t>> {
 protected:
  // The link opens with the sizes for model code 0, because the model is not known before the
  // meter answers. A test must call SetSizes before it reads any record whose length depends on
  // the model.
  void Open(bool adapter) { OpenLink(nrv1sim::Nrv3Memory(GetParam()), adapter, Nrv23Sizes(0)); }
};

TEST_P(Nrv3Link, NativeRecordsByModel) {
  Open(false);
  const nrv1sim::Memory& m = sim_->memory();
  uint8_t buf[255] = {};
  ASSERT_NO_THROW(x_->GetVersionTime(buf));
  ASSERT_EQ(x_->ModelCode(), GetParam());
  // GetVersionTime has just supplied the model code. The current answer is 106 bytes on model 10
  // and shorter on model 9, so the sizes have to be set before it is requested.
  x_->SetSizes(Nrv23Sizes(x_->ModelCode()));
  ASSERT_NO_THROW(x_->GetCurrentParam(buf));
  EXPECT_EQ(Bytes(buf, buf + m.current.size() + 3), Answer(8, m.current));
  ASSERT_NO_THROW(x_->GetHourRecord(buf));
  EXPECT_EQ(Bytes(buf, buf + m.hourPage), Answer(7, Data(m.hours[0])));
  env_.Peer().ClearReceived();
  ASSERT_NO_THROW(x_->GetArchPage(buf, 11, kNrvHourPage));
  // Natively a request is the single command byte, and the answer echoes it as its first byte.
  EXPECT_EQ(env_.Peer().Received(), Bytes{11});
  EXPECT_EQ(Bytes(buf, buf + m.hourPage), Answer(11, Data(m.hours[1])));
  // The other page byte in the echo is refused.
  sim_->AddFault({nrv1sim::Fault::WrongEcho, 10, 0, 1});
  auto e = Thrown([&] { x_->GetArchPage(buf, 10, kNrvHourPage); });
  ASSERT_TRUE(e);
  // A wrong echo and a bad checksum have separate codes, 1001 here and 1002 below, so a caller can
  // tell them apart.
  EXPECT_EQ(e->code, 1001);
  sim_->AddFault({nrv1sim::Fault::BadSum, 12, 0, 1});
  e = Thrown([&] { x_->GetDayRecord(buf); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1002);
}

TEST_P(Nrv3Link, AdapterRecordsByModel) {
  Open(true);
  const nrv1sim::Memory& m = sim_->memory();
  // No version request is made here, so the sizes come straight from the test parameter.
  x_->SetSizes(Nrv23Sizes(GetParam()));
  uint8_t buf[255] = {};
  env_.Peer().ClearReceived();
  x_->GetArchPage(buf, 10, kNrvHourPage, 5, 1);
  // The converter is asked by function 0x53 with the first record, 1, low byte first, and then the
  // count, 5. The native page number 10 does not appear in the frame.
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x53, 1, 0, 5}));
  const int len = m.hourPage;  // 5 records: 200 bytes (Nrv5), 195 (Nrv3)
  // Records lie one native answer length apart, each framed as an answer to command 7, so the same
  // decoders serve both ways of reading.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Bytes(buf + len * i, buf + len * (i + 1)), Answer(7, Data(m.hours[1 + i])));
  env_.Peer().ClearReceived();
  x_->GetDayRecord(buf, 4, 1);
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x52, 1, 0, 4}));
  // Reading starts at record 1, so the newest day, record 0, is skipped.
  EXPECT_EQ(Bytes(buf, buf + m.dayPage), Answer(12, Data(m.days[1])));
  env_.Peer().ClearReceived();
  x_->GetCurrentParam(buf);
  EXPECT_EQ(env_.Peer().Received(), WithCrc({1, 0x51}));
  EXPECT_EQ(Bytes(buf, buf + m.current.size() + 3), Answer(8, m.current));
}

// The parameter is the model code. The two models differ in the length of the current, hour and
// day answers, so each link test runs with both sets of sizes.
INSTANTIATE_TEST_SUITE_P(Models, Nrv3Link, ::testing::Values(uint8_t{9}, uint8_t{10}));

}  // namespace
