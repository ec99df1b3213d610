// The flag words of the Nrv data windows as text: code lists and masks,
// settings lines, and the lines of the flag decoding window of a row.

#include <gtest/gtest.h>

#include <map>

#include "devices/NrvModbus/window/NrvFlags.h"

using namespace nrvwin;

namespace {

// `mask` picks the function under test, `count` is how many low bits of `value` are looked at, and
// `first` is the character that stands for bit 0.
struct CharCase {
  bool mask;
  uint32_t value;
  uint8_t count;
  char first;
  const char* text;
};

TEST(NrvFlags, CodeCharacterListsAndMasks) {
  // Codes run 0-9 and then A-V, so with '0' first bit 10 is A and bit 29 is T; with '1' first
  // everything moves up by one and bit 9 is A. Bits at or above `count` are dropped: 0xC000 has
  // bits 14 and 15, which give nothing at count 14 and "E,F" at count 16. A mask has one place per
  // bit, lowest bit leftmost, with a dash for a clear bit: 5 becomes "1-3--".
  const CharCase cases[] = {
      {false, 0x401u | 0x8u, 16, '0', "0,3,A"},
      {false, 1u | 1u << 29, 30, '0', "0,T"},
      {false, 0, 16, '0', ""},
      {false, 0x3F, 6, '1', "1,2,3,4,5,6"},
      {false, 0xC000, 14, '0', ""},
      {false, 0xC000, 16, '0', "E,F"},
      {false, 1u << 9, 10, '1', "A"},
      {false, 0x80000000u, 32, '0', "V"},
      {true, 5, 5, '1', "1-3--"},
      {true, 0x10, 5, '1', "----5"},
      {true, 0, 6, '1', "------"},
  };
  for (const CharCase& c : cases) {
    const std::string got = c.mask ? BitsToCharMask(c.value, c.count, c.first) : BitsToCharList(c.value, c.count, c.first);
    EXPECT_EQ(got, c.text) << (c.mask ? "mask " : "list ") << std::hex << c.value;
  }
}

TEST(NrvFlags, FlagsToTextLines) {
  // The arguments after the table are its length, the indent in spaces, whether lines are joined
  // with CR LF instead of LF, and the code of bit 0. 0x9 sets bits 0 and 3, hence the first and
  // last texts.
  const char* const texts[] = {"V1(G1)", "V2(G2)", "V3(G3)", "t1, P1"};
  EXPECT_EQ(FlagsToText(0x9, texts, 4, 0, false, 0), "[0] - V1(G1)\n[3] - t1, P1");
  EXPECT_EQ(FlagsToText(0x9, texts, 4, 3, true, 0), "   [0] - V1(G1)\r\n   [3] - t1, P1");
  // The starting code moves the bracketed character but not the choice of text: bit 1 prints as 1
  // + 3 = 4 and still takes the second text.
  EXPECT_EQ(FlagsToText(0x2, texts, 4, 0, false, 3), "[4] - V2(G2)");
  EXPECT_EQ(FlagsToText(0, texts, 4, 0, false, 0), "");
  // Codes beyond the 32 characters are left out rather than read past the table.
  EXPECT_EQ(FlagsToText(0x3, texts, 2, 0, false, 31), "[V] - V1(G1)");
}

TEST(NrvFlags, MinutesAsHoursAndMinutes) {
  EXPECT_EQ(MinutesText(75), "01:15");
  // Hours are not wrapped at a day or cut to two digits: 6000 / 60 = 100.
  EXPECT_EQ(MinutesText(6000), "100:00");
  EXPECT_EQ(MinutesText(0), "00:00");
  // The argument is the hour at which the range ends, so 0 has to wrap back to 23:00 for its
  // start.
  EXPECT_EQ(HourRangeText(14), "с 13:00 до 14:00");
  EXPECT_EQ(HourRangeText(0), "с 23:00 до 00:00");
}

// A row of named integer fields; absent fields are null.
using Row = std::map<std::string, int64_t>;
// The row is captured by copy, so the returned lookup stays usable after the argument is gone.
FieldValue Fields(const Row& row) {
  return [row](const std::string& f) -> std::optional<int64_t> {
    auto it = row.find(f);
    if (it == row.end()) return std::nullopt;
    return it->second;
  };
}

// `name` is printed when a case fails.
struct DecodeCase {
  const char* name;
  RowKind kind;
  Row row;
  std::vector<std::string> lines;  // after the heading and its empty line
};

TEST(NrvFlags, DecodingWindowLines) {
  // Stop time is the length of the period less the working time: 1440 - 1380 = 60 minutes for a
  // day row, 60 - 45 = 15 for an hour row. A working time of 1440 in an hour row exceeds the 60
  // minutes, so no line is expected. A non-zero word brings its heading even when none of its bits
  // has a name, as with 0xC000.
  const DecodeCase cases[] = {
      {"hardware power reset; system 2 without flags adds nothing", RowKind::Day,
       {{"SYSERR", 1}, {"SYSFLAG", 0}, {"NS_TOTAL", 0}, {"C2_WORKCONTIME_PER", 1000}},
       {"", "Аппаратные флаги:", " 0 - Сброс питания"}},
      {"system stopped; event time hidden without channel flags", RowKind::Day,
       {{"SYSERR", 0}, {"C1_NS_CON", 0x8000}, {"C1_NS_CHN", 0}, {"C1_WORKCONTIME_PER", 1380}, {"C1_NSTIME1_PER", 15}},
       {"", "Флаги тепловой системы №1:", " F - Останов ТС", " Время остановки тепловой системы: 01:00"}},
      {"discrete outputs counted from 0", RowKind::Current,
       {{"SYSERR", 0}, {"DISCRETEOUTPUTS", 0x21}},
       {"", "Флаги дискретных выходов:", " 0 - DOUT1", " 5 - DOUT6"}},
      {"all words 0", RowKind::Current, {{"SYSERR", 0}}, {}},
      {"upper hardware bits are not named", RowKind::Day, {{"SYSERR", 0xC000}, {"C1_WORKCONTIME_PER", 1440}},
       {"", "Аппаратные флаги:"}},
      {"hour row: channel flags, stop time within the hour and event times", RowKind::Hour,
       {{"SYSERR", 0}, {"C3_NS_CHN", 1 | 1 << 29}, {"C3_WORKCONTIME_PER", 45}, {"C3_NSTIME2_PER", 5},
        {"NS_TOTAL", 0x100}},
       {"", "Общие флаги:", " 8 - Останов тепловой системы 3", "", "Флаги тепловой системы №3:",
        " Время остановки тепловой системы: 00:15", "", "  Канальные флаги:", "   0 - Отказ ПР1",
        "   T - P3 < P_нп3", "   Время НС2: 00:05"}},
      {"working time over the period gives no stop time", RowKind::Hour,
       {{"C1_NS_CON", 1}, {"C1_WORKCONTIME_PER", 1440}},
       {"", "Флаги тепловой системы №1:", " 0 - Внешнее событие"}},
  };
  for (const DecodeCase& c : cases) {
    std::vector<std::string> expected{"H", ""};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(FlagDecodingLines("H", c.kind, Fields(c.row)), expected) << c.name;
  }
}

// Zero counts as present here, unlike null. Working time and discrete outputs do not open the
// window by themselves.
TEST(NrvFlags, WindowOpensWhenAFlagFieldIsNotNull) {
  EXPECT_TRUE(HasFlagFields(Fields({{"SYSERR", 0}})));
  EXPECT_TRUE(HasFlagFields(Fields({{"C4_NS_CON", 0}})));
  EXPECT_FALSE(HasFlagFields(Fields({{"C1_WORKCONTIME_PER", 10}, {"DISCRETEOUTPUTS", 1}})));
}

TEST(NrvFlags, ReportListsHoldTheGivenSystemsWords) {
  RowFlags flags;
  flags.hardware = 0x9;
  flags.external = 0x400;
  flags.systems[1].channel = 1u << 29;
  flags.systems[1].system = 0x8001;
  // `hw` starts with text to show that the old content is replaced, while `ev` must keep its own
  // because the test sets no event word.
  std::string hw = "x", ext, ev = "untouched", chn, sys;
  FormatErrorFlags(nullptr, FlagLists{&hw, &ext, &ev, &chn, &sys}, flags);
  EXPECT_EQ(hw, "0,3");
  EXPECT_EQ(ext, "A");
  EXPECT_EQ(ev, "untouched");
  EXPECT_EQ(chn, "T");
  // 0x8001 has bits 0 and 15 set, and 15 is written as F.
  EXPECT_EQ(sys, "0,F");
}

}  // namespace
