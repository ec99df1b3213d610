#pragma once

// The Nrv100's settings block (1476 bytes, the meter's configuration stored
// with every current row) as a readable text with light HTML markup, and the
// few fields of the block the reports read.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nrv100win {

inline constexpr size_t kSettingsSize = 1476;

// The text of a block; a shorter block reads as zeros beyond its end.
std::string FormatDeviceSettings(std::span<const uint8_t> block);

}  // namespace nrv100win
