/*
 * Turns a heat system's scheme number into what is shown for it. ParameterMask looks up the
 * scheme's row, or takes the meter's own words for scheme 0, and adds the bits of both formulas;
 * HiddenColumns and CurrentDtCaptions then work from that result alone. The tables are addressed
 * by number, so a row's position is its code and a new row can only go at the end. A number
 * outside a table is never used as an index: it ends as "?" or as no formula.
 */
#include "devices/Nrv100/window/Nrv100Schemes.h"

#include <array>

namespace nrv100win {

namespace {

// Indexed by scheme number, not sorted by name: 6.3 is 36, while 4.5 and 4.6 stand last as 37 and
// 38. The last two values of a row index HeatFormulas and HotWaterFormulas, so scheme 5 (row 1.5)
// means heating formula 1 and hot-water formula 3.
constexpr std::array<SchemeRow, 39> SchemeTable = {{
    {"Конф.", 0x0000, 0, 0}, {"1.1", 0x0019, 1, 0},  {"1.2", 0x001A, 2, 0},  {"1.3", 0x00DB, 1, 0},
    {"1.4", 0x00DB, 2, 0},   {"1.5", 0x003D, 1, 3},  {"1.6", 0x003E, 2, 3},  {"1.7", 0x00FF, 1, 3},
    {"1.8", 0x00FF, 2, 3},   {"2.1", 0x003D, 1, 2},  {"2.2", 0x003E, 2, 1},  {"2.3", 0x003E, 2, 2},
    {"2.4", 0x003E, 2, 3},   {"2.5", 0x007F, 1, 2},  {"2.6", 0x007F, 2, 1},  {"2.7", 0x007F, 2, 2},
    {"2.8", 0x007F, 2, 3},   {"2.9", 0x015B, 1, 5},  {"2.10", 0x015B, 2, 4}, {"2.11", 0x015B, 2, 5},
    {"2.12", 0x017B, 2, 6},  {"3.1", 0x005B, 3, 0},  {"3.2", 0x005B, 4, 0},  {"3.3", 0x005B, 5, 0},
    {"3.4", 0x007F, 3, 3},   {"3.5", 0x007F, 4, 3},  {"3.6", 0x007F, 5, 3},  {"4.1", 0x003D, 6, 0},
    {"4.2", 0x003E, 7, 0},   {"4.3", 0x007F, 6, 0},  {"4.4", 0x007F, 7, 0},  {"5.1", 0x0024, 0, 3},
    {"5.2", 0x002D, 8, 3},   {"5.3", 0x003F, 9, 3},  {"6.1", 0x0009, 0, 0},  {"6.2", 0x001B, 0, 0},
    {"6.3", 0x003F, 0, 0},   {"4.5", 0x007F, 10, 0}, {"4.6", 0x007F, 11, 0},
}};

struct Formula {
  const char* text;
  // Bits the formula adds to the scheme's mask. The top three turn on temperature differences:
  // 0x2000 t1-t2, 0x4000 t1-t3, 0x8000 t2-t3, as CurrentDtCaptions reads them.
  uint16_t mask;
};

constexpr std::array<Formula, 12> HeatFormulas = {{
    {"Q=0", 0x0000},
    {"Q=G1(h1-h2)", 0x2000},
    {"Q=G2(h1-h2)", 0x2000},
    {"Q=G1(h1-hх)-G2(h2-hх)", 0x2C00},
    {"Q=G1(h1-h2)+(G1-G2)(h2-hх)", 0x2C00},
    {"Q=G2(h1-h2)+(G1-G2)(h1-hх)", 0x2C00},
    {"Q=G1(h1-h2)+G3(h2-h3)", 0xA000},
    {"Q=G2(h1-h2)+G3(h1-h3)", 0x6000},
    {"Q=G1(h1-hх)", 0x0400},
    {"Q=G1(h1-hх)+G2(h2-hх)", 0x0C00},
    {"Q=G1*h1-G2*h2-G3*h3", 0xA000},
    {"Q=G1*h1-G2*h2-G3*hх", 0xA800},
}};

constexpr std::array<Formula, 7> HotWaterFormulas = {{
    {"Q=0", 0x0000},
    {"Q=G3(h1-hх)", 0x0400},
    {"Q=G3(h2-hх)", 0x0800},
    {"Q=G3(h3-hх)", 0x1000},
    {"Q=(G1-G2)(h1-hх)", 0x0400},
    {"Q=(G1-G2)(h2-hх)", 0x0800},
    {"Q=(G1-G2)(h3-hх)", 0x1000},
}};

template <size_t N>
const Formula* Find(const std::array<Formula, N>& table, int64_t n) {
  return n >= 0 && n < static_cast<int64_t>(N) ? &table[static_cast<size_t>(n)] : nullptr;
}

// One rule of the scheme: when it holds, these suffixes hide in each grid.
struct ColumnRule {
  // A plain function pointer, so the lambdas in Rules must capture nothing. The suffixes are kept
  // per grid because the names differ: G1_PER in the day and hour grids, G1_CALC in the totals.
  bool (*holds)(const SystemParameters&);
  std::vector<const char*> cur, day, hour, total;
};

bool Clear(const SystemParameters& p, uint16_t bit) { return (p.mask & bit) == 0; }

// The rules are independent, and each one that holds adds its columns. The current grid has a
// single DT2 for either t1-t3 or t2-t3, so it hides only when both bits are clear; the other grids
// have DT2 and DT3, each with its own bit. G3 stays while either 0x0004 or 0x0100 is set.
const std::vector<ColumnRule>& Rules() {
  static const std::vector<ColumnRule> rules = {
      {[](const SystemParameters& p) { return Clear(p, 0x0001); },
       {"G1_TOTAL", "G1_CURR", "V1_TOTAL", "V1_CURR"}, {"G1_PER", "V1_PER"}, {"G1_PER", "V1_PER"},
       {"G1_CALC", "V1_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x0002); },
       {"G2_TOTAL", "G2_CURR", "V2_TOTAL", "V2_CURR"}, {"G2_PER", "V2_PER"}, {"G2_PER", "V2_PER"},
       {"G2_CALC", "V2_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x0004) && Clear(p, 0x0100); },
       {"G3_TOTAL", "G3_CURR"}, {"G3_PER"}, {"G3_PER"}, {"G3_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x0004); }, {"V3_TOTAL", "V3_CURR"}, {"V3_PER"}, {"V3_PER"},
       {"V3_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x0008); }, {"T1", "P1"}, {"T1", "P1"}, {"T1", "P1"},
       {"T1_CALC", "P1_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x0010); }, {"T2", "P2"}, {"T2", "P2"}, {"T2", "P2"},
       {"T2_CALC", "P2_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x0020); }, {"T3", "P3"}, {"T3", "P3"}, {"T3", "P3"},
       {"T3_CALC", "P3_CALC"}},
      {[](const SystemParameters& p) { return p.heating == 0; }, {"QO_TOTAL_CALC", "WO_CURR_CALC"},
       {"QO_PER_CALC"}, {"QO_PER_CALC"}, {"QO_CALC"}},
      {[](const SystemParameters& p) { return p.hotWater == 0; }, {"QGVS_TOTAL_CALC", "WGVS_CURR_CALC"},
       {"QGVS_PER_CALC"}, {"QGVS_PER_CALC"}, {"QGVS_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x2000); }, {"DT1"}, {"DT1"}, {"DT1"}, {"DT1_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x4000); }, {}, {"DT2"}, {"DT2"}, {"DT2_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x8000); }, {}, {"DT3"}, {"DT3"}, {"DT3_CALC"}},
      {[](const SystemParameters& p) { return Clear(p, 0x4000) && Clear(p, 0x8000); }, {"DT2"}, {}, {}, {}},
      {[](const SystemParameters& p) { return Clear(p, 0x0040); }, {"G12_TOTAL_CALC", "G12_CURR_CALC"},
       {"G12_PER_CALC"}, {"G12_PER_CALC"}, {"G12_CALC"}},
  };
  return rules;
}

}  // namespace

const char* const ParamMaskTexts[9] = {"V1(G1)", "V2(G2)", "V3(G3)", "t1, P1", "t2, P2",
                                       "t3, P3", "Контроль G2>G1", "Контроль G1>G2", "G3=G1-G2"};

SchemeRow Scheme(int64_t scheme) {
  if (scheme < 0 || scheme >= static_cast<int64_t>(SchemeTable.size())) return {"?", 0, 0, 0};
  return SchemeTable[static_cast<size_t>(scheme)];
}

std::string SchemeName(int64_t scheme) { return Scheme(scheme).name; }

std::string HeatFormulaText(int64_t formula) {
  const Formula* f = Find(HeatFormulas, formula);
  return f ? f->text : "?";
}

std::string HotWaterFormulaText(int64_t formula) {
  const Formula* f = Find(HotWaterFormulas, formula);
  return f ? f->text : "?";
}

SystemParameters ParameterMask(const SystemScheme& s) {
  SystemParameters p;
  int64_t heating = 0, hotWater = 0;
  // Scheme 1 gives mask 0x0019 and heating formula 1, whose 0x2000 makes it 0x2019: V1, t1, t2 and
  // t1-t2. A number without a row gives mask 0 and no formulas but leaves `unused` false, since
  // only scheme 0 can set it.
  if (s.scheme != 0) {
    const SchemeRow row = Scheme(s.scheme);
    p.mask = row.mask;
    heating = row.heating;
    hotWater = row.hotWater;
  } else {
    p.mask = static_cast<uint16_t>(s.paramsMask & 0xFFFF);
    heating = s.heating & 0xFFFF;
    hotWater = s.hotWater & 0xFFFF;
    // Judged on the meter's words before the formula lookup: a formula number without a row is
    // dropped below, yet it still keeps the system from counting as unused.
    p.unused = p.mask == 0 && heating == 0 && hotWater == 0;
  }
  // A formula number without a row adds no bits and counts as no formula.
  const Formula* h = Find(HeatFormulas, heating);
  const Formula* w = Find(HotWaterFormulas, hotWater);
  p.heating = h ? static_cast<int>(heating) : 0;
  p.hotWater = w ? static_cast<int>(hotWater) : 0;
  p.mask = static_cast<uint16_t>(p.mask | (h ? h->mask : 0) | (w ? w->mask : 0));
  return p;
}

std::vector<HiddenColumn> HiddenColumns(int n, const SystemParameters& p) {
  const std::string prefix = "C" + std::to_string(n) + "_";
  std::vector<HiddenColumn> hidden;
  if (p.unused)
    for (Grid g : {Grid::Cur, Grid::Day, Grid::Hour})
      for (const char* f : {"NS_CHN", "NS_CON"}) hidden.push_back({g, prefix + f});
  for (const ColumnRule& rule : Rules()) {
    if (!rule.holds(p)) continue;
    const std::pair<Grid, const std::vector<const char*>*> grids[] = {
        {Grid::Cur, &rule.cur}, {Grid::Day, &rule.day}, {Grid::Hour, &rule.hour}, {Grid::TotalLast, &rule.total}};
    for (const auto& [grid, fields] : grids)
      for (const char* f : *fields) hidden.push_back({grid, prefix + f});
  }
  return hidden;
}

DtCaptions CurrentDtCaptions(uint16_t mask) {
  DtCaptions c;
  // One column serves two differences, so when both 0x4000 and 0x8000 are set the later test wins
  // and Cn_DT2 reads t2-t3.
  if (mask & 0x2000) c.dt1 = "t1-t2, °C";
  if (mask & 0x4000) c.dt2 = "t1-t3, °C";
  if (mask & 0x8000) c.dt2 = "t2-t3, °C";
  return c;
}

}  // namespace nrv100win
