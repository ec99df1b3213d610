/*
 * Draws the chart of the Nrv20 and Nrv120 meters for the parameter picked in the radio group. A
 * click reads the scheme from the current row, GrafikLines selects the lines that scheme has, and
 * the base window fills them from the day or hour table. The row order of kParams ties the button
 * number, the axis title and the lines together.
 */
#include "devices/Nrv20/window/Nrv20Grafik.h"

#include <QButtonGroup>
#include <QComboBox>

#include "devices/Nrv20/window/Nrv20Schemes.h"

namespace nrv20win {

namespace {

// The V3 line by its scheme bit (no scheme of the table sets it).
constexpr uint16_t kFlowChannel3 = 0x0004;

// lines[k] and bits[k] belong together; an empty caption marks a slot the parameter does not use.
struct Param {
  const char* item;
  const char* axis;  // empty: the energy unit
  GrafikLine lines[3];
  uint16_t bits[3];  // flag-word bits a line needs
};
const Param kParams[] = {
    {"Энергия (Q)", "", {{"Qотопл", "C1_QO_PER_CALC"}, {}, {}}, {0, 0, 0}},
    {"Масса (G)", "т", {{"G1", "C1_G1_PER"}, {"G2", "C1_G2_PER"}, {}}, {kFlowChannel1, kFlowChannel2, 0}},
    {"Объем (V)", "м3", {{"V1", "C1_V1_PER"}, {"V2", "C1_V2_PER"}, {"V3", "C1_V3_PER"}}, {kFlowChannel1, kFlowChannel2, kFlowChannel3}},
    {"Температура (t)", "°C", {{"T1", "C1_T1"}, {"T2", "C1_T2"}, {}}, {kSensors1, kSensors2, 0}},
    {"Давление (P)", "кгс/см2", {{"P1", "C1_P1"}, {"P2", "C1_P2"}, {}}, {kSensors1, kSensors2, 0}},
};

}  // namespace

// The result has three entries even for a bad parameter, with undrawn ones left empty, so that
// index k stays the series number.
std::vector<GrafikLine> GrafikLines(int param, int scheme) {
  std::vector<GrafikLine> lines(3);
  if (param < 0 || param >= 5) return lines;
  const Param& p = kParams[param];
  const uint16_t flags = EffectiveFlags(scheme);
  for (size_t k = 0; k < 3; ++k) {
    if (p.lines[k].caption.empty()) continue;
    // Energy has no flag bits in the table and depends on HasHeat instead.
    const bool drawn = param == 0 ? HasHeat(scheme) : (flags & p.bits[k]) != 0;
    if (drawn) lines[k] = p.lines[k];
  }
  return lines;
}

std::string GrafikAxis(int param, const std::string& energyUnit) {
  if (param < 0 || param >= 5) return std::string();
  return *kParams[param].axis ? kParams[param].axis : energyUnit;
}

Nrv20Grafik::Nrv20Grafik(QWidget* owner, bool nrv120, std::string energyUnit)
    : ChartWindowBase(owner, 3), nrv120_(nrv120), energyUnit_(std::move(energyUnit)) {
  SetSystemBoxTitle("Тепловые системы");
  SetSystemItems({"Система 1"});
  std::vector<std::string> items;
  for (const Param& p : kParams) items.push_back(p.item);
  SetParamItems(items);
  // Its form opens at its least size: 592 x 427 inside a 600 x 461 frame.
  SetFirstSize(592, 427);
}

void Nrv20Grafik::rgParamClick() {
  ClearSeries();
  const int i = rgParamGroup->checkedId();
  // With no button checked the id is -1, and the cleared chart is refilled without lines.
  if (cbSystem->currentText() != "Система 1" || i < 0 || i >= 5) {
    Refill();
    return;
  }
  SetAxisTitle(GrafikAxis(i, energyUnit_));
  // The current row's C1_SHM holds the whole scheme word, flag bits included, hence the pass
  // through SchemeNumber.
  const std::vector<GrafikLine> lines = GrafikLines(i, SchemeNumber(CurrentInteger("C1_SHM")));
  for (size_t k = 0; k < lines.size(); ++k)
    if (!lines[k].caption.empty()) ConfigureSeries(static_cast<int>(k), lines[k].caption, lines[k].column);
  chkKClick();
  Refill();
}

}  // namespace nrv20win
