/*
 * Gives the shared heat chart this device's tables and layout path.
 */
#include "devices/Doz7/window/Doz7Grafik.h"

TFormGrafik::TFormGrafik(QWidget* owner)
    : HeatChartWindow(owner, {"Doz7_DAY", "Doz7_HOUR", "Doz7\\GraphForm\\", 3}) {}
