#pragma once

// The flag words of the Nrv20 and Nrv120 meters as text: the texts of every
// bit, the decoding window's lines and the code lists of the error queries
// and the grids. The Nrv120 build lists two hardware bits fewer.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/NrvModbus/window/NrvFlags.h"

namespace nrv20win {

extern const std::array<const char*, 15> HardwareTexts;     // SYSERR
extern const std::array<const char*, 6> ExternalEventTexts;  // SYSFLAG
extern const std::array<const char*, 16> HeatSystemTexts;    // C1_NS_CON
extern const std::array<const char*, 20> ChannelTexts;       // C1_NS_CHN

// Bits of SYSERR that carry meaning: 15, on the Nrv120 13.
inline constexpr uint8_t HardwareBits(bool nrv120) { return nrv120 ? 13 : 15; }

// The lines of the decoding window (added when `lines` is given) and the
// code lists (written when given and the word is not 0) of a row's flag
// words; heat system 1 of `flags` only. Bits beyond the listed widths give
// neither a line nor a code.
void FormatErrorFlags(std::vector<std::string>* lines, const nrvwin::FlagLists& lists, const nrvwin::RowFlags& flags,
                      bool nrv120);

}  // namespace nrv20win
