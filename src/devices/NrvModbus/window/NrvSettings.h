#pragma once

// The settings texts of the Nrv Modbus meters: a reader of the stored
// settings block and the pieces the family's text is made of. A family
// writes its text as a table of lines; each line is a printf format and the
// values it takes from the block {offset, type, scale, choice texts}.
//
//   const SettingsLine lines[] = {
//       {"tхв летнее дог.   %-10.2f   tхв зимнее дог.   %-10.2f", {{212, U16, 0.01}, {214, U16, 0.01}}},
//       {"Канал tхв     %s", {{208, U16, 1, kTempChannels}}},
//   };
//   text += FormatLines(block, 0, lines);

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace nrvwin {

// How a value lies in the block (little-endian).
enum class SettingType : uint8_t { U16, I16, U32, I32, F32 };

// One value of a line: where it lies, its scale, and the texts of a choice
// (an index beyond them shows "?"). A value with texts prints as %s, one
// without as a number (%d formats take integers, the others reals).
struct SettingValue {
  uint16_t offset = 0;
  SettingType type = SettingType::U16;
  double scale = 1;
  std::span<const char* const> texts = {};
};

struct SettingsLine {
  const char* format;
  std::vector<SettingValue> values;
};

// The block with reads that never pass its end (0 beyond it).
class SettingsBlock {
 public:
  explicit SettingsBlock(std::span<const uint8_t> bytes) : b_(bytes) {}
  uint32_t U16(size_t at) const;
  int32_t I16(size_t at) const;
  uint32_t U32(size_t at) const;
  int32_t I32(size_t at) const;
  float F32(size_t at) const;
  // The raw value of a setting as a number (scale applied).
  double Number(size_t base, const SettingValue& v) const;
  // The choice text of a setting ("?" beyond the list).
  std::string Choice(size_t base, const SettingValue& v) const;

 private:
  std::span<const uint8_t> b_;
};

// Value texts the settings of every Nrv Modbus meter share.
extern const std::array<const char*, 4> SensorTypeTexts;     // resistance thermometers
extern const std::array<const char*, 9> PressureRangeTexts;  // pressure sensor limits
extern const std::array<const char*, 3> CurrentRangeTexts;   // pressure sensor currents
extern const std::array<const char*, 2> HeatUnitTexts;

// The text of an index in a list, "?" when it lies beyond it.
std::string ChoiceText(std::span<const char* const> texts, int64_t index);

// A line: the format filled with the values read at `base` + offset, then "\n".
std::string FormatLine(const SettingsBlock& block, size_t base, const SettingsLine& line);
std::string FormatLines(const SettingsBlock& block, size_t base, std::span<const SettingsLine> lines);

// A "%-10s"-like conversion of a text, its width counted in characters.
std::string PadText(const std::string& spec, const std::string& text);

// printf into a string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Trims blanks and control characters at both ends.
std::string TrimText(const std::string& s);

}  // namespace nrvwin
