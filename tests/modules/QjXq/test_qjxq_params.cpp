// The adapter parameter block as bytes: offsets, meter words, clock, texts.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/QjXqCore/QjXqParams.h"
#include "runtime/JQException.h"

using namespace qjxq;

namespace {

// Checks how the adapter parameter block becomes a fixed 3343-byte image and is read back, and how
// the packed values inside it are decoded. The image tests start from one sample block, which
// gives the pointers and page lists contents that the image must not carry. One test compares the
// written image with bytes laid out by hand; another alters the image, reads it and writes it
// again. Further tests take an image of the wrong size, then meter words, the BCD clock and text
// fields on their own, including values that are refused.
stQJXQparams SampleBlock() {
  stQJXQparams p;
  p.DeviceList[0] = 0x0095;
  p.DeviceList[1] = 0x0016;
  p.DeviceList[4] = 0xFFFF;
  p.DeviceParams[0].State = kMeterRead;
  p.DeviceParams[0].DevNum = 0x1234;
  p.DeviceParams[0].ModelCode = 7;
  p.DeviceParams[0].DayPhaseFlag = 1;
  p.DeviceParams[1].State = kMeterNoAnswer;
  p.DeviceParams[1].HourPhaseFlag = 1;
  p.DeviceParams[4].DevNum = -2;
  p.DeviceParams[0].IdentPages.push_back(stBuffer{0xAA});
  p.DeviceParams[2].CurrentPages.push_back(stBuffer{0xBB});
  p.DeviceParams[3].Archive = &p;
  p.TypeLetters[0] = 0xDF;  // Я
  p.TypeLetters[1] = 0xC6;  // Ж
  p.Model = 2;
  p.Version = 3;
  const uint8_t clock[7] = {0x05, 0x30, 0x14, 0x31, 0x12, 0x02, 0x12};
  std::memcpy(p.Clock, clock, 7);
  p.LineSeizeTime = 0;
  p.LineReleaseTime = 1439;
  SetBlockText(p.InitString, "ATZ");
  SetBlockText(p.OkString, "OK");
  SetBlockText(p.AnswerString, "ATA");
  SetBlockText(p.RingString, "RING");
  p.RtcCorrection = 30;
  p.FoundCount = 2;
  p.FoundAddrs[0] = 7;
  p.FoundAddrs[1] = 254;
  // Made-up nonzero addresses, not real objects. The expected image has zeros in their places, so
  // a writer that copied them would fail the comparison.
  p.Database = reinterpret_cast<TIBDatabase*>(0x1111);
  p.ChannelKey = 0x2222;
  p.Transport = reinterpret_cast<stKS*>(0x3333);
  p.Module = reinterpret_cast<stUBP*>(0x4444);
  return p;
}

}  // namespace

TEST(QjXqParams, ImageHoldsEachFieldAtItsOffset) {
  const ParamsImage img = WriteParamsImage(SampleBlock());
  ASSERT_EQ(img.size(), 3343u);
  // Build the expected image byte by byte.
  std::vector<uint8_t> want(3343, 0);
  // Words go low byte first: 0x0095 puts 0x95 at offset 0, and the zero at offset 1 comes from the
  // initial fill.
  want[0] = 0x95;
  want[2] = 0x16;
  want[8] = 0xFF;
  want[9] = 0xFF;
  // entry 0 at 10
  want[10] = 9;
  // DevNum takes four bytes from 256 within its entry, which is why -2 in entry 4 must appear as
  // FE FF FF FF.
  want[10 + 256] = 0x34;
  want[10 + 257] = 0x12;
  want[10 + 260] = 7;
  want[10 + 264] = 1;
  // entry 1 at 408
  want[408] = 11;
  want[408 + 265] = 1;
  // entry 4 at 10 + 4 * 398
  for (int i = 0; i < 4; ++i) want[10 + 4 * 398 + 256 + i] = (i == 0 ? 0xFE : 0xFF);
  // Five entries of 398 bytes after the 10-byte meter list end at 10 + 1990 = 2000.
  want[2000] = 0xDF;
  want[2001] = 0xC6;
  want[2002] = 2;
  want[2003] = 3;
  const uint8_t clock[7] = {0x05, 0x30, 0x14, 0x31, 0x12, 0x02, 0x12};
  std::memcpy(&want[2004], clock, 7);
  want[2011] = 0;
  want[2013] = 0x9F;  // 1439
  want[2014] = 0x05;
  std::memcpy(&want[2015], "ATZ", 3);
  // A text field takes 255 bytes whatever its length, so 2015 + 255 = 2270, and the fourth ends
  // just before 3035.
  std::memcpy(&want[2270], "OK", 2);
  std::memcpy(&want[2525], "ATA", 3);
  std::memcpy(&want[2780], "RING", 4);
  want[3035] = 30;
  want[3036] = 2;
  want[3037] = 7;
  want[3038] = 254;
  // 3291..3342: pointers, the list slot and the reserved bytes stay zero.
  EXPECT_EQ(std::vector<uint8_t>(img.begin(), img.end()), want);
}

