#pragma once

// The heat-consumption schemes of the Nrv100 and what a heat system shows by
// its scheme: the parameter mask, the formula texts, the grid columns a
// system hides and the captions of its temperature differences.

#include <cstdint>
#include <string>
#include <vector>

namespace nrv100win {

struct SchemeRow {
  const char* name;
  uint16_t mask;
  uint8_t heating;   // heating formula number
  uint8_t hotWater;  // hot-water formula number
};

// Scheme 0 ("Конф.") takes its mask and formulas from the meter. A number
// without a row names "?" with mask 0 and no formulas.
SchemeRow Scheme(int64_t scheme);
std::string SchemeName(int64_t scheme);
// "?" for a formula number without a row.
std::string HeatFormulaText(int64_t formula);
std::string HotWaterFormulaText(int64_t formula);
// The names of parameter-mask bits 0..8.
extern const char* const ParamMaskTexts[9];

// A heat system's scheme inputs from the current record.
struct SystemScheme {
  int64_t scheme = 0;      // Cn_SHM
  int64_t paramsMask = 0;  // Cn_PARAMSMASK
  int64_t heating = 0;     // Cn_QO_FORMULA
  int64_t hotWater = 0;    // Cn_QGVS_FORMULA
};

// The mask and formulas a system works by.
struct SystemParameters {
  uint16_t mask = 0;  // ParameterMask
  int heating = 0;
  int hotWater = 0;
  bool unused = false;  // scheme 0 with mask and formulas all 0
};
SystemParameters ParameterMask(const SystemScheme& s);

// The grids of the window.
enum class Grid { Cur, Day, Hour, TotalLast };

struct HiddenColumn {
  Grid grid;
  std::string field;  // with its "Cn_" prefix
};

// The columns system n (1..4) hides by its parameters, in the grids' order
// of the scheme rules; an unused system hides its flag columns too.
std::vector<HiddenColumn> HiddenColumns(int n, const SystemParameters& p);

// The captions of the current grid's Cn_DT1 and Cn_DT2 (empty: unchanged).
struct DtCaptions {
  std::string dt1, dt2;
};
DtCaptions CurrentDtCaptions(uint16_t mask);

}  // namespace nrv100win
