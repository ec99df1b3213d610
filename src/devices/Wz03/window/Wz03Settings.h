#pragma once

// The settings text of a Wz03 device: its stored settings block (holding
// registers from 40001, little-endian as stored) as sections of readable
// lines, with the section titles in bold for the HTML display.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace wz03win {

// Bytes of the settings block (294 registers).
inline constexpr size_t kSettingsSize = 588;

// The text of a block; a shorter block reads as zeros beyond its end and an
// index beyond its list of texts shows "? (n)".
std::string FormatDeviceSettings(std::span<const uint8_t> block);

}  // namespace wz03win