TEST(QjXqParams, ReadTakesDataAndLeavesPointersAndListsEmpty) {
  ParamsImage img = WriteParamsImage(SampleBlock());
  // A file whose pointer and list slots hold bytes all the same.
  for (size_t e = 0; e < 5; ++e)
    for (size_t i = off::DevArchive; i < kDeviceParamsSize; ++i) img[off::DeviceParams + e * kDeviceParamsSize + i] = 0x5A;
  // With the entry tails above also filled, a reader that copied any of these slots would return
  // nonzero pointers.
  for (size_t i = off::Database; i < kParamsImageSize; ++i) img[i] = 0xA5;

  stQJXQparams p;
  // The target starts with stale pages, so the read must clear the lists and not just skip them.
  p.DeviceParams[0].IdentPages.resize(3);
  ReadParamsImage(img, p);
  for (const stDeviceParams& d : p.DeviceParams) {
    EXPECT_EQ(d.Archive, nullptr);
    EXPECT_TRUE(d.IdentPages.empty());
    EXPECT_TRUE(d.CurrentPages.empty());
  }
  EXPECT_EQ(p.Database, nullptr);
  EXPECT_EQ(p.ChannelKey, 0u);
  EXPECT_EQ(p.Transport, nullptr);
  EXPECT_EQ(p.Module, nullptr);

  EXPECT_EQ(p.DeviceList[0], 0x95);
  EXPECT_EQ(p.DeviceList[4], 0xFFFF);
  EXPECT_EQ(p.DeviceParams[0].State, kMeterRead);
  EXPECT_EQ(p.DeviceParams[0].DevNum, 0x1234);
  EXPECT_EQ(p.DeviceParams[0].ModelCode, 7);
  EXPECT_EQ(p.DeviceParams[0].DayPhaseFlag, 1);
  EXPECT_EQ(p.DeviceParams[1].HourPhaseFlag, 1);
  EXPECT_EQ(p.DeviceParams[4].DevNum, -2);
  EXPECT_EQ(AdapterTypeName(p), "ЯЖ");
  EXPECT_EQ(p.Model, 2);
  EXPECT_EQ(p.Version, 3);
  EXPECT_EQ(p.LineReleaseTime, 1439);
  EXPECT_EQ(BlockText(p.RingString), "RING");
  EXPECT_EQ(p.RtcCorrection, 30);
  EXPECT_EQ(p.FoundCount, 2);
  EXPECT_EQ(p.FoundAddrs[1], 254);
  // Writing what was read gives the same data bytes and zero slots again.
  EXPECT_EQ(WriteParamsImage(p), WriteParamsImage(SampleBlock()));
}

TEST(QjXqParams, ImageOfAnotherSizeIsRefused) {
  // One byte short of 3343: the size must match exactly.
  std::vector<uint8_t> shortImage(3342);
  stQJXQparams p;
  try {
    ReadParamsImage(shortImage, p);
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kCommandFailed);
  }
}

