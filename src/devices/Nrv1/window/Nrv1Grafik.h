#pragma once

// The Nrv1 chart window: one parameter (energy, mass or volume,
// temperature, pressure) of up to four channels from the data window's
// daily or hourly records; a channel's line is offered when the data window
// shows its column.

#include "plugin/datawin/ChartWindowBase.h"

class TFormGrafik : public dortex::datawin::ChartWindowBase {
 public:
  // energyGcal: the data window shows energies in Гкал; deviceGcal: the
  // device counts in Гкал (kept, not used by the chart).
  TFormGrafik(QWidget* owner, bool energyGcal, bool deviceGcal);
  void rgParamClick() override;

  const bool EnergyGcal;
  const bool DeviceGcal;

 protected:
  std::string DayTable() const override { return "NRV1_DAY"; }
  std::string HourTable() const override { return "NRV1_HOUR"; }
  std::string StoragePath() const override { return "Nrv1\\GraphForm\\"; }
  std::string QuantityWords() const override;
  // A printed chart names its period in heat words again.
  std::string PrintedPeriodWords() const override { return PeriodWords(); }

 private:
  bool ColumnShown(const std::string& name) const;
};
