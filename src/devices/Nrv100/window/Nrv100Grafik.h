#pragma once

// The Nrv100 chart window: one parameter of one heat system in use, up to
// three lines by what the system's scheme measures, from the data window's
// daily or hourly rows.

#include <vector>

#include "devices/Nrv100/window/Nrv100Schemes.h"
#include "plugin/datawin/ChartWindowBase.h"

namespace nrv100win {

// The lines of a parameter (0 energy .. 4 pressure) of system n with these
// parameters: {caption, column} per line, empty caption for a line that is
// not drawn.
struct ChartLine {
  std::string caption, column;
};
std::vector<ChartLine> ChartLines(int param, int n, const SystemParameters& p);

class Nrv100Grafik : public dortex::datawin::ChartWindowBase {
 public:
  // `systems`: the systems in use; `energyUnit`: the unit the energies show in.
  Nrv100Grafik(QWidget* owner, std::vector<int> systems, std::string energyUnit);
  void rgParamClick() override;

 protected:
  std::string DayTable() const override { return "Nrv100_DAY"; }
  std::string HourTable() const override { return "Nrv100_HOUR"; }
  std::string StoragePath() const override { return "Nrv100\\GraphForm\\"; }
  std::string QuantityWords() const override;
  void DataOpened() override;

 private:
  SystemParameters CurrentParameters(int n) const;
  std::string energyUnit_;
};

}  // namespace nrv100win
