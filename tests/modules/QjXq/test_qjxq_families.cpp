// The meter families behind the adapters: model codes, batches, variants,
// names and the progress arithmetic of a row.

#include <gtest/gtest.h>

#include "modules/QjXqCore/QjXqFamilies.h"
#include "runtime/DateTime.h"

namespace qjxq {
namespace {

// The model code, not the family, fixes the record lengths: 9 and 10 are both Nrv3 yet differ in
// all three sizes, while 0 and 7 share one row.
TEST(QjXqFamilies, ModelCodesSelectFamiliesAndLengths) {
  struct Case {
    int code;
    Family family;
    int current, day, hour, dayBudget;
  };
  const Case cases[] = {
      {0, Family::Nrv1, 81, 23, 18, 1095},   {7, Family::Nrv1, 81, 23, 18, 1095},
      {8, Family::Nrv2, 57, 26, 20, 365},    {9, Family::Nrv3, 99, 46, 36, 365},
      {10, Family::Nrv3, 103, 48, 37, 365},  {11, Family::Nrv13, 112, 50, 39, 365},
      {12, Family::Nrv12, 67, 27, 21, 365},  {240, Family::Jz1, 29, 21, 10, 365},
      {241, Family::Jz2, 77, 35, 16, 365},
  };
  for (const Case& c : cases) {
    const FamilyTable* f = FindFamily(static_cast<uint8_t>(c.code));
    // Fatal on purpose, since the checks below dereference the pointer.
    ASSERT_NE(f, nullptr) << c.code;
    EXPECT_EQ(f->family, c.family) << c.code;
    EXPECT_EQ(f->currentBytes, c.current) << c.code;
    EXPECT_EQ(f->dayBytes, c.day) << c.code;
    EXPECT_EQ(f->hourBytes, c.hour) << c.code;
    EXPECT_EQ(f->dayBudget, c.dayBudget) << c.code;
  }
  // Codes just outside the known ranges, such as 13, 239 and 242, must give null rather than a
  // neighbouring family.
  for (int code : {13, 100, 239, 242, 255}) EXPECT_EQ(FindFamily(static_cast<uint8_t>(code)), nullptr) << code;
}

TEST(QjXqFamilies, EveryBatchFitsOneAnswer) {
  for (int code : {0, 8, 9, 10, 11, 12, 240, 241})
    for (bool extended : {false, true})
      for (bool days : {true, false}) {
        const FamilyTable& f = *FindFamily(static_cast<uint8_t>(code));
        // With 5000 records left the remainder never limits the batch, so the size limit itself is
        // tested.
        const int b = RecordsPerRequest(f, extended, days, 5000);
        EXPECT_LE(b * (days ? f.dayBytes : f.hourBytes), 255) << code << extended << days;
      }
  // The same 3 remaining records give a batch of 1 with the extended flag and 3 without it.
  EXPECT_EQ(RecordsPerRequest(*FindFamily(0), true, true, 3), 1);  // 3 pages left, table count 9
  EXPECT_EQ(RecordsPerRequest(*FindFamily(0), false, true, 3), 3);
  // Hour records of code 12 take 21 bytes: 12 of them make 252, and a 13th would pass 255. For
  // code 240, 25 records of 10 bytes make 250.
  EXPECT_EQ(RecordsPerRequest(*FindFamily(12), true, false, 500), 12);
  EXPECT_EQ(RecordsPerRequest(*FindFamily(240), true, false, 500), 25);
}

TEST(QjXqFamilies, ModelVariants) {
  struct Case {
    int kind, key, index;
  };
  // The same key can be valid for one kind and unknown for another: 131 gives -1 under kind 1 but
  // index 0 under kind 2.
  const Case cases[] = {{0, 5, 5}, {0, 8, -1},  {1, 243, 3},   {1, 248, 0},   {1, 131, -1}, {2, 131, 0},
                        {2, 199, 1}, {2, 187, 5}, {3, 240, 0}, {3, 241, -1},  {9, 241, 0},  {4, 241, -1}};
  for (const Case& c : cases) EXPECT_EQ(FindModelVariant(c.kind, c.key), c.index) << c.kind << " " << c.key;
  EXPECT_TRUE(IsNrv5Version(199));
  EXPECT_TRUE(IsNrv5Version(163));
  EXPECT_FALSE(IsNrv5Version(131));
  EXPECT_FALSE(IsNrv5Version(243));
}

TEST(QjXqFamilies, NamesOfAMeter) {
  struct Case {
    int code, key;
    uint16_t number;
    const char *row, *type, *model, *table;
  };
  // For code 240 the top bit of the number picks the name and is left out of the printed digits:
  // 0x8123 and 0x0123 both print 00291, as VA-Z and ZA-R1.
  const Case cases[] = {
      {2, 2, 17, "НРВ-Н1 №00017", "Тепловычислители", "НРВ-Н1-1.2", "NRV1_DAY"},
      {8, 243, 123, "НРВ-Н2 №00123", "Тепловычислители", "НРВ-Н2-2.0", "NRV2_DAY"},
      {10, 199, 5, "НРВ-Н5 №00005", "Тепловычислители", "НРВ-Н5-1.1", "NRV3_DAY"},
      {9, 131, 5, "НРВ-Н3 №00005", "Тепловычислители", "НРВ-Н3-1.0", "NRV3_DAY"},
      {11, 254, 64497, "НРВ-Н13 №64497", "Тепловычислители", "НРВ-Н13-2.2", "NRV3_DAY"},
      {12, 227, 1, "НРВ-Н12 №00001", "Тепловычислители", "НРВ-Н12-1.0", "NRV2_DAY"},
      {240, 0, 0x8123, "VA-Z №00291", "Преобразователи расхода", "VA-Z", "JZ1_DAY"},
      {240, 0, 0x0123, "ZA-R1 №00291", "Вычислители", "ZA-R1", "JZ1_DAY"},
      {241, 0, 42, "ZA-01.1.1 №00042", "Блоки индикации", "ZA-01.1.1", "JZ1_DAY"},
      {8, 7, 9, "НРВ-Н2 №00009", "Тепловычислители", "", "NRV2_DAY"},  // unknown version: no name
  };
  for (const Case& c : cases) {
    const MeterNames n = NamesFor(*FindFamily(static_cast<uint8_t>(c.code)), c.key, c.number);
    EXPECT_EQ(n.rowName, c.row);
    EXPECT_EQ(n.deviceType, c.type);
    EXPECT_EQ(n.modelName, c.model);
    EXPECT_EQ(n.query, std::string("select MAX(CurDay) as CurDay from ") + c.table +
                           " where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :Dev_Id))");
  }
}

TEST(QjXqFamilies, RowProgressOfAPhase) {
  PhaseFacts f;
  f.clock = EncodeDate(2026, 3, 10) + 0.5;
  f.start = EncodeDate(2020, 1, 1);
  f.lastStored = EncodeDate(2024, 3, 10);  // two years old
  f.records = 9;
  f.newestDay = EncodeDate(2026, 3, 10);
  f.oldestDay = EncodeDate(2026, 3, 2);
  RowProgress p = PhaseProgress(true, f);
  // The gap since the last stored day is about 730 days, but the range stops at 365.
  EXPECT_EQ(p.range, 365);
  // The day position is the distance between newest and oldest day, 10 - 2 = 8, not the 9 records;
  // 8 of 365 is 2 percent.
  EXPECT_EQ(p.position, 8);
  EXPECT_EQ(RowPercent(p.position, p.range), 2);

  f.lastStored = EncodeDate(2026, 3, 8);
  f.records = 30;
  p = PhaseProgress(false, f);
  // From 8 March 0:00 to 10 March 12:00 is 2.5 days; one more day gives 84 hours. The position now
  // follows the record count, although the day fields are still set.
  EXPECT_EQ(p.range, static_cast<int32_t>((2.5 + 1) * 24));
  EXPECT_EQ(p.position, 30);
  f.lastStored = 0;
  // With nothing stored the range is a fixed 1080, not the hours since the 2020 start.
  EXPECT_EQ(PhaseProgress(false, f).range, 1080);
  // An empty range must yield 0 percent instead of dividing by zero.
  EXPECT_EQ(RowPercent(5, 0), 0);
}

}  // namespace
}  // namespace qjxq
