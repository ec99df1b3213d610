#pragma once

// The abnormal situations (НС) of the NRV3/NRV2 rows as condition codes and
// texts: per flow channel the ERR byte (bits 1..7), the pressure bit of
// P_ERROR, the mass-flow comparison nibble of GG_ERROR (channels 1 and 3 of
// the heat systems) and the minimum-flow bit of ZG_ERROR; the volume channel
// after the heat systems has its ERR byte only. Per row the system
// situations: on the NRV3 tables bit 0 of ERR2, ERR3, ERR4; on the NRV2
// tables bits 0 and 1 of ERR2 and bit 0 of ERR1.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nrvwin {

// A system situation's place: bit `bit` of ERR<channel>.
struct SystemBit {
  int channel, bit;
};
// "9" (low supply voltage), "0" (power failure), "8" (system reset).
using SystemBits = std::array<SystemBit, 3>;
inline constexpr SystemBits kNrv3SystemBits{{{2, 0}, {3, 0}, {4, 0}}};
inline constexpr SystemBits kNrv2SystemBits{{{2, 0}, {2, 1}, {1, 0}}};

// How a family's rows hold their conditions.
struct ConditionLayout {
  SystemBits system = kNrv3SystemBits;
  int extraChannel = 5;             // the volume channel: its ERR byte only
  int channels = 5;                 // ERR1..ERRn
  bool extraBlockOnAnyBit = true;   // the details' block of the volume channel also for bit 0 alone
};
inline constexpr ConditionLayout kNrv3Conditions{};

// Appends the conditions of one channel, in the order ERR bits (rising),
// pressure, flow comparison, minimum flow: to `lines` as " 7 - <text>", to
// `codes` comma-joined ("7,1,P,A,J"). Either output may be null. Bit 0 of
// `err` is ignored; bit 3 has no condition of its own and adds nothing.
void FormatErrorConditions(std::vector<std::string>* lines, std::string* codes, bool minFlow, uint8_t ggNibble,
                           bool pressure, int err);

// The error columns of one row (null columns read 0).
struct RowErrors {
  int err[5] = {};  // ERR1..ERR5
  int pError = 0, ggError = 0, zgError = 0;
};

// The arguments of FormatErrorConditions for channel n (1..5).
struct ChannelConditions {
  bool minFlow = false;
  uint8_t ggNibble = 0;
  bool pressure = false;
  int err = 0;  // bit 0 cleared
};
// A channel's byte loses bit 0 and the bits the layout reads as system
// situations.
ChannelConditions ConditionsOf(const RowErrors& r, int channel, const ConditionLayout& l = kNrv3Conditions);
// The codes of channel n (the SERRn column).
std::string ChannelCodes(const RowErrors& r, int channel, const ConditionLayout& l = kNrv3Conditions);
// Whether the decoded list shows a block for channel n (the volume channel
// only when the meter uses it).
bool ChannelHasBlock(const RowErrors& r, int channel, bool hasChannel5, const ConditionLayout& l = kNrv3Conditions);
// "9,0,8" of the system situations (SERR_SYS), and their list lines.
std::string SystemCodes(const RowErrors& r, const SystemBits& bits = kNrv3SystemBits);
std::vector<std::string> SystemLines(const RowErrors& r, const SystemBits& bits = kNrv3SystemBits);
// Non-zero when the row holds any condition (the ERR column).
int AnyCondition(const RowErrors& r);
// The decoded list of a row under its heading: the system situations, then
// a "Канал №n" block per channel that has one.
std::vector<std::string> DecodeConditions(const std::string& heading, const RowErrors& r, bool hasChannel5,
                                          const ConditionLayout& l = kNrv3Conditions);

}  // namespace nrvwin
