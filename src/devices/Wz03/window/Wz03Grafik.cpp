#include "devices/Wz03/window/Wz03Grafik.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>

namespace {

const char* const kVolumeCaptions[] = {"V1", "V2", "V3", "V4", "Va", "Vb"};
const char* const kVolumeColumns[] = {"V1_PER", "V2_PER", "V3_PER", "V4_PER", "VA_PER", "VB_PER"};

}  // namespace

TFormGrafik::TFormGrafik(QWidget* owner) : ChartWindowBase(owner, 6) {
  SetParamItems({"Объем (V)", "Давление (P)"});
  setMinimumSize(640, 512);
}

void TFormGrafik::rgParamClick() {
  ClearSeries();
  const int i = rgParamGroup->checkedId();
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
