/*
 * Chooses the lines of the chart window from the parameter, the system choice and the meter's
 * schemes. rgParamClick reads the two boxes, has ChartLines work out the captions and columns, and
 * hands them to the base window before the refill. The positions of the box items serve as indexes
 * into kParams and as the system number, so their order is part of the logic.
 */
#include "devices/Nrv130/window/Nrv130Grafik.h"

#include <QButtonGroup>
#include <QComboBox>

namespace nrv130win {

namespace {

struct Param {
  const char* item;
  const char* words;  // in the print header
  const char* axis;   // empty: the energy unit
  const char* name;   // line k is name + k
  const char* column; // "%d" is the line's number
};
const Param kParams[] = {
    {"Энергия (Q)", "энергии (Q), ", "", "Q", "C1_Q%d_PER_CALC"},
    {"Масса (G)", "массы (G), ", "т", "G", "C1_G%d_PER"},
    {"Объем (V)", "объема (V), ", "м3", "V", "C1_V%d_PER"},
    {"Температура (t)", "температуры (t), ", "°C", "T", "C1_T%d"},
    {"Давление (P)", "давления (P), ", "кгс/см2", "P", "C1_P%d"},
};

// The pattern must contain "%d": without it find returns npos and replace throws
// std::out_of_range.
std::string Column(const char* pattern, int k) {
  std::string s = pattern;
  s.replace(s.find("%d"), 2, std::to_string(k));
  return s;
}

}  // namespace

// Returns five entries even for an unknown parameter, so callers may index 0 to 4. Line k stays in
// slot k - 1 when others are missing.
std::vector<ChartLine> ChartLines(int param, int c, const Schemes& s, bool v5) {
  std::vector<ChartLine> lines(5);
  if (param < 0 || param >= 5) return lines;
  const uint32_t all = s.Combined();
  auto ruleA = [&](uint32_t b) {
    return (c == 0 && (all & b)) || (c == 1 && (s.s1.mask & b)) || (c == 2 && (s.s2.mask & b));
  };
  // Channel 4 uses this rule, which leaves out system 1; no row of kSystem1 sets its bits.
  auto ruleB = [&](uint32_t b) { return (c == 0 && (all & b)) || (c == 2 && (s.s2.mask & b)); };
  const Param& p = kParams[param];
  for (int k = 1; k <= 5; ++k) {
    bool shown = false;
    if (param == 0)
      shown = (k == 1 && (c == 0 || c == 1) && s.s1.formula != 0) || (k == 2 && (c == 0 || c == 2) && s.s2.formula != 0);
    else if (k <= 4) {
      // Mass and volume use mask bits 0 to 3, temperature and pressure bits 5 to 8. System 1 with
      // scheme 1.1 (0x0061) thus draws G1 alone, but both T1 and T2.
      const uint32_t bit = param <= 2 ? 1u << (k - 1) : 1u << (4 + k);
      shown = k == 4 ? ruleB(bit) : ruleA(bit);
    } else {
      shown = param == 2 && v5 && (c == 0 || c == 3);
    }
    if (shown) lines[static_cast<size_t>(k - 1)] = {p.name + std::to_string(k), Column(p.column, k)};
  }
  return lines;
}

Nrv130Grafik::Nrv130Grafik(QWidget* owner, std::string stem, std::string energyUnit)
    : ChartWindowBase(owner, 5), stem_(std::move(stem)), energyUnit_(std::move(energyUnit)) {
  SetSystemBoxTitle("Тепловые системы");
  // The order gives the values 0 to 3 that ChartLines tests.
  SetSystemItems({"Все системы", "Система 1", "Система 2", "Доп. канал V5"});
  std::vector<std::string> items;
  for (const Param& p : kParams) items.push_back(p.item);
  SetParamItems(items);
  // At least 640 x 512; its form opens at that size (632 x 478 inside).
  setMinimumSize(640, 512);
  SetFirstSize(632, 478);
  SetLineActionsFollowBoxes();
  SetKeepsPlace();
}

std::string Nrv130Grafik::QuantityWords() const {
  const int i = rgParamGroup->checkedId();
  return i >= 0 && i < 5 ? kParams[i].words : "";
}

void Nrv130Grafik::rgParamClick() {
  // Clears first, so lines of the previous choice don't remain when the new one has fewer.
  ClearSeries();
  const int i = rgParamGroup->checkedId();
  const int c = cbSystem->currentIndex();
  if (i < 0 || i >= 5 || c < 0 || c > 3) {
    Refill();
    return;
  }
  // The heat shows in the data window's unit, and so does its axis.
  SetAxisTitle(*kParams[i].axis ? kParams[i].axis : energyUnit_);
  const Schemes s = SchemesOf(CurrentInteger("C1_SHM1"), CurrentInteger("C1_SHM2"));
  const std::vector<ChartLine> lines = ChartLines(i, c, s, CurrentInteger("V5VIS") != 0);
  for (int k = 0; k < 5; ++k)
    if (!lines[static_cast<size_t>(k)].caption.empty())
      ConfigureSeries(k, lines[static_cast<size_t>(k)].caption, lines[static_cast<size_t>(k)].column);
  chkKClick();
  Refill();
}

}  // namespace nrv130win
