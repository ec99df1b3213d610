/*
 * Checks the data records shared with plug-ins: the packed baud word, the command record, the
 * tables of field offsets, the progress snapshot and the export options. Most of it pins down
 * layouts and encodings, so a change in a record or constant shows up here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime/Period.h"
#include "runtime/Plugin.h"
#include "runtime/RecordOffsets.h"

// The baud words of the plug-in descriptors: allowed rates and default.
TEST(BaudWord, DescriptorWordsDecode) {
  // The top byte is the bit number of the default rate, and the lower bits mark the allowed ones.
  // In 0x0B002B40 bits 6, 8, 9, 11 and 13 are set for 1200 to 19200, and the top byte 11 picks
  // 9600.
  struct Case {
    uint32_t word;
    std::set<int32_t> rates;
    int32_t def;
  } cases[] = {
      {0x0B002B40, {1200, 2400, 4800, 9600, 19200}, 9600},
      {0x0D01EB40, {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}, 19200},
      {0x1001EB40, {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}, 115200},
      {0x09000A00, {4800, 9600}, 4800},
      {0x0D002B00, {2400, 4800, 9600, 19200}, 19200},
      {0x0D006B40, {1200, 2400, 4800, 9600, 19200, 38400}, 19200},
      {0x0E01EA00, {4800, 9600, 19200, 38400, 57600, 115200}, 38400},
      {0x10010000, {115200}, 115200},
      {0x0F008000, {57600}, 57600},
  };
  for (const auto& c : cases) {
    std::set<int32_t> got;
    for (int32_t r : kBaudRates)
      if (BaudAllowed(c.word, r)) got.insert(r);
    EXPECT_EQ(got, c.rates) << std::hex << c.word;
    EXPECT_EQ(DefaultBaud(c.word), c.def) << std::hex << c.word;
  }
  // A rate outside the known list is refused even with every bit set, and a top byte that matches
  // no rate gives a default of 0.
  EXPECT_FALSE(BaudAllowed(0xFFFFFFFF, 12345));
  EXPECT_EQ(DefaultBaud(0xFF000000), 0);
}

TEST(CommandRecord, NewRecordIsZeroAndTemperatureBytes) {
  stFunctionParams p;
  EXPECT_EQ(p.CommandCode, 0);
  EXPECT_EQ(p.Data, nullptr);
  EXPECT_EQ(p.Text4[kCommandTextSize - 1], 0);
  EXPECT_EQ(p.Baud, 0u);
  SetColdWaterTemp(p, 255);  // 25.5 degrees
  EXPECT_EQ(p.ColdWaterTemp[0], 0x40 + 15);
  EXPECT_EQ(p.ColdWaterTemp[1], 0x40 + 15);
  // The value is in tenths of a degree and is split into two four-bit halves, low half first, each
  // added to 0x40. 255 gives 15 twice and cannot show the order; 1 gives 0x41, 0x40 and does.
  SetColdWaterTemp(p, 1);
  EXPECT_EQ(p.ColdWaterTemp[0], 0x41);
  EXPECT_EQ(p.ColdWaterTemp[1], 0x40);
}

TEST(RecordOffsets, TablesAreOrderedAndUnique) {
  auto check = [](const auto& table, const char* name) {
    std::set<std::string> fields;
    // Starting at -1 lets the first field sit at offset 0; the strict comparison then rules out
    // two fields at one offset.
    int last = -1;
    for (const auto& f : table) {
      EXPECT_GT(f.offset, last) << name << " " << f.field;
      last = f.offset;
      EXPECT_TRUE(fields.insert(f.field).second) << name << " " << f.field;
    }
  };
  check(kFunctionParamsOffsets, "stFunctionParams");
  check(kTransferParamsOffsets, "stTransferParams");
  check(kTransferResultOffsets, "stTransferResult");
  check(kUBPOffsets, "stUBP");
}

TEST(ReadProgress, SnapshotCopiesTheFields) {
  stReadProgress p;
  p.ConnectionId = 7;
  p.Percent = 42;
  p.State = kStateReadHours;
  auto s = p.Snapshot();
  EXPECT_EQ(s.ConnectionId, 7);
  EXPECT_EQ(s.Percent, 42);
  // Comparing with the literal 8 also pins the number behind kStateReadHours.
  EXPECT_EQ(s.State, 8);
}

TEST(ExportOptions, CarryThePeriodByValue) {
  stExportOptions copy;
  {
    // Period and options both end with this block, so the copy must hold the dates themselves and
    // not refer to them.
    stPeriod period{EncodeDate(2006, 3, 15), EncodeDate(2006, 3, 15) + kDayEnd, 0};
    stExportOptions o;
    o.period = period;
    o.hasPeriod = 1;
    o.flags = kExportTitles | kExportDays;
    copy = o;
  }
  EXPECT_EQ(copy.hasPeriod, 1);
  EXPECT_EQ(FormatDate(copy.period.first), "15.03.2006");
  // kDayEnd is added to the date as a part of a day and ends at 23:59:58, not at 23:59:59.
  EXPECT_EQ(FormatDateTime(copy.period.last), "15.03.2006 23:59:58");
}
