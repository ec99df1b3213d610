/*
 * Turns the flag words of a row and the stored settings block into readable text. Flag decoding
 * works by position: a text's index in its table is its bit number, and the same tables name the
 * events in the settings text. The settings text is built from tables of lines, where a format
 * stands beside the byte offsets, types and scales of its values, followed by parts that need a
 * choice, such as schemes, reactions and event masks. Settings before the heat unit are read at
 * fixed offsets, and later ones are moved on by the caller's shift, so a new line has to go on the
 * right side of that border.
 */
#include "devices/Nrv130/window/Nrv130Texts.h"

#include "devices/NrvModbus/window/NrvFlags.h"
#include "devices/NrvModbus/window/NrvSettings.h"
#include "devices/Nrv130/window/Nrv130Schemes.h"

namespace nrv130win {

// The index is the SYSERR bit, so an entry may only be added at the end. HardwareTexts puts a
// meter's own texts straight after these, which makes their first bit 13.
const std::array<const char*, 13> HardwareFaultTexts = {
    "Сброс питания",
    "Системный сброс",
    "Отказ АЦП",
    "Отказ RTC",
    "Востановление данных в EEPROM",
    "Сбой данных в EEPROM",
    "Востановление данных в DATAFLASH",
    "Сбой данных в DATAFLASH",
    "Сбой данных во FLASH",
    "Режим \"ПОВЕРКА\"",
    "Режим \"НАСТРОЙКА\"",
    "Режим \"КАЛИБРОВКА\"",
    "Отсутствие питания",
};

// The index is the SYSFLAG bit. The same texts name the bits of the two external-event masks in
// the settings block, so a change here shows in both places.
const std::array<const char*, 8> ExternalFlagTexts = {
    "Сигнал на входе DIN1", "Сигнал на входе DIN2", "Сигнал на входе DIN3", "Сигнал на входе DIN4",
    "Сигнал на входе DIN5", "Сигнал на входе DIN6", "Летний период",        "Зимний период",
};

// Eight groups of four: the bit number is 4 * group + channel - 1. Bit 17, for example, is group
// 4, channel 2, the text "Отказ ПТ2". The order also serves the settings text, where entry k names
// the reaction word k of the channel reactions.
const std::array<const char*, 32> ChannelEventTexts = {
    "Отказ ПР1",
    "Отказ ПР2",
    "Отказ ПР3",
    "Отказ ПР4",
    "g1 > g_вп1",
    "g2 > g_вп2",
    "g3 > g_вп3",
    "g4 > g_вп4",
    "g_мин1 < g1 < g_нп1",
    "g_мин2 < g2 < g_нп2",
    "g_мин3 < g3 < g_нп3",
    "g_мин4 < g4 < g_нп4",
    "g1 < g_мин1",
    "g2 < g_мин2",
    "g3 < g_мин3",
    "g4 < g_мин4",
    "Отказ ПТ1",
    "Отказ ПТ2",
    "Отказ ПТ3",
    "Отказ ПТ4",
    "t1 > t_вп1, t1 < t_нп1",
    "t2 > t_вп2, t2 < t_нп2",
    "t3 > t_вп3, t3 < t_нп3",
    "t4 > t_вп4, t4 < t_нп4",
    "Отказ ПД1",
    "Отказ ПД2",
    "Отказ ПД3",
    "Отказ ПД4",
    "P1 > P_вп1, P1 < P_нп1",
    "P2 > P_вп2, P2 < P_нп2",
    "P3 > P_вп3, P3 < P_нп3",
    "P4 > P_вп4, P4 < P_нп4",
};

// Unlike the channel events these follow no even grouping. The empty text at index 26 holds its
// place so that bits 27 to 31 keep their own texts. Bits 18 to 21 and 27 speak of channel 5, and
// bits 22 to 25 are the four configurable events; the window picks out both groups by mask, so the
// order here must not move.
const std::array<const char*, 32> SystemEventTexts = {
    "Внешнее событие 1",
    "Внешнее событие 2",
    "t1 < tхв",
    "t2 < tхв",
    "t3 < tхв",
    "t4 < tхв",
    "dt1 < 0",
    "dt1 < dt_нп",
    "dt2 < 0",
    "dt2 < dt_нп",
    "g1*Kпр >= g2 > g1",
    "g2 > g1*Kпр",
    "g2*Kпр >= g1 > g2",
    "g1 > g2*Kпр",
    "g3*Kпр >= g4 > g3",
    "g4 > g3*Kпр",
    "g4*Kпр >= g3 > g4",
    "g3 > g4*Kпр",
    "Отказ ПР5",
    "g5 > g_вп5",
    "g_мин5 < g5 < g_нп5",
    "g5 < g_мин5",
    "Событие 1",
    "Событие 2",
    "Событие 3",
    "Событие 4",
    "",
    "Останов V5",
    "W1 = Wдог1",
    "W2 = Wдог2",
    "Останов ТС1",
    "Останов ТС2",
};

// Only the pointers are copied, so the strings behind `extra` must live as long as the returned
// list. With two extra texts the list has 15 entries, and callers take its size as the number of
// SYSERR bits to read.
std::vector<const char*> HardwareTexts(std::span<const char* const> extra) {
  std::vector<const char*> t(HardwareFaultTexts.begin(), HardwareFaultTexts.end());
  t.insert(t.end(), extra.begin(), extra.end());
  return t;
}

namespace {

using nrvwin::BitsToCharList;
using nrvwin::FlagCodeChar;
using nrvwin::MinutesText;

// Adds one line for each set bit that has a text; a set bit beyond the table gives no line. The
// bound of 32 keeps the shift within the width of the word, as shifting a 32-bit value by 32 is
// undefined. The code character comes from the same '0' base as the code lists, so a line can be
// matched to its code in the grid.
void BitLines(std::vector<std::string>& lines, uint32_t value, std::span<const char* const> texts,
              const std::string& indent) {
  for (size_t i = 0; i < texts.size() && i < 32; ++i)
    if (value & (1u << i))
      lines.push_back(indent + FlagCodeChar(static_cast<unsigned>(i), '0') + " - " + texts[i]);
}

}  // namespace

// The two outputs are independent: a caller may want only the lines, only the code lists, or both,
// and a null pointer in `codes` skips that word. A code string is replaced, not added to, while
// for a zero word it keeps what it held, so the caller should start with empty strings.
void FormatErrorFlags(std::vector<std::string>* lines, const FlagCodes& codes, const RowFlags& f,
                      std::span<const char* const> hardware) {
  // The bit count follows the text list, so a meter with 13 texts has bits 0 to 12 read and one
  // with 15 has bits 0 to 14.
  const uint8_t hwBits = static_cast<uint8_t>(hardware.size());
  if (f.sysErr) {
    if (lines) {
      lines->push_back("");
      lines->push_back("Аппаратные НС:");
      BitLines(*lines, f.sysErr, hardware, " ");
    }
    if (codes.sysErr) *codes.sysErr = BitsToCharList(f.sysErr, hwBits, '0');
  }
  if (f.sysFlag) {
    if (lines) {
      lines->push_back("");
      lines->push_back("Флаги внешних событий");
      BitLines(*lines, f.sysFlag, ExternalFlagTexts, " ");
    }
    if (codes.sysFlag) *codes.sysFlag = BitsToCharList(f.sysFlag, 8, '0');
  }
  // With both heat-system words at 0 nothing is left to write: the event times and stop times
  // below are shown only beside a word that is set.
  if (!f.nsChn && !f.nsCon) return;
  if (lines && f.nsChn) {
    lines->push_back("");
    lines->push_back("Канальные НС:");
    BitLines(*lines, f.nsChn, ChannelEventTexts, "   ");
    // The times belong to the four configurable events, not to the channels, and a time of 0
    // minutes is left out. They appear under the channel faults only, so a row with times but no
    // channel fault does not list them.
    for (int k = 0; k < 4; ++k)
      if (f.nsTime[static_cast<size_t>(k)])
        lines->push_back(" Время НС" + std::to_string(k + 1) + ": " + MinutesText(f.nsTime[static_cast<size_t>(k)]));
  }
  if (lines && f.nsCon) {
    lines->push_back("");
    lines->push_back("НС тепловой системы: ");
    BitLines(*lines, f.nsCon, SystemEventTexts, " ");
    // Stop times are listed only when the heat-system word is set. An hour in which a system stood
    // for 20 minutes with a zero word gives no line here.
    if (f.stop1) lines->push_back(" Время остановки 1: " + MinutesText(f.stop1));
    if (f.stop2) lines->push_back(" Время остановки 2: " + MinutesText(f.stop2));
  }
  if (codes.nsChn && f.nsChn) *codes.nsChn = BitsToCharList(f.nsChn, 32, '0');
  if (codes.nsCon && f.nsCon) *codes.nsCon = BitsToCharList(f.nsCon, 32, '0');
}

// ---- settings text --------------------------------------------------------------------------

namespace {

using nrvwin::Printf;
using nrvwin::SettingsBlock;
using nrvwin::SettingsLine;
using nrvwin::SettingType;
using nrvwin::SettingValue;
constexpr SettingType U16 = SettingType::U16, I16 = SettingType::I16, U32 = SettingType::U32,
                      I32 = SettingType::I32, F32 = SettingType::F32;

const auto& kSensorTypes = nrvwin::SensorTypeTexts;
const auto& kPressureRanges = nrvwin::PressureRangeTexts;
const auto& kCurrentRanges = nrvwin::CurrentRangeTexts;
const auto& kHeatUnits = nrvwin::HeatUnitTexts;
constexpr const char* kPeriods[] = {"Летний", "Зимний"};
constexpr const char* kYesNo[] = {"Нет", "Да"};

// The index is the bit of the combined scheme mask, bits 0 to 13. The mask has higher bits in use
// as well, and the call that prints this table passes 14 to stop before them.
constexpr const char* kConfiguration[] = {"V1(G1)", "V2(G2)", "V3(G3)", "V4(G4)", "V5",
                                          "t1, P1", "t2, P2", "t3, P3", "t4, P4", "Контроль G2>G1",
                                          "Контроль G1>G2", "Контроль G4>G3", "Контроль G3>G4", "G3=G1-G2"};
// The index is the bit in the 32-bit word at 0x148, so the table covers bits 0 to 19.
constexpr const char* kExtraSettings[] = {
    "Отключение канальных НС и НС ТС порогов расходов (4..F),(J..L)",
    "Отключение канальных НС порогов температуры (K..N)",
    "Отключение канальных НС порогов давления (S..V)",
    "Отключение НС ТС контроля небаланса расхода 1 контура (A..D)",
    "Отключение НС ТС контроля небаланса расхода 2 контура (E..H)",
    "Не осреднять температуру и давление при остановке счета тепловой энергии",
    "Использовать договорное значение тепловой энергии при отключении питания",
    "Договорное значение расхода g1 = g_дог1",
    "Договорное значение расхода g2 = g_дог2",
    "Договорное значение расхода g3 = g_дог3",
    "Договорное значение расхода g4 = g_дог4",
    "Договорное значение расхода g5 = g_дог5",
    "Договорное значение температуры t1 = t_дог1",
    "Договорное значение температуры t2 = t_дог2",
    "Договорное значение температуры t3 = t_дог3",
    "Договорное значение температуры t4 = t_дог4",
    "Договорное значение давления P1 = P_дог1",
    "Договорное значение давления P2 = P_дог2",
    "Договорное значение давления P3 = P_дог3",
    "Договорное значение давления P4 = P_дог4",
};
// The index is the reaction code stored in the block. The system tables below share the first four
// entries and differ in how they balance the flows, and the V5 table has its own order, so the
// same code can mean another reaction there.
constexpr const char* kChannelReactions[] = {"Нет реакции", "Останов ТС", "Останов со счетом", "W = Wдог",
                                             "Значение = договорное", "Значение = 0", "Значение = порог"};
constexpr const char* kSystemReactions1[] = {"Нет реакции", "Останов ТС", "Останов со счетом", "W = Wдог",
                                             "G1=G2=(G1+G2)/2", "G1=G2", "G2=G1"};
constexpr const char* kSystemReactions2[] = {"Нет реакции", "Останов ТС", "Останов со счетом", "W = Wдог",
                                             "G3=G4=(G3+G4)/2", "G3=G4", "G4=G3"};
constexpr const char* kV5Reactions[] = {"Нет реакции", "Останов V5", "Значение = договорное", "Значение = 0",
                                        "Значение = порог"};

// Describes n values of one type lying one after another, the usual layout of a per-channel
// setting. The step is 4 bytes for 32-bit types and 2 for the others: Run(0x36, 5, F32) gives
// 0x36, 0x3A, 0x3E, 0x42 and 0x46, and the next setting starts at 0x4A. The count has to match the
// conversions in the line's format.
std::vector<SettingValue> Run(uint16_t at, int n, SettingType t, double scale = 1,
                              std::span<const char* const> texts = {}) {
  const uint16_t step = t == U32 || t == I32 || t == F32 ? 4 : 2;
  std::vector<SettingValue> v;
  for (int k = 0; k < n; ++k) v.push_back({static_cast<uint16_t>(at + step * k), t, scale, texts});
  return v;
}

// The settings before the heat unit (the same offsets in every block).
const std::vector<SettingsLine>& ChannelLines() {
  // Built once, on the first call, and shared afterwards. The second line has conversions but no
  // values: WithHeadings recognises it by that and by its leading space, and fills in the channel
  // names.
  static const std::vector<SettingsLine> lines = {
      {"<b>Каналы расхода</b>\n", {}},
      {"                         %-10s %-10s %-10s %-10s %-10s", {}},
      {"Вес импульса (м3/имп)    %-10.6g %-10.6g %-10.6g %-10.6g %-10.6g", Run(0x36, 5, F32)},
      {"Договор. расход (м3/ч)   %-10.4f %-10.4f %-10.4f %-10.4f %-10.4f", Run(0x4A, 5, F32)},
      {"Верхний порог (м3/ч)     %-10.4f %-10.4f %-10.4f %-10.4f %-10.4f", Run(0x5E, 5, F32)},
      {"Нижний порог (м3/ч)      %-10.4f %-10.4f %-10.4f %-10.4f %-10.4f", Run(0x72, 5, F32)},
      {"Миним. расход (м3/ч)     %-10.4f %-10.4f %-10.4f %-10.4f %-10.4f", Run(0x86, 5, F32)},
      {"Заводской номер ПР       %09d  %09d  %09d  %09d  %09d\n", Run(0x9A, 5, I32)},
  };
  return lines;
}

const std::vector<SettingsLine>& TemperatureLines() {
  // Temperatures are signed words in hundredths, so a stored -250 prints as -2.50, while pressures
  // are unsigned words in thousandths. The indent of the two heading lines matters: 25 spaces mark
  // the temperature channels and 28 the pressure channels.
  static const std::vector<SettingsLine> lines = {
      {"\n<b>Каналы температуры</b>\n", {}},
      {"                         %-15s %-15s %-15s %-15s", {}},
      {"НСХ ТСП                  %-15s %-15s %-15s %-15s", Run(0xB4, 4, U16, 1, kSensorTypes)},
      {"Догов. температура (°C)  %-15.2f %-15.2f %-15.2f %-15.2f", Run(0xBC, 4, I16, 0.01)},
      {"Верхний порог (°C)       %-15.2f %-15.2f %-15.2f %-15.2f", Run(0xC4, 4, I16, 0.01)},
      {"Нижний порог (°C)        %-15.2f %-15.2f %-15.2f %-15.2f", Run(0xCC, 4, I16, 0.01)},
      {"\n<b>Каналы давления</b>\n", {}},
      {"                            %-15s %-15s %-15s %-15s", {}},
      {"Pmax датчика                %-15s %-15s %-15s %-15s", Run(0xD4, 4, U16, 1, kPressureRanges)},
      {"Ток датчика                 %-15s %-15s %-15s %-15s", Run(0xDC, 4, U16, 1, kCurrentRanges)},
      {"Догов. давление (кгс/см2)   %-15.3f %-15.3f %-15.3f %-15.3f", Run(0xE4, 4, U16, 0.001)},
      {"Верхний порог (кгс/см2)     %-15.3f %-15.3f %-15.3f %-15.3f", Run(0xEC, 4, U16, 0.001)},
      {"Нижний порог (кгс/см2)      %-15.3f %-15.3f %-15.3f %-15.3f", Run(0xF4, 4, U16, 0.001)},
  };
  return lines;
}

// The settings from the heat unit on, at their НРВ-Н130 offsets.
const std::vector<SettingsLine>& MeasureLines() {
  // The two period starts print the word at the higher offset first: 0x12A stands before the dot
  // and 0x128 after it. The offsets are given without the shift, which the caller passes as the
  // base.
  static const std::vector<SettingsLine> lines = {
      {"\n<b>Измерение</b>\n", {}},
      {"Единица измерения тепловой энергии   %s", {{0x116, U16, 1, kHeatUnits}}},
      {"tхв летнее дог.   %-10.2f   tхв зимнее дог.   %-10.2f", {{0x118, U16, 0.01}, {0x11A, U16, 0.01}}},
      {"Pхв летнее дог.   %-10.2f   Pхв зимнее дог.   %-10.2f", {{0x11C, U16, 0.001}, {0x11E, U16, 0.001}}},
      {"День формирования архива   %d", {{0x120, U16}}},
      {"Восстановление архива      %s", {{0x122, U16, 1, kYesNo}}},
      {"Текущий период   %-10s   Автоматическая смена периода   %s", {{0x124, U16, 1, kPeriods}, {0x126, U16, 1, kYesNo}}},
      {"Начало летнего периода   %2d.%02d", {{0x12A, U16}, {0x128, U16}}},
      {"Начало зимнего периода   %2d.%02d", {{0x12E, U16}, {0x12C, U16}}},
  };
  return lines;
}

// Pads the names one by one and puts a single space between them, with none after the last, so the
// names stand over the columns that the value formats below them produce.
std::string Headings(std::span<const char* const> names, const char* spec) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) s += nrvwin::PadText(spec, names[i]) + (i + 1 < names.size() ? " " : "");
  return s;
}

