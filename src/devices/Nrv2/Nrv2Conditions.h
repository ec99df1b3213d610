#pragma once

// The abnormal situations (НС) of an НРВ-Н2 row as condition codes and
// texts: per flow channel the bits of its error byte (ERR1 masked 0xFA,
// ERR2 masked 0xD8), and the system situations (ERR2 bit 0, ERR2 bit 1,
// ERR1 bit 0). The data window shows the codes in its SERR1, SERR2 and
// SERR_SYS columns and the texts in a row's details.

#include <cstdint>
#include <string>
#include <vector>

namespace nrv2win {

inline constexpr int kChannel1Mask = 0xFA;
inline constexpr int kChannel2Mask = 0xD8;

// For bits 0..7 of `err` in order, a set bit with a condition adds the line
// " <code> - <text>" to `lines` and its code to `codes` (comma-joined).
// Either output may be null.
void FormatErrorConditions(std::vector<std::string>* lines, std::string* codes, uint8_t err);

// The codes of channel 1 or 2 (SERR1, SERR2).
std::string ChannelCodes(int channel, int err1, int err2);
// "9,0,8" of the system situations (SERR_SYS).
std::string SystemCodes(int err1, int err2);
// The details of a row: none when both bytes are 0; else the heading, an
// empty line, the system situations, and a "Канал №n" block for channel 1
// when ERR1 is not 0 and for channel 2 when ERR2 has a bit besides bit 0.
std::vector<std::string> DecodeConditions(const std::string& heading, int err1, int err2);

}  // namespace nrv2win
