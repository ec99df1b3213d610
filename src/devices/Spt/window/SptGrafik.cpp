/*
 * Sets up the shared heat chart with the SPT day and hour tables.
 */
#include "devices/Spt/window/SptGrafik.h"

TFormGrafik::TFormGrafik(QWidget* owner) : HeatChartWindow(owner, {"Spt_DAY", "Spt_HOUR", "Spt\\GraphForm\\", 2}) {
  SetTitleColour(Qt::blue);
}
