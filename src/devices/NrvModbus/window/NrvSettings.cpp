/*
 * Reads typed values out of a stored settings block and prints them through a table of printf-like
 * lines. FormatLines runs FormatLine on each line, which pairs the conversions of the format with
 * the line's values in order and fetches each through SettingsBlock as a scaled number or a choice
 * text. The block is a view, so the bytes behind it must outlive the reader.
 */
#include "devices/NrvModbus/window/NrvSettings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nrvwin {

uint32_t SettingsBlock::U16(size_t at) const {
  // The whole value must fit: in a block of 10 bytes offset 8 can be read, while offset 9 gives 0
  // rather than half a value.
  if (at + 2 > b_.size()) return 0;
  return static_cast<uint32_t>(b_[at] | (b_[at + 1] << 8));
}

// The cast to 16 bits restores the sign before widening: 0xFFFE becomes -2, not 65534.
int32_t SettingsBlock::I16(size_t at) const { return static_cast<int16_t>(U16(at)); }

uint32_t SettingsBlock::U32(size_t at) const {
  if (at + 4 > b_.size()) return 0;
  // Each byte is widened to unsigned first, because a plain byte is promoted to int and a shift by
  // 24 could run into its sign bit.
  return static_cast<uint32_t>(b_[at]) | (static_cast<uint32_t>(b_[at + 1]) << 8) |
         (static_cast<uint32_t>(b_[at + 2]) << 16) | (static_cast<uint32_t>(b_[at + 3]) << 24);
}

int32_t SettingsBlock::I32(size_t at) const { return static_cast<int32_t>(U32(at)); }

float SettingsBlock::F32(size_t at) const {
  const uint32_t u = U32(at);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// A double holds every 32-bit integer exactly, so one return type serves all the types. A raw U16
// of 550 with scale 0.01 gives 5.5.
double SettingsBlock::Number(size_t base, const SettingValue& v) const {
  const size_t at = base + v.offset;
  double x = 0;
  switch (v.type) {
    case SettingType::U16: x = U16(at); break;
    case SettingType::I16: x = I16(at); break;
    case SettingType::U32: x = U32(at); break;
    case SettingType::I32: x = I32(at); break;
    case SettingType::F32: x = F32(at); break;
  }
  return x * v.scale;
}

std::string SettingsBlock::Choice(size_t base, const SettingValue& v) const {
  return ChoiceText(v.texts, static_cast<int64_t>(Number(base, v)));
}

// Choice uses the stored number as the index into such a list, so the order of the entries must
// not change.
const std::array<const char*, 4> SensorTypeTexts = {"Pt100 (1.385)", "100П (1.391)", "Pt500 (1.385)",
                                                     "500П (1.391)"};
const std::array<const char*, 9> PressureRangeTexts = {"1 кгс/см2",   "1.6 кгс/см2", "2.5 кгс/см2",
                                                       "4 кгс/см2",   "6 кгс/см2",   "6.3 кгс/см2",
                                                       "10 кгс/см2",  "16 кгс/см2",  "25 кгс/см2"};
const std::array<const char*, 3> CurrentRangeTexts = {"0..5 мА", "4..20 мА", "0..20 мА"};
const std::array<const char*, 2> HeatUnitTexts = {"Гкал", "ГДж"};

std::string ChoiceText(std::span<const char* const> texts, int64_t index) {
  return index >= 0 && index < static_cast<int64_t>(texts.size()) ? texts[static_cast<size_t>(index)] : "?";
}

std::string Printf(const char* format, ...) {
  va_list a, b;
  va_start(a, format);
  va_copy(b, a);
  // The first pass only measures and uses up its argument list, hence the copy for the second
  // pass. A formatting error gives an empty string.
  const int n = std::vsnprintf(nullptr, 0, format, a);
  va_end(a);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, b);
  va_end(b);
  return s;
}

namespace {

// The next conversion of a format from `at`: its text and its letter.
struct Conversion {
  std::string spec;
  char letter = 0;
  // Index just after the conversion letter, where the search for the next one resumes; a letter of
  // 0 means that none was found.
  size_t end = 0;
};
Conversion NextConversion(const std::string& f, size_t at) {
  Conversion c;
  size_t i = f.find('%', at);
  while (i != std::string::npos && i + 1 < f.size() && f[i + 1] == '%') i = f.find('%', i + 2);
  if (i == std::string::npos) return c;
  size_t j = i + 1;
  while (j < f.size() && std::strchr("-+ #0123456789.", f[j])) ++j;
  if (j >= f.size()) return c;
  c.spec = f.substr(i, j - i + 1);
  c.letter = f[j];
  c.end = j + 1;
  return c;
}

}  // namespace

// A %s conversion with its width counted in characters, not bytes.
std::string PadText(const std::string& spec, const std::string& text) {
  const bool left = spec.find('-') != std::string::npos;
  int width = 0;
  for (char ch : spec)
    if (ch >= '0' && ch <= '9') width = width * 10 + (ch - '0');
  int chars = 0;
  // UTF-8 continuation bytes are not counted: "Гкал" is 4 characters in 8 bytes and gets 6 blanks
  // at width 10. A text longer than the width is not cut.
  for (unsigned char ch : text)
    if ((ch & 0xC0) != 0x80) ++chars;
  const std::string pad(width > chars ? static_cast<size_t>(width - chars) : 0, ' ');
  return left ? text + pad : pad + text;
}

std::string FormatLine(const SettingsBlock& block, size_t base, const SettingsLine& line) {
  const std::string f = line.format;
  std::string out;
  size_t at = 0;
  for (const SettingValue& v : line.values) {
    const Conversion c = NextConversion(f, at);
    // Values beyond the last conversion are ignored; conversions beyond the last value stay in the
    // line as written.
    if (!c.letter) break;
    out += f.substr(at, c.end - c.spec.size() - at);
    if (c.letter == 's') {
      out += PadText(c.spec, block.Choice(base, v));
    } else if (c.letter == 'd') {
      // The argument is passed as long long, so "%5d" must become "%5lld". The cast cuts the
      // fraction: a raw 1234 with scale 0.01 prints 12.
      std::string spec = c.spec;
      spec.insert(spec.size() - 1, "ll");
      out += Printf(spec.c_str(), static_cast<long long>(block.Number(base, v)));
    } else
      out += Printf(c.spec.c_str(), block.Number(base, v));
    at = c.end;
  }
  return out + f.substr(at) + "\n";
}

std::string FormatLines(const SettingsBlock& block, size_t base, std::span<const SettingsLine> lines) {
  std::string s;
  for (const SettingsLine& l : lines) s += FormatLine(block, base, l);
  return s;
}

std::string TrimText(const std::string& s) {
  // The comparison below is unsigned, as the bytes of Cyrillic letters could be negative chars and
  // would be trimmed as control characters.
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

}  // namespace nrvwin
