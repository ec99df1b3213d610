#pragma once

// The SPT chart window: one parameter of one heat input (two pressures), from
// the data window's daily or hourly records, in the device's own units.

#include "plugin/datawin/HeatChart.h"

class TFormGrafik : public dortex::datawin::HeatChartWindow {
 public:
  explicit TFormGrafik(QWidget* owner);
};
