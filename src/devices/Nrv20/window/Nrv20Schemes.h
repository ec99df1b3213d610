#pragma once

// The heat-consumption schemes of the Nrv20 and Nrv120 meters (one heat
// system each) and their heat formulas: names, formula texts and the flag
// word that tells the window, the settings text, the reports and the chart
// which values a scheme measures.

#include <cstdint>
#include <string>

namespace nrv20win {

// Bits of a scheme's effective flag word.
inline constexpr uint16_t kFlowChannel1 = 0x0001;  // G1, V1
inline constexpr uint16_t kFlowChannel2 = 0x0002;  // G2, V2
inline constexpr uint16_t kSensors1 = 0x0008;      // t1, P1
inline constexpr uint16_t kSensors2 = 0x0010;      // t2, P2
inline constexpr uint16_t kMassDifference = 0x0020;  // G1-G2, g1-g2
inline constexpr uint16_t kTemperatureDifference = 0x0400;  // t1-t2

inline constexpr int kSchemes = 11;
inline constexpr int kFormulas = 8;

// A scheme of the table; a number without a row (11..63 after the mask) is
// "?" with flag word 0 and formula 0: nothing measured, no heat.
struct Scheme {
  const char* name;
  uint16_t flags;   // the scheme's own flag word
  uint8_t formula;  // heat-formula number 0..7
};
Scheme SchemeOf(int64_t number);

// The scheme number of a stored C1_SHM value: its low six bits.
int SchemeNumber(int64_t shm);

std::string SchemeName(int64_t number);
// "?" for a formula number without a row.
std::string FormulaText(int64_t formula);
uint16_t FormulaFlags(int64_t formula);
// The scheme's flag word OR its formula's.
uint16_t EffectiveFlags(int64_t number);
// Heat is meaningful exactly when the scheme's formula is not 0.
bool HasHeat(int64_t number);

}  // namespace nrv20win
