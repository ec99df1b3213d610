#pragma once

// The Nrv20 chart window: one parameter of heat system 1 as up to three
// lines over the data window's daily or hourly rows, the lines chosen by the
// scheme of the newest current row.

#include <string>
#include <vector>

#include "plugin/datawin/ChartWindowBase.h"

namespace nrv20win {

// A line of a parameter: its caption and column; empty for a line not drawn.
struct GrafikLine {
  std::string caption, column;
};
// The three lines of parameter `param` (0 energy .. 4 pressure) for a scheme
// number.
std::vector<GrafikLine> GrafikLines(int param, int scheme);
// The axis title of a parameter (energy: the shown unit).
std::string GrafikAxis(int param, const std::string& energyUnit);

class Nrv20Grafik : public dortex::datawin::ChartWindowBase {
 public:
  Nrv20Grafik(QWidget* owner, bool nrv120, std::string energyUnit);
  void rgParamClick() override;

 protected:
  std::string DayTable() const override { return "Nrv120_DAY"; }
  std::string HourTable() const override { return "Nrv120_HOUR"; }
  std::string StoragePath() const override { return nrv120_ ? "Nrv120\\GraphForm\\" : "Nrv20\\GraphForm\\"; }
  std::string QuantityWords() const override { return "объема (V), "; }

 private:
  bool nrv120_;
  std::string energyUnit_;
};

}  // namespace nrv20win
