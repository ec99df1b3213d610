#pragma once

// The Wz03 chart window: the volumes of the six channels or the four
// pressures, by day or by hour.

#include "plugin/datawin/ChartWindowBase.h"

class TFormGrafik : public dortex::datawin::ChartWindowBase {
 public:
  explicit TFormGrafik(QWidget* owner);
  void rgParamClick() override;

 protected:
  std::string DayTable() const override { return "WZ03_DAY"; }
  std::string HourTable() const override { return "WZ03_HOUR"; }
  std::string StoragePath() const override { return "Wz03\\GraphForm\\"; }
  // The sixth line: fuchsia as the form has it, purple unless stored.
  int StoredColourDefault(int k) const override;
  // The printed header names the volumes, whichever parameter is charted.
  std::string QuantityWords() const override { return "объема (V), "; }
};
