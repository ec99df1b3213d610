#pragma once

// The chart window of the NRV3/NRV2 data windows: one parameter (energy,
// mass or volume, temperature, pressure) of the flow channels (five on the
// NRV3 tables, three on the NRV2 tables) from the data window's daily or
// hourly records; a channel's line is offered when the data window shows
// its column (the volume channel always, when the setup says so).

#include "devices/NrvTables/window/Nrv3Window.h"
#include "plugin/datawin/ChartWindowBase.h"

namespace nrvwin {

// The column of each line (the heat systems' channels, then the volume
// channel) for parameter `param` (0 Q, 1 G, 2 t, 3 P): "" none; a leading
// '!' draws the line whatever the grid shows.
std::vector<std::string> ChartLineColumns(const Nrv3WindowSetup& setup, int param);

class Nrv3ChartWindow : public dortex::datawin::ChartWindowBase {
 public:
  // energyGcal: the data window shows energies in Гкал; deviceGcal: the
  // device counts in Гкал.
  Nrv3ChartWindow(QWidget* owner, const Nrv3WindowSetup& setup, bool energyGcal, bool deviceGcal);
  void rgParamClick() override;

  const bool EnergyGcal;
  const bool DeviceGcal;

 protected:
  std::string DayTable() const override { return tables_ + "_DAY"; }
  std::string HourTable() const override { return tables_ + "_HOUR"; }
  std::string StoragePath() const override { return family_ + "\\GraphForm\\"; }
  std::string QuantityWords() const override;
  // A printed chart names its period in heat words again.
  std::string PrintedPeriodWords() const override { return PeriodWords(); }

 private:
  bool ColumnShown(const std::string& name) const;
  std::string tables_, family_;
  bool v5Always_ = false;
  std::vector<std::vector<std::string>> columns_;  // by parameter
};

}  // namespace nrvwin
