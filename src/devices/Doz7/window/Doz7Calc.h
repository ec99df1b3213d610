#pragma once

// The VKT-7 window's rules in plain functions: unit conversion of energies
// and pressures, abnormal-situation bits and their texts, quality texts and
// the measuring-scheme number.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doz7win {

// Unit codes of the family: 0 Гкал (kgf/cm²), 1 ГДж (MPa), 2 MWh (bar).
inline constexpr int kUnitCount = 3;

// The value in the shown unit: unchanged when both codes are equal, else the
// conversion of the family's table; nullopt when a code lies outside 0..2.
std::optional<double> ConvertEnergy(double x, int deviceUnit, int shownUnit);
std::optional<double> ConvertPressure(double p, int deviceUnit, int shownUnit);

// One hidden error column of the daily and hourly rows.
struct ErrorBit {
  const char* column;  // "C1_ERR_T1"
  const char* source;  // "C1_NS_T"
  int bit;
};
// The 31 error columns in their order.
const std::vector<ErrorBit>& ErrorBits();

// The text of a value by its quality code: "---" (no value), "Вне диап."
// (out of range); nullopt: the value itself.
std::optional<std::string> QualityText(int code);

// The flag lines of one heat input (group words T, V, M, G, P, Q; 0 where the
// row kind has no such group).
std::vector<std::string> ErrorParameterLines(int t, int v, int m, int g, int p, int q);

// The duration lines of a daily or hourly row: NSTIME1..5 in order, zeros left out.
std::vector<std::string> DurationLines(const int (&hours)[5]);

// Bits 9..12 of a scheme word as a decimal number.
uint32_t SchemeNumber(int64_t shm);

// Names of the quality column of a value column: "C1_QO_CALC" -> "C1_QO_Q".
std::string QualityColumnOf(const std::string& field);

}  // namespace doz7win
