/*
 * Sets up a six-line chart and, on a click on the parameter, empties it, binds the lines to the
 * volume or pressure columns and fills it again.
 */
#include "devices/Wz03/window/Wz03Grafik.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineSeries>
#include <QPalette>

namespace {

// Captions and columns share the line number k as index, so both lists need six entries in the
// same order.
const char* const kVolumeCaptions[] = {"V1", "V2", "V3", "V4", "Va", "Vb"};
const char* const kVolumeColumns[] = {"V1_PER", "V2_PER", "V3_PER", "V4_PER", "VA_PER", "VB_PER"};
// Windows colours hold blue in the high byte; these two, 0xFF00FF and 0x800080, read the same
// either way.
constexpr int kFuchsia = 16711935, kPurple = 8388736;

}  // namespace

TFormGrafik::TFormGrafik(QWidget* owner) : ChartWindowBase(owner, 6) {
  SetParamItems({"Объем (V)", "Давление (P)"});
  setMinimumSize(640, 512);
  // The lines red, green, yellow, blue and fuchsia twice; the squares end
  // with purple.
  series[5]->setColor(dortex::datawin::ColourFromWindows(kFuchsia));
  QPalette pal = Shape[5]->palette();
  pal.setColor(QPalette::Window, dortex::datawin::ColourFromWindows(kPurple));
  Shape[5]->setPalette(pal);
}

int TFormGrafik::StoredColourDefault(int k) const {
  return k == 5 ? kPurple : ChartWindowBase::StoredColourDefault(k);
}

void TFormGrafik::rgParamClick() {
  ClearSeries();
  const int i = rgParamGroup->checkedId();
  // With no button checked neither branch runs and the chart stays without lines.
  if (i == 0) {
    SetAxisTitle("м3");
    for (int k = 0; k < 6; ++k) ConfigureSeries(k, kVolumeCaptions[k], kVolumeColumns[k]);
    // Va and Vb are offered, not drawn at first.
    for (int k = 4; k < 6; ++k) chkK[k]->setChecked(false);
  } else if (i == 1) {
    SetAxisTitle("кгс/см2");
    for (int k = 0; k < 4; ++k) ConfigureSeries(k, "P" + std::to_string(k + 1), "P" + std::to_string(k + 1));
  }
  chkKClick();
  Refill();
}
