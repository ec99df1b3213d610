// The Nrv1 device block byte for byte, bad blocks, and the collector image
// pages with their offsets.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "Nrv1Simulator.h"
#include "devices/Nrv1/Nrv1DeviceBlock.h"
#include "devices/Nrv1/Nrv1Image.h"

namespace {

// Copies the value out with memcpy because block fields are packed with no alignment: doubles sit
// at 22 and 30, where a cast pointer would be a misaligned read. There is no bounds check, so
// offset plus sizeof T must stay within the block; the byte-for-byte test asserts the size first.
template <class T>
T At(const std::vector<uint8_t>& b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

// One archive with a different value in nearly every field and array element, so that a field
// written to a neighbour's place shows up as a wrong number. Both block tests build on it, and the
// offsets and expected values in the first one depend on these numbers.
archive_nrv1 OneDayTwoHours() {
  archive_nrv1 a;
  a.device_time = 45366.5;
  a.model_code = 4;
  a.Q1 = 1.5;
  a.Q3 = 2.5;
  for (int k = 0; k < 4; ++k) {
    a.G[k] = 10 + k;
    a.P[k] = 5.0f + k;
    a.T[k] = 60.5f + k;
    a.TAU[k] = 1000 + k;
    a.Err[k] = static_cast<uint8_t>(k);
  }
  a.P_CW = 4;
  a.T_CW = 5.5f;
  a.device_number = 12345;
  a.net_address = 7;
  a.scheme_number = 3;
  a.Stat = 9;
  a.CByte = 0x20;
  a.Gerk = 1;
  nrv1_layout::day_record d;
  d.date = 45365;
  d.Q1 = 0.25;
  d.G[3] = 7;
  d.T[0] = 65.3f;
  d.TAU[2] = 1440;
  d.Err[1] = 2;
  d.CByte = 0x40;
  d.amounts = true;
  a.days.push_back(d);
  // Hour 23 goes in before 22, and the block must keep that order: the second hour record is
  // expected to hold 22.
  for (int h : {23, 22}) {
    nrv1_layout::hour_record r;
    r.date = 45365 + h / 24.0;
    r.Q3 = h;
    r.TAU[0] = 60;
    r.P[3] = 6;
    r.CByte = 0x20;
    a.hours.push_back(r);
  }
  return a;
}

TEST(Nrv1Block, OneDayTwoHoursByteForByte) {
  const archive_nrv1 a = OneDayTwoHours();
  std::vector<uint8_t> b = Nrv1DeviceBlock(a);
  // 148 is the 144 bytes up to and including the D word, plus the 4-byte H word after the days.
  // With one day of 109 bytes and two hours of 97 the block has 451 bytes.
  ASSERT_EQ(b.size(), 148u + 109 + 2 * 97);
  EXPECT_EQ(At<int32_t>(b, 0), 1);
  EXPECT_EQ(At<double>(b, 4), 45366.5);
  EXPECT_EQ(At<double>(b, 12), 0.0);
  EXPECT_EQ(b[20], 4);
  EXPECT_EQ(b[21], 0);
  EXPECT_EQ(At<double>(b, 22), 1.5);
  EXPECT_EQ(At<double>(b, 30), 2.5);
  EXPECT_EQ(At<double>(b, 38 + 8 * 3), 13.0);
  EXPECT_EQ(At<float>(b, 70 + 4), 6.0f);
  EXPECT_EQ(At<float>(b, 86), 60.5f);
  EXPECT_EQ(At<float>(b, 102), 4.0f);
  EXPECT_EQ(At<float>(b, 106), 5.5f);
  EXPECT_EQ(At<int32_t>(b, 110 + 4), 1001);
  EXPECT_EQ(At<uint16_t>(b, 126), 12345);
  EXPECT_EQ(b[128], 7);
  EXPECT_EQ(b[129], 3);
  EXPECT_EQ(b[131], 1);
  EXPECT_EQ(b[136], 9);
  EXPECT_EQ(b[138], 0x20);
  EXPECT_EQ(b[139], 1);
  // The D word counts bytes, not records: one day gives 109. The H word after the days works
  // alike, 2 * 97 = 194.
  EXPECT_EQ(At<int32_t>(b, 140), 109);
  const size_t d = 144;
  EXPECT_EQ(At<double>(b, d), 45365.0);
  EXPECT_EQ(At<double>(b, d + 8), 0.25);
  EXPECT_EQ(At<double>(b, d + 24 + 24), 7.0);
  // In a day record the temperatures come before the pressures, the reverse of the block's head,
  // where P is at 70 and T at 86.
  EXPECT_EQ(At<float>(b, d + 56), 65.3f);
  EXPECT_EQ(At<int32_t>(b, d + 88 + 8), 1440);
  EXPECT_EQ(b[d + 105], 2);
  EXPECT_EQ(b[d + 108], 0x40);
  EXPECT_EQ(At<int32_t>(b, d + 109), 194);
  // 109 bytes of day and the 4-byte H word lead to the first hour, at 257.
  const size_t h = d + 113;
  EXPECT_EQ(At<double>(b, h), 45365 + 23 / 24.0);
  EXPECT_EQ(At<double>(b, h + 16), 23.0);
  EXPECT_EQ(At<float>(b, h + 72 + 12), 6.0f);
  // An hour keeps each TAU in one byte where a day uses four; over four channels that is the 12
  // bytes between 109 and 97.
  EXPECT_EQ(b[h + 88], 60);
  EXPECT_EQ(b[h + 96], 0x20);
  EXPECT_EQ(At<double>(b, h + 97), 45365 + 22 / 24.0);
}

TEST(Nrv1Block, RoundTripAndBadBlocks) {
  const archive_nrv1 a = OneDayTwoHours();
  std::vector<uint8_t> b = Nrv1DeviceBlock(a);
  // Leaves out the first 4 bytes, the leading count, since the reader expects the file to be
  // positioned just behind it.
  auto read = [](std::vector<uint8_t> bytes, archive_nrv1& out) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data() + 4, 1, bytes.size() - 4, f);
    std::rewind(f);
    bool ok = ReadNrv1DeviceBlock(f, out);
    std::fclose(f);
    return ok;
  };
  archive_nrv1 back;
  ASSERT_TRUE(read(b, back));
  // Comparing the rewritten block covers every stored byte, including fields no offset check
  // names.
  EXPECT_EQ(Nrv1DeviceBlock(back), b);

