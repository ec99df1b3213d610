// The SPT decoders: answers laid out as the meter sends them, turned into
// the fields of archive_spt by model.

#include <gtest/gtest.h>

#include <vector>

#include "SptSimulator.h"
#include "devices/SptProto/SptArchive.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the value in the meter's four-byte float form, low byte first. The caller must leave room
// for four bytes from the given position.
void Put(Bytes& b, size_t at, double v) {
  const uint32_t w = sptsim::DoubleToSptFloat(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

// The model has to be set before anything is decoded, because it selects the layout of the answer.
archive_spt Of(uint16_t model) {
  archive_spt a;
  a.Model = model;
  return a;
}

// Values answer of the SPT-941: NS at 3..5, G1, G2, G3, t1, t2, dt from byte 7.
Bytes Values941() {
  Bytes v(kSptValuesBuffer, 0);
  v[3] = 5;
  v[4] = 0x34;
  v[5] = 0x12;
  // Six floats, four bytes apart, at 7, 11 and so on up to 27. The values 1 to 6 tell by
  // themselves which position a field was read from.
  for (int i = 0; i < 6; ++i) Put(v, 7 + 4 * i, 1.0 + i);
  return v;
}

TEST(SptDecoders, Spt941CurrentValuesByScheme) {
  // 11 is the last scheme in use on this model and 12 the first that is off; the second entry
  // belongs to input 2 and plays no part.
  const uint8_t inUse[2] = {11, 0}, off[2] = {12, 0};
  archive_spt a = Of(kSpt941Model);
  // The separate flags answer may be empty here, since this model sends its flags inside the
  // values answer: 0x34 and 0x12 at bytes 4 and 5 make 0x1234, low byte first.
  ASSERT_EQ(a.add_current(Values941(), {}, 100.5, 42, inUse), 0);
  EXPECT_EQ(a.CurDate, 100.5);
  EXPECT_EQ(a.DevNum, 42);
  EXPECT_EQ(a.SYS_NS, 5);
  EXPECT_EQ(a.C1_NS, 0x1234);
  EXPECT_EQ(a.C1_SHM, 11);
  EXPECT_EQ(a.C1_G1, 1.0);
  EXPECT_EQ(a.C1_G3, 3.0);
  EXPECT_EQ(a.C1_T1, 4.0);
  EXPECT_EQ(a.C1_T2, 5.0);
  EXPECT_EQ(a.C1_DT, 6.0);
  EXPECT_EQ(a.C1_TA, 0.0);

  archive_spt b = Of(kSpt941Model);
  ASSERT_EQ(b.add_current(Values941(), {}, 0, 0, off), 0);
  EXPECT_EQ(b.C1_NS, 0);
  EXPECT_EQ(b.C1_G1, 0.0);
  EXPECT_EQ(b.C1_G2, 0.0);
  EXPECT_EQ(b.C1_T1, 0.0);  // not written
  EXPECT_EQ(b.C1_SHM, 12);
}

TEST(SptDecoders, Spt943CurrentValuesByScheme) {
  Bytes v(kSptValuesBuffer, 0);
  for (int i = 0; i < 11; ++i) Put(v, 7 + 4 * i, 10.0 + i);
  // Input 2 gets real numbers too, so the zeros expected below can only come from its scheme and
  // not from an empty buffer.
  for (int i = 0; i < 11; ++i) Put(v, 56 + 4 * i, 20.0 + i);
  Bytes ns(kSptNsAnswer, 0);
  ns[3] = 2;
  ns[4] = 1;
  ns[6] = 4;
  // With two inputs the limit is 10: input 1 is just in use, input 2 at 11 is just out.
  const uint8_t schemes[2] = {10, 11};
  archive_spt a = Of(kSpt943Model);
  ASSERT_EQ(a.add_current(v, ns, 1, 7, schemes), 0);
  EXPECT_EQ(a.SYS_NS, 2);
  EXPECT_EQ(a.C1_NS, 1);
  EXPECT_EQ(a.C1_G1, 10.0);
  EXPECT_EQ(a.C1_P1, 13.0);
  EXPECT_EQ(a.C1_T1, 15.0);
  EXPECT_EQ(a.C1_DT, 17.0);
  EXPECT_EQ(a.C1_T3, 18.0);
  EXPECT_EQ(a.C1_TA, 20.0);
  // Input 2 not in use: flags, flows and pressures 0, temperatures not written.
  EXPECT_EQ(a.C2_NS, 0);
  EXPECT_EQ(a.C2_SHM, 11);
  EXPECT_EQ(a.C2_G1, 0.0);
  EXPECT_EQ(a.C2_P2, 0.0);
  EXPECT_EQ(a.C2_T1, 0.0);

  const uint8_t both[2] = {1, 2};
  archive_spt b = Of(kSpt943Model);
  ASSERT_EQ(b.add_current(v, ns, 1, 7, both), 0);
  EXPECT_EQ(b.C2_NS, 4);
  EXPECT_EQ(b.C2_G1, 20.0);
  EXPECT_EQ(b.C2_T1, 25.0);
  EXPECT_EQ(b.C2_TA, 30.0);
  // Too short a buffer is refused.
  EXPECT_NE(b.add_current(Bytes(53, 0), ns, 1, 7, both), 0);
}

// Two answers of 73 bytes lie one after the other, so each position of input 2 is that of input 1
// plus 73: flags at 3 and 76, scheme at 6 and 79, values from 7 and 80. An input without a record
// is marked in its scheme byte.
Bytes Pair943(bool input1, bool input2) {
  Bytes p(kSptRecordPair, 0);
  if (input1) {
    p[3] = 1;
    p[4] = 0x10;
    p[6] = 3;
    for (int i = 0; i < 16; ++i) Put(p, 7 + 4 * i, 100.0 + i);
  } else {
    p[6] = kSptNoRecord;
  }
  if (input2) {
    p[76] = 6;
    p[77] = 0x20;
    p[79] = 4;
    for (int i = 0; i < 16; ++i) Put(p, 80 + 4 * i, 200.0 + i);
  } else {
    p[79] = kSptNoRecord;
  }
  return p;
}

TEST(SptDecoders, Spt943RecordPlacesValuesByName) {
  archive_spt a = Of(kSpt943Model);
  ASSERT_EQ(a.add_month_record(Pair943(true, true), 50), 0);
  const auto& p = a.Months.at(0);
  EXPECT_EQ(p.CurDay, 50);
  EXPECT_EQ(p.SYS_NS, 1);
  EXPECT_EQ(p.C1_NS, 0x10);
  EXPECT_EQ(p.C1_SHM, 3);
  // Each value is 100 plus its place in the answer: P1 is place 0, T1 place 2, QO place 13. Input
  // 2 counts the same way from 200.
  EXPECT_EQ(p.C1_P1, 100.0);
  EXPECT_EQ(p.C1_T1, 102.0);
  EXPECT_EQ(p.C1_QO, 113.0);
  EXPECT_EQ(p.C1_BHP, 114.0);
  EXPECT_EQ(p.C1_QGVS, 115.0);
  EXPECT_EQ(p.C2_NS, 0x20);
  EXPECT_EQ(p.C2_SHM, 4);
  EXPECT_EQ(p.C2_P1, 200.0);
  EXPECT_EQ(p.C2_QGVS, 215.0);
  EXPECT_EQ(p.UNFINISHED_DAY, 0);
}

TEST(SptDecoders, Spt943RecordWithoutInputOne) {
  archive_spt a = Of(kSpt943Model);
  ASSERT_EQ(a.add_day_record(Pair943(false, true), 1), 0);
  const auto& p = a.Days.at(0);
  EXPECT_EQ(p.C1_SHM, kSptNoRecord);
  EXPECT_EQ(p.C1_P1, 0.0);
  EXPECT_EQ(p.C1_QGVS, 0.0);
  EXPECT_EQ(p.C1_NS, 0);
  // The system flags come from the answer of input 2.
  EXPECT_EQ(p.SYS_NS, 6);
  EXPECT_EQ(p.C2_T1, 202.0);
}

TEST(SptDecoders, Spt941RecordLeavesInputTwoEmpty) {
  Bytes pair(kSptRecordPair, 0);
  pair[3] = 1;
  pair[6] = 2;
  // This model has ten values in an order of its own, starting with the temperatures: T1 is 1.5,
  // and BHP in the last place is 10.5.
  for (int i = 0; i < 10; ++i) Put(pair, 7 + 4 * i, 1.5 + i);
  pair[79] = kSptNoRecord;
  archive_spt a = Of(kSpt941Model);
  ASSERT_EQ(a.add_hour_record(pair, 3), 0);
  const auto& p = a.Hours.at(0);
  EXPECT_EQ(p.C1_T1, 1.5);
  EXPECT_EQ(p.C1_T2, 2.5);
  EXPECT_EQ(p.C1_V1, 3.5);
  EXPECT_EQ(p.C1_M3, 8.5);
  EXPECT_EQ(p.C1_QO, 9.5);
  EXPECT_EQ(p.C1_BHP, 10.5);
  EXPECT_EQ(p.C1_P1, 0.0);
  EXPECT_EQ(p.C2_SHM, 0);
}

TEST(SptDecoders, PagesAppendInCallOrder) {
  archive_spt a = Of(kSpt943Model);
  // The dates run backwards, 10, 9, 8, so sorting by date would show up as a changed order.
  for (int i = 0; i < 3; ++i) a.add_day_record(Pair943(true, true), 10 - i);
  ASSERT_EQ(a.Days.size(), 3u);
  EXPECT_EQ(a.Days[0].CurDay, 10);
  EXPECT_EQ(a.Days[2].CurDay, 8);
  EXPECT_TRUE(a.Months.empty());
  EXPECT_TRUE(a.Hours.empty());
  // Another model keeps only the date.
  archive_spt other = Of(1234);
  // An unknown model is no error: the call returns 0 and still appends a page, with everything but
  // the date at its default.
  ASSERT_EQ(other.add_day_record(Pair943(true, true), 4), 0);
  EXPECT_EQ(other.Days.at(0), archive_spt::arch_page{.CurDay = 4});
}

TEST(SptDecoders, IdentityBlock) {
  archive_spt a;
  // The first two bytes hold the model and the third the version. The letters after them show that
  // the rest of the block also survives being read and written back.
  const uint8_t id[20] = {0x54, 0x2B, 0x41, 'S', 'P', 'T'};
  a.ReadIdentity(id);
  EXPECT_EQ(a.Model, kSpt943Model);
  EXPECT_EQ(a.Version, 0x41);
  uint8_t back[20] = {};
  a.WriteIdentity(back);
  EXPECT_EQ(Bytes(back, back + 20), Bytes(id, id + 20));
  // Column tables follow the table order.
  EXPECT_STREQ(SptPageFloats()[0].column, "C1_T1");
  EXPECT_STREQ(SptPageFloats()[15].column, "C1_BHP");
  EXPECT_STREQ(SptCurrentFloats()[21].column, "C2_P2");
}

}  // namespace
