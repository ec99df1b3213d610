// The collector decoders fed random and mutated input from a fixed seed:
// the directory, the archive header and its rearrangement, the type table,
// the reply frames and the ЮЩ-Н1 pages and layouts. Every input either
// decodes within its bytes or fails cleanly with the decoder's own status.
// The bytes a decoder gets end right at an inaccessible page, so a read
// past them stops the test.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <span>
#include <stdexcept>

#include "modules/ZlnCore/ZlnCodec.h"
#include "runtime/Extfunctions.h"
#include "sim/zln/ZlnSimulator.h"

namespace {

using zln::Bytes;

// A copy of some bytes ending at an inaccessible page.
class Fenced {
 public:
  explicit Fenced(const Bytes& b) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (b.size() + page - 1) / page * page + page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + size_ - page, page, PROT_NONE);
    data_ = base_ + size_ - page - b.size();
    if (!b.empty()) std::memcpy(data_, b.data(), b.size());
    n_ = b.size();
  }
  ~Fenced() { munmap(base_, size_); }
  Fenced(const Fenced&) = delete;
  Fenced& operator=(const Fenced&) = delete;
  std::span<const uint8_t> span() const { return {data_, n_}; }
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0, n_ = 0;
};

class ZlnFuzz : public ::testing::Test {
 protected:
  std::mt19937 rng_{20261217};
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  Bytes Random(size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(Int(0, 255));
    return b;
  }
  // A 16-bit value, biased to the edges a lying unit reports.
  uint16_t Word() {
    static const uint16_t kEdges[] = {0, 1, 2, 35, 36, 255, 256, 257, 4096, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
    return Int(0, 2) == 0 ? kEdges[Int(0, 12)] : static_cast<uint16_t>(Int(0, 0xFFFF));
  }
};

TEST_F(ZlnFuzz, DirectoryEntriesStayInsideTheDirectory) {
  for (int n = 0; n < 3000; ++n) {
    const Bytes d = Random(static_cast<size_t>(Int(0, 500)));
    const int i = Int(-3, 104);
    const zln::DirectoryEntry e = zln::DirectoryAt(Fenced(d).span(), i);
    const size_t at = 32 + 4 * static_cast<size_t>(std::max(i, 0));
    if (i < 0 || i >= zln::kMaxArchivesV3 || d.size() < at + 4) {
      EXPECT_EQ(e.firstPage, 0u);
      EXPECT_EQ(e.pages, 0u);
    } else {
      EXPECT_EQ(e.firstPage, uint32_t(d[at] << 8 | d[at + 1]));
      EXPECT_EQ(e.pages, uint32_t(d[at + 2] << 8 | d[at + 3]));
    }
  }
}

TEST_F(ZlnFuzz, TypeTableNumberAndClockOfAnyTypeAndData) {
  int times = 0;
  for (int n = 0; n < 5000; ++n) {
    const int type = Int(-2, 25);
    Bytes m = Random(static_cast<size_t>(Int(0, 140)));
    // Half of the data holds a sound clock, at times with one byte changed.
    if (m.size() >= 16 && Int(0, 1)) {
      static const uint8_t kBcd[] = {0x59, 0x23, 0x31, 0x92, 0x14};
      static const uint8_t kWords[] = {0, 15, 0, 6, 0, 30, 0, 12, 0, 45, 0, 7};
      if (zln::IsModbusType(type)) std::copy(std::begin(kWords), std::end(kWords), m.begin() + 4);
      else std::copy(std::begin(kBcd), std::end(kBcd), m.begin());
      if (Int(0, 2) == 0) m[static_cast<size_t>(Int(0, 15))] = static_cast<uint8_t>(Int(0, 255));
    }
    const bool known = zln::FamilyCode(type) != zln::kUnknownFamily;
    EXPECT_EQ(known, zln::IsByteProtocolType(type) || zln::IsModbusType(type)) << type;
    const Fenced fenced(m);
    EXPECT_EQ(zln::MeterNumber(type, fenced.span()).has_value() && !known, false);
    try {
      const bool timed = zln::ArchiveTime(type, fenced.span()).has_value();
      EXPECT_EQ(timed, known);
      times += timed ? 1 : 0;
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(known);  // a clock that is no date, or not there: the description fails
    }
    const zln::Counts c{Word(), Word()};
    const uint64_t size = zln::ArchiveSize(type, c, static_cast<uint32_t>(Int(0, 255)), static_cast<uint32_t>(Int(0, 255)));
    if (!known) {
      EXPECT_EQ(size, 0u);
    }
    EXPECT_LT(size, uint64_t{1} << 32);
  }
  EXPECT_GT(times, 0);
  for (int type = -1000; type <= 1000; ++type) {
    if (type < 2 || type > 17 || type == 10) {
      EXPECT_EQ(zln::FamilyCode(type), zln::kUnknownFamily) << type;
    }
  }
}

TEST_F(ZlnFuzz, HeadersThatLieNeverReachPastTheirPages) {
  // A sound archive of each kind, then its header mutated.
  const zlnsim::Archive2 sound[] = {
      zlnsim::MakeV3Archive(3, Random(11), Random(57), {}, Random(20 * 7), 20, Random(26 * 3), 26),
      zlnsim::MakeV3Archive(9, Random(11), Random(77), {}, Random(16 * 4), 16, Random(35 * 2), 35, 0, Random(12 * 3), 12),
      zlnsim::MakeV3Archive(11, Random(8), Random(84), Random(158), Random(16 * 5), 16, Random(16 * 2), 16),
      zlnsim::MakeV3Archive(12, Random(10), Random(300), Random(600), Random(256 * 2), 256, Random(478), 478),
  };
  int rearranged = 0, refused = 0;
  for (int n = 0; n < 1500; ++n) {
    const zlnsim::Archive2& a = sound[Int(0, 3)];
    Bytes pages = a.pages;
    const int mutations = Int(0, 3);
    for (int k = 0; k < mutations; ++k) {
      const int at = Int(9, 35);
      if (Int(0, 1)) {
        pages[static_cast<size_t>(at)] = static_cast<uint8_t>(Int(0, 255));
      } else {
        const uint16_t w = Word();
        pages[static_cast<size_t>(at)] = static_cast<uint8_t>(w & 0xFF);
        if (at < 35) pages[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(w >> 8);
      }
    }
    if (Int(0, 3) == 0) pages.resize(static_cast<size_t>(Int(0, static_cast<int>(pages.size()))));
    const Fenced fenced(pages);
    const zln::ArchiveHeader h = zln::ParseHeader(fenced.span());
    if (pages.size() < zln::kHeaderSize) {
      EXPECT_EQ(h.type, 0);
      EXPECT_EQ(h.a + h.b + h.c + h.n1 + h.n2 + h.n3, 0u);
    }
    const uint32_t pc = (h.c + 255) / 256 + static_cast<uint32_t>(Int(0, 1)), pb = (h.b + 255) / 256;
    const Bytes before = Random(5);
    Bytes image = before;
    if (zln::Rearrange(h, pc, pb, fenced.span(), image)) {
      ++rearranged;
      EXPECT_EQ(image.size(), zln::ImageLength(h, pc, pb));
      EXPECT_LE(image.size(), zln::kImageLimit);
    } else {
      ++refused;
      EXPECT_EQ(image, before);  // left as it was
    }
  }
  EXPECT_GT(rearranged, 100);
  EXPECT_GT(refused, 100);
}

TEST_F(ZlnFuzz, EveryDamagedReplyIsCaught) {
  // ЮЩ-Н2: a reply with one byte changed fails its CRC; the rest read after
  // any three first bytes stays inside the reply buffer.
  for (int f = 0; f < 256; ++f)
    for (int count = 0; count < 256; ++count) {
      const uint8_t head[3] = {0, static_cast<uint8_t>(f), static_cast<uint8_t>(count)};
      EXPECT_LE(3 + zln::ReplyRest(head), zln::kReplySize);
    }
  for (int n = 0; n < 2000; ++n) {
    const Bytes body = Random(static_cast<size_t>(Int(1, 259)));
    Bytes good = body;
    const uint16_t crc = CalcCrc16(body.data(), static_cast<int32_t>(body.size()));
    good.push_back(static_cast<uint8_t>(crc & 0xFF));
    good.push_back(static_cast<uint8_t>(crc >> 8));
    EXPECT_NO_THROW(zln::CheckReplyCrc(Fenced(good).data(), body.size()));
    Bytes bad = good;
    bad[static_cast<size_t>(Int(0, static_cast<int>(bad.size()) - 1))] ^= static_cast<uint8_t>(Int(1, 255));
    try {
      zln::CheckReplyCrc(bad.data(), body.size());
      ADD_FAILURE() << "damage not caught";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, 1002);
    }
  }
}

TEST_F(ZlnFuzz, Zln1PagesAndLayouts) {
  // A page frame with any one byte changed: wrong echo (1001) or sum (1002).
  for (int n = 0; n < 2000; ++n) {
    const uint8_t cmd = Int(0, 1) ? zln::kZln1EvenPage : zln::kZln1OddPage;
    Bytes frame = zln::Zln1PageFrame(cmd, Random(zln::kZln1PageData));
    EXPECT_NO_THROW(zln::CheckZln1Reply(Fenced(frame).data(), zln::kZln1PageData, cmd, true));
    const size_t at = static_cast<size_t>(Int(0, static_cast<int>(zln::kZln1Frame) - 1));
    frame[at] ^= static_cast<uint8_t>(Int(1, 255));
    try {
      zln::CheckZln1Reply(Fenced(frame).data(), zln::kZln1PageData, cmd, true);
      ADD_FAILURE() << "damage at " << at << " not caught";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, at == 0 ? 1001 : 1002);
    }
  }
  // Only the known page counts have a layout; any image is rotated back to
  // the meter's order, or left alone when shorter than its blocks.
  int layouts = 0;
  for (int pages = 0; pages < 256; ++pages) {
    const auto l = zln::Zln1LayoutOf(pages);
    if (!l) continue;
    ++layouts;
    for (int version : {0, 5}) {
      const size_t head = version == 0 ? l->header : 0;
      for (int n = 0; n < 40; ++n) {
        const Bytes image = Random(static_cast<size_t>(Int(0, 200)));
        Bytes repacked = image.size() >= 11 + l->header ? zlnsim::Zln1Stored(image, version, l->header) : image;
        const bool ok = zln::Zln1Repack(repacked, version, *l);
        EXPECT_EQ(ok, repacked.size() >= 11 + head);
        if (image.size() >= 11 + l->header) {
          EXPECT_EQ(repacked, image);
        }
        const auto number = zln::Zln1Number(repacked, *l);
        EXPECT_EQ(number.has_value(), l->numberAt >= 0 && repacked.size() >= size_t(l->numberAt) + 2);
      }
    }
  }
  EXPECT_EQ(layouts, 9);
}

}  // namespace
