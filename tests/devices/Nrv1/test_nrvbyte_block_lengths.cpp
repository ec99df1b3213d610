// The device blocks of the byte-protocol families read from a short file
// whose length words promise more records than it holds: refused before
// anything is allocated for them. The program's own allocations are
// watched, so a reader that sizes its buffers by the word fails here.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "devices/Nrv1/Nrv1DeviceBlock.h"
#include "devices/Nrv13/Nrv13DeviceBlock.h"
#include "devices/NrvByte/Nrv12DeviceBlock.h"
#include "devices/NrvByte/Nrv23DeviceBlock.h"

namespace {

std::atomic<bool> gWatch{false};
std::atomic<size_t> gLargest{0};

void Note(size_t n) {
  if (!gWatch) return;
  size_t seen = gLargest.load();
  while (n > seen && !gLargest.compare_exchange_weak(seen, n)) {
  }
}

}  // namespace

void* operator new(size_t n) {
  Note(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct Family {
  const char* name;
  size_t head;    // bytes after the type id, before the day length word
  int dayBytes;   // one day record in the block
  int hourBytes;  // one hour record
  std::function<bool(std::FILE*)> read;
};

template <class Archive, bool (*Read)(std::FILE*, Archive&)>
bool ReadInto(std::FILE* f) {
  Archive a;
  return Read(f, a);
}

const Family kFamilies[] = {
    {"Nrv1", kNrv1BlockHead - 12, kNrv1DayBytes, kNrv1HourBytes, ReadInto<archive_nrv1, ReadNrv1DeviceBlock>},
    {"Nrv2", kNrv2BlockHead - 4, kNrv2DayBytes, kNrv2HourBytes, ReadInto<archive_nrv2, ReadNrv23DeviceBlock>},
    {"Nrv3", kNrv23BlockHead - 4, kNrv23DayBytes, kNrv23HourBytes, ReadInto<archive_nrv3, ReadNrv23DeviceBlock>},
    {"Nrv12", kNrv12BlockHead - 4, kNrv12DayBytes, kNrv12HourBytes, ReadInto<archive_nrv12, ReadNrv12DeviceBlock>},
    {"Nrv13", kNrv13BlockHead - 4, kNrv13DayBytes, kNrv13HourBytes, ReadInto<archive_nrv13, ReadNrv13DeviceBlock>},
};

// A body of `size` bytes: the head zeroed, the day word, the hour word
// (when it fits), zeros after.
std::vector<uint8_t> Body(size_t head, int32_t days, int32_t hours, size_t size) {
  std::vector<uint8_t> b(std::max(size, head + 8));
  std::memcpy(&b[head], &days, 4);
  std::memcpy(&b[head + 4], &hours, 4);
  b.resize(size);
  return b;
}

// The largest record count a length word can say, as a byte count.
int32_t Largest(int record) { return INT32_MAX / record * record; }

TEST(NrvByteBlockLengths, LengthWordsBeyondTheFileAllocateNothing) {
  for (const Family& f : kFamilies) {
    // The day word says 1.3 GB or 2 GiB, in a block of 273 bytes; then the
    // same for the hour word after no days.
    const struct {
      int32_t days, hours;
    } words[] = {{1300000000 / f.dayBytes * f.dayBytes, 0},
                 {Largest(f.dayBytes), 0},
                 {0, 1300000000 / f.hourBytes * f.hourBytes},
                 {0, Largest(f.hourBytes)}};
    for (const auto& w : words) {
      SCOPED_TRACE(testing::Message() << f.name << " " << w.days << " " << w.hours);
      const std::vector<uint8_t> body = Body(f.head, w.days, w.hours, std::max<size_t>(273, f.head + 8));
      std::FILE* file = std::tmpfile();
      ASSERT_TRUE(file);
      ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), file), body.size());
      std::rewind(file);
      gLargest = 0;
      gWatch = true;
      const bool ok = f.read(file);
      gWatch = false;
      std::fclose(file);
      EXPECT_FALSE(ok);
      EXPECT_LT(gLargest.load(), size_t{1} << 20);
    }
  }
}

// A block that holds what its words say is still read whole.
TEST(NrvByteBlockLengths, BlocksThatHoldTheirRecordsAreRead) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> body = Body(f.head, 2 * f.dayBytes, f.hourBytes, f.head + 8);
    body.insert(body.begin() + static_cast<long>(f.head) + 4, static_cast<size_t>(2 * f.dayBytes), uint8_t{0});
    body.insert(body.end(), static_cast<size_t>(f.hourBytes), uint8_t{0});
    std::FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), file), body.size());
    std::rewind(file);
    EXPECT_TRUE(f.read(file));
    EXPECT_EQ(std::ftell(file), static_cast<long>(body.size()));
    std::fclose(file);
  }
}

}  // namespace
