#pragma once

// The chart window of the one-system Nrv Modbus meters: one parameter
// (heat, mass, volume, temperature, pressure) of heat system 1, 2, both or
// the extra channel V5, up to five lines by what the schemes measure, from
// the data window's daily or hourly rows.

#include <string>
#include <vector>

#include "devices/Nrv130/window/Nrv130Schemes.h"
#include "plugin/datawin/ChartWindowBase.h"

namespace nrv130win {

// A line of the chart: its caption and column (empty caption: not drawn).
struct ChartLine {
  std::string caption, column;
};
// The five lines of a parameter (0 heat .. 4 pressure) for a system choice
// (0 all, 1 system 1, 2 system 2, 3 channel V5).
std::vector<ChartLine> ChartLines(int param, int system, const Schemes& s, bool v5);

class Nrv130Grafik : public dortex::datawin::ChartWindowBase {
 public:
  // `stem`: "Nrv130" (storage path); `energyUnit`: the unit the heat shows in.
  Nrv130Grafik(QWidget* owner, std::string stem, std::string energyUnit);
  void rgParamClick() override;

 protected:
  std::string DayTable() const override { return "Nrv130_DAY"; }
  std::string HourTable() const override { return "Nrv130_HOUR"; }
  std::string StoragePath() const override { return stem_ + "\\GraphForm\\"; }
  std::string QuantityWords() const override;

 private:
  std::string stem_, energyUnit_;
};

}  // namespace nrv130win
