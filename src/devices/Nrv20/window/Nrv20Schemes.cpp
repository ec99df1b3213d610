/*
 * Answers from two constant tables which values a heat scheme measures and how its heat is
 * computed. Each lookup checks its number against the table size first, so an out-of-range number
 * gets a neutral answer; a scheme row leads to its formula row by the formula number.
 */
#include "devices/Nrv20/window/Nrv20Schemes.h"

namespace nrv20win {

namespace {

constexpr Scheme kSchemeTable[kSchemes] = {
    {"1.1", 0x0019, 1}, {"1.2", 0x001A, 2}, {"1.3", 0x007B, 1}, {"1.4", 0x007B, 2},
    {"2.1", 0x003B, 3}, {"2.2", 0x003B, 4}, {"2.3", 0x003B, 5}, {"3.1", 0x0009, 6},
    {"3.2", 0x001B, 7}, {"4.1", 0x0009, 0}, {"4.2", 0x001B, 0},
};

struct Formula {
  const char* text;
  uint16_t flags;
};
constexpr Formula kFormulaTable[kFormulas] = {
    {"Q=0", 0x0000},
    {"Q=G1(h1-h2)", 0x0400},
    {"Q=G2(h1-h2)", 0x0400},
    {"Q=G1(h1-hх)-G2(h2-hх)", 0x0700},
    {"Q=G1(h1-h2)+(G1-G2)(h2-hх)", 0x0700},
    {"Q=G2(h1-h2)+(G1-G2)(h1-hх)", 0x0700},
    {"Q=G1(h1-hх)", 0x0100},
    {"Q=G1(h1-hх)+G2(h2-hх)", 0x0300},
};

}  // namespace

Scheme SchemeOf(int64_t number) {
  if (number < 0 || number >= kSchemes) return {"?", 0, 0};
  return kSchemeTable[number];
}

// A stored 0x4A gives 10, the row of "4.2".
int SchemeNumber(int64_t shm) { return static_cast<int>(shm & 0x3F); }

std::string SchemeName(int64_t number) { return SchemeOf(number).name; }

std::string FormulaText(int64_t formula) {
  return formula >= 0 && formula < kFormulas ? kFormulaTable[formula].text : "?";
}

uint16_t FormulaFlags(int64_t formula) {
  return formula >= 0 && formula < kFormulas ? kFormulaTable[formula].flags : 0;
}

// Scheme 0 has 0x0019 and its formula 1 adds 0x0400, giving 0x0419: channel 1, both sensor pairs
// and the temperature difference.
uint16_t EffectiveFlags(int64_t number) {
  const Scheme s = SchemeOf(number);
  return static_cast<uint16_t>(s.flags | FormulaFlags(s.formula));
}

bool HasHeat(int64_t number) { return SchemeOf(number).formula != 0; }

}  // namespace nrv20win
