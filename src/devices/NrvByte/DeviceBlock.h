#pragma once

// The device-file blocks of the byte-protocol families: little-endian
// values written one after the other, a head of fixed size, then for each
// record kind a length word L and L / size whole records. Shared by the
// families' export (command 23) and import (command 24).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/NrvByte/ArchiveNrv.h"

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
// records of `size` bytes, at most `limit` of them, and all of them are there.
inline bool ReadBlockRecords(std::FILE* file, int size, int limit, std::vector<uint8_t>& bytes) {
  int32_t length = 0;
  if (!file || std::fread(&length, 4, 1, file) != 1 || length < 0 || length % size != 0 || length / size > limit)
    return false;
  bytes.resize(static_cast<size_t>(length));
  return length == 0 || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}
