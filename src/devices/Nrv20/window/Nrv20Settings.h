#pragma once

// The settings text of the Nrv20 and Nrv120 meters: the stored settings
// block (holding registers from 40001) as sections of readable lines, with
// the section titles in bold for the HTML display.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nrv20win {

// Bytes of the settings block: 464 (232 registers), Nrv120 566.
inline constexpr size_t SettingsSize(bool nrv120) { return nrv120 ? 566 : 464; }

// Where a field of the Nrv20 block at or above byte 192 lies in the block of
// the build: two bytes lower on the Nrv120.
inline constexpr size_t SettingsOffset(size_t nrv20Offset, bool nrv120) {
  return nrv120 && nrv20Offset >= 192 ? nrv20Offset - 2 : nrv20Offset;
}

// The text of a block; a shorter block reads as zeros beyond its end and an
// index beyond its list of texts shows "?".
std::string FormatDeviceSettings(std::span<const uint8_t> block, bool nrv120);

}  // namespace nrv20win
