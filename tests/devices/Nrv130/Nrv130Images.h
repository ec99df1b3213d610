#pragma once

// Collector images of a simulated Nrv130-family meter: the raw form (a lead
// byte, then the identification, the blocks and both rings as they lie in
// the meter) and the packed form (pages, then counted records).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "NrvSimulator.h"
#include "devices/NrvModbus/Columns.h"

inline std::vector<uint8_t> Nrv130RawImage(const nrvsim::Memory& m) {
  const auto word = [&](size_t w) { return static_cast<uint16_t>(m.input[2 * w] << 8 | m.input[2 * w + 1]); };
  const size_t hourSlots = word(113) + 1u, daySlots = word(116) + 1u;
  std::vector<uint8_t> img(2560 + 100 * hourSlots + 191 * daySlots, 0);
  std::copy_n(m.ident.begin(), 10, img.begin() + 1);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 11);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 1536);
  for (auto& [k, v] : m.hours) std::copy(v.begin(), v.end(), img.begin() + 2560 + 100 * k);
  for (auto& [k, v] : m.days) std::copy(v.begin(), v.end(), img.begin() + 2560 + 100 * hourSlots + 191 * k);
  return img;
}

// Identification at 128, S settings pages, C current pages, then the given
// hour and day records.
inline std::vector<uint8_t> Nrv130PackedImage(const nrvsim::Memory& m, int S, int C,
                                              const std::vector<std::vector<uint8_t>>& hours,
                                              const std::vector<std::vector<uint8_t>>& days) {
  std::vector<uint8_t> img(256 + 256 * static_cast<size_t>(S + C), 0);
  std::copy_n(m.ident.begin(), 10, img.begin() + 128);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 256);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 256 + 256 * S);
  for (const auto& r : hours) img.insert(img.end(), r.begin(), r.end());
  for (const auto& r : days) img.insert(img.end(), r.begin(), r.end());
  return img;
}
