// The Nrv100 schemes: the parameter mask of a heat system and the columns and
// captions its scheme gives the grids.

#include <gtest/gtest.h>

#include <algorithm>

#include "devices/Nrv100/window/Nrv100Schemes.h"

using namespace nrv100win;

namespace {

// Both grid and field must match, because one field can differ between grids: scheme 4.1 hides
// C2_DT2 in the day grid but shows it in the current one.
bool Hides(const std::vector<HiddenColumn>& hidden, Grid grid, const std::string& field) {
  return std::any_of(hidden.begin(), hidden.end(),
                     [&](const HiddenColumn& c) { return c.grid == grid && c.field == field; });
}

// One scheme and a sample of its expected columns; a column in neither list is not checked. A
// shown entry only has to be absent from the hidden columns, so its name must be spelled exactly.
struct SchemeCase {
  const char* name;
  // In order: the scheme number, the mask set in the meter, then the heat and hot-water formula
  // numbers. The meter's mask counts under scheme 0, cut to 16 bits: 0x10009 gives 0x0009.
  SystemScheme input;
  uint16_t mask;
  // Separate from a zero mask: scheme 39 also yields 0x0000 but is in use, so its flag columns
  // stay.
  bool unused;
  std::vector<std::pair<Grid, const char*>> hidden, shown;
  const char* dt1;
  const char* dt2;
};

TEST(Nrv100Schemes, ColumnsAndCaptionsByScheme) {
  // Bit 0x2000 goes with t1-t2, 0x4000 with t1-t3 and 0x8000 with t2-t3. So 0xA03D captions the
  // current grid's second difference t2-t3, and 0x603E captions it t1-t3. The day grid keeps a
  // column for each, DT2 for t1-t3 and DT3 for t2-t3.
  const SchemeCase cases[] = {
      {"1.1: only t1-t2 among the differences", {1, 0, 0, 0}, 0x2019, false,
       {{Grid::Cur, "C2_DT2"}, {Grid::Day, "C2_DT2"}, {Grid::Day, "C2_DT3"}, {Grid::Hour, "C2_DT3"},
        {Grid::Cur, "C2_QGVS_TOTAL_CALC"}, {Grid::TotalLast, "C2_V2_CALC"}},
       {{Grid::Cur, "C2_DT1"}, {Grid::Cur, "C2_QO_TOTAL_CALC"}, {Grid::Day, "C2_G1_PER"}, {Grid::Cur, "C2_NS_CHN"}},
       "t1-t2, °C", ""},
      {"2.9: V3 hidden while G3 stays", {17, 0, 0, 0}, 0x295B, false,
       {{Grid::Cur, "C2_V3_TOTAL"}, {Grid::Day, "C2_V3_PER"}, {Grid::TotalLast, "C2_V3_CALC"}},
       {{Grid::Cur, "C2_G3_TOTAL"}, {Grid::Hour, "C2_G3_PER"}, {Grid::Cur, "C2_G12_TOTAL_CALC"}},
       "t1-t2, °C", ""},
      {"4.1: t2-t3 in the current grid, day keeps DT1 and DT3", {27, 0, 0, 0}, 0xA03D, false,
       {{Grid::Day, "C2_DT2"}, {Grid::Cur, "C2_QGVS_TOTAL_CALC"}},
       {{Grid::Cur, "C2_DT2"}, {Grid::Day, "C2_DT1"}, {Grid::Day, "C2_DT3"}}, "t1-t2, °C", "t2-t3, °C"},
      {"4.2: t1-t3 in the current grid, day hides DT3", {28, 0, 0, 0}, 0x603E, false,
       {{Grid::Day, "C2_DT3"}, {Grid::Cur, "C2_G1_TOTAL"}}, {{Grid::Cur, "C2_DT2"}, {Grid::Day, "C2_DT2"}},
       "t1-t2, °C", "t1-t3, °C"},
      {"6.1: no energy columns", {34, 0, 0, 0}, 0x0009, false,
       {{Grid::Cur, "C2_QO_TOTAL_CALC"}, {Grid::Day, "C2_QGVS_PER_CALC"}, {Grid::Cur, "C2_DT1"}},
       {{Grid::Cur, "C2_G1_TOTAL"}, {Grid::Cur, "C2_T1"}, {Grid::Cur, "C2_NS_CON"}}, "", ""},
      {"configured in the meter", {0, 0x10009, 0, 0}, 0x0009, false, {{Grid::TotalLast, "C2_QO_CALC"}},
       {{Grid::Cur, "C2_V1_TOTAL"}, {Grid::Cur, "C2_P1"}}, "", ""},
      {"unused system hides its flag columns", {0, 0, 0, 0}, 0x0000, true,
       {{Grid::Cur, "C2_NS_CHN"}, {Grid::Day, "C2_NS_CON"}, {Grid::Hour, "C2_NS_CHN"}, {Grid::Cur, "C2_T1"}}, {},
       "", ""},
      {"scheme without a row: no columns but in use", {39, 0, 0, 0}, 0x0000, false,
       {{Grid::Cur, "C2_G1_TOTAL"}}, {{Grid::Cur, "C2_NS_CHN"}}, "", ""},
      {"formula numbers without a row add nothing", {0, 0x0001, 12, 7}, 0x0001, false,
       {{Grid::Cur, "C2_QO_TOTAL_CALC"}, {Grid::Cur, "C2_WGVS_CURR_CALC"}}, {{Grid::Cur, "C2_G1_TOTAL"}}, "", ""},
  };
  for (const SchemeCase& c : cases) {
    const SystemParameters p = ParameterMask(c.input);
    EXPECT_EQ(p.mask, c.mask) << c.name;
    EXPECT_EQ(p.unused, c.unused) << c.name;
    // System 2 is why the field names in the table begin with C2_.
    const std::vector<HiddenColumn> hidden = HiddenColumns(2, p);
    for (const auto& [grid, field] : c.hidden) EXPECT_TRUE(Hides(hidden, grid, field)) << c.name << " " << field;
    for (const auto& [grid, field] : c.shown) EXPECT_FALSE(Hides(hidden, grid, field)) << c.name << " " << field;
    const DtCaptions captions = CurrentDtCaptions(p.mask);
    EXPECT_EQ(captions.dt1, c.dt1) << c.name;
    EXPECT_EQ(captions.dt2, c.dt2) << c.name;
  }
}

TEST(Nrv100Schemes, NamesAndFormulaTexts) {
  EXPECT_EQ(SchemeName(0), "Конф.");
  // Numbers do not follow the order of the names: 27 is 4.1 and 34 is 6.1, yet 37 is 4.5.
  EXPECT_EQ(SchemeName(37), "4.5");
  EXPECT_EQ(SchemeName(39), "?");
  EXPECT_EQ(SchemeName(-1), "?");
  // Index 11 is the last heat formula and 6 the last hot-water one; the next number gives "?". The
  // х after h is Cyrillic, and a Latin x would not compare equal.
  EXPECT_EQ(HeatFormulaText(11), "Q=G1*h1-G2*h2-G3*hх");
  EXPECT_EQ(HeatFormulaText(12), "?");
  EXPECT_EQ(HotWaterFormulaText(6), "Q=(G1-G2)(h3-hх)");
  EXPECT_EQ(HotWaterFormulaText(7), "?");
}

}  // namespace
