/*
 * Turns the error and event words of a meter row into readable Russian text. ReadRowFlags collects
 * the words through a caller's field lookup into a RowFlags, and FormatErrorFlags renders that as
 * text lines, short code lists or both. FlagDecodingLines chains the two under a heading. The
 * tables tie everything together: a text's index is its bit number, and the same number gives the
 * one-character code shown beside it. The remaining functions are small stateless formatters for
 * bit words, minute counts and hour ranges.
 */
#include "devices/NrvModbus/window/NrvFlags.h"

#include <cstdio>

namespace nrvwin {

// Must agree with FlagCodeChar counting from '0', since FlagsToText takes its codes from here and
// the other formatters compute them. Index 10 is "A" and index 31 is "V" in both.
const std::array<const char*, 32> FlagCodes = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F",
    "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V"};

// The position is the bit number, so inserting or reordering a text changes the meaning of every
// later bit. The same holds for the tables below.
const std::array<const char*, 14> HardwareFlagTexts = {
    "Сброс питания",
    "Системный сброс",
    "Отказ АЦП",
    "Отказ RTC",
    "Востановление данных в EEPROM",
    "Сбой данных в EEPROM",
    "Востановление данных в DATAFLASH",
    "Сбой данных в DATAFLASH",
    "Сбой данных во FLASH",
    "Режим ПОВЕРКА",
    "Режим НАСТРОЙКА",
    "Режим КАЛИБРОВКА",
    "Отказ датчика температуры воздуха",
    "Отсутствие питания"};

const std::array<const char*, 16> ExternalEventFlagTexts = {
    "Сигнал на входе DIN1", "Сигнал на входе DIN2", "Сигнал на входе DIN3", "Сигнал на входе DIN4",
    "Сигнал на входе DIN5", "Сигнал на входе DIN6", "Сигнал на входе DIN7", "Сигнал на входе DIN8",
    "Летний период",        "Зимний период",        "Прямое направление 1", "Обратное направление 1",
    "Прямое направление 2", "Обратное направление 2", "Отказ ПТхв",          "Отказ ПДхв"};

const std::array<const char*, 16> EventFlagTexts = {
    "Останов тепловой системы 1",   "Событие 1 тепловой системы 1", "Событие 2 тепловой системы 1",
    "Событие 3 тепловой системы 1", "Останов тепловой системы 2",   "Событие 1 тепловой системы 2",
    "Событие 2 тепловой системы 2", "Событие 3 тепловой системы 2", "Останов тепловой системы 3",
    "Событие 1 тепловой системы 3", "Событие 2 тепловой системы 3", "Событие 3 тепловой системы 3",
    "Останов тепловой системы 4",   "Событие 1 тепловой системы 4", "Событие 2 тепловой системы 4",
    "Событие 3 тепловой системы 4"};

const std::array<const char*, 6> DiscreteOutputTexts = {"DOUT1", "DOUT2", "DOUT3", "DOUT4", "DOUT5", "DOUT6"};

const std::array<const char*, 16> HeatSystemFlagTexts = {
    "Внешнее событие",   "t1 < tхв",          "t2 < tхв",          "t3 < tхв",
    "dt1 < 0",           "dt1 < dt_нп1",      "dt2 < 0",           "dt2 < dt_нп2",
    "g1*Kпр >= g2 > g1", "g2 > g1*Kпр",       "g2*Kпр >= g1 > g2", "g1 > g2*Kпр",
    "",                  "",                  "W = Wдог",          "Останов ТС"};

// Runs in threes, one text for each of the channels 1 to 3. Bit 12, for example, is "Отказ ПТ1"
// and prints with code C. The size 30 is repeated as a plain number in FormatErrorFlags.
const std::array<const char*, 30> ChannelFlagTexts = {
    "Отказ ПР1",           "Отказ ПР2",           "Отказ ПР3",
    "g1 > g_вп1",          "g2 > g_вп2",          "g3 > g_вп3",
    "g_отс1 < g1 < g_нп1", "g_отс2 < g2 < g_нп2", "g_отс3 < g3 < g_нп3",
    "g1 < g_отс1",         "g2 < g_отс2",         "g3 < g_отс3",
    "Отказ ПТ1",           "Отказ ПТ2",           "Отказ ПТ3",
    "t1 > t_вп1",          "t2 > t_вп2",          "t3 > t_вп3",
    "t1 < t_нп1",          "t2 < t_нп2",          "t3 < t_нп3",
    "Отказ ПД1",           "Отказ ПД2",           "Отказ ПД3",
    "P1 > P_вп1",          "P2 > P_вп2",          "P3 > P_вп3",
    "P1 < P_нп1",          "P2 < P_нп2",          "P3 < P_нп3"};