  struct Case {
    const char* what;
    size_t offset;
    int32_t count;  // written as the D or H word; -1: cut the block here
  };
  // Each case breaks one condition. -109 divides evenly by 109, so only a sign check catches it; 5
  // * 109 = 545 is whole records but exceeds the 307 bytes behind the D word; a cut at 200 ends
  // inside the day record, which spans 144 to 252.
  const Case cases[] = {
      {"D not whole records", 140, 108},
      {"D negative", 140, -109},
      {"D beyond the file", 140, 109 * 5},
      {"H not whole records", 144 + 109, 100},
      {"cut short", 200, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = b;
    if (c.count == -1 && std::string(c.what) == "cut short")
      bad.resize(c.offset);
    else
      std::memcpy(bad.data() + c.offset, &c.count, 4);
    archive_nrv1 out;
    // A marker value: a failed read must not leave a half-filled archive behind.
    out.device_number = 77;
    EXPECT_FALSE(read(bad, out));
    EXPECT_EQ(out.device_number, 77);  // left as it was
  }
}

// An image of the sample meter: identification, current block, hour pages
// and day pages, data bytes only.
std::vector<uint8_t> Image(const nrv1sim::Memory& m, uint32_t dayPages, uint32_t hourPages, bool full) {
  nrv1sim::Simulator s(m);
  // Slots that no page fills keep 0xFF, which is how a full image gets its erased pages.
  std::vector<uint8_t> img(full ? kNrv1FullDayArea + 69 * 365 : kNrv1HourArea + 36 * hourPages + 69 * dayPages, 0xFF);
  auto data = [&](uint8_t req) {
    nrv1sim::Bytes r{req};
    nrv1sim::Bytes a = *s.Take(r);
    // Drops the echo byte in front and the two check bytes at the end.
    return nrv1sim::Bytes(a.begin() + 1, a.end() - 2);
  };
  auto put = [&](size_t at, const nrv1sim::Bytes& d) { std::copy(d.begin(), d.end(), img.begin() + static_cast<long>(at)); };
  put(0, data(6));
  put(11, data(8));
  // An hour page is two answers of 21 bytes, each an echo, 18 data bytes and two check bytes.
  // Taking bytes 1 to 18 and 22 to 39 leaves 36 data bytes; a day page likewise shrinks from three
  // answers of 26 bytes to 3 * 23 = 69.
  for (uint32_t k = 0; k < hourPages && k < m.hours.size(); ++k) {
    put(kNrv1HourArea + 36 * k, nrv1sim::Bytes(m.hours[k].begin() + 1, m.hours[k].begin() + 19));
    put(kNrv1HourArea + 36 * k + 18, nrv1sim::Bytes(m.hours[k].begin() + 22, m.hours[k].begin() + 40));
  }
  const size_t dayArea = full ? kNrv1FullDayArea : kNrv1HourArea + 36 * hourPages;
  for (uint32_t k = 0; k < dayPages && k < m.days.size(); ++k)
    for (int j = 0; j < 3; ++j)
      put(dayArea + 69 * k + 23 * j, nrv1sim::Bytes(m.days[k].begin() + 26 * j + 1, m.days[k].begin() + 26 * j + 24));
  return img;
}

TEST(Nrv1Image, PagesAtTheirOffsets) {
  struct Case {
    bool full;
    uint32_t dayPages, hourPages;
    size_t days, hours;
  };
  const Case cases[] = {
      {false, 3, 10, 3, 10},
      {true, 5, 38, 5, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    nrv1sim::Memory m = nrv1sim::SampleMemory(static_cast<int>(c.dayPages), static_cast<int>(c.hourPages));
    std::vector<uint8_t> img = Image(m, c.dayPages, c.hourPages, c.full);
    // For a full image the day count is replaced by the marker kNrv1FullImage, so the decoder
    // cannot learn from it how many days are filled.
    Nrv1Image image{img.data(), img.size(), c.full ? kNrv1FullImage : c.dayPages, c.hourPages};
    archive_nrv1 a;
    uint8_t id[14], cur[84];
    ASSERT_TRUE(Nrv1ImageHead(image, id, cur));
    ASSERT_EQ(a.add_time_ver(id), kDcdOk);
    ASSERT_EQ(a.add_current(cur), kDcdOk);
    EXPECT_EQ(a.device_number, 12345);
    int damagedPages = 0;
    DecodeNrv1ImagePages(image, a, [&](bool, int, int) { ++damagedPages; });
    EXPECT_EQ(a.days.size(), c.days);
    EXPECT_EQ(a.hours.size(), c.hours);
    // Past the sample's pages a full image holds erased memory: two damaged
    // pages of each kind, then that kind stops.
    EXPECT_EQ(damagedPages, c.full ? 4 : 0);
  }
}

TEST(Nrv1Image, DamagedPagesAndAnImageCutShort) {
  nrv1sim::Memory m = nrv1sim::SampleMemory(5, 4);
  std::vector<uint8_t> img = Image(m, 5, 4, false);
  const size_t dayArea = kNrv1HourArea + 36 * 4;
  // The nibble A is no decimal digit, so the page fails to decode although its length and place
  // are right.
  img[dayArea + 69 * 1 + 20] = 0xAA;  // day page 1: a bad digit
  img[dayArea + 69 * 2 + 20] = 0xAA;  // day page 2
  Nrv1Image image{img.data(), img.size(), 5, 4};
  archive_nrv1 a;
  uint8_t id[14], cur[84];
  ASSERT_TRUE(Nrv1ImageHead(image, id, cur));
  a.add_time_ver(id);
  a.add_current(cur);
  std::vector<std::pair<bool, int>> damaged;
  DecodeNrv1ImagePages(image, a, [&](bool day, int page, int) { damaged.push_back({day, page}); });
  // Two damaged day pages: both logged, the next page still decoded, then
  // the day pages stop; the hours follow.
  EXPECT_EQ(damaged, (std::vector<std::pair<bool, int>>{{true, 1}, {true, 2}}));
  // Pages 0, 3 and 4 are intact, yet two days come out: the stop costs a good page.
  EXPECT_EQ(a.days.size(), 2u);
  EXPECT_EQ(a.hours.size(), 4u);

  // Pages past the end of the image are not read.
  Nrv1Image cut{img.data(), dayArea + 69 + 10, 5, 4};
  archive_nrv1 b;
  b.add_time_ver(id);
  DecodeNrv1ImagePages(cut, b, nullptr);
  EXPECT_EQ(b.days.size(), 1u);
  // 50 bytes hold the identification but not the whole current block, so the head is refused.
  Nrv1Image tiny{img.data(), 50, 5, 4};
  EXPECT_FALSE(Nrv1ImageHead(tiny, id, cur));
}

}  // namespace
