#pragma once

// The unit systems of the heat calculators' data windows: one index selects
// the energy and the pressure unit together (0 Гкал with кгс/см2, 1 ГДж
// with МПа, 2 MWh with bar). A value kept in the device's system is shown
// in the chosen one.

#include <optional>

namespace dortex::datawin {

inline constexpr int kHeatUnitCount = 3;

// The value in the shown system: unchanged when both indexes are equal;
// nullopt when an index lies outside 0..2.
std::optional<double> ConvertHeatEnergy(double x, int deviceUnit, int shownUnit);
std::optional<double> ConvertHeatPressure(double p, int deviceUnit, int shownUnit);

}  // namespace dortex::datawin