// A line whose format starts with spaces and lists channel names.
std::string WithHeadings(const SettingsBlock& b, size_t base, const SettingsLine& l) {
  static const char* const kV[] = {"Канал V1", "Канал V2", "Канал V3", "Канал V4", "Канал V5"};
  static const char* const kT[] = {"Канал t1", "Канал t2", "Канал t3", "Канал t4"};
  static const char* const kP[] = {"Канал P1", "Канал P2", "Канал P3", "Канал P4"};
  const std::string f = l.format;
  // Anything that has values, is empty or does not start with a space is an ordinary line. A new
  // plain text line that starts with a space would be taken for a heading and get channel names.
  if (!l.values.empty() || f.empty() || f[0] != ' ') return nrvwin::FormatLine(b, base, l);
  // The kind of heading is read from the format itself: a width of 10 means the five flow
  // channels, and for a width of 15 an indent of exactly 28 means pressure and any other
  // temperature. The result skips FormatLine, so the line break is added here.
  const size_t lead = f.find('%');
  const bool flow = f.find("%-10s") != std::string::npos;
  const bool pressure = lead == 28;
  const std::string names = flow ? Headings(kV, "%-10s") : Headings(pressure ? kP : kT, "%-15s");
  return f.substr(0, lead) + names + "\n";
}

