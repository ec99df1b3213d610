// The repeat test of the byte-protocol archives (a record that repeats the
// last one is not taken again) in every layout and model: a record is judged
// by its own bytes, never by what lies past its end in the caller's buffer,
// and the copy the archive holds of it is its own bytes, zero past them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Nrv12Memory.h"
#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"
#include "Nrv2Memory.h"
#include "Nrv3Memory.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/Nrv1Layout.h"
#include "devices/NrvByte/Nrv23Layout.h"
#include "devices/NrvByteLink.h"

namespace {

using nrv1sim::Bytes;

// A record in a buffer that goes on past its end with `fill`.
Bytes Followed(const Bytes& r, uint8_t fill) {
  Bytes b = r;
  b.resize(r.size() + 16, fill);
  return b;
}

template <class Archive>
DCDResult Add(Archive& a, bool day, const Bytes& b) {
  return day ? a.add_day_record(b.data()) : a.add_hour_record(b.data());
}

// Runs the checks on the newest two day and hour records of `m`, which are
// `dayLength` and `hourLength` bytes long.
template <class Archive>
void Check(const nrv1sim::Memory& m, size_t dayLength, size_t hourLength) {
  for (bool day : {true, false}) {
    SCOPED_TRACE(day ? "day" : "hour");
    const std::vector<Bytes>& records = day ? m.days : m.hours;
    ASSERT_GE(records.size(), 2u);
    const Bytes& r = records[0];
    ASSERT_EQ(r.size(), day ? dayLength : hourLength);

    // The same record twice, the bytes after it differing: a repeat.
    Archive a = Identified<Archive>(m);
    Add(a, day, Followed(r, 0xA5));
    const int32_t count = day ? a.day_count : a.hour_count;
    EXPECT_EQ(Add(a, day, Followed(r, 0x5A)), kDcdDuplicate);
    EXPECT_EQ(day ? a.day_count : a.hour_count, count);
    const Bytes held = day ? Bytes(a.last_raw_day.begin(), a.last_raw_day.end())
                           : Bytes(a.last_raw_hour.begin(), a.last_raw_hour.end());
    ASSERT_GE(held.size(), r.size());
    EXPECT_TRUE(std::equal(r.begin(), r.end(), held.begin()));
    EXPECT_TRUE(std::all_of(held.begin() + static_cast<std::ptrdiff_t>(r.size()), held.end(),
                            [](uint8_t x) { return x == 0; }));

    // Two records that differ, the bytes after them the same: no repeat.
    Archive b = Identified<Archive>(m);
    Add(b, day, Followed(r, 0xA5));
    EXPECT_NE(Add(b, day, Followed(records[1], 0xA5)), kDcdDuplicate);
  }
}

TEST(NrvByteRecords, ARepeatIsToldByTheRecordsOwnBytes) {
  struct Case {
    std::string family;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"Nrv1", [] { Check<archive_nrv1>(nrv1sim::SampleMemory(), 78, 42); }},
      {"Nrv2", [] { Check<archive_nrv2>(nrv1sim::Nrv2Memory(), 29, 23); }},
      {"Nrv3", [] { Check<archive_nrv3>(nrv1sim::Nrv3Memory(kNrv3Model), 49, 39); }},
      {"Nrv5", [] { Check<archive_nrv3>(nrv1sim::Nrv3Memory(kNrv5Model), 51, 40); }},
      {"Nrv12", [] { Check<archive_nrv12>(nrv1sim::Nrv12Memory(), 30, 24); }},
      {"Nrv13", [] { Check<archive_nrv13>(nrv1sim::Nrv13Memory(), 53, 42); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    c.check();
  }
}

}  // namespace
