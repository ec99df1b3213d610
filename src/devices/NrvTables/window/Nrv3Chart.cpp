#include "devices/NrvTables/window/Nrv3Chart.h"

#include <QButtonGroup>

namespace nrvwin {

namespace {

// The parameters: their choice, print words and axis.
const char* const kItems[] = {"Энергия (Q)", "Масса/объем (G)", "Температура (t)", "Давление (P)"};
const char* const kWords[] = {"энергии (Q), ", "массы/объема (G), ", "температуры (t), ", "давления (P), "};

std::string N(const char* stem, int n) { return stem + std::to_string(n); }

}  // namespace

std::vector<std::string> ChartLineColumns(const Nrv3WindowSetup& setup, int param) {
  // The heat systems' channels, then the volume channel. "" none; a leading
  // '!' draws the line whatever the grid shows.
  const int x = setup.ExtraChannel();
  std::vector<std::string> c(static_cast<size_t>(x));
  for (int n = 1; n < x; ++n) {
    const bool first = n == 1;
    switch (param) {
      case 0: if (n % 2 == 1) c[n - 1] = (first ? "!" : "") + N("Q", n) + "c"; break;
      case 1: c[n - 1] = N("G", n); break;
      case 2: c[n - 1] = (first ? "!" : "") + N("T", n); break;
      case 3: c[n - 1] = (first ? "!" : "") + N("P", n); break;
      default: break;
    }
  }
  if (param == 1) c[x - 1] = N("V", x);
  return c;
}


Nrv3ChartWindow::Nrv3ChartWindow(QWidget* owner, const Nrv3WindowSetup& setup, bool energyGcal, bool deviceGcal)
    : ChartWindowBase(owner, setup.ExtraChannel()), EnergyGcal(energyGcal), DeviceGcal(deviceGcal),
      tables_(setup.tables), family_(setup.family), v5Always_(setup.chartV5Always) {
  setMinimumSize(600, 422);
  std::vector<std::string> boxes;
  for (int k = 1; k <= setup.ExtraChannel(); ++k) boxes.push_back(N("Канал №", k));
  UseFixedLineBoxes(" Каналы ", boxes);
  for (int p = 0; p < 4; ++p) columns_.push_back(ChartLineColumns(setup, p));
  SetParamItems({std::begin(kItems), std::end(kItems)});
  // The volume channel of the five-line chart is drawn in maroon.
  if (LineCount() == 5) SetDefaultColour(4, 0x000080);
  if (setup.chartTitleBlue) SetTitleColour(Qt::blue);
}

std::string Nrv3ChartWindow::QuantityWords() const {
  const int i = rgParamGroup->checkedId();
  return i >= 0 && i < 4 ? kWords[i] : "";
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
    const std::vector<std::string>& line = columns_[static_cast<size_t>(i)];
    for (size_t k = 0; k < line.size(); ++k) {
      std::string column = line[k];
      if (column.empty()) continue;
      bool always = column[0] == '!';
      if (always) column.erase(0, 1);
      if (k + 1 == line.size()) always = v5Always_;
      // The volume channel only for a meter that uses it (its column
      // shows), unless the family draws it always.
      if (always || ColumnShown(column)) ConfigureSeries(static_cast<int>(k), N("Канал №", static_cast<int>(k) + 1), column);
    }
  }
  chkKClick();
  Refill();
}

}  // namespace nrvwin