TEST(QjXqParams, MeterWords) {
  struct Case {
    uint16_t word;
    bool used;
    int address;
    bool fast;
  };
  const Case cases[] = {
      {0x0095, true, 21, true}, {0x0016, true, 22, false}, {0x0000, false, 0, false},
      {0xFFFF, false, 0, false}, {0x00FF, true, 127, true}, {0x0080, false, 0, false},
      {0x0101, false, 0, false},
  };
  for (const Case& c : cases) {
    // The low seven bits are the address and bit 0x80 is the fast flag: 0x95 is 0x80 + 21. Address
    // 0 means unused even with the flag set, and so does a nonzero high byte, as in 0x0101.
    const MeterSlot s = DecodeMeterWord(c.word);
    EXPECT_EQ(s.used, c.used) << c.word;
    EXPECT_EQ(s.address, c.address) << c.word;
    EXPECT_EQ(s.fast, c.fast) << c.word;
  }
  EXPECT_EQ(EncodeMeterWord(21, true), 0x0095);
  EXPECT_EQ(EncodeMeterWord(22, false), 0x0016);
  // Addresses outside 1 to 127 encode as 0, the word of an unused slot.
  EXPECT_EQ(EncodeMeterWord(0, true), 0);
  EXPECT_EQ(EncodeMeterWord(128, false), 0);
  const uint16_t list[5] = {0x0095, 0x0016, 0, 0, 0xFFFF};
  EXPECT_EQ(ListedMeterCount(list), 2);
}

TEST(QjXqParams, BcdClock) {
  // Byte order is second, minute, hour, day, month, weekday, two-digit year.
  const uint8_t c[7] = {0x05, 0x30, 0x14, 0x31, 0x12, 0x02, 0x12};
  TDateTime t = 0;
  ASSERT_TRUE(DecodeBcdClock(c, t));
  EXPECT_EQ(FormatDateTime(t), "31.12.2012 14:30:05");
  EXPECT_EQ(WeekdaySundayFirst(t), 2);  // Monday
  // The weekday byte is not part of the decoded time, so encoding has to work it out from the date
  // to give 2 again.
  const BcdClock back = EncodeBcdClock(t);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), std::vector<uint8_t>(c, c + 7));
  EXPECT_EQ(WeekdaySundayFirst(EncodeDate(2026, 12, 13)), 1);  // Sunday
  EXPECT_EQ(WeekdaySundayFirst(EncodeDate(2026, 12, 19)), 7);  // Saturday

  const uint8_t bad[][7] = {
      {0x5A, 0x30, 0x14, 0x31, 0x12, 0x02, 0x12},  // not BCD
      {0x05, 0x60, 0x14, 0x31, 0x12, 0x02, 0x12},  // minute 60
      {0x05, 0x30, 0x24, 0x31, 0x12, 0x02, 0x12},  // hour 24
      {0x05, 0x30, 0x14, 0x31, 0x11, 0x02, 0x12},  // 31 November
      {0x05, 0x30, 0x14, 0x00, 0x12, 0x02, 0x12},  // day 0
      {0x05, 0x30, 0x14, 0x01, 0x13, 0x02, 0x12},  // month 13
  };
  for (const auto& b : bad) {
    // A refused clock must leave the caller's value untouched; 1.5 would show any partial write.
    TDateTime u = 1.5;
    EXPECT_FALSE(DecodeBcdClock(b, u));
    EXPECT_EQ(u, 1.5);
  }
  EXPECT_EQ(ToBcd(59), 0x59);
  EXPECT_EQ(FromBcd(0x59), 59);
  // The low digit is 10, which is no decimal digit, so the result is -1.
  EXPECT_EQ(FromBcd(0x0A), -1);
}

TEST(QjXqParams, TextFields) {
  char f[255];
  std::memset(f, 'x', sizeof f);
  SetBlockText(f, "  AT&F  ");
  EXPECT_EQ(BlockText(f), "AT&F");
  // The text is eight characters with its spaces, so byte 8 is zero whether or not they are
  // stored; byte 254 shows that the old 'x' filling is cleared to the end.
  EXPECT_EQ(f[8], 0);
  EXPECT_EQ(f[254], 0);
  // A field without a zero byte is taken whole.
  std::memset(f, 'A', sizeof f);
  EXPECT_EQ(BlockText(f).size(), 255u);
  // Longer text is cut to 254 characters, leaving the last byte for the terminating zero.
  SetBlockText(f, std::string(300, 'B'));
  EXPECT_EQ(BlockText(f), std::string(254, 'B'));
}
