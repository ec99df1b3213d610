/*
 * Holds the window's stateless rules: unit conversion passed on to the shared heat-unit functions,
 * and the texts and numbers drawn from packed status words. The callers supply plain values and do
 * the database access themselves.
 */
#include "devices/Doz7/window/Doz7Calc.h"

#include <cctype>

#include "plugin/datawin/HeatUnits.h"

namespace doz7win {

std::optional<double> ConvertEnergy(double x, int d, int s) { return dortex::datawin::ConvertHeatEnergy(x, d, s); }

std::optional<double> ConvertPressure(double p, int d, int s) { return dortex::datawin::ConvertHeatPressure(p, d, s); }

const std::vector<ErrorBit>& ErrorBits() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<ErrorBit> bits = {
      {"C1_ERR_T1", "C1_NS_T", 0},   {"C1_ERR_T2", "C1_NS_T", 1},   {"C1_ERR_T3", "C1_NS_T", 2},
      {"C1_ERR_TCW", "C1_NS_T", 4},  {"C1_ERR_TA", "C1_NS_T", 5},   {"C1_ERR_V1", "C1_NS_V", 0},
      {"C1_ERR_V2", "C1_NS_V", 1},   {"C1_ERR_V3", "C1_NS_V", 2},   {"C1_ERR_M1", "C1_NS_M", 0},
      {"C1_ERR_M2", "C1_NS_M", 1},   {"C1_ERR_M3", "C1_NS_M", 2},   {"C1_ERR_MG", "C1_NS_M", 3},
      {"C1_ERR_P1", "C1_NS_P", 0},   {"C1_ERR_P2", "C1_NS_P", 1},   {"C1_ERR_P3", "C1_NS_P", 2},
      {"C1_ERR_QO", "C1_NS_Q", 0},   {"C1_ERR_QGVS", "C1_NS_Q", 1}, {"C2_ERR_T1", "C2_NS_T", 0},
      {"C2_ERR_T2", "C2_NS_T", 1},   {"C2_ERR_T3", "C2_NS_T", 2},   {"C2_ERR_V1", "C2_NS_V", 0},
      {"C2_ERR_V2", "C2_NS_V", 1},   {"C2_ERR_V3", "C2_NS_V", 2},   {"C2_ERR_M1", "C2_NS_M", 0},
      {"C2_ERR_M2", "C2_NS_M", 1},   {"C2_ERR_M3", "C2_NS_M", 2},   {"C2_ERR_MG", "C2_NS_M", 3},
      {"C2_ERR_P1", "C2_NS_P", 0},   {"C2_ERR_P2", "C2_NS_P", 1},   {"C2_ERR_QO", "C2_NS_Q", 0},
      {"C2_ERR_QGVS", "C2_NS_Q", 1},
  };
  return bits;
}

std::optional<std::string> QualityText(int code) {
  // Must come before the mask test, since 4 is also inside 0x0C. So 4 gives dashes, 5, 8 and 12
  // give out of range, and 3 leaves the value itself.
  if (code == 4) return std::string("---");
  if (code & 0x0C) return std::string("Вне диап.");
  return std::nullopt;
}

std::vector<std::string> ErrorParameterLines(int t, int v, int m, int g, int p, int q) {
  struct Group {
    int word;
    std::vector<const char*> names;
  };
  // A name's place in its list is its bit number, so the order must not change.
  const Group groups[] = {
      {t, {"T1", "T2", "T3", "DT", "Tхв", "Tа"}},
      {v, {"V1", "V2", "V3"}},
      {m, {"M1", "M2", "M3", "Mg"}},
      {g, {"G1", "G2", "G3"}},
      {p, {"P1", "P2", "P3"}},
      {q, {"Qот", "Qг"}},
  };
  std::vector<std::string> lines;
  for (const Group& gr : groups) {
    if (gr.word == 0) continue;
    std::string line;
    for (size_t i = 0; i < gr.names.size(); ++i) {
      // With t = 5, bits 0 and 2 are set and the line names T1 and T3.
      if (!((gr.word >> i) & 1)) continue;
      // The first name found brings the heading, the later ones a comma.
      line += line.empty() ? "  Следующие параметры имеют ошибки: " : ", ";
      line += gr.names[i];
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> DurationLines(const int (&hours)[5]) {
  static const char* const kPrefixes[] = {
      "  Длительность НС по отключению питания: ",
      "  Длительность НС расход меньше минимума: ",
      "  Длительность НС расход больше максимума: ",
      "  Длительность НС по неисправности датчика температуры: ",
      "  Длительность НС dt<2 °C: ",
  };
  std::vector<std::string> lines;
  for (int k = 0; k < 5; ++k)
    if (hours[k] != 0) lines.push_back(kPrefixes[k] + std::to_string(hours[k]) + " ч.");
  return lines;
}

// For example, 2560 shifted right by 9 gives scheme 5; the mask then drops everything above bit
// 12.
uint32_t SchemeNumber(int64_t shm) { return static_cast<uint32_t>((shm >> 9) & 15); }

std::string QualityColumnOf(const std::string& field) {
  std::string name;
  // The cast matters because toupper is undefined for negative char values.
  for (char c : field) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The calculated column shares the quality column of the stored value it is made from.
  if (const size_t at = name.find("_CALC"); at != std::string::npos) name.resize(at);
  return name + "_Q";
}

}  // namespace doz7win
