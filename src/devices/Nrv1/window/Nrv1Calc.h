#pragma once

// The Nrv1 window's rules in plain functions: the abnormal-situation bits
// and their texts, the rounding of the calculated columns, the columns each
// heat-consumption scheme shows, and the report layout of each scheme.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nrv1win {

// The unit codes of the window: 0 ГДж, 1 Гкал.
inline constexpr int kUnitGJ = 0;
inline constexpr int kUnitGcal = 1;

// The situations of one channel's byte set in both value and mask, lowest
// bit first: "8 - <text>" lines and/or the numbers "8,1" (appended to what
// numbers holds, comma separated). Either output may be null.
void FormatErrorFlags(std::vector<std::string>* lines, std::string* numbers, uint8_t mask, int value);

// The system situations of CBYTE (bits 5, 6, 7): "9,0,8" and its lines.
std::string SystemErrorText(int cbyte);
std::vector<std::string> SystemErrorLines(int cbyte);

// Simple decimal rounding, a half going up.
double Round2(double v);
double Round3(double v);

// The value of an energy in the shown unit (codes 0 ГДж, 1 Гкал).
double EnergyIn(double q, int deviceUnit, int shownUnit);

// The twenty scheme-dependent columns, T2/T3/T4 standing for their pressures too.
const std::vector<std::string>& SchemeColumns();
// Whether the scheme of index (HDR_SHM - 1, 0..32) shows a scheme column;
// nullopt for an index outside the table.
std::optional<bool> SchemeShows(int index, const std::string& column);

// Schemes whose STAT bits 5 and 6 count (fourth channel, flow units).
bool SchemeUsesStatBits(int hdrShm);

// The built-in report of a scheme index (0..31): its page suffixes and
// column layout (1..4); nullopt outside the table.
struct ReportScheme {
  std::string first, second;
  int layout = 0;
};
std::optional<ReportScheme> ReportSchemeOf(int index);
// A column layout: column name and title group (0 first, 1 second).
std::vector<std::pair<std::string, int>> ReportLayout(int layout);

}  // namespace nrv1win
