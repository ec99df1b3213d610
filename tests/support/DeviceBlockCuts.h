#pragma once

// Damaged copies of an exported device block whose own lengths tell that a
// part is missing: the file ends in the block's head, in a length word, in
// the day or hour records, or a length is of no whole number of records.
// The block has its type id first, then a head, the day length word at
// `dayLengthAt`, the day records, the hour length word and the hour records
// (the layout of every family's block that ends with its days and hours).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/Plugin.h"

struct DeviceBlockCut {
  std::string what;
  std::vector<uint8_t> bytes;  // type id first
};

// Whether the block holds day and hour records and its two length words
// account for all of it.
inline bool DeviceBlockLaidOut(const std::vector<uint8_t>& whole, size_t dayLengthAt) {
  auto word = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, whole.data() + at, 4);
    return static_cast<size_t>(v);
  };
  if (whole.size() < dayLengthAt + 8) return false;
  const size_t days = word(dayLengthAt), hourLengthAt = dayLengthAt + 4 + days;
  if (days == 0 || whole.size() < hourLengthAt + 4) return false;
  const size_t hours = word(hourLengthAt);
  return hours > 0 && whole.size() == hourLengthAt + 4 + hours;
}

// The damaged copies of a block for which DeviceBlockLaidOut holds.
inline std::vector<DeviceBlockCut> DeviceBlockCuts(const std::vector<uint8_t>& whole, size_t dayLengthAt) {
  auto word = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, whole.data() + at, 4);
    return v;
  };
  const size_t days = word(dayLengthAt), hourLengthAt = dayLengthAt + 4 + days, hours = word(hourLengthAt);
  auto cutAt = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)); };
  // A length word changed, `extra` zero bytes after the block so that the
  // file holds what the new length counts.
  auto withLength = [&](size_t at, uint32_t v, size_t extra) {
    std::vector<uint8_t> b = whole;
    std::memcpy(b.data() + at, &v, 4);
    b.insert(b.end(), extra, 0);
    return b;
  };
  return {
      {"ends in the head", cutAt(dayLengthAt - 1)},
      {"ends in the day length", cutAt(dayLengthAt + 2)},
      {"ends in the days", cutAt(dayLengthAt + 4 + days - 1)},
      {"ends before the hour length", cutAt(hourLengthAt)},
      {"ends in the hour length", cutAt(hourLengthAt + 3)},
      {"ends in the hours", cutAt(whole.size() - 1)},
      {"days not whole records", withLength(dayLengthAt, static_cast<uint32_t>(days - 1), 0)},
      {"hours not whole records", withLength(hourLengthAt, static_cast<uint32_t>(hours + 1), 1)},
      {"hours longer than the file", withLength(hourLengthAt, static_cast<uint32_t>(2 * hours), 0)},
  };
}

// Each damaged copy of the block, after its type id, handed to `import`
// (a stream at its start; it returns the command's end: code, error,
// text) ends as a damaged file, and `nothingStored` checks the database.
template <class Import, class NothingStored>
void ExpectDeviceBlockCutsRefused(const std::vector<uint8_t>& whole, size_t dayLengthAt, Import import,
                                  NothingStored nothingStored) {
  ASSERT_TRUE(DeviceBlockLaidOut(whole, dayLengthAt));
  for (const DeviceBlockCut& c : DeviceBlockCuts(whole, dayLengthAt)) {
    SCOPED_TRACE(c.what);
    std::FILE* bad = std::tmpfile();
    ASSERT_TRUE(bad);
    std::fwrite(c.bytes.data() + 4, 1, c.bytes.size() - 4, bad);
    std::rewind(bad);
    const auto f = import(bad);
    std::fclose(bad);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 0);
    EXPECT_EQ(f.text, "Файл приборов поврежден.");
    nothingStored();
  }
}
