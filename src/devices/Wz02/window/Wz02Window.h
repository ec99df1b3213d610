#pragma once

// The Wz02 data window (Td_Wz02): the Jz window of a one-channel block
// device over Wz02_DAY, Wz02_HOUR and Wz02_CUR, with volume, pressure and
// operating time; its abnormal situations are the eight channel bits of
// ERR1 (codes 1-8) and the four system bits of SYSERR1 (codes A-D). The
// chart draws the volume or the pressure of the channel.

#include <string>
#include <vector>

#include "devices/Jz/window/JzWindow.h"

const JzWindowFamily& Wz02WindowFamily();
// The system bits of SYSERR1 (bits 0-3).
const JzFlagTable& Wz02SystemFlags();
// The codes of ERR1 and SYSERR1 as the grids show them ("5,6", "D").
std::string Wz02ChannelCodes(uint8_t err1);
std::string Wz02SystemCodes(uint8_t syserr1);

class Td_Wz02 : public JzWindow {
 public:
  Td_Wz02();

 protected:
  void CalcFields(TIBQuery& q) override;
  QStringList DecodeRow(TIBQuery& q) override;
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  QStringList ChartTitles() override;
  std::vector<std::pair<std::string, TIBQuery*>> ReportDataSets() override;
  // The report gets every current row (none is cut off).
  std::string CurrentSql(int) const override { return std::string(); }
  void EndReport() override;
  // The period is that of the day rows alone: without them it stays as given.
  stPeriod* PeriodWithoutDays(stPeriod* out) override { return out; }
};

// The chart of one channel: "Объем (V)" (V1, "м3") or "Давление (P)" (P1,
// "кгс/см2"); the printed title names the chosen parameter.
class Wz02Grafik : public dortex::datawin::ChartWindowBase {
 public:
  explicit Wz02Grafik(QWidget* owner);
  void rgParamClick() override;
  bool Pressure() const { return pressure_; }
  std::string Axis() const { return AxisTitle(); }

 protected:
  std::string DayTable() const override { return "Wz02_DAY"; }
  std::string HourTable() const override { return "Wz02_HOUR"; }
  std::string StoragePath() const override { return "Wz02\\GraphForm\\"; }
  std::string PeriodWords() const override { return "Период потребления воды с "; }
  std::string WholePeriodWords() const override { return "Весь период потребления воды"; }
  std::string QuantityWords() const override { return pressure_ ? "давления (P), " : "объема (V), "; }

 private:
  bool pressure_ = false;
};
