/*
 * Decides what the meter's two scheme numbers mean for the window: names, formulas, and which
 * columns and channels are shown. A scheme code picks a table row, and the row's formula index
 * adds the formula's own bits to its mask. The other functions test only the resulting masks and
 * formula numbers, so a new scheme is mostly a matter of table entries. In a mask, bits 0-3 stand
 * for G and V of channels 1-4 and bits 5-8 for their T and P.
 */
#include "devices/Nrv130/window/Nrv130Schemes.h"

#include <array>
#include <cstring>

namespace nrv130win {

namespace {

// The formula is an index into the formula masks and texts of the same system; 0 means no heat is
// calculated.
struct SchemeRow {
  const char* name;
  uint32_t mask;
  uint8_t formula;
};

// The position in the array is the scheme code, so rows can't be reordered or inserted in the
// middle.
constexpr std::array<SchemeRow, 29> kSystem1 = {{
    {"1.1", 0x0061, 1},  {"1.2", 0x0062, 2},  {"1.3", 0x0663, 1},  {"1.4", 0x0663, 2},  {"2.1", 0x0263, 3},
    {"2.2", 0x0263, 4},  {"2.3", 0x0263, 5},  {"3.1", 0x0021, 6},  {"3.2", 0x0063, 7},  {"4.1", 0x0021, 0},
    {"4.2", 0x0063, 0},  {"5.1", 0x0061, 1},  {"5.2", 0x0062, 2},  {"5.3", 0x0062, 2},  {"5.4", 0x0062, 2},
    {"5.5", 0x0263, 1},  {"5.6", 0x0263, 2},  {"5.7", 0x0263, 2},  {"5.8", 0x0263, 2},  {"5.9", 0x0263, 1},
    {"5.10", 0x0263, 2}, {"5.11", 0x0263, 2}, {"5.12", 0x0263, 2}, {"6.1", 0x00E5, 8},  {"6.2", 0x00E6, 9},
    {"6.3", 0x02E7, 8},  {"6.4", 0x02E7, 9},  {"6.5", 0x02E7, 10}, {"6.6", 0x02E7, 11},
}};

// Code 0 means system 2 is not used, so the names sit one place later than in kSystem1: 1.1 is
// code 0 there and code 1 here.
constexpr std::array<SchemeRow, 24> kSystem2 = {{
    {"Не исп.", 0x0000, 0}, {"1.1", 0x0184, 1},  {"1.2", 0x0188, 2},  {"1.3", 0x198C, 1},  {"1.4", 0x198C, 2},
    {"2.1", 0x098C, 3},     {"2.2", 0x098C, 4},  {"2.3", 0x098C, 5},  {"3.1", 0x0084, 9},  {"3.2", 0x018C, 6},
    {"4.1", 0x0084, 0},     {"4.2", 0x018C, 0},  {"5.1", 0x00C4, 8},  {"5.2", 0x00A4, 7},  {"5.3", 0x00C4, 8},
    {"5.4", 0x0084, 9},     {"5.5", 0x00C4, 8},  {"5.6", 0x00A4, 7},  {"5.7", 0x00C4, 8},  {"5.8", 0x0084, 9},
    {"5.9", 0x2063, 11},    {"5.10", 0x2063, 10}, {"5.11", 0x2063, 11}, {"5.12", 0x20E3, 12},
}};

// Bits 16 and 17 set t1 and t2 against the cold water, bit 20 marks t1-t2. Both mask arrays must
// keep the length and order of their formula texts.
constexpr std::array<uint32_t, 12> kFormulaMasks1 = {0,       0x100000, 0x100000, 0x130000, 0x130000, 0x130000,
                                                     0x10000, 0x30000,  0x300000, 0x500000, 0x300000, 0x320000};
constexpr std::array<uint32_t, 13> kFormulaMasks2 = {0,        0x600000, 0x600000, 0x6C0000, 0x6C0000,
                                                     0x6C0000, 0xC0000,  0x10000,  0x20000,  0x40000,
                                                     0x10000,  0x20000,  0x40000};

constexpr std::array<const char*, 12> kFormulas1 = {
    "Q1=0",          "Q1=G1(h1-h2)",          "Q1=G2(h1-h2)",          "Q1=G1(h1-hх)-G2(h2-hх)",
    "Q1=G1(h1-h2)+(G1-G2)(h2-hх)", "Q1=G2(h1-h2)+(G1-G2)(h1-hх)", "Q1=G1(h1-hх)", "Q1=G1(h1-hх)+G2(h2-hх)",
    "Q1=G1(h1-h2)+G3(h2-h3)", "Q1=G2(h1-h2)+G3(h1-h3)", "Q1=G1*h1-G2*h2-G3*h3", "Q1=G1*h1-G2*h2-G3*hх"};
constexpr std::array<const char*, 13> kFormulas2 = {
    "Q2=0",         "Q2=G3(h3-h4)",          "Q2=G4(h3-h4)",         "Q2=G3(h3-hх)-G4(h4-hх)",
    "Q2=G3(h3-h4)+(G3-G4)(h4-hх)", "Q2=G4(h3-h4)+(G3-G4)(h3-hх)", "Q2=G3(h3-hх)+G4(h4-hх)", "Q2=G3(h1-hх)",
    "Q2=G3(h2-hх)", "Q2=G3(h3-hх)", "Q2=(G1-G2)(h1-hх)", "Q2=(G1-G2)(h2-hх)", "Q2=(G1-G2)(h3-hх)"};

// Gives a null pointer for a code outside the table, which the callers turn into "?" or an empty
// scheme.
template <class Table>
const SchemeRow* Row(const Table& t, int code) {
  return code >= 0 && code < static_cast<int>(t.size()) ? &t[static_cast<size_t>(code)] : nullptr;
}

template <class Table>
std::string Text(const Table& t, int i) {
  return i >= 0 && i < static_cast<int>(t.size()) ? t[static_cast<size_t>(i)] : "?";
}

template <class Table, class Masks>
SystemScheme SystemOf(const Table& t, const Masks& m, int code) {
  const SchemeRow* r = Row(t, code);
  if (!r) return {};
  // The formula index isn't checked here, so table rows must stay within the mask array. System 1,
  // code 0: 0x0061 with formula 1 gives 0x100061.
  return {r->mask | m[r->formula], r->formula};
}

bool In(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

}  // namespace

std::string SchemeName1(int code) {
  const SchemeRow* r = Row(kSystem1, code);
  return r ? r->name : "?";
}
std::string SchemeName2(int code) {
  const SchemeRow* r = Row(kSystem2, code);
  return r ? r->name : "?";
}
std::string FormulaText1(int formula) { return Text(kFormulas1, formula); }
std::string FormulaText2(int formula) { return Text(kFormulas2, formula); }

SystemScheme System1(int code) { return SystemOf(kSystem1, kFormulaMasks1, code); }
SystemScheme System2(int code) { return SystemOf(kSystem2, kFormulaMasks2, code); }

Schemes SchemesOf(int64_t shm1, int64_t shm2) { return {System1(SchemeCode(shm1)), System2(SchemeCode(shm2))}; }

// Spreads each channel flag over four result bits, one per group of four: G/V flags into the low
// half, T/P flags into the high half. For 0x0061 the result is 0x33331111.
uint32_t ParamsMaskFromFlags(uint32_t m) {
  uint32_t r = 0;
  for (int k = 0; k < 4; ++k) {
    if (m & (1u << k)) r |= 0x00001111u << k;
    if (m & (1u << (5 + k))) r |= 0x11110000u << k;
  }
  return r;
}

// The system counts from 0 here, unlike the 1 and 2 of ChannelColumnShown. System 0 with 0x100061
// gives 0x50003C01 | 0xC0 = 0x50003CC1.
uint32_t SchemeParamsMask(int system, uint32_t m) {
  uint32_t r = 0;
  if (system == 0) r |= 0x00000001 | 0x00003C00 | 0x50000000;
  if (system == 1) r |= 0x00000002 | 0x0003C000 | 0xA0000000;
  for (int b = 0; b < 4; ++b)
    if (m & (1u << (16 + b))) r |= 0x4u << b;
  if (m & 0x100000) r |= 0xC0;
  if (m & 0x600000) r |= 0x300;
  return r;
}

// Returns 1 or 2 for the system a column belongs to, 12 for both, 5 for channel V5, -1 for a
// column to hide and 0 for one the schemes don't govern.
int ColumnTag(const std::string& f, const Schemes& s, bool v5) {
  if (In(f, {"C1_Q1_TOTAL_CALC", "C1_W1_CURR_CALC", "C1_Q1_PER_CALC", "C1_Q1_CALC", "C1_WORKCONTIME1_TOTAL",
             "C1_WORKCONTIME1_PER", "C1_WORKCONTIME1_CALC", "C1_SHM1_CALC"}))
    return s.s1.formula != 0 ? 1 : -1;
  if (In(f, {"C1_Q2_TOTAL_CALC", "C1_W2_CURR_CALC", "C1_Q2_PER_CALC", "C1_Q2_CALC", "C1_WORKCONTIME2_TOTAL",
             "C1_WORKCONTIME2_PER", "C1_WORKCONTIME2_CALC", "C1_SHM2_CALC"}))
    return s.s2.formula != 0 ? 2 : -1;
  if (In(f, {"C1_V5_TOTAL", "C1_V5_CURR", "C1_V5_PER", "C1_V5_CALC", "C1_WORKV5TIME_TOTAL", "C1_WORKV5TIME_PER",
             "C1_WORKV5TIME_CALC"}))
    return v5 ? 5 : -1;
  // Collects the mask bits the column needs; C1_T3_W, for example, needs bit 7, 0x80.
  uint32_t bits = 0;
  for (int k = 1; k <= 4 && !bits; ++k) {
    const std::string n = std::to_string(k);
    const std::string g = "C1_G" + n, v = "C1_V" + n, t = "C1_T" + n, p = "C1_P" + n;
    // The joined names are temporaries whose c_str() pointers die with this condition, so the list
    // can't be moved into a variable.
    if (In(f, {(g + "_TOTAL").c_str(), (g + "_CURR").c_str(), (v + "_TOTAL").c_str(), (v + "_CURR").c_str(),
               (g + "_PER").c_str(), (v + "_PER").c_str(), (g + "_CALC").c_str(), (v + "_CALC").c_str()}))
      bits = 1u << (k - 1);
    else if (In(f, {(t + "_W").c_str(), t.c_str(), p.c_str(), (t + "_CALC").c_str(), (p + "_CALC").c_str()}))
      bits = 1u << (4 + k);
  }
  if (!bits) {
    if (In(f, {"C1_DT1", "C1_DT1_CALC"}))
      bits = 0x100000;
    else if (In(f, {"C1_DT2", "C1_DT2_CALC"}))
      bits = 0x600000;
    else if (In(f, {"C1_G12_TOTAL_CALC", "C1_G12_CURR_CALC", "C1_G12_PER_CALC", "C1_G12_CALC", "C1_V12_TOTAL_CALC",
                    "C1_V12_CURR_CALC", "C1_V12_PER_CALC", "C1_V12_CALC"}))
      bits = 0x200;
    else if (In(f, {"C1_G34_TOTAL_CALC", "C1_G34_CURR_CALC", "C1_G34_PER_CALC", "C1_G34_CALC", "C1_V34_TOTAL_CALC",
                    "C1_V34_CURR_CALC", "C1_V34_PER_CALC", "C1_V34_CALC"}))
      bits = 0x800;
    else
      return 0;
  }
  // Every needed bit must be present, which matters for C1_DT2 with its two bits.
  if ((s.Combined() & bits) != bits) return -1;
  // With scheme 5.9 in both systems, both masks hold bit 0, so C1_G1_PER gives 12.
  if (s.s1.mask & s.s2.mask & bits) return 12;
  if (s.s1.mask & bits) return 1;
  if (s.s2.mask & bits) return 2;
  return 0;
}

// An empty result means there is no special label for the column.
std::string DifferenceLabel(const std::string& f, const Schemes& s) {
  if (In(f, {"C1_DT1", "C1_DT1_CALC"}) && (s.Combined() & 0x100000)) return "t1-t2, °C";
  if (In(f, {"C1_DT2", "C1_DT2_CALC"}) && (s.Combined() & 0x600000)) return "t3-t4, °C";
  return std::string();
}

// An n other than 1 or 2 stands for no particular system and hides nothing by mask.
bool ChannelColumnShown(const std::string& c, int n, int k, const Schemes& s, bool v5) {
  const bool system = n == 1 || n == 2;
  // For such an n this picks system 2's mask, but the `system` test keeps it from being used.
  const uint32_t m = n == 1 ? s.s1.mask : s.s2.mask;
  if (In(c, {"G", "V", "_G", "_V"})) {
    // Tested before the system, so channel 5 depends on v5 alone.
    if (k == 5) return v5;
    return !(system && k >= 1 && k <= 4 && !(m & (1u << (k - 1))));
  }
  if (In(c, {"T", "P"})) return !(system && k >= 1 && k <= 4 && !(m & (1u << (4 + k))));
  if (c == "DT") {
    if (k == 1) return !(system && !(m & 0x100000));
    if (k == 2) return !(system && (m & 0x600000) != 0x600000);
  }
  return true;
}

bool SchemeColumnShown(const std::string& c, int n, const Schemes& s, bool v5) {
  if (In(c, {"Q1", "_Q1"})) return s.s1.formula != 0;
  if (In(c, {"Q2", "_Q2"})) return s.s2.formula != 0;
  if (In(c, {"G12", "_G12", "V12", "_V12"})) return (s.Combined() & 0x200) != 0;
  if (In(c, {"G34", "_G34", "V34", "_V34"})) return (s.Combined() & 0x800) != 0;
  // Cold water: system 1 shows it when its mask sets both t1 and t2
  // against tх (bits 16 and 17), system 2 when its mask sets both t3 and
  // t4 (bits 18 and 19).
  if (In(c, {"TCW", "PCW"})) {
    // Formula 3 (0x130000) passes this test, formula 1 (0x100000) doesn't.
    if (n == 1) return (s.s1.mask & 0x30000) == 0x30000;
    if (n == 2) return (s.s2.mask & 0xC0000) == 0xC0000;
    return true;
  }
  if (c == "Tv5") return v5;
  return true;
}

}  // namespace nrv130win
