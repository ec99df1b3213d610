/*
 * Converts heat energy and pressure between three unit systems. Equal indexes return the value
 * before the range check, so even an index outside the table passes when both agree.
 */
#include "plugin/datawin/HeatUnits.h"

#include "runtime/Extfunctions.h"

namespace dortex::datawin {

namespace {
bool InRange(int code) { return code >= 0 && code < kHeatUnitCount; }
}  // namespace

std::optional<double> ConvertHeatEnergy(double x, int d, int s) {
  if (d == s) return x;
  if (!InRange(d) || !InRange(s)) return std::nullopt;
  // Device index times three plus shown index gives each pair its own case: 1 to 2 is 5, GJ to
  // MWh.
  switch (d * 3 + s) {
    // Both units carry the giga prefix, so the plain factor needs no scaling.
    case 0 * 3 + 1: return CalToJoule(x);
    case 0 * 3 + 2: return ToMega(CalToWattHour(x * 1e9));
    case 1 * 3 + 0: return JouleToCal(x);
    case 1 * 3 + 2: return ToMega(JouleToWattHour(x * 1e9));
    case 2 * 3 + 0: return ToGiga(WattHourToCal(x * 1e6));
    case 2 * 3 + 1: return ToGiga(WattHourToJoule(x * 1e6));
  }
  return x;
}

std::optional<double> ConvertHeatPressure(double p, int d, int s) {
  if (d == s) return p;
  if (!InRange(d) || !InRange(s)) return std::nullopt;
  switch (d * 3 + s) {
    case 0 * 3 + 1: return ToMega(KgfToPascal(p));
    case 0 * 3 + 2: return KgfToBar(p);
    case 1 * 3 + 0: return PascalToKgf(p * 1e6);
    case 1 * 3 + 2: return PascalToBar(p * 1e6);
    case 2 * 3 + 0: return BarToKgf(p);
    case 2 * 3 + 1: return ToMega(BarToPascal(p));
  }
  return p;
}

}  // namespace dortex::datawin