std::string Lines(const SettingsBlock& b, size_t base, const std::vector<SettingsLine>& lines) {
  std::string s;
  for (const SettingsLine& l : lines) s += WithHeadings(b, base, l);
  return s;
}

// Returns an empty string when no text is left after trimming, so the heading is dropped together
// with its empty list and the settings text shows only masks that say something.
std::string FlagBlock(uint32_t mask, std::span<const char* const> texts, const std::string& heading) {
  const std::string l = nrvwin::TrimText(
      nrvwin::FlagsToText(mask, texts.data(), static_cast<int>(texts.size()), 0, false, 0));
  return l.empty() ? std::string() : "\n" + heading + "\n" + l + "\n";
}

// The reaction words lie two bytes apart from `at` in the order of the event texts: with at =
// 0x14C, event 5 is read at 0x156. The padding of both parts lets two pairs stand side by side as
// columns.
std::string ReactionPair(const SettingsBlock& b, size_t at, std::span<const char* const> events,
                         std::span<const char* const> reactions, int e) {
  const std::string event = e < static_cast<int>(events.size()) ? events[static_cast<size_t>(e)] : "?";
  return nrvwin::PadText("%-25s", event) + " " +
         nrvwin::PadText("%-30s", nrvwin::ChoiceText(reactions, b.U16(at + 2 * static_cast<size_t>(e))));
}

}  // namespace

