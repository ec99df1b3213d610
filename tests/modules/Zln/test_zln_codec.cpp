// The collectors' frames, reply lengths, exception map, archive type table
// and image layouts.

#include <gtest/gtest.h>

#include "modules/ZlnCore/ZlnCodec.h"
#include "sim/zln/ZlnSimulator.h"

namespace {

using zln::Bytes;

// Whole frames pin the value and byte order of the two trailing CRC bytes. The second table lists
// bodies alone and leaves the CRC to CheckReplyCrc, so a new request can be added there without
// working out its checksum.
TEST(ZlnCodec, RequestFrames) {
  struct Case {
    Bytes frame;
    Bytes expected;
  };
  // The page argument's byte order differs by command: 0x0102 goes out low byte first (02 01)
  // under 0x43, but high byte first (01 02) under 0x47 in the next table.
  const Case cases[] = {
      {zln::GetVersionRequest(), {0x00, 0x11, 0xC1, 0xBC}},
      {zln::SendSpeedRequest(), {0x00, 0x06, 0x00, 0x07, 0x00, 0x09, 0xF9, 0xDC}},
      {zln::GetPagesRequest(0x0102), {0x00, 0x43, 0x02, 0x01, 0x31, 0x50}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame, c.expected);
  // The two archive info requests split one register range: index 0 starts at 0 and asks for 0x7F
  // (127) registers, index 1 starts at 127 and asks for 0x59 (89). Changing one start or count
  // without the other would leave a gap or an overlap.
  const struct {
    Bytes frame;
    Bytes body;
  } bodies[] = {
      {zln::GetCountPagesRequest(), {0x00, 0x03, 0x00, 0x01, 0x00, 0x01}},
      {zln::GetArchiveInfoRequest(0), {0x00, 0x04, 0x00, 0x00, 0x00, 0x7F}},
      {zln::GetArchiveInfoRequest(1), {0x00, 0x04, 0x00, 0x7F, 0x00, 0x59}},
      {zln::GetTypeArchiveRequest(7), {0x00, 0x48, 0x00, 0x07}},
      {zln::GetArchivePageRequest(0x0102), {0x00, 0x47, 0x01, 0x02}},
      {zln::RestoreSpeedRequest(), {0x00, 0x06, 0x00, 0x07, 0x00, 0x07}},
      {zln::ClearArchiveV2Request(), {0x00, 0x49}},
      {zln::ClearArchiveV3Request(), {0x00, 0x06, 0x00, 0x08, 0x55, 0xAA}},
  };
  for (const auto& b : bodies) {
    // Has to stop the test on a mismatch, because std::equal below walks the body's length through
    // the frame without checking the frame's end.
    ASSERT_EQ(b.frame.size(), b.body.size() + 2);
    EXPECT_TRUE(std::equal(b.body.begin(), b.body.end(), b.frame.begin()));
    // The length passed leaves out the CRC; the check finds the two CRC bytes right behind it.
    EXPECT_NO_THROW(zln::CheckReplyCrc(b.frame.data(), b.body.size()));
  }
}

// ReplyRest tells from the first three bytes how many are still to come. For 0x03, 0x04 and 0x11
// the third byte is a data count, so the rest is count + 2 for the CRC: 254 gives 256. The other
// functions here have a fixed length, and 0x83, an error reply with the top bit set, needs just
// its CRC.
TEST(ZlnCodec, ReplyLengthsAndExceptions) {
  const struct {
    uint8_t function, count;
    size_t rest;
  } lengths[] = {{0x83, 0, 2}, {0x06, 0, 5}, {0x43, 0, 259}, {0x47, 0, 259}, {0x48, 0, 9},
                 {0x49, 0, 1}, {0x4C, 0, 1}, {0x03, 2, 4},   {0x04, 254, 256}, {0x11, 8, 10}};
  for (const auto& l : lengths) {
    const uint8_t head[3] = {0, l.function, l.count};
    EXPECT_EQ(zln::ReplyRest(head), l.rest) << int(l.function);
  }
  // 0xC8 is function 0x48 with the error bit 0x80 set, and 0x02 is the error code; the CRC covers
  // these three bytes.
  const uint8_t error[5] = {0x00, 0xC8, 0x02, 0xA7, 0xC1};
  EXPECT_NO_THROW(zln::CheckReplyCrc(error, 3));
  const uint8_t bad[5] = {0x00, 0xC8, 0x02, 0xA7, 0xC2};
  EXPECT_THROW(zln::CheckReplyCrc(bad, 3), JQException);
  const struct {
    uint8_t code;
    int32_t jq;
    const char* text;
  } map[] = {{0, 1100, "Общая ошибка(без конкретизации причины)"},
             {1, 1101, "Недопустимый(неподдерживаемый) код команды"},
             {2, 1102, "Недопустимый(неверный) номер регистра"},
             {3, 1103, "Недопустимое значение в поле данных"},
             {4, 1104, "Внутренняя ошибка прибора"},
             {5, 1100, "Общая ошибка(без конкретизации причины)"},
             {6, 1105, "Устройство занято"},
             {7, 1108, "Доступ к регистру закрыт"},
             {200, 1100, "Общая ошибка(без конкретизации причины)"}};
  // Codes without an entry of their own, here 5 and 200, fall back to the general error 1100. The
  // numbers do not simply follow the code: 6 gives 1105 and 7 gives 1108.
  for (const auto& m : map) {
    const JQException e = zln::DeviceException(m.code);
    EXPECT_EQ(e.code, m.jq);
    EXPECT_EQ(e.text, m.text);
  }
}

// The family codes do not follow the order of the types (11 gives 8, 12 gives 7), so they cannot
// be computed from the type. A type without a family gives 0xFF, and type 10 is such a gap inside
// the range.
TEST(ZlnCodec, TypeTable) {
  const struct {
    int type;
    uint8_t family;
  } rows[] = {{2, 0},   {3, 1},   {4, 2},   {5, 3},   {6, 10},  {7, 6},  {8, 5},   {9, 9},   {11, 8},  {12, 7},
              {13, 14}, {14, 15}, {15, 16}, {16, 17}, {17, 18}, {0, 0xFF}, {1, 0xFF}, {10, 0xFF}, {18, 0xFF}, {20, 0xFF}};
  for (const auto& r : rows) {
    EXPECT_EQ(zln::FamilyCode(r.type), r.family) << r.type;
  }
  // Firmware-2 sizes with the default counts.
  const struct {
    int type;
    uint64_t size;
  } sizes[] = {{2, 365 * 78 + 1080 * 42 + 99}, {9, 365 * 38 + 1080 * 19 + 1595},
               {12, 256 * 4 + 743 * 478 + 1503 * 256}, {17, 256 * 4 + 751 * 132 + 1535 * 56}, {20, 0}};
  for (const auto& s : sizes) {
    // The last two arguments are page counts that matter for the Modbus types: 256 * 4 is one
    // prefix page plus the 1 and 2 pages given here. Types 2 and 9 have a fixed extra instead, 99
    // and 1595 bytes.
    const zln::Counts d = zln::DefaultCounts(s.type);
    EXPECT_EQ(zln::ArchiveSize(s.type, d, 1, 2), s.size) << s.type;
  }
  // Rounded up to whole pages: 28470 + 45360 + 99 = 73929 bytes, which is a little over 288 pages
  // and so takes 289.
  EXPECT_EQ((zln::ArchiveSize(2, zln::DefaultCounts(2), 0, 0) + 255) / 256, 289u);
  EXPECT_EQ(zln::DefaultCounts(13).n2, 767u);
  EXPECT_EQ(zln::DefaultCounts(13).n1, 1599u);
}

// Byte order and coding depend on the type. Type 5 has its number high byte first at 13, type 3
// low byte first at 63 (0x39 + 0x30 * 256 = 12345), and type 12 has a 32-bit number, high byte
// first, at 0.
TEST(ZlnCodec, NumbersAndClocks) {
  Bytes m(128, 0);
  m[13] = 0x81;
  m[14] = 0x23;
  // BCD minute, hour, day, month and year. The month byte 0x92 must come out as 12, so its top bit
  // is not part of the month.
  m[0] = 0x59, m[1] = 0x23, m[2] = 0x31, m[3] = 0x92, m[4] = 0x14;
  const int32_t vaz = *zln::MeterNumber(5, m);
  EXPECT_EQ(vaz, 0x8123);
  EXPECT_TRUE(vaz & 0x8000);  // the host shows "VA-Z"
  EXPECT_EQ(vaz & 0x7FFF, 291);
  EXPECT_EQ(*zln::ArchiveTime(2, m), EncodeDateTime(2014, 12, 31, 23, 59, 0));
  m[63] = 0x39, m[64] = 0x30;
  EXPECT_EQ(*zln::MeterNumber(3, m), 12345);
  // An unknown type gives an empty result in both functions. On too few bytes they differ:
  // MeterNumber returns empty, while ArchiveTime throws, as the last check of this test shows.
  EXPECT_FALSE(zln::MeterNumber(20, m));
  EXPECT_FALSE(zln::ArchiveTime(20, m));
  EXPECT_FALSE(zln::MeterNumber(4, Bytes(100, 0)));  // the number lies past the bytes at hand

  // Big-endian throughout: four bytes of number (0x0001E240), then 16-bit words for year less
  // 2000, month, day, hour, minute and second. The broken clocks below change the low byte of a
  // word, 7 for the month and 9 for the day.
  const Bytes c = {0x00, 0x01, 0xE2, 0x40, 0x00, 0x0F, 0x00, 0x06, 0x00, 0x1E, 0x00, 0x0C, 0x00, 0x2D, 0x00, 0x07};
  EXPECT_EQ(*zln::MeterNumber(12, c), 123456);
  EXPECT_EQ(*zln::ArchiveTime(12, c), EncodeDateTime(2015, 6, 30, 12, 45, 7));
  // Clocks that are no date: month 13, a BCD digit above 9, day 31 of June.
  Bytes month13 = c;
  month13[7] = 13;
  EXPECT_THROW(zln::ArchiveTime(12, month13), std::runtime_error);
  Bytes digit = m;
  digit[0] = 0x5A;
  EXPECT_THROW(zln::ArchiveTime(2, digit), std::runtime_error);
  Bytes june31 = c;
  june31[9] = 31;
  EXPECT_THROW(zln::ArchiveTime(12, june31), std::runtime_error);
  EXPECT_THROW(zln::ArchiveTime(12, Bytes(10, 0)), std::runtime_error);
}

TEST(ZlnCodec, RearrangeModbusAndByteArchives) {
  // Type 11: two hour records of 4 bytes, one day record of 8: days first.
  const Bytes a(20, 0xAA), b(300, 0xBB), c(16, 0xCC), hours{1, 2, 3, 4, 5, 6, 7, 8}, days{9, 9, 9, 9, 8, 8, 8, 8};
  zlnsim::Archive2 arc = zlnsim::MakeV3Archive(11, a, b, c, hours, 4, days, 8);
  zln::ArchiveHeader h = zln::ParseHeader(arc.pages);
  EXPECT_EQ(h.n1, 2u);
  EXPECT_EQ(h.n2, 1u);
  // Page counts of blocks C and B: 16 bytes fill one page, 300 bytes need two.
  const uint32_t pc = 1, pb = 2;
  Bytes image;
  ASSERT_TRUE(zln::Rearrange(h, pc, pb, arc.pages, image));
  // Prefix page with block A at 128, then C at 256 and B at 512, each padded to whole pages, then
  // the 16 series bytes from 1024.
  ASSERT_EQ(image.size(), 256u + 256 * 3 + 16);
  EXPECT_EQ(image[128], 0xAA);
  EXPECT_EQ(image[256], 0xCC);
  EXPECT_EQ(image[256 + 256], 0xBB);
  EXPECT_EQ(Bytes(image.begin() + 1024, image.begin() + 1032), days);
  EXPECT_EQ(Bytes(image.begin() + 1032, image.begin() + 1040), hours);
  // Other Modbus types: hours first.
  arc = zlnsim::MakeV3Archive(12, a, b, c, hours, 4, days, 8);
  h = zln::ParseHeader(arc.pages);
  ASSERT_TRUE(zln::Rearrange(h, pc, pb, arc.pages, image));
  EXPECT_EQ(Bytes(image.begin() + 1024, image.begin() + 1032), hours);
  // A byte-protocol archive: A + B and the series behind the prefix page.
  arc = zlnsim::MakeV3Archive(3, Bytes(11, 1), Bytes(5, 2), {}, hours, 4, days, 8);
  h = zln::ParseHeader(arc.pages);
  ASSERT_TRUE(zln::Rearrange(h, 0, 0, arc.pages, image));
  // The same buffer held 1040 bytes before, so this also shows that Rearrange replaces the old
  // content. Blocks A and B (11 + 5 bytes) follow each other without padding, which puts the
  // series at 272.
  ASSERT_EQ(image.size(), 256u + 16 + 16);
  EXPECT_EQ(image[256], 1);
  EXPECT_EQ(image[256 + 11], 2);
  EXPECT_EQ(image[256 + 16], 1);  // the first hour record
}

TEST(ZlnCodec, LyingHeadersNeverReadPastThePages) {
  zlnsim::Archive2 arc = zlnsim::MakeV3Archive(12, Bytes(20), Bytes(30), Bytes(16), Bytes(40), 4, Bytes(8), 8);
  const zln::ArchiveHeader good = zln::ParseHeader(arc.pages);
  // A marker value: a refused header must leave the caller's image as it was, not cleared or half
  // filled.
  Bytes image{7};
  struct Case {
    const char* what;
    zln::ArchiveHeader h;
    uint32_t pc, pb;
  };
  std::vector<Case> cases;
  // Each case starts again from the good header, so a refusal comes from the fields changed for
  // it. Block A, for instance, starts at 128, so 200 bytes would end at 328, past the 256-byte
  // page.
  zln::ArchiveHeader h = good;
  h.n1 = 60000;
  cases.push_back({"counts past the pages", h, 1, 1});
  h = good;
  h.c = 600;
  cases.push_back({"block C longer than its pages", h, 1, 1});
  h = good;
  h.a = 200;
  cases.push_back({"block A past the prefix page", h, 1, 1});
  h = good;
  h.s1 = 65535, h.n1 = 65535;
  cases.push_back({"image past the limit", h, 1, 1});
  h = good;
  h.type = 9, h.n3 = 100, h.s3 = 100;
  cases.push_back({"extra series past the pages", h, 0, 0});
  for (const Case& c : cases) {
    EXPECT_FALSE(zln::Rearrange(c.h, c.pc, c.pb, arc.pages, image)) << c.what;
    EXPECT_EQ(image, Bytes{7}) << c.what;
  }
  // 432 bytes is the size of the whole directory as the two info requests fetch it: (127 + 89)
  // registers of two bytes.
  EXPECT_EQ(zln::DirectoryAt(Bytes(432), 100).pages, 0u);  // no entry 100
}

TEST(ZlnCodec, Zln1FramesAndLayouts) {
  // All 0xFF makes the sum overflow 16 bits: 264 * 255 = 67320 = 0x106F8, kept as 0x06F8 and sent
  // high byte first. The page number in front is not summed, or the result would be 0x0703.
  Bytes all(264, 0xFF);
  Bytes f = zln::Zln1PageFrame(11, all);
  EXPECT_EQ(f[265], 0x06);
  EXPECT_EQ(f[266], 0xF8);
  EXPECT_NO_THROW(zln::CheckZln1Reply(f.data(), 264, 11, true));
  std::swap(f[265], f[266]);
  try {
    zln::CheckZln1Reply(f.data(), 264, 11, true);
    ADD_FAILURE();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1002);
  }
  // The sum is intact here and the page number is wrong, which has its own code: 1001, against
  // 1002 for a bad sum.
  f = zln::Zln1PageFrame(10, all);
  try {
    zln::CheckZln1Reply(f.data(), 264, 11, true);
    ADD_FAILURE();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1001);
  }
  // With the last argument false no sum is expected after the data; the leading byte must still
  // equal the number asked for.
  const uint8_t v5[2] = {0x00, 0x05}, v1[2] = {0x01, 0x05};
  EXPECT_NO_THROW(zln::CheckZln1Reply(v5, 1, 0, false));
  EXPECT_THROW(zln::CheckZln1Reply(v1, 1, 0, false), JQException);

