/*
 * Turns the two error bytes of a row into condition codes and texts. One table indexed by bit
 * number serves both flow channels, each after its own mask; a second picks the system situations
 * out of single bits of either byte. Code strings and detail lines draw on the same tables, so a
 * changed entry shows in both.
 */
#include "devices/Nrv2/Nrv2Conditions.h"

namespace nrv2win {

namespace {

struct Condition {
  const char* code;
  const char* text;
};

// By error bit 0..7; bits 0 and 2 have none.
const Condition kConditions[8] = {
    {nullptr, nullptr},
    {"7", "Разность температур меньше 3 °C"},
    {nullptr, nullptr},
    {"5", "Тепловая мощность меньше 0"},
    {"4", "Температура теплоносителя меньше температуры Тхв"},
    {"3", "Разность температур меньше 0 °C"},
    {"2", "Температура теплоносителя вне допустимого диапазона"},
    {"1", "Обрыв или КЗ датчика расхода"},
};

// The system situations in their order: which byte (1 or 2), which bit.
struct SystemCondition {
  // Byte 1 selects err1, any other value err2; bits count from 0.
  int byte, bit;
  Condition c;
};
const SystemCondition kSystem[3] = {{2, 0, {"9", "Пониженное напряжение питания"}},
                                    {2, 1, {"0", "Пропадание питания"}},
                                    {1, 0, {"8", "Сброс системы"}}};

void Join(std::string& codes, const char* code) {
  if (!codes.empty()) codes += ",";
  codes += code;
}

}  // namespace

void FormatErrorConditions(std::vector<std::string>* lines, std::string* codes, uint8_t err) {
  for (int bit = 0; bit < 8; ++bit) {
    const Condition& c = kConditions[bit];
    // A bit without a code is passed over, so the null entries are never appended.
    if (!((err >> bit) & 1) || !c.code) continue;
    if (lines) lines->push_back(std::string(" ") + c.code + " - " + c.text);
    if (codes) Join(*codes, c.code);
  }
}

std::string ChannelCodes(int channel, int err1, int err2) {
  std::string codes;
  // The mask drops bits not reported for this channel: err1 = 0x83 becomes 0x82, bits 1 and 7,
  // which gives "7,1". A channel other than 1 or 2 gives an empty string.
  const int err = channel == 1 ? err1 & kChannel1Mask : channel == 2 ? err2 & kChannel2Mask : 0;
  FormatErrorConditions(nullptr, &codes, static_cast<uint8_t>(err));
  return codes;
}

std::string SystemCodes(int err1, int err2) {
  std::string codes;
  // The codes follow table order: err1 = 1 with err2 = 3 gives "9,0,8".
  for (const SystemCondition& s : kSystem)
    if (((s.byte == 1 ? err1 : err2) >> s.bit) & 1) Join(codes, s.c.code);
  return codes;
}

std::vector<std::string> DecodeConditions(const std::string& heading, int err1, int err2) {
  if ((err1 | err2) == 0) return {};
  std::vector<std::string> lines = {heading, ""};
  for (const SystemCondition& s : kSystem)
    if (((s.byte == 1 ? err1 : err2) >> s.bit) & 1) lines.push_back(std::string(s.c.code) + " - " + s.c.text);
  if (err1 != 0) {
    lines.insert(lines.end(), {"", "Канал №1"});
    FormatErrorConditions(&lines, nullptr, static_cast<uint8_t>(err1 & kChannel1Mask));
  }
  if ((err2 & 0xFE) != 0) {
    lines.insert(lines.end(), {"", "Канал №2"});
    FormatErrorConditions(&lines, nullptr, static_cast<uint8_t>(err2 & kChannel2Mask));
  }
  return lines;
}

}  // namespace nrv2win
