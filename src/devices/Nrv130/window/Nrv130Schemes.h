#pragma once

// The heat-consumption schemes of the one-system Nrv Modbus meters (НРВ-Н130
// and НРВ-Н30): two heat systems in one column group "C1_", each working by
// a scheme whose row gives the channels it uses and its heat formula. Also
// the rules that follow from the schemes: which fault bits concern a
// system, which grid columns and report columns it shows, and which chart
// lines it draws.

#include <cstdint>
#include <string>

namespace nrv130win {

// A scheme code as stored (C1_SHM1, C1_SHM2): only its low seven bits
// select the scheme.
inline int SchemeCode(int64_t stored) { return static_cast<int>(stored & 0x7F); }

// The name of a system's scheme ("?" for a code without a row).
std::string SchemeName1(int code);
std::string SchemeName2(int code);
// The heat formula text of a system by formula number ("?" beyond the table).
std::string FormulaText1(int formula);
std::string FormulaText2(int formula);

// What a heat system works by: its mask (the row's parameters and its
// formula's needs) and its formula number. A code without a row gives mask
// 0 and formula 0.
struct SystemScheme {
  uint32_t mask = 0;
  int formula = 0;
};
SystemScheme System1(int code);
SystemScheme System2(int code);

// The schemes of a row: both systems and what they share.
struct Schemes {
  SystemScheme s1, s2;
  uint32_t Combined() const { return s1.mask | s2.mask; }
};
Schemes SchemesOf(int64_t shm1, int64_t shm2);

// The channel-fault bits (C1_NS_CHN) of the channels a system mask names.
uint32_t ParamsMaskFromFlags(uint32_t systemMask);
// The heat-system fault bits (C1_NS_CON) that concern system 0 or 1 with
// this mask; another system number gives only the mask's bits.
uint32_t SchemeParamsMask(int system, uint32_t systemMask);

// The column tag of a grid field: 0 not bound to a scheme, 1 system 1, 2
// system 2, 5 channel V5, 12 both systems; -1 hides the field.
int ColumnTag(const std::string& field, const Schemes& s, bool v5);
// The label a temperature difference takes by the schemes (empty: its own).
std::string DifferenceLabel(const std::string& field, const Schemes& s);

// Report columns of system n (1, 2, 3 = channel V5): a per-channel column
// ("G", "V", "_G", "_V", "T", "P", "DT") of channel k, and any other column.
bool ChannelColumnShown(const std::string& column, int n, int k, const Schemes& s, bool v5);
bool SchemeColumnShown(const std::string& column, int n, const Schemes& s, bool v5);

}  // namespace nrv130win
