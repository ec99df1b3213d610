#pragma once

// The choice texts the settings blocks of the Nrv Modbus meters share:
// temperature sensors, pressure-sensor ranges and currents, heat units and
// the seasons.

namespace nrvwin {

inline constexpr const char* kSensorTypeTexts[] = {"Pt100 (1.385)", "100П (1.391)", "Pt500 (1.385)", "500П (1.391)"};
inline constexpr const char* kPressureRangeTexts[] = {"1 кгс/см2",   "1.6 кгс/см2", "2.5 кгс/см2",
                                                      "4 кгс/см2",   "6 кгс/см2",   "6.3 кгс/см2",
                                                      "10 кгс/см2",  "16 кгс/см2",  "25 кгс/см2"};
inline constexpr const char* kCurrentRangeTexts[] = {"0..5 мА", "4..20 мА", "0..20 мА"};
inline constexpr const char* kHeatUnitTexts[] = {"Гкал", "ГДж"};
inline constexpr const char* kPeriodTexts[] = {"Летний", "Зимний"};

}  // namespace nrvwin
