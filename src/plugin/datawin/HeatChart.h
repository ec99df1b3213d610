#pragma once

// The chart window of the heat calculators (two heat inputs, columns "C1_"
// and "C2_"): one parameter of one heat input, up to three lines, from the
// data window's daily or hourly records. The parameters are energy, mass,
// volume, temperature and pressure; a family gives its tables, its storage
// path and how many pressure lines its inputs keep.

#include <string>

#include "plugin/datawin/ChartWindowBase.h"

namespace dortex::datawin {

struct HeatChartSetup {
  std::string dayTable;     // "Doz7_DAY"
  std::string hourTable;    // "Doz7_HOUR"
  std::string storagePath;  // "Doz7\\GraphForm\\"
  int pressureLines = 3;    // P1..Pn
};

class HeatChartWindow : public ChartWindowBase {
 public:
  HeatChartWindow(QWidget* owner, HeatChartSetup setup);
  void rgParamClick() override;

 protected:
  std::string DayTable() const override { return setup_.dayTable; }
  std::string HourTable() const override { return setup_.hourTable; }
  std::string StoragePath() const override { return setup_.storagePath; }
  std::string QuantityWords() const override;

 private:
  HeatChartSetup setup_;
};

}  // namespace dortex::datawin
