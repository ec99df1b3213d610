#pragma once

// Reading a declared number of bytes from a stream without trusting the
// number: it is checked against what the stream still holds, and what is
// kept grows only with bytes really read.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace dortex {

// Bytes left from the position of a seekable stream; -1 when not known.
inline long StreamBytesLeft(std::FILE* f) {
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0) return -1;
  return end >= here ? end - here : -1;
}

// `count` bytes into `bytes`; false, with `bytes` empty, when the stream is
// known to hold fewer or ends before them.
inline bool ReadStreamBytes(std::FILE* f, uint64_t count, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const long left = StreamBytesLeft(f);
  if (left >= 0 && count > static_cast<uint64_t>(left)) return false;
  uint8_t piece[65536];
  for (uint64_t rest = count; rest > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(rest, sizeof piece));
    if (std::fread(piece, 1, n, f) != n) {
      bytes.clear();
      bytes.shrink_to_fit();
      return false;
    }
    bytes.insert(bytes.end(), piece, piece + n);
    rest -= n;
  }
  return true;
}

}  // namespace dortex
