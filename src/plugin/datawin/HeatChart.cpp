/*
 * Turns the checked parameter and the chosen heat input into at most three chart series. One table
 * gives the parameters their captions, axis units and column suffixes, and the click handler joins
 * a suffix to the input's prefix: input 2 with mass draws C2_M1, C2_M2 and C2_M3. The constructor
 * fills the parameter selector from the same table, and the checked id is used as an index into
 * it.
 */
#include "plugin/datawin/HeatChart.h"

#include <QButtonGroup>
#include <QComboBox>

namespace dortex::datawin {

namespace {

struct Param {
  const char* item;
  const char* words;  // in the print header
  const char* axis;   // empty: by the device's unit
  const char* captions[3];
  const char* columns[3];
};
const Param kParams[] = {
    {"Энергия (Q)", "энергии (Q), ", "", {"Qотопл", "Qгвс", nullptr}, {"QO", "QGVS", nullptr}},
    {"Масса (G)", "массы (G), ", "т", {"M1", "M2", "M3"}, {"M1", "M2", "M3"}},
    {"Объем (V)", "объема (V), ", "м3", {"V1", "V2", "V3"}, {"V1", "V2", "V3"}},
    {"Температура (t)", "температуры (t), ", "°C", {"T1", "T2", "T3"}, {"T1", "T2", "T3"}},
    {"Давление (P)", "давления (P), ", "", {"P1", "P2", "P3"}, {"P1", "P2", "P3"}},
};
constexpr int kParamCount = 5;
// Row of pressure in kParams; reordering the table needs this index changed too, and energy is
// likewise recognised below as row 0.
constexpr int kPressure = 4;
const char* const kEnergyUnits[] = {"Гкал", "ГДж", "MWh"};
const char* const kPressureUnits[] = {"кгс/см2", "МПа", "bar"};

}  // namespace

HeatChartWindow::HeatChartWindow(QWidget* owner, HeatChartSetup setup)
    : ChartWindowBase(owner, 3), setup_(std::move(setup)) {
  SetSystemItems({"Ввод 1", "Ввод 2"});
  std::vector<std::string> items;
  for (const Param& p : kParams) items.push_back(p.item);
  SetParamItems(items);
}

std::string HeatChartWindow::QuantityWords() const {
  const int i = rgParamGroup->checkedId();
  return i >= 0 && i < kParamCount ? kParams[i].words : "";
}

void HeatChartWindow::rgParamClick() {
  ClearSeries();
  const std::string system = cbSystem->currentText().toStdString();
  // The texts must match the items given in the constructor; any other text leaves the prefix
  // empty, and the chart is refilled without a series.
  const std::string n = system == "Ввод 1" ? "C1_" : system == "Ввод 2" ? "C2_" : "";
  const int i = rgParamGroup->checkedId();
  if (n.empty() || i < 0 || i >= kParamCount) {
    Refill();
    return;
  }
  const Param& p = kParams[i];
  std::string axis = p.axis;
  if (axis.empty()) {
    // Energy and pressure in the unit of the device's newest read; a code
    // outside the table names no unit.
    const int qdim = CurrentInteger("QDIM");
    if (qdim >= 0 && qdim < 3) axis = i == 0 ? kEnergyUnits[qdim] : kPressureUnits[qdim];
  }
  SetAxisTitle(axis);
  for (int k = 0; k < 3; ++k) {
    // With pressureLines 2 only P1 and P2 get a series.
    if (i == kPressure && k >= setup_.pressureLines) break;
    if (p.columns[k]) ConfigureSeries(k, p.captions[k], n + p.columns[k]);
  }
  chkKClick();
  Refill();
}

}  // namespace dortex::datawin
