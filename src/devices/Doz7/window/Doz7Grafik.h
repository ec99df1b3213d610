#pragma once

// The VKT-7 chart window: one parameter of one heat input, up to three
// lines, from the data window's daily or hourly records.

#include "plugin/datawin/ChartWindowBase.h"

class TFormGrafik : public dortex::datawin::ChartWindowBase {
 public:
  explicit TFormGrafik(QWidget* owner);
  void rgParamClick() override;

 protected:
  std::string DayTable() const override { return "Doz7_DAY"; }
  std::string HourTable() const override { return "Doz7_HOUR"; }
  std::string StoragePath() const override { return "Doz7\\GraphForm\\"; }
  std::string QuantityWords() const override;
};
