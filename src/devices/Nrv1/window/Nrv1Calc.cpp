/*
 * Turns the raw codes of an Nrv1 device into what its window and report show: situation texts,
 * rounded and converted values, and the columns belonging to a heat-consumption scheme. The
 * functions keep no state between calls and work from constant tables, so a new scheme or text is
 * mostly a table change. Two numberings meet here: the tables and most lookups take an index,
 * HDR_SHM - 1, while SchemeUsesStatBits takes HDR_SHM itself. ReportSchemeOf picks a layout
 * number, which ReportLayout then expands into columns and title groups.
 */
#include "devices/Nrv1/window/Nrv1Calc.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "plugin/datawin/HeatUnits.h"

namespace nrv1win {

namespace {

// The position is the bit number in the error byte, so the order must not change. The number shown
// to the user runs the other way, 8 for bit 0 down to 1 for bit 7.
const char* const kSituations[8] = {
    "Температура теплоносителя меньше температуры Тхв",
    "Разность температур меньше 3 °C",
    "Количество тепловой энергии меньше 0",
    "Разность температур меньше 0 °C",
    "Температура теплоносителя больше 150 °C",
    "Температура теплоносителя меньше 3 °C",
    "Обрыв датчика расхода",
    "Короткое замыкание датчика расхода",
};

// Shown columns by HDR_SHM (index + 1), space separated.
const char* const kSchemes[33] = {
    /* 1 */ "G1 G2 G3 G4 T2 T3 T4 TAU2 TAU3 TAU4",
    /* 2 */ "Q1c G1 T2 DT12",
    /* 3 */ "Q1c G2 T2 DT12",
    /* 4 */ "Q1c G1 G2 sG12 T2 DT12",
    /* 5 */ "Q1c G1 G2 sG12 T2 DT12",
    /* 6 */ "Q1c Q3c G1 G3 T2 T3 DT12 TAU3",
    /* 7 */ "Q1c Q3c G2 G3 T2 T3 DT12 TAU3",
    /* 8 */ "Q1c Q3c G1 G2 G3 sG12 T2 T3 DT12 TAU3",
    /* 9 */ "Q1c Q3c G1 G2 G3 sG12 T2 T3 DT12 TAU3",
    /* 10 */ "Q1c Q3c G1 G2 G3 G4 sG12 aG34 T2 T3 T4 DT12 TAU3 TAU4",
    /* 11 */ "Q1c Q3c G1 G2 G3 G4 sG12 aG34 T2 T3 T4 DT12 TAU3 TAU4",
    /* 12 */ "Q1c Q3c G1 G3 T2 T3 T4 DT12 DT34 TAU3",
    /* 13 */ "Q1c Q3c G2 G4 T2 T3 T4 DT12 DT34 TAU3",
    /* 14 */ "Q1c Q3c G1 G2 G3 G4 sG12 sG34 T2 T3 T4 DT12 DT34 TAU3",
    /* 15 */ "Q1c Q3c G1 G2 G3 G4 sG12 sG34 T2 T3 T4 DT12 DT34 TAU3",
    /* 16 */ "Q1c G1",
    /* 17 */ "Q1c G1 G2 aG12 T2 TAU2",
    /* 18 */ "Q1c Q3c G1 G3 T3 TAU3",
    /* 19 */ "Q1c Q3c G1 G2 G3 G4 aG12 aG34 T2 T3 T4 TAU2 TAU3 TAU4",
    /* 20 */ "Q1c G1 G2 sG12 T2 DT12",
    /* 21 */ "Q1c G1 G2 sG12 T2 DT12",
    /* 22 */ "Q1c Q3c G1 G2 G3 sG12 T2 T3 DT12 TAU3",
    /* 23 */ "Q1c Q3c G1 G2 G3 sG12 T2 T3 DT12 TAU3",
    /* 24 */ "Q1c Q3c G1 G3 T2 T3 DT12 TAU3",
    /* 25 */ "Q1c Q3c G2 G3 T2 T3 DT12 TAU3",
    /* 26 */ "Q1c Q3c G1 G2 G3 sG12 T2 T3 T4 DT12 DT34 TAU3",
    /* 27 */ "Q1c Q3c G1 G2 G4 sG12 T2 T3 T4 DT12 DT34 TAU3",
    /* 28 */ "Q1c Q3c G1 G2 G3 G4 sG12 sG34 T2 T3 T4 DT12 DT34 TAU3",
    /* 29 */ "Q1c Q3c G1 G2 G3 G4 sG12 sG34 T2 T3 T4 DT12 DT34 TAU3",
    /* 30 */ "Q1c G1 G2 G3 sG12 T2 T3 DT12 DT23",
    /* 31 */ "Q1c G1 G3 T2 T3 DT12 DT23",
    /* 32 */ "Q1c G2 G3 T2 T3 DT12 DT13",
    /* 33 */ "",
};

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The 1e-9 makes up for halves that binary fractions hold slightly too low: 1.005 * 100 comes out
// just under 100.5 and would otherwise round to 1.00 instead of 1.01. Negative halves go up as
// well, so -0.125 becomes -0.12 at two places.
double RoundTo(double v, double factor) { return std::floor(v * factor + 0.5 + 1e-9) / factor; }

// The unit codes of the window as indexes of the heat unit systems.
int HeatIndex(int unit) { return unit == kUnitGcal ? 0 : 1; }

}  // namespace

// Neither output is cleared, so the flags of several channels can be gathered by repeated calls. A
// value of 0x81 with mask 0xFF adds "8,1"; with mask 0x0F only bit 0 is left and "8" is added.
void FormatErrorFlags(std::vector<std::string>* lines, std::string* numbers, uint8_t mask, int value) {
  const int bits = value & 0xFF & mask;
  for (int i = 0; i < 8; ++i) {
    if (!(bits & (1 << i))) continue;
    const std::string number = std::to_string(8 - i);
    if (lines) lines->push_back(number + " - " + kSituations[i]);
    if (numbers) *numbers += (numbers->empty() ? "" : ",") + number;
  }
}

// The numbers follow the bit order, not their own: 0xA0 has bits 5 and 7 set and gives "9,8".
// SystemErrorLines pairs the same bits and numbers, so the two have to be changed together.
std::string SystemErrorText(int cbyte) {
  std::string s;
  for (auto [bit, number] : {std::pair{5, "9"}, std::pair{6, "0"}, std::pair{7, "8"}})
    if (cbyte & (1 << bit)) s += (s.empty() ? "" : ",") + std::string(number);
  return s;
}

std::vector<std::string> SystemErrorLines(int cbyte) {
  std::vector<std::string> lines;
  if (cbyte & 0x20) lines.push_back("9 - Пониженное напряжение питания");
  if (cbyte & 0x40) lines.push_back("0 - Пропадание питания");
  if (cbyte & 0x80) lines.push_back("8 - Сброс системы");
  return lines;
}

double Round2(double v) { return RoundTo(v, 100); }
double Round3(double v) { return RoundTo(v, 1000); }

// HeatIndex turns the window's codes round, Гкал from 1 to 0 and ГДж from 0 to 1, and takes any
// other code as ГДж. If no conversion is available, the value is returned unchanged.
double EnergyIn(double q, int deviceUnit, int shownUnit) {
  if (deviceUnit == shownUnit) return q;
  return dortex::datawin::ConvertHeatEnergy(q, HeatIndex(deviceUnit), HeatIndex(shownUnit)).value_or(q);
}

const std::vector<std::string>& SchemeColumns() {
  static const std::vector<std::string> columns = Words(
      "Q1c Q3c G1 G2 G3 G4 sG12 sG34 aG12 aG34 T2 T3 T4 DT12 DT13 DT23 DT34 TAU2 TAU3 TAU4");
  return columns;
}

// Whole words are compared, so "G1" is not found in "sG12". A name outside SchemeColumns(), such
// as "T1", also gives false, which does not mean that the scheme hides it.
std::optional<bool> SchemeShows(int index, const std::string& column) {
  if (index < 0 || index > 32) return std::nullopt;
  const std::vector<std::string> shown = Words(kSchemes[index]);
  return std::find(shown.begin(), shown.end(), column) != shown.end();
}

// The number is taken as a signed byte: 257 counts as 1, and 255 becomes -1 and is refused. Within
// 1 to 32, the schemes left out are exactly those to which ReportSchemeOf gives layout 3.
bool SchemeUsesStatBits(int hdrShm) {
  const int n = static_cast<int8_t>(static_cast<uint8_t>(hdrShm));
  return (n >= 1 && n <= 9) || (n >= 16 && n <= 18) || (n >= 20 && n <= 25) || (n >= 30 && n <= 32);
}

// The range is one shorter than in SchemeShows, as scheme 33 has a column row but no report. Index
// 18 is scheme 19 and gets layout 3, while index 19 is scheme 20 and falls through to layout 2.
std::optional<ReportScheme> ReportSchemeOf(int index) {
  if (index < 0 || index > 31) return std::nullopt;
  const int shm = index + 1;
  if (shm == 1) return ReportScheme{"1_1", "1_2", 1};
  if ((shm >= 10 && shm <= 15) || shm == 19 || (shm >= 26 && shm <= 29)) return ReportScheme{"2_1", "2_3", 3};
  if (shm >= 30) return ReportScheme{"2_1", "2_4", 4};
  return ReportScheme{"2_1", "2_2", 2};
}

std::vector<std::pair<std::string, int>> ReportLayout(int layout) {
  static const char* const kLayouts[4][2] = {
      {"G1 T1 P1 TAU1 ERR1 G3 T3 P3 TAU3 ERR3", "G2 T2 P2 TAU2 ERR2 G4 T4 P4 TAU4 ERR4"},
      {"Q1 G1 T1 P1 TAU1 ERR1 G2 T2 P2 TAU2 ERR2 DG2 DT2 Q3 G3 T3 P3 TAU3 ERR3", "G4 T4 P4 TAU4 ERR4"},
      {"Q1 G1 T1 P1 TAU1 ERR1 G2 T2 P2 TAU2 ERR2 DG2 DT2 Q3 G3 T3 P3 TAU3 ERR3 G4 T4 P4 TAU4 ERR4 DG4 DT4", ""},
      {"Q1 G1 T1 P1 TAU1 ERR1 G2 T2 P2 TAU2 ERR2 DG2 DT2 Q3 G3 T3 P3 TAU3 ERR3 DT3", "G4 T4 P4 TAU4 ERR4 DT4"},
  };
  std::vector<std::pair<std::string, int>> out;
  // An unknown layout gives an empty list, and the check also protects the table access below.
  if (layout < 1 || layout > 4) return out;
  for (int g = 0; g < 2; ++g)
    for (const std::string& w : Words(kLayouts[layout - 1][g])) out.emplace_back(w, g);
  return out;
}

}  // namespace nrv1win
