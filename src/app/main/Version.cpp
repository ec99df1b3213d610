/*
 * Supplies the version text fixed at compile time, turns such a text into four bytes and puts four
 * bytes behind a six-letter tag.
 */
#include "app/main/Version.h"

#include <cctype>
#include <cstring>

#ifndef DORTEX_FILE_VERSION
#define DORTEX_FILE_VERSION ""
#endif

namespace dortex::app {

std::string ProgramVersionText() { return DORTEX_FILE_VERSION; }

std::array<uint8_t, 4> ParseVersionBytes(const std::string& text) {
  std::array<uint8_t, 4> out{0, 0, 0, 0};
  size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    while (i < text.size() && text[i] == ' ') ++i;
    // Anything but a digit here ends the parsing, so "3..5" gives 3, 0, 0, 0.
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) break;
    uint32_t v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      v = v * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    // Only the low byte is kept: "1.300.2" gives 1, 44, 2, 0.
    out[n] = static_cast<uint8_t>(v & 0xFF);
    if (i < text.size()) ++i;  // the separator
  }
  return out;
}

std::array<uint8_t, 10> CallerId(const std::array<uint8_t, 4>& version) {
  std::array<uint8_t, 10> id{};
  // Six bytes leave out the literal's terminating null.
  std::memcpy(id.data(), "QORVEN", 6);
  for (int i = 0; i < 4; ++i) id[6 + i] = version[i];
  return id;
}

}  // namespace dortex::app