// Counts up from first. With '0' and i = 10 the sum is 58, just past '9', and adding 7 gives 65,
// 'A'. A first above '9' skips the jump and simply runs on through the character set.
char FlagCodeChar(unsigned i, char first) {
  int c = first + static_cast<int>(i);
  if (c > '9' && first <= '9') c += 7;
  return static_cast<char>(c);
}

// Lowest bit first, separated by commas: 0x401 with count 16 and first '0' gives "0,A". No set bit
// gives an empty text. The cap of 32 keeps the shift within the word's width.
std::string BitsToCharList(uint32_t value, uint8_t count, char first) {
  std::string text;
  for (unsigned i = 0; i < count && i < 32; ++i) {
    if (value >> i & 1u) {
      if (!text.empty()) text += ',';
      text += FlagCodeChar(i, first);
    }
  }
  return text;
}

// Keeps one position per bit, with '-' for a clear one, so results of equal count line up: value 5
// with count 4 and first '0' gives "0-2-".
std::string BitsToCharMask(uint32_t value, uint8_t count, char first) {
  std::string text;
  for (unsigned i = 0; i < count && i < 32; ++i) text += (value >> i & 1u) ? FlagCodeChar(i, first) : '-';
  return text;
}

// codeIndex shifts only the printed code, not the bit tested or the text chosen: bit 2 with
// codeIndex 16 prints "[I] - " and texts[2]. The texts array must hold count entries, or 32 if
// count is larger.
std::string FlagsToText(uint32_t mask, const char* const* texts, int count, int indent, bool crlf,
                        uint8_t codeIndex) {
  std::string text;
  for (int i = 0; i < count && i < 32; ++i) {
    // A bit whose shifted code would fall beyond the 32 entries of FlagCodes is dropped, which
    // keeps the lookup in range.
    if (!(mask >> i & 1u) || codeIndex + i >= 32) continue;
    // The break goes before each line but the first, so the result has no trailing line break.
    if (!text.empty()) text += crlf ? "\r\n" : "\n";
    text.append(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
    text += '[';
    text += FlagCodes[codeIndex + i];
    text += "] - ";
    text += texts[i];
  }
  return text;
}

// Hours are not wrapped into days: 125 gives "02:05" and 6000 gives "100:00".
std::string MinutesText(uint32_t minutes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u", minutes / 60, minutes % 60);
  return buf;
}

namespace {

// One line per set bit: the indent, the code character from '0', " - " and the text.
template <size_t N>
void AddBitLines(std::vector<std::string>& lines, uint32_t word, const std::array<const char*, N>& texts,
                 const char* indent) {
  for (unsigned i = 0; i < N; ++i)
    if (word >> i & 1u) lines.push_back(indent + std::string(1, FlagCodeChar(i, '0')) + " - " + texts[i]);
}

// Either output may be null. A zero word adds no heading and leaves the caller's list string as it
// was, so old content there is not cleared.
template <size_t N>
void AddGroup(std::vector<std::string>* lines, const char* heading, uint32_t word,
              const std::array<const char*, N>& texts, std::string* list) {
  if (word == 0) return;
  if (lines) {
    lines->emplace_back();
    lines->emplace_back(heading);
    AddBitLines(*lines, word, texts, " ");
  }
  if (list) *list = BitsToCharList(word, N, '0');
}

}  // namespace

void FormatErrorFlags(std::vector<std::string>* lines, const FlagLists& lists, const RowFlags& flags) {
  AddGroup(lines, "Аппаратные флаги:", flags.hardware, HardwareFlagTexts, lists.hardware);
  AddGroup(lines, "Системные флаги:", flags.external, ExternalEventFlagTexts, lists.external);
  AddGroup(lines, "Общие флаги:", flags.events, EventFlagTexts, lists.events);
  AddGroup(lines, "Флаги дискретных выходов:", flags.outputs, DiscreteOutputTexts, nullptr);
  for (size_t n = 0; n < flags.systems.size(); ++n) {
    const HeatSystemFlags& s = flags.systems[n];
    // The two flag words alone decide whether a system appears; a stop time without any flag is
    // not printed.
    if (s.channel == 0 && s.system == 0) continue;
    if (lines) {
      lines->emplace_back();
      lines->push_back("Флаги тепловой системы №" + std::to_string(n + 1) + ":");
      AddBitLines(*lines, s.system, HeatSystemFlagTexts, " ");
      if (s.stop != 0) lines->push_back(" Время остановки тепловой системы: " + MinutesText(s.stop));
      // The event times belong to the channel section and are printed only when a channel flag is
      // set.
      if (s.channel != 0) {
        lines->emplace_back();
        lines->emplace_back("  Канальные флаги:");
        AddBitLines(*lines, s.channel, ChannelFlagTexts, "   ");
        for (size_t k = 0; k < s.events.size(); ++k)
          if (s.events[k] != 0)
            lines->push_back("   Время НС" + std::to_string(k + 1) + ": " + MinutesText(s.events[k]));
      }
    }
    if (lists.channel && s.channel != 0) *lists.channel = BitsToCharList(s.channel, 30, '0');
    if (lists.system && s.system != 0) *lists.system = BitsToCharList(s.system, 16, '0');
  }
}

namespace {

// An absent field counts as zero, that is, as no flags set.
uint32_t Word(const FieldValue& value, const std::string& field) {
  return static_cast<uint32_t>(value(field).value_or(0));
}

// Field names count systems from 1, the array from 0: n = 0 with "NS_CHN" gives "C1_NS_CHN".
std::string SystemField(size_t n, const char* name) { return "C" + std::to_string(n + 1) + "_" + name; }

}  // namespace

// The row kind picks the sources: a current row has the discrete outputs and the running total
// times, while day and hour rows use the times of their period and also get a stop time.
RowFlags ReadRowFlags(RowKind kind, const FieldValue& value) {
  RowFlags flags;
  flags.hardware = Word(value, "SYSERR");
  flags.external = Word(value, "SYSFLAG");
  flags.events = Word(value, "NS_TOTAL");
  if (kind == RowKind::Current) flags.outputs = Word(value, "DISCRETEOUTPUTS");
  static const char* const lifetime[3] = {"NSTIME1_TOTAL", "NSTIME2_TOTAL", "NSTIME3_TOTAL"};
  static const char* const period[3] = {"NSTIME1_PER", "NSTIME2_PER", "NSTIME3_PER"};
  for (size_t n = 0; n < flags.systems.size(); ++n) {
    HeatSystemFlags& s = flags.systems[n];
    s.channel = Word(value, SystemField(n, "NS_CHN"));
    s.system = Word(value, SystemField(n, "NS_CON"));
    const char* const* times = kind == RowKind::Current ? lifetime : period;
    for (size_t k = 0; k < 3; ++k) s.events[k] = Word(value, SystemField(n, times[k]));
    if (kind != RowKind::Current) {
      // The length of the period in minutes, the unit MinutesText expects.
      const int64_t length = kind == RowKind::Day ? 1440 : 60;
      const int64_t worked = value(SystemField(n, "WORKCONTIME_PER")).value_or(0);
      // The stop time is what the system did not work: 1400 minutes in a day row leave 40, shown
      // as "00:40". Both ends are clamped before the unsigned cast, as a worked time above the
      // period would otherwise wrap to a huge number. A missing field reads as 0 and so counts as
      // a full stop.
      s.stop = static_cast<uint32_t>(worked >= length ? 0 : worked < 0 ? length : length - worked);
    }
  }
  return flags;
}

// Tests whether a field is present, not its value, so a row with all flags zero still returns
// true.
bool HasFlagFields(const FieldValue& value) {
  for (const char* f : {"SYSERR", "SYSFLAG", "NS_TOTAL"})
    if (value(f)) return true;
  for (size_t n = 0; n < 4; ++n)
    if (value(SystemField(n, "NS_CHN")) || value(SystemField(n, "NS_CON"))) return true;
  return false;
}

// With no flags set the result is just the heading and an empty line.
std::vector<std::string> FlagDecodingLines(const std::string& heading, RowKind kind, const FieldValue& value) {
  std::vector<std::string> lines{heading, std::string()};
  FormatErrorFlags(&lines, FlagLists{}, ReadRowFlags(kind, value));
  return lines;
}

// The hour given is the end of the interval: 5 gives "с 04:00 до 05:00". Adding 23 before the
// remainder steps back one hour, so 0 starts at 23:00; the second remainder keeps the start in 0
// to 23 for negative input too.
std::string HourRangeText(int hour) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "с %02d:00 до %02d:00", ((hour + 23) % 24 + 24) % 24, hour);
  return buf;
}

}  // namespace nrvwin
