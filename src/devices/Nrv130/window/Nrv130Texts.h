#pragma once

// The texts of the one-system Nrv Modbus meters' data window: the flag
// texts and their decoding, and the settings text of the stored settings
// block.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nrv130win {

// SYSERR bits 0..12 (a meter may name further bits, see HardwareTexts).
extern const std::array<const char*, 13> HardwareFaultTexts;
extern const std::array<const char*, 8> ExternalFlagTexts;    // SYSFLAG
extern const std::array<const char*, 32> ChannelEventTexts;   // C1_NS_CHN
extern const std::array<const char*, 32> SystemEventTexts;    // C1_NS_CON

// The SYSERR texts of a meter: the 13 common ones and its own further bits.
std::vector<const char*> HardwareTexts(std::span<const char* const> extra);

// The flag words and times of one row.
struct RowFlags {
  uint32_t sysErr = 0, sysFlag = 0, nsChn = 0, nsCon = 0;
  uint32_t stop1 = 0, stop2 = 0;
  std::array<uint32_t, 4> nsTime{};
};
struct FlagCodes {
  std::string* sysErr = nullptr;
  std::string* sysFlag = nullptr;
  std::string* nsChn = nullptr;
  std::string* nsCon = nullptr;
};

// The decoding lines of a row's flags (added when `lines` is given) and the
// code lists of its words (written only for a word that is not 0). SYSERR
// is read over as many bits as `hardware` has texts.
void FormatErrorFlags(std::vector<std::string>* lines, const FlagCodes& codes, const RowFlags& flags,
                      std::span<const char* const> hardware);

// The settings text of a stored block. `shift`: how many bytes further on
// the settings from the heat unit on lie than in the НРВ-Н130 block (the
// НРВ-Н30 block keeps one register more before them).
std::string FormatDeviceSettings(std::span<const uint8_t> block, size_t shift);

// Where the settings from the heat unit on start in the НРВ-Н130 block.
inline constexpr size_t kShiftedSettingsFrom = 0x116;

}  // namespace nrv130win
