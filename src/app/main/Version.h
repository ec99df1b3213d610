#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dortex::app {

// The program's file version: four dot-separated numbers.
std::string ProgramVersionText();

// The first four decimal numbers of a version text (major, minor, release,
// build), each cut to its low 8 bits; a number missing from the text gives 0.
// Each number may have leading blanks and is followed by one separator.
std::array<uint8_t, 4> ParseVersionBytes(const std::string& text);

// The caller id handed to the device plug-ins: "QORVEN" and the four bytes.
std::array<uint8_t, 10> CallerId(const std::array<uint8_t, 4>& version);

}  // namespace dortex::app