  const struct {
    int pages;
    const char* meter;
  } layouts[] = {{67, "ZA-R1"}, {71, "ZA-R1"}, {115, "ZA-01.1.1"}, {119, "НРВ-Н2"}, {124, "НРВ-Н12"},
                 {212, "НРВ-Н3"}, {219, "НРВ-Н5"}, {230, "НРВ-Н13"}, {244, "НРВ-Н1"}};
  // The page count alone selects the layout, and a count outside the table gives none.
  for (const auto& l : layouts) EXPECT_STREQ(zln::Zln1LayoutOf(l.pages)->meter, l.meter);
  EXPECT_FALSE(zln::Zln1LayoutOf(100));

  // Version 0, 67 pages: b0, 29 header bytes, T0..T9 -> T0..T9, b0, header.
  Bytes img(67 * 264, 0);
  img[0] = 0xB0;
  for (int i = 0; i < 29; ++i) img[1 + i] = static_cast<uint8_t>(0x40 + i);
  for (int i = 0; i < 10; ++i) img[30 + i] = static_cast<uint8_t>(0x10 + i);
  auto layout = *zln::Zln1LayoutOf(67);
  ASSERT_TRUE(zln::Zln1Repack(img, 0, layout));
  EXPECT_EQ(img[0], 0x10);
  EXPECT_EQ(img[9], 0x19);
  EXPECT_EQ(img[10], 0xB0);
  EXPECT_EQ(img[11], 0x40);
  EXPECT_EQ(*zln::Zln1Number(img, layout), 0x4243);  // big-endian at 13
  // Version 5, 244 pages: only the first 11 bytes rotate.
  Bytes v(244 * 264, 0);
  for (int i = 0; i < 20; ++i) v[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(zln::Zln1Repack(v, 5, *zln::Zln1LayoutOf(244)));
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[10], 0);
  EXPECT_EQ(v[11], 11);
  // Bytes 18 and 19 lie behind the rotated part, so they keep their place. The number's offset
  // belongs to the layout: 13 for 67 pages, 18 for 244.
  EXPECT_EQ(*zln::Zln1Number(v, *zln::Zln1LayoutOf(244)), 18 * 256 + 19);
  // Short images are left alone.
  Bytes shortImage(20, 1);
  EXPECT_FALSE(zln::Zln1Repack(shortImage, 0, layout));
  EXPECT_EQ(shortImage, Bytes(20, 1));
  // The simulator's stored order is the inverse of the rotation.
  Bytes target(300);
  // The leading bytes all differ, so a single misplaced one breaks the comparison.
  for (size_t i = 0; i < target.size(); ++i) target[i] = static_cast<uint8_t>(i);
  for (int version : {0, 3}) {
    Bytes stored = zlnsim::Zln1Stored(target, version, 29);
    ASSERT_TRUE(zln::Zln1Repack(stored, version, layout));
    EXPECT_EQ(stored, target) << version;
  }
}

}  // namespace
