#include "devices/NrvTables/window/Nrv3Chart.h"

#include <QButtonGroup>

namespace nrvwin {

namespace {

// A parameter: its choice, print words, axis and the column of each of the
// five lines ("" none; a leading '!' draws the line whatever the grid shows).
struct Param {
  const char* item;
  const char* words;
  const char* columns[5];
};
const Param kParams[] = {
    {"Энергия (Q)", "энергии (Q), ", {"!Q1c", "", "Q3c", "", ""}},
    {"Масса/объем (G)", "массы/объема (G), ", {"G1", "G2", "G3", "G4", "V5"}},
    {"Температура (t)", "температуры (t), ", {"!T1", "T2", "T3", "T4", ""}},
    {"Давление (P)", "давления (P), ", {"!P1", "P2", "P3", "P4", ""}},
};

}  // namespace

Nrv3ChartWindow::Nrv3ChartWindow(QWidget* owner, const Nrv3WindowSetup& setup, bool energyGcal, bool deviceGcal)
    : ChartWindowBase(owner, 5), EnergyGcal(energyGcal), DeviceGcal(deviceGcal), tables_(setup.tables),
      family_(setup.family), v5Always_(setup.chartV5Always) {
  setMinimumSize(600, 422);
  UseFixedLineBoxes(" Каналы ", {"Канал №1", "Канал №2", "Канал №3", "Канал №4", "Канал №5"});
  std::vector<std::string> items;
  for (const Param& p : kParams) items.push_back(p.item);
  SetParamItems(items);
}

std::string Nrv3ChartWindow::QuantityWords() const {
  const int i = rgParamGroup->checkedId();
  return i >= 0 && i < 4 ? kParams[i].words : "";
}

bool Nrv3ChartWindow::ColumnShown(const std::string& name) const {
  TIBQuery* q = ChartQuery();
  TField* f = q ? q->FindField(name) : nullptr;
  return f && f->Visible;
}

void Nrv3ChartWindow::rgParamClick() {
  ClearSeries();
  const int i = rgParamGroup->checkedId();
  if (i >= 0 && i < 4) {
    const char* axes[] = {EnergyGcal ? "Гкалл" : "ГДж", "т(м3)", "°C", "кг/см2"};
    SetAxisTitle(axes[i]);
    for (int k = 0; k < 5; ++k) {
      std::string column = kParams[i].columns[k];
      if (column.empty()) continue;
      bool always = column[0] == '!';
      if (always) column.erase(0, 1);
      if (column == "V5") always = v5Always_;
      // V5 only for a meter whose channel 5 is in use (its column shows),
      // unless the family draws it always.
      if (always || ColumnShown(column)) ConfigureSeries(k, "Канал №" + std::to_string(k + 1), column);
    }
  }
  chkKClick();
  Refill();
}

}  // namespace nrvwin
