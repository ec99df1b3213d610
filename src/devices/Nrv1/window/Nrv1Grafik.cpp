#include "devices/Nrv1/window/Nrv1Grafik.h"

#include <QButtonGroup>

namespace {

struct Param {
  const char* item;
  const char* words;  // in the print header
  const char* stem;   // column stem ("G" gives G1..G4)
  bool firstAlways;   // channel 1 whether or not its column shows
};
const Param kParams[] = {
    {"Энергия (Q)", "энергии (Q), ", "Q", true},
    {"Масса/объем (G)", "массы/объема (G), ", "G", false},
    {"Температура (t)", "температуры (t), ", "T", true},
    {"Давление (P)", "давления (P), ", "P", true},
};

}  // namespace

TFormGrafik::TFormGrafik(QWidget* owner, bool energyGcal, bool deviceGcal)
    : ChartWindowBase(owner, 4), EnergyGcal(energyGcal), DeviceGcal(deviceGcal) {
  setMinimumSize(600, 422);
  UseFixedLineBoxes(" Каналы ", {"Канал №1", "Канал №2", "Канал №3", "Канал №4"});
  // From the top: the look, the channels, daily or hourly, the parameter.
  PlaceParamBelowData();
  std::vector<std::string> items;
  for (const Param& p : kParams) items.push_back(p.item);
  SetParamItems(items);
}

std::string TFormGrafik::QuantityWords() const {
  const int i = rgParamGroup->checkedId();
  return i >= 0 && i < 4 ? kParams[i].words : "";
}

bool TFormGrafik::ColumnShown(const std::string& name) const {
  TIBQuery* q = ChartQuery();
  TField* f = q ? q->FindField(name) : nullptr;
  return f && f->Visible;
}

void TFormGrafik::rgParamClick() {
  ClearSeries();
  const int i = rgParamGroup->checkedId();
  if (i < 0 || i >= 4) {
    Refill();
    return;
  }
  const Param& p = kParams[i];
  const std::string caption = "Канал №";
  if (i == 0) {
    // Energy of channels 1 and 3, in the unit the data window shows.
    SetAxisTitle(EnergyGcal ? "Гкалл" : "ГДж");
    ConfigureSeries(0, caption + "1", "Q1c");
    if (ColumnShown("Q3c")) ConfigureSeries(2, caption + "3", "Q3c");
  } else {
    SetAxisTitle(i == 1 ? "т(м3)" : i == 2 ? "°C" : "кг/см2");
    for (int k = 0; k < 4; ++k) {
      const std::string column = p.stem + std::to_string(k + 1);
      if ((k == 0 && p.firstAlways) || ColumnShown(column)) ConfigureSeries(k, caption + std::to_string(k + 1), column);
    }
  }
  chkKClick();
  Refill();
}
