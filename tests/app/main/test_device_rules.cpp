/*
 * Checks the rules for device lists, device numbers, archive clearing and version texts, and the
 * layout of the device file. The rule tests are mostly tables: each row gives an input with its
 * exact expected result, and the failing input is printed with the mismatch. The device file tests
 * work on real FILE streams, because the functions depend on the stream position. A file is a
 * 32-byte header followed by entries, so the header is written or read first and its result tells
 * whether the entries carry lengths.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "app/main/DeviceFile.h"
#include "app/main/DeviceRules.h"
#include "app/main/Version.h"

using namespace dortex::app;

// A model name is matched closely enough to tell НРВ-Н3 (2) from НРВ-Н30 (none), yet several names
// may share a code: НРВ-Н13 and НРВ-Н130 both give 0, НРВ-Н3 and НРВ-Н3М both give 2.
TEST(DeviceRules, FamilyCodesOfTheReportList) {
  struct Case {
    const char* model;
    int code;  // -1: not added
  } cases[] = {{"НРВ-Н13", 0}, {"НРВ-Н20", 1},  {"НРВ-Н100", 6}, {"НРВ-Н3", 2},  {"НРВ-Н3М", 2}, {"НРВ-Н5", 3},
               {"ZA-R1", 4},   {"VA-Z", 5},     {"НРВ-Н30", -1}, {"НРВ-Н130", 0}, {"ВКТ-7", -1}, {"НРВ-Н50", -1}};
  for (const auto& c : cases) {
    auto code = FamilyCode(c.model);
    // An unsupported model must give no value at all, since 0 is a real code. In the other branch
    // value_or(255) turns a missing code into a plain mismatch instead of an exception.
    if (c.code < 0)
      EXPECT_FALSE(code.has_value()) << c.model;
    else
      EXPECT_EQ(code.value_or(255), c.code) << c.model;
  }
}

TEST(DeviceRules, OrderClauseTakesOnlyKnownColumns) {
  // With no sort fields the list falls back to the device number, without a direction word.
  // Otherwise the bool picks ASC or DESC and the fields keep their given order, so {DEV_PTR,
  // false} first becomes P1.PTRPST_NAME DESC first.
  EXPECT_EQ(OrderClause({}), "D.DEV_NUM");
  EXPECT_EQ(OrderClause({{"DEV_PTR", false}, {"DEV_NUM", true}}), "P1.PTRPST_NAME DESC, D.DEV_NUM ASC");
  EXPECT_EQ(OrderClause({{"MODEL_NAME", true}, {"NUMBER", false}, {"DEV_PST", true}}),
            "M.MODEL_NAME ASC, CP.NUMBER DESC, P2.PTRPST_NAME ASC");
  // A stored sort text naming anything else never reaches the statement.
  EXPECT_EQ(OrderClause({{"1;delete", true}, {"DEV_ID", true}, {"D.DEV_NUM)--", false}}), "D.DEV_NUM");
  // An unknown field is dropped on its own and does not discard the rest, so one of these two
  // remains.
  EXPECT_EQ(KnownSortFields({{"X", true}, {"DEV_NOTES", false}}).size(), 1u);
}

// Without a model id the statement filters by TYPE_ID, with one by MODEL_ID. In both cases the
// order text follows the filter unchanged, so it has to come from OrderClause.
TEST(DeviceRules, DeviceListSqlKeepsTheOrder) {
  const std::string all = DeviceListSql(std::nullopt, "CP.NUMBER DESC");
  EXPECT_NE(all.find("where D.TYPE_ID=:TYPE_ID order by CP.NUMBER DESC"), std::string::npos);
  const std::string one = DeviceListSql(7, "D.DEV_NUM");
  EXPECT_NE(one.find("D.MODEL_ID=:MODEL_ID order by D.DEV_NUM"), std::string::npos);
}

// The mask sets the least number of digits, not the most: 1234 is padded to eight, while the nine
// digits of 123456789 stay whole. The last argument decides whether the top bit of a 16-bit number
// counts: 0x8000 + 77 is 32845, shown as 00077 for 4 and as 32845 for 1.
TEST(DeviceRules, DeviceNumberDisplay) {
  EXPECT_EQ(FormatDevNum(1234, "00000000", 15), "00001234");
  EXPECT_EQ(FormatDevNum(123456789, "00000000", 15), "123456789");
  EXPECT_EQ(FormatDevNum(0x8000 + 77, "00000", 4), "00077");
  EXPECT_EQ(FormatDevNum(0x8000 + 77, "00000", 1), "32845");
  EXPECT_EQ(FormatDevNum(42, "", 1), "42");
}

TEST(DeviceRules, ClearingEmptiesTheCurrentAndDailyTablesOfTheFamily) {
  // DLL_ID and the two tables the clearing empties; nothing for a family the
  // program does not know.
  struct Case {
    // Several DLL_ID values share one pair of tables, such as 2 and 11 or 19 and 21, so clearing
    // by either id empties the same tables. The vectors are compared in order, current table
    // first.
    int32_t dllId;
    std::vector<std::string> tables;
  } cases[] = {{1, {"NRV1_CUR", "NRV1_DAY"}},     {2, {"NRV2_CUR", "NRV2_DAY"}},
               {11, {"NRV2_CUR", "NRV2_DAY"}},    {3, {"NRV3_CUR", "NRV3_DAY"}},
               {10, {"NRV3_CUR", "NRV3_DAY"}},    {4, {"JZ1_CUR", "JZ1_DAY"}},
               {14, {"JZ1_CUR", "JZ1_DAY"}},      {8, {"WZ02_CUR", "WZ02_DAY"}},
               {12, {"NRV100_CUR", "NRV100_DAY"}}, {15, {"DOZ7_CUR", "DOZ7_DAY"}},
               {17, {"SPT_CUR", "SPT_DAY"}},      {19, {"NRV120_CUR", "NRV120_DAY"}},
               {21, {"NRV120_CUR", "NRV120_DAY"}}, {20, {"NRV130_CUR", "NRV130_DAY"}},
               {22, {"NRV130_CUR", "NRV130_DAY"}}, {23, {"WZ03_CUR", "WZ03_DAY"}},
               {6, {}},                           {0, {}},
               {18, {}}};
  for (const auto& c : cases) EXPECT_EQ(ClearedArchiveTables(c.dllId), c.tables) << c.dllId;
}

// Commas with blanks separate the parts as well as dots do, missing parts are zero, and a part
// keeps only its low byte: 300 - 256 = 44.
TEST(Version, BytesOfTheVersionText) {
  struct Case {
    const char* text;
    uint8_t b[4];
  } cases[] = {{"2.1.0.17", {2, 1, 0, 17}}, {"4, 1, 0, 300", {4, 1, 0, 44}}, {"5.3", {5, 3, 0, 0}},
               {"", {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    auto b = ParseVersionBytes(c.text);
    EXPECT_EQ(std::memcmp(b.data(), c.b, 4), 0) << c.text;
  }
  auto id = CallerId({4, 0, 0, 1});
  // The id is six letters followed by the four version bytes. It holds zero bytes, so it is
  // compared by length; a string comparison would stop at the first zero.
  EXPECT_EQ(std::memcmp(id.data(), "QORVEN\x04\x00\x00\x01", 10), 0);
}

namespace {
// Returns the whole content whatever the current position is, taking the length from ftell at the
// end. The stream is left at its end, so a caller that reads on must rewind first.
std::vector<uint8_t> Bytes(std::FILE* f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  std::vector<uint8_t> out(static_cast<size_t>(std::ftell(f)));
  std::rewind(f);
  if (!out.empty()) EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  return out;
}
}  // namespace

TEST(DeviceFile, EntriesAreWrittenAsEveryInstallationReadsThem) {
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(WriteDeviceFileHeader(file));
  // Two plug-ins write their DLL_ID and block into their own streams.
  const std::vector<uint8_t> a = {15, 0, 0, 0, 'a', 'b', 'c'};
  const std::vector<uint8_t> b = {4, 0, 0, 0};
  // Each stream is left at its end, as it stands after a plug-in has written to it.
  // AppendDeviceEntry still has to copy the entry from its first byte.
  for (const auto& e : {a, b}) {
    std::FILE* s = StreamOf(e);
    std::fseek(s, 0, SEEK_END);
    ASSERT_EQ(AppendDeviceEntry(file, s), EntryAppend::Written);
    std::fclose(s);
  }
  // "jq40", 28 zero bytes, then each DLL_ID word with its block, no lengths.
  std::vector<uint8_t> expected(32, 0);
  std::memcpy(expected.data(), "jq40", 4);
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  // The file is 32 + 7 + 4 = 43 bytes. Without lengths nothing marks where one block ends, so the
  // exact bytes are compared rather than read back as entries.
  EXPECT_EQ(Bytes(file), expected);
  std::rewind(file);
  // Byte 4 of the header is zero here, which reads as format 0, entries without lengths.
  EXPECT_EQ(ReadDeviceFileHeader(file), 0);
  std::fclose(file);
}

TEST(DeviceFile, AnExportThatWroteNothingLeavesTheFileAsItWas) {
  // A family without a device-file block writes nothing into its stream;
  // a stream with less than a DLL_ID is a failed entry. Neither adds a byte.
  struct Case {
    std::vector<uint8_t> stream;
    EntryAppend result;
  };
  // An empty stream and a two-byte one must give different results, so that a caller can tell
  // nothing to export from a failed export.
  const Case cases[] = {{{}, EntryAppend::Empty}, {{17, 0}, EntryAppend::Failed}};
  for (const Case& c : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_TRUE(WriteDeviceFileHeader(file));
    std::FILE* s = StreamOf(c.stream);
    std::fseek(s, 0, SEEK_END);
    EXPECT_EQ(AppendDeviceEntry(file, s), c.result) << c.stream.size();
    std::fclose(s);
    // Only the 32 header bytes remain.
    EXPECT_EQ(Bytes(file).size(), 32u);
    std::fclose(file);
  }
}

TEST(DeviceFile, EntriesWithLengthsStayReadable) {
  std::vector<uint8_t> bytes(32, 0);
  std::memcpy(bytes.data(), "jq40\x01", 5);
  // In format 1 an entry is a DLL_ID word, a length word and then the block, with the low byte
  // first. The first entry is 15, length 3, "abc"; the second is 4 with length 0.
  for (uint8_t v : std::initializer_list<uint8_t>{15, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 4, 0, 0, 0, 0, 0, 0, 0}) bytes.push_back(v);
  std::FILE* file = StreamOf(bytes);
  EXPECT_EQ(ReadDeviceFileHeader(file), 1);
  int32_t dll = 0;
  std::vector<uint8_t> block;
  ASSERT_EQ(ReadDeviceEntry(file, dll, block), EntryRead::Ok);
  EXPECT_EQ(dll, 15);
  EXPECT_EQ(block, (std::vector<uint8_t>{'a', 'b', 'c'}));
  // The same vector is passed again, so a zero-length entry also has to clear the "abc" of the
  // previous one.
  ASSERT_EQ(ReadDeviceEntry(file, dll, block), EntryRead::Ok);
  EXPECT_EQ(dll, 4);
  EXPECT_TRUE(block.empty());
  // Stopping exactly between two entries is the normal end and not a corrupt file.
  EXPECT_EQ(ReadDeviceEntry(file, dll, block), EntryRead::End);
  std::fclose(file);
}

TEST(DeviceFile, ALengthBeyondTheFileIsRefusedBeforeAnythingIsAllocated) {
  // 40 bytes: the header of the format with lengths, then an entry claiming
  // 0x0FFFFFFF bytes.
  std::vector<uint8_t> bytes(32, 0);
  std::memcpy(bytes.data(), "jq40\x01", 5);
  // The claimed length is 268435455 bytes, but the file ends right after the length word.
  for (uint8_t v : std::initializer_list<uint8_t>{15, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F}) bytes.push_back(v);
  ASSERT_EQ(bytes.size(), 40u);
  std::FILE* file = StreamOf(bytes);
  ASSERT_EQ(ReadDeviceFileHeader(file), 1);
  int32_t dll = 0;
  std::vector<uint8_t> block;
  EXPECT_EQ(ReadDeviceEntry(file, dll, block), EntryRead::Corrupt);
  // Capacity is checked rather than size, because a buffer that was grown and then cleared would
  // still show size 0.
  EXPECT_LT(block.capacity(), 65536u);
  std::fclose(file);
}

TEST(DeviceFile, AnyHeaderIsReadWithoutComplaintAndATruncatedEntryIsRefused) {
  auto header = [](const char* sign, uint8_t format) {
    std::vector<uint8_t> h(32, 0);
    std::memcpy(h.data(), sign, 4);
    h[4] = format;
    return h;
  };
  // Format 1 needs a full header with both the sign and the value 1 in byte 4. A short or empty
  // file, a foreign sign or an unknown format such as 9 reads as 0 and is no error.
  const struct {
    std::vector<uint8_t> bytes;
    int format;
  } cases[] = {{{}, 0},
               {{'j', 'q', '4', '0'}, 0},
               {std::vector<uint8_t>(32, 'x'), 0},
               {header("jq40", 9), 0},
               {header("abcd", 1), 0},
               {header("jq40", 0), 0},
               {header("jq40", 1), 1}};
  for (const auto& c : cases) {
    std::FILE* f = StreamOf(c.bytes);
    EXPECT_EQ(ReadDeviceFileHeader(f), c.format) << c.bytes.size();
    std::fclose(f);
  }

  // The entry claims 10 bytes and only 3 follow. There is no header here, since ReadDeviceEntry
  // reads from the current position.
  std::vector<uint8_t> cut = {15, 0, 0, 0, 10, 0, 0, 0, 1, 2, 3};
  std::FILE* f = StreamOf(cut);
  int32_t dll = 0;
  std::vector<uint8_t> block;
  EXPECT_EQ(ReadDeviceEntry(f, dll, block), EntryRead::Corrupt);
  std::fclose(f);
}
