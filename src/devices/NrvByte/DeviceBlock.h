#pragma once

// The device-file blocks of the byte-protocol families: little-endian
// values written one after the other, a head of fixed size, then for each
// record kind a length word L and L / size whole records. Shared by the
// families' export (command 23) and import (command 24).

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/NrvByte/ArchiveNrv.h"
#include "runtime/StreamBytes.h"

class BlockWriter {
 public:
  std::vector<uint8_t> out;
  template <class T>
  void Put(T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
  }
  // The run of the archive from the device clock to the model flag (18 bytes).
  template <class Layout>
  void PutClock(const archive_nrv<Layout>& a) {
    Put<double>(a.device_time);
    Put<double>(a.archive_start);
    Put<uint8_t>(a.model_code);
    Put<uint8_t>(a.start_flag);
  }
  // The whole block into the file; false when a write fails.
  bool WriteTo(std::FILE* file) const {
    return file && std::fwrite(out.data(), 1, out.size(), file) == out.size() && std::fflush(file) == 0;
  }
};

class BlockReader {
 public:
  BlockReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  template <class T>
  T Get() {
    T v{};
    if (pos_ + sizeof(T) <= n_) std::memcpy(&v, p_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  template <class Layout>
  void GetClock(archive_nrv<Layout>& a) {
    a.device_time = Get<double>();
    a.archive_start = Get<double>();
    a.model_code = Get<uint8_t>();
    a.start_flag = Get<uint8_t>();
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// Reads a length word L and its L bytes; false unless L is a whole number of
// records of `size` bytes, at most `limit` of them, and all of them are there
// (checked against what the file holds before anything is allocated).
inline bool ReadBlockRecords(std::FILE* file, int size, int limit, std::vector<uint8_t>& bytes) {
  int32_t length = 0;
  if (!file || std::fread(&length, 4, 1, file) != 1 || length < 0 || length % size != 0 || length / size > limit)
    return false;
  // Nothing is made ready for records the file does not hold.
  return dortex::ReadStreamBytes(file, static_cast<uint64_t>(length), bytes);
}

// Reads a block after its type id: `headBytes` of identification and
// current part, then at most `dayLimit` day and `hourLimit` hour records. A
// fresh archive is filled by head(reader, archive), day(reader, record) and
// hour(reader, record) and moved into `out`. False, leaving `out` as it was,
// for a block cut short, whose counts are not whole records or which holds
// more records than the limits.
template <class Archive, class Head, class Day, class Hour>
bool ReadDeviceBlock(std::FILE* file, size_t headBytes, int dayBytes, int dayLimit, int hourBytes, int hourLimit,
                     Archive& out, Head head, Day day, Hour hour) {
  if (!file) return false;
  std::vector<uint8_t> h(headBytes), days, hours;
  if (std::fread(h.data(), 1, h.size(), file) != h.size()) return false;
  if (!ReadBlockRecords(file, dayBytes, dayLimit, days) || !ReadBlockRecords(file, hourBytes, hourLimit, hours))
    return false;
  Archive a;
  BlockReader r(h.data(), h.size());
  head(r, a);
  BlockReader dr(days.data(), days.size());
  a.days.resize(days.size() / static_cast<size_t>(dayBytes));
  for (auto& d : a.days) day(dr, d);
  BlockReader hr(hours.data(), hours.size());
  a.hours.resize(hours.size() / static_cast<size_t>(hourBytes));
  for (auto& x : a.hours) hour(hr, x);
  out = std::move(a);
  return true;
}

// As above with the record counts bounded only by what a length word can say.
template <class Archive, class Head, class Day, class Hour>
bool ReadDeviceBlock(std::FILE* file, size_t headBytes, int dayBytes, int hourBytes, Archive& out, Head head, Day day,
                     Hour hour) {
  return ReadDeviceBlock(file, headBytes, dayBytes, INT32_MAX / dayBytes, hourBytes, INT32_MAX / hourBytes, out,
                         std::move(head), std::move(day), std::move(hour));
}
