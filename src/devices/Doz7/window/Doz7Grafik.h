#pragma once

// The VKT-7 chart window: one parameter of one heat input, up to three
// lines (three pressures), from the data window's daily or hourly records.

#include "plugin/datawin/HeatChart.h"

class TFormGrafik : public dortex::datawin::HeatChartWindow {
 public:
  explicit TFormGrafik(QWidget* owner);

 protected:
  // A printed chart names its period in heat words again.
  std::string PrintedPeriodWords() const override { return PeriodWords(); }
};
