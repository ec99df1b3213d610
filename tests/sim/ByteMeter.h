#pragma once

// Pieces every byte-protocol meter simulator uses: packed decimals, the
// answer with echo and big-endian sum, the Modbus CRC of an answer, and the
// book of faults asked for and requests seen.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/Extfunctions.h"

namespace sim {

// Two decimal digits as one packed byte.
inline uint8_t Bcd2(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// `digits` packed decimal digits of value, least significant first, low
// nibble before high nibble (the other nibble of a last odd byte is kept).
inline void PutBcd(uint8_t* p, int64_t value, int digits) {
  for (int i = 0; i < digits; ++i, value /= 10) {
    const uint8_t d = static_cast<uint8_t>(value % 10);
    if (i % 2 == 0)
      p[i / 2] = static_cast<uint8_t>((p[i / 2] & 0xF0) | d);
    else
      p[i / 2] = static_cast<uint8_t>((p[i / 2] & 0x0F) | d << 4);
  }
}

// Echo, data, the big-endian sum of the data.
inline std::vector<uint8_t> SumAnswer(uint8_t echo, std::span<const uint8_t> data) {
  std::vector<uint8_t> a{echo};
  uint32_t sum = 0;
  for (uint8_t b : data) a.push_back(b), sum += b;
  a.push_back(static_cast<uint8_t>(sum >> 8));
  a.push_back(static_cast<uint8_t>(sum));
  return a;
}

// The frame with its CRC-16/MODBUS appended (zero: two zero bytes instead).
inline std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame, bool zero = false) {
  const uint16_t crc = zero ? 0 : CalcCrc16(frame.data(), static_cast<int32_t>(frame.size()));
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

// Faults asked for (F has `request` (-1 any), `skip` and `count` (-1 all))
// and the requests seen, in order. The owner locks.
template <class F>
class FaultBook {
 public:
  void Add(const F& f) { active_.push_back({f}); }
  // Notes a request and gives the fault that applies to it now, if any.
  bool Take(int request, F* out) {
    Note(request);
    return Match(request, out);
  }
  void Note(int request) { seen_.push_back(request); }
  // The fault that applies to a request now, if any.
  bool Match(int request, F* out) {
    for (Active& a : active_) {
      if (a.f.request != -1 && a.f.request != request) continue;
      if (a.seen++ < a.f.skip) continue;
      if (a.f.count >= 0 && a.applied >= a.f.count) continue;
      ++a.applied;
      *out = a.f;
      return true;
    }
    return false;
  }
  int Seen(int request) const { return static_cast<int>(std::count(seen_.begin(), seen_.end(), request)); }
  int Seen() const { return static_cast<int>(seen_.size()); }

 private:
  struct Active {
    F f;
    int seen = 0, applied = 0;
  };
  std::vector<Active> active_;
  std::vector<int> seen_;
};

}  // namespace sim
