#pragma once

// The abnormal situations (НС) of the NRV3/NRV2 rows as condition codes and
// texts: per flow channel the ERR byte (bits 1..7), the pressure bit of
// P_ERROR, the mass-flow comparison nibble of GG_ERROR (channels 1 and 3)
// and the minimum-flow bit of ZG_ERROR; per row the system situations (bit
// 0 of ERR2, ERR3, ERR4).

#include <cstdint>
#include <string>
#include <vector>

namespace nrvwin {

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
ChannelConditions ConditionsOf(const RowErrors& r, int channel);
// The codes of channel n (the SERRn column).
std::string ChannelCodes(const RowErrors& r, int channel);
// Whether the decoded list shows a block for channel n (channel 5 only when
// the meter uses it).
bool ChannelHasBlock(const RowErrors& r, int channel, bool hasChannel5);
// "9,0,8" of the system situations (SERR_SYS), and their list lines.
std::string SystemCodes(const RowErrors& r);
std::vector<std::string> SystemLines(const RowErrors& r);
// Non-zero when the row holds any condition (the ERR column).
int AnyCondition(const RowErrors& r);
// The decoded list of a row under its heading: the system situations, then
// a "Канал №n" block per channel that has one.
std::vector<std::string> DecodeConditions(const std::string& heading, const RowErrors& r, bool hasChannel5);

}  // namespace nrvwin