// The part before 0x116 is read without the shift and the rest with it. With a shift of 2 the heat
// unit comes from 0x118 while the flow channels stay at 0x36. Adding the shift to an early offset,
// or leaving it off a late one, would read a neighbouring setting.
std::string FormatDeviceSettings(std::span<const uint8_t> bytes, size_t shift) {
  const SettingsBlock b(bytes);
  const size_t s = shift;
  std::string t = Lines(b, 0, ChannelLines());
  t += "Тест линии                    " + nrvwin::BitsToCharMask(b.U16(0xAE), 5, '1') + "\n";
  t += "Контроль питания              " + nrvwin::BitsToCharMask(b.U16(0xB0), 5, '1') + "\n";
  t += "Инверсия дискретных входов    " + nrvwin::BitsToCharMask(b.U16(0xB2), 6, '1') + "\n";
  t += Lines(b, 0, TemperatureLines());
  t += Lines(b, s, MeasureLines());

  const int scheme1 = static_cast<int>(b.U16(0x130 + s)), scheme2 = static_cast<int>(b.U16(0x132 + s));
  t += "\n<b>Настройки ТС</b>\n\n";
  t += "Схема 1  " + SchemeName1(scheme1) + "    Схема 2  " + SchemeName2(scheme2) + "    Доп. канал V5  " +
       (b.U16(0x134 + s) ? "Да" : "Нет") + "\n";
  // The masks and formula numbers are not in the block; they come from the scheme tables by the
  // two codes just read. The configuration list below joins both masks, so an entry appears when
  // either system uses it.
  const SystemScheme s1 = System1(scheme1), s2 = System2(scheme2);
  t += "Формула Q1  " + FormulaText1(s1.formula) + "    Формула Q2  " + FormulaText2(s2.formula) + "\n";
  t += "\nКонфигурация ТС\n" + nrvwin::FlagsToText(s1.mask | s2.mask, kConfiguration, 14, 0, false, 0) + "\n\n";
  t += Printf("W1_дог   %-10.4f   W2_дог   %-10.4f\n", b.F32(0x136 + s), b.F32(0x13A + s));
  t += Printf("dtнп     %-10.2f   Kпр      %-10.3f\n", b.I16(0x13E + s) * 0.01, b.F32(0x140 + s));
  t += FlagBlock(b.U16(0x144 + s), ExternalFlagTexts, "Маска флагов внешних событий 1");
  t += FlagBlock(b.U16(0x146 + s), ExternalFlagTexts, "Маска флагов внешних событий 2");
  t += FlagBlock(b.U32(0x148 + s), kExtraSettings, "Дополнительные настройки ТС");

  t += "\n<b>Канальные реакции</b>\n\n";
  // Two events to a line, 32 in all. Their words fill 0x14C to 0x18B, right up to the system
  // reactions at 0x18C.
  for (int k = 0; k < 32; k += 2)
    t += ReactionPair(b, 0x14C + s, ChannelEventTexts, kChannelReactions, k) + " " +
         ReactionPair(b, 0x14C + s, ChannelEventTexts, kChannelReactions, k + 1) + "\n";
  t += "\n<b>Реакции тепловых систем</b>\n\n";
  for (int i = 0; i < 22; i += 2) {
    // The reaction table depends on the event: 0 to 13 use the G1/G2 table, 14 to 17 the G3/G4
    // table and 18 to 21 the V5 table. Both borders are even, so the two events of one line share
    // a table. Events from 22 on have no reaction word; the masks start right after, at 0x1B8.
    const std::span<const char* const> r = i < 14 ? std::span<const char* const>(kSystemReactions1)
                                           : i < 18 ? std::span<const char* const>(kSystemReactions2)
                                                    : std::span<const char* const>(kV5Reactions);
    t += ReactionPair(b, 0x18C + s, SystemEventTexts, r, i) + " " + ReactionPair(b, 0x18C + s, SystemEventTexts, r, i + 1) +
         "\n";
  }
  t += "\n<b>Маски событий ТС</b>\n";
  const char* names[] = {"Кан.НС", "НС ТС"};
  // Four events with two masks each, the channel word first and the heat-system word second. For e
  // = 5 the mask at 0x1B8 + 20 is decoded with the system texts under the heading "Событие 3 НС
  // ТС".
  for (int e = 0; e < 8; ++e) {
    const std::span<const char* const> texts = e % 2 == 0 ? std::span<const char* const>(ChannelEventTexts)
                                                          : std::span<const char* const>(SystemEventTexts);
    t += FlagBlock(b.U32(0x1B8 + s + 4 * static_cast<size_t>(e)), texts,
                   "Событие " + std::to_string(e / 2 + 1) + " " + names[e % 2]);
  }
  return t;
}

}  // namespace nrv130win
