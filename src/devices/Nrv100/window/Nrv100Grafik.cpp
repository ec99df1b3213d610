/*
 * Draws one parameter of one heat system as up to three lines. The constructor fills the choices
 * of system and parameter; rgParamClick then reads the system number back from the box text, takes
 * that system's mask and formulas from the current record and lets ChartLines pick captions and
 * columns. The order of kParams is the order of the parameter buttons, so the checked id serves as
 * the index for the axis, the header words and the lines.
 */
#include "devices/Nrv100/window/Nrv100Grafik.h"

#include <QBrush>
#include <QChart>
#include <QButtonGroup>
#include <QComboBox>
#include <QSignalBlocker>

namespace nrv100win {

namespace {

struct Param {
  const char* item;
  const char* words;  // in the print header
  const char* axis;   // empty: the energy unit
  const char* captions[3];
  const char* columns[3];
  // Energy has 0 here because ChartLines shows its lines by formula number, not by mask. G3 takes
  // 0x0104: it is drawn when channel 3 is in the scheme (0x0004) or when G3 is G1-G2 (0x0100),
  // while V3 needs 0x0004.
  uint16_t bits[3];   // the mask bits a line needs (any of them)
};
const Param kParams[] = {
    {"Энергия (Q)", "энергии (Q), ", "", {"Qотопл", "Qгвс", nullptr}, {"QO_PER_CALC", "QGVS_PER_CALC", nullptr}, {0, 0, 0}},
    {"Масса (G)", "массы (G), ", "т", {"G1", "G2", "G3"}, {"G1_PER", "G2_PER", "G3_PER"}, {0x0001, 0x0002, 0x0104}},
    {"Объем (V)", "объема (V), ", "м3", {"V1", "V2", "V3"}, {"V1_PER", "V2_PER", "V3_PER"}, {0x0001, 0x0002, 0x0004}},
    {"Температура (t)", "температуры (t), ", "°C", {"T1", "T2", "T3"}, {"T1", "T2", "T3"}, {0x0008, 0x0010, 0x0020}},
    {"Давление (P)", "давления (P), ", "кгс/см2", {"P1", "P2", "P3"}, {"P1", "P2", "P3"}, {0x0008, 0x0010, 0x0020}},
};

}  // namespace

std::vector<ChartLine> ChartLines(int param, int n, const SystemParameters& p) {
  // The result has three entries in every case, so a line keeps its slot when a neighbour is
  // missing: parameter 3 with mask 0x0012 fills slot 1 with T2 and leaves 0 and 2 empty.
  std::vector<ChartLine> lines(3);
  if (param < 0 || param >= 5) return lines;
  const Param& q = kParams[param];
  const std::string prefix = "C" + std::to_string(n) + "_";
  for (int k = 0; k < 3; ++k) {
    if (!q.captions[k]) continue;
    const bool shown = param == 0 ? (k == 0 ? p.heating != 0 : p.hotWater != 0) : (p.mask & q.bits[k]) != 0;
    if (shown) lines[static_cast<size_t>(k)] = {q.captions[k], prefix + q.columns[k]};
  }
  return lines;
}

Nrv100Grafik::Nrv100Grafik(QWidget* owner, std::vector<int> systems, std::string energyUnit)
    : ChartWindowBase(owner, 3), energyUnit_(std::move(energyUnit)) {
  SetSystemBoxTitle("Тепловые системы");
  SetTitleColour(Qt::blue);
  std::vector<std::string> items;
  for (int n : systems) items.push_back("Система " + std::to_string(n));
  SetSystemItems(items);
  items.clear();
  for (const Param& p : kParams) items.push_back(p.item);
  SetParamItems(items);
  // Its form opens at its least size: 592 x 427 inside a 600 x 461 frame.
  SetFirstSize(592, 427);
}

void Nrv100Grafik::DataOpened() {
  // Every opening of the data starts on the first heat system in use; the
  // lines follow it at the next choice of the parameter.
  const QSignalBlocker block(cbSystem);
  if (cbSystem->count() > 0) cbSystem->setCurrentIndex(0);
}

std::string Nrv100Grafik::QuantityWords() const {
  const int i = rgParamGroup->checkedId();
  return i >= 0 && i < 5 ? kParams[i].words : "";
}

SystemParameters Nrv100Grafik::CurrentParameters(int n) const {
  const std::string c = "C" + std::to_string(n) + "_";
  return ParameterMask({CurrentInteger(c + "SHM"), CurrentInteger(c + "PARAMSMASK"), CurrentInteger(c + "QO_FORMULA"),
                        CurrentInteger(c + "QGVS_FORMULA")});
}

void Nrv100Grafik::rgParamClick() {
  ClearSeries();
  const std::string text = cbSystem->currentText().toStdString();
  const std::string stem = "Система ";
  const int i = rgParamGroup->checkedId();
  // The text must be the stem plus one byte, so "Система 3" gives 3. Other text, an empty box
  // included, gives 0 and the chart stays without lines.
  const int n = text.size() == stem.size() + 1 && text.rfind(stem, 0) == 0 ? text.back() - '0' : 0;
  if (n < 1 || n > 4 || i < 0 || i >= 5) {
    Refill();
    return;
  }
  SetAxisTitle(*kParams[i].axis ? kParams[i].axis : energyUnit_);
  const std::vector<ChartLine> lines = ChartLines(i, n, CurrentParameters(n));
  for (int k = 0; k < 3; ++k)
    if (!lines[static_cast<size_t>(k)].caption.empty())
      ConfigureSeries(k, lines[static_cast<size_t>(k)].caption, lines[static_cast<size_t>(k)].column);
  chkKClick();
  Refill();
}

}  // namespace nrv100win
