/*
 * Turns packed decimals into numbers and sensor codes into degrees. One template walks the nibbles
 * for both result types, and a bad digit leaves it by exception, so no partial value is returned.
 */
#include "devices/NrvByte/Bcd.h"

#include <cmath>

namespace {

// Bytes 0x34 0x12 give 1234 for n = 4; with odd set and n = 3 they give 3 + 20 + 100 = 123.
template <class T>
T Bcd(const uint8_t* p, int n, bool odd) {
  T value = 0, weight = 1;
  auto add = [&](uint8_t digit) {
    if (digit > 9) throw kDcdBadDigit;
    value += digit * weight;
    weight *= 10;
  };
  if (odd && n > 0) {
    add(static_cast<uint8_t>(p[0] >> 4));
    ++p;
    --n;
  }
  while (n > 0) {
    add(static_cast<uint8_t>(p[0] & 0x0F));
    // When the count ends on a low nibble, the high one is neither read nor checked.
    if (--n > 0) {
      add(static_cast<uint8_t>(p[0] >> 4));
      --n;
    }
    ++p;
  }
  return value;
}

struct Segment {
  uint16_t upper;
  int32_t offset, slope;
};
constexpr Segment kTables[2][6] = {
    {{2031, 247800, 1008}, {4047, 231600, 1016}, {6048, 204000, 1023},
     {8034, 156000, 1031}, {10005, 92050, 1039}, {11729, 12000, 1047}},
    {{2031, 246800, 1024}, {4047, 230750, 1032}, {6048, 198000, 1040},
     {8034, 149500, 1048}, {10005, 84930, 1056}, {11547, 5450, 1064}},
};

}  // namespace

int64_t BcdToInt(const uint8_t* bytes, int digits, bool oddStart) { return Bcd<int64_t>(bytes, digits, oddStart); }
double BcdToDouble(const uint8_t* bytes, int digits, bool oddStart) { return Bcd<double>(bytes, digits, oddStart); }

float NrvTemperatureFromCode(int table, uint16_t code) {
  for (const Segment& s : kTables[table ? 1 : 0]) {
    // Segments ascend, so the first bound not below the code applies: table 0, code 0 gives
    // floor(241.99 + 0.5) * 0.0125 = 3.025.
    if (s.upper < code) continue;
    int32_t v = s.offset + s.slope * static_cast<int32_t>(code);
    return static_cast<float>(std::floor(v / 1024.0 + 0.5) * 0.0125);
  }
  return -1.0f;
}
