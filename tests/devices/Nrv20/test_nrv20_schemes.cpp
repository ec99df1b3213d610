// The Nrv20 scheme and heat-formula tables as cases.

#include <gtest/gtest.h>

#include "devices/Nrv20/window/Nrv20Schemes.h"

namespace {

using namespace nrv20win;

// Each raw scheme word goes through SchemeNumber first, and the name, formula, flags and heat
// answer are all looked up by the number it returns. 0xC4, for example, keeps only 4 of its bits'
// value under the six-bit mask, and scheme 4 is "2.1".
TEST(Nrv20Schemes, NamesFormulasAndFlagWords) {
  struct Case {
    int64_t shm;
    const char* name;
    const char* formula;
    uint16_t flags;
    bool heat;
  };
  const Case cases[] = {
      {0, "1.1", "Q=G1(h1-h2)", 0x0419, true},
      {0x41, "1.2", "Q=G2(h1-h2)", 0x041A, true},  // only the low six bits count
      {0xC4, "2.1", "Q=G1(h1-hх)-G2(h2-hх)", 0x073B, true},
      {6, "2.3", "Q=G2(h1-h2)+(G1-G2)(h1-hх)", 0x073B, true},
      {8, "3.2", "Q=G1(h1-hх)+G2(h2-hх)", 0x031B, true},
      {9, "4.1", "Q=0", 0x0009, false},
      {10, "4.2", "Q=0", 0x001B, false},
      {11, "?", "Q=0", 0x0000, false},  // no row: nothing measured
      {63, "?", "Q=0", 0x0000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shm);
    const int n = SchemeNumber(c.shm);
    EXPECT_EQ(SchemeName(n), c.name);
    EXPECT_EQ(FormulaText(SchemeOf(n).formula), c.formula);
    EXPECT_EQ(EffectiveFlags(n), c.flags);
    EXPECT_EQ(HasHeat(n), c.heat);
  }
  // "4.1": flow channel 1 and t1/P1 only.
  EXPECT_EQ(EffectiveFlags(9) & (kFlowChannel1 | kFlowChannel2 | kSensors1 | kSensors2), kFlowChannel1 | kSensors1);
  // An index past either end of the formula list gives "?". A number without a scheme row is
  // different: its name is "?", but its formula still reads "Q=0".
  EXPECT_EQ(FormulaText(8), "?");
  EXPECT_EQ(FormulaText(-1), "?");
}

}  // namespace
