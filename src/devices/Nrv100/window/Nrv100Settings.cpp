/*
 * Prints the settings block in sections: the flow, temperature and pressure channels, the common
 * measurement values, then the four heat systems. A SettingsLine pairs a printf pattern with the
 * offsets, types, factors and choice texts that fill it. Offsets in the common part count from the
 * start of the block and those of a system from its own base, so one list of lines serves all four
 * systems. Mask and formulas go through ParameterMask, as they do in the data window, so both show
 * a system alike.
 */
#include "devices/Nrv100/window/Nrv100Settings.h"

#include <array>

#include "devices/Nrv100/window/Nrv100Schemes.h"
#include "devices/NrvModbus/window/NrvFlags.h"
#include "devices/NrvModbus/window/NrvSettings.h"

namespace nrv100win {

namespace {

using nrvwin::SettingsLine;
using nrvwin::SettingType;
using nrvwin::SettingValue;
constexpr SettingType U16 = SettingType::U16, I16 = SettingType::I16, U32 = SettingType::U32, F32 = SettingType::F32;

const auto& kSensorTypes = nrvwin::SensorTypeTexts;
const auto& kPressureRanges = nrvwin::PressureRangeTexts;
const auto& kCurrentRanges = nrvwin::CurrentRangeTexts;
const auto& kHeatUnits = nrvwin::HeatUnitTexts;
// The position is the stored code: 0 is "Канал t1", 8 is "Договорное". FormatDeviceSettings also
// prints the first eight entries as headings of the sensor types, so the channels must stay in
// front.
constexpr const char* kTempChannels[] = {"Канал t1", "Канал t2", "Канал t3", "Канал t4", "Канал t5",
                                         "Канал t6", "Канал t7", "Канал t8", "Договорное"};
constexpr const char* kPressChannels[] = {"Канал P1", "Канал P2", "Канал P3", "Канал P4",
                                          "Канал P5", "Канал P6", "Договорное"};
// Differs from kTempChannels only in code 8, which here means that no channel is used instead of a
// contract value.
constexpr const char* kAirChannels[] = {"Канал t1", "Канал t2", "Канал t3", "Канал t4", "Канал t5",
                                        "Канал t6", "Канал t7", "Канал t8", "Не используется"};
constexpr const char* kFlowChannels[] = {"Канал V1", "Канал V2", "Канал V3", "Канал V4",
                                         "Канал V5", "Канал V6", "Договорное"};
// Code 0 is summer and 1 is winter, in line with usePeriodIsWinter in the report variables.
constexpr const char* kPeriods[] = {"Летний", "Зимний"};

// Text k names bit k of the word at base + 20. FormatDeviceSettings passes the count 9 as a
// literal, so it has to change together with this list.
constexpr const char* kAdditionalSettingsTexts[] = {
    "Отключение канальных НС порогов расходов (3..B)",
    "Отключение канальных НС порогов температуры (F..K)",
    "Отключение канальных НС порогов давления (O..T)",
    "Отключение НС ТС контроля небаланса расхода (8..B)",
    "Не осреднять температуру и давление при остановке ТС",
    "Использовать договорное значение тепловой энэргии при отключении питания",
    "Средневзвешенная температура t1",
    "Средневзвешенная температура t2",
    "Средневзвешенная температура t3",
};
// Codes 0 to 3 mean the same for channels and systems, but from 4 on the two lists part, so each
// kind of flag must be read with its own list.
constexpr const char* kChannelReactionTexts[] = {"Нет реакции",   "Останов ТС",           "Останов со счетом",
                                                 "W = Wдог",      "Значение = договорное", "Значение = 0",
                                                 "Значение = порог"};
constexpr const char* kSystemReactionTexts[] = {"Нет реакции", "Останов ТС",       "Останов со счетом", "W = Wдог",
                                                "G1=G2=(G1+G2)/2", "G1=G2", "G2=G1"};

// Six values of a type from `at`, `step` bytes apart.
std::vector<SettingValue> Six(uint16_t at, SettingType type, uint16_t step, std::span<const char* const> texts = {}) {
  std::vector<SettingValue> v;
  // Six(54, F32, 4) yields 54, 58 and so on to 74, right up to the divisors at 78. The factor is
  // fixed at 1; scaled values go through Three.
  for (uint16_t k = 0; k < 6; ++k) v.push_back({static_cast<uint16_t>(at + k * step), type, 1, texts});
  return v;
}
std::vector<SettingValue> Three(uint16_t at, SettingType type, uint16_t step, double scale = 1,
                                std::span<const char* const> texts = {}) {
  std::vector<SettingValue> v;
  for (uint16_t k = 0; k < 3; ++k) v.push_back({static_cast<uint16_t>(at + k * step), type, scale, texts});
  return v;
}

std::vector<SettingsLine> MeasurementLines() {
  // Offsets from the start of the block. Temperatures are stored in hundredths and pressures in
  // thousandths: a word of 500 is 5.00 at 212 but 0.50 at 216.
  return {
      {"Единица измерения тепловой энергии   %s", {{206, U16, 1, kHeatUnits}}},
      {"Канал tхв     %s", {{208, U16, 1, kTempChannels}}},
      {"Канал Pхв     %s", {{210, U16, 1, kPressChannels}}},
      {"tхв летнее дог.   %-10.2f   tхв зимнее дог.   %-10.2f", {{212, U16, 0.01}, {214, U16, 0.01}}},
      {"Pхв летнее дог.   %-10.2f   Pхв зимнее дог.   %-10.2f", {{216, U16, 0.001}, {218, U16, 0.001}}},
      {"Канал tвозд   %s", {{220, U16, 1, kAirChannels}}},
      {"День формирования месячного архива   %d", {{222, U16}}},
  };
}

std::vector<SettingsLine> SystemChannelLines() {
  std::vector<SettingsLine> l = {
      {"Канал g1    %-10s     Канал g2   %-10s     Канал g3   %-10s", Three(28, U16, 2, 1, kFlowChannels)}};
  const char* flows[] = {"g_дог1      %-10.4f     g_дог2     %-10.4f     g_дог3     %-10.4f",
                         "g_вп1       %-10.4f     g_вп2      %-10.4f     g_вп3      %-10.4f",
                         "g_нп1       %-10.4f     g_нп2      %-10.4f     g_нп3      %-10.4f",
                         "g_отс1      %-10.4f     g_отс2     %-10.4f     g_отс3     %-10.4f"};
  // Three 4-byte reals take 12 bytes, so the rows start at 34, 46, 58 and 70 and end at 82, where
  // the temperature channels begin. SetSettingsVariables reads the rows at 46 and 58 again as the
  // hi and lo limits.
  for (uint16_t i = 0; i < 4; ++i) l.push_back({flows[i], Three(static_cast<uint16_t>(34 + 12 * i), F32, 4)});
  l.push_back({"Канал t1    %-10s     Канал t2   %-10s     Канал t3   %-10s", Three(82, U16, 2, 1, kTempChannels)});
  const char* temps[] = {"t_дог1      %-10.2f     t_дог2     %-10.2f     t_дог3     %-10.2f",
                         "t_вп1       %-10.2f     t_вп2      %-10.2f     t_вп3      %-10.2f",
                         "t_нп1       %-10.2f     t_нп2      %-10.2f     t_нп3      %-10.2f"};
  // Signed words, unlike the pressures below, so a limit under zero keeps its sign: -500 is -5.00.
  for (uint16_t i = 0; i < 3; ++i) l.push_back({temps[i], Three(static_cast<uint16_t>(88 + 6 * i), I16, 2, 0.01)});
  l.push_back({"Канал P1    %-10s     Канал P2   %-10s     Канал P3   %-10s", Three(106, U16, 2, 1, kPressChannels)});
  const char* press[] = {"P_дог1      %-10.2f     P_дог2     %-10.2f     P_дог3     %-10.2f",
                         "P_вп1       %-10.2f     P_вп2      %-10.2f     P_вп3      %-10.2f",
                         "P_нп1       %-10.2f     P_нп2      %-10.2f     P_нп3      %-10.2f"};
  for (uint16_t i = 0; i < 3; ++i) l.push_back({press[i], Three(static_cast<uint16_t>(112 + 6 * i), U16, 2, 0.001)});
  return l;
}

// The flag list of a word under a heading, left out when no bit is named.
std::string FlagPart(const std::string& heading, uint32_t mask, const char* const* texts, int count) {
  const std::string l = nrvwin::TrimText(nrvwin::FlagsToText(mask, texts, count, 0, false, 0));
  return l.empty() ? std::string() : "\n" + heading + "\n" + l + "\n";
}

// Rows of three {flag, reaction} pairs: flag k's reaction is the word at
// `at` + 2k, an index into `reactions`.
std::string ReactionRows(const nrvwin::SettingsBlock& b, size_t at, int rows, const char* const* flags,
                         std::span<const char* const> reactions, const char* flagWidth, const char* reactionWidth) {
  std::string s;
  // k runs on across the rows: ten rows from base + 130 read words up to base + 188, just before
  // the system reactions at base + 190. `flags` must hold at least 3 * rows texts.
  for (int k = 0; k < 3 * rows; ++k) {
    s += nrvwin::PadText(flagWidth, flags[k]) + " ";
    s += nrvwin::PadText(reactionWidth, nrvwin::ChoiceText(reactions, b.U16(at + 2 * static_cast<size_t>(k))));
    s += k % 3 < 2 ? " " : "\n";
  }
  return s;
}

}  // namespace

std::string FormatDeviceSettings(std::span<const uint8_t> bytes) {
  const nrvwin::SettingsBlock b(bytes);
  using nrvwin::Printf;
  std::string s = "<b>Каналы расхода</b>\n\n";
  s += "                         ";
  for (int k = 1; k <= 6; ++k) s += nrvwin::PadText("%-10s", "Канал V" + std::to_string(k)) + (k < 6 ? " " : "\n");
  s += nrvwin::FormatLine(b, 0, {"Вес импульса (м3/имп)    %-10.6g %-10.6g %-10.6g %-10.6g %-10.6g %-10.6g",
                                 Six(54, F32, 4)});
  s += "Миним. расход (м3/ч)    ";
  for (int k = 0; k < 6; ++k) {
    // Channel k's divisor at 78 + 4k belongs to its pulse weight at 54 + 4k. A weight of 0.001
    // with a divisor of 1296 gives 0.001 * 1296000 / 1296 = 1.0000.
    const uint32_t d = b.U32(78 + 4 * k);
    // A divisor of 0 gives no minimum flow.
    s += d ? Printf(" %-10.4f", b.F32(54 + 4 * k) * 1296000.0 / d) : Printf(" %-10s", "-");
  }
  s += "\n";
  s += nrvwin::FormatLine(b, 0, {"Заводской номер ПР       %09d  %09d  %09d  %09d  %09d  %09d", Six(106, U32, 4)});
  s += "\n";
  s += "Тест линии                    " + nrvwin::BitsToCharMask(b.U16(102), 5, '1') + "\n";
  s += "Контроль питания              " + nrvwin::BitsToCharMask(b.U16(104), 5, '1') + "\n";
  s += "Инверсия дискретных входов    " + nrvwin::BitsToCharMask(b.U16(170), 6, '1') + "\n";

  s += "\n<b>Каналы температуры</b>\n\n";
  std::vector<SettingValue> types;
  for (uint16_t k = 0; k < 8; ++k) types.push_back({static_cast<uint16_t>(130 + 2 * k), U16, 1, kSensorTypes});
  const char* eight = "%-15s %-15s %-15s %-15s %-15s %-15s %-15s %-15s";
  for (int k = 0; k < 8; ++k) s += nrvwin::PadText("%-15s", kTempChannels[k]) + (k < 7 ? " " : "\n");
  s += nrvwin::FormatLine(b, 0, {eight, types});

  s += "\n<b>Каналы давления</b>\n\n";
  s += "                      ";
  for (int k = 0; k < 6; ++k) s += nrvwin::PadText("%-15s", kPressChannels[k]) + (k < 5 ? " " : "");
  s += "\n";
  s += nrvwin::FormatLine(b, 0, {"Pmax датчика          %-15s %-15s %-15s %-15s %-15s %-15s",
                                 Six(146, U16, 2, kPressureRanges)});
  s += nrvwin::FormatLine(b, 0, {"Ток датчика           %-15s %-15s %-15s %-15s %-15s %-15s",
                                 Six(158, U16, 2, kCurrentRanges)});

  s += "\n<b>Измерение</b>\n\n";
  const std::vector<SettingsLine> measurement = MeasurementLines();
  s += nrvwin::FormatLines(b, 0, measurement);
  s += "Восстановление архива      " + std::string(b.U16(224) ? "Да" : "Нет") + "\n";
  s += "Текущий период   " + nrvwin::PadText("%-10s", nrvwin::ChoiceText(kPeriods, b.U16(226))) +
       "   Автоматическая смена периода   " + (b.U16(228) ? "Да" : "Нет") + "\n";
  // The word at the higher offset prints first: 15 at 232 and 4 at 230 give "15.04". The winter
  // pair at 236 and 234 works the same way.
  s += Printf("Начало летнего периода   %2d.%02d\n", static_cast<int>(b.U16(232)), static_cast<int>(b.U16(230)));
  s += Printf("Начало зимнего периода   %2d.%02d\n", static_cast<int>(b.U16(236)), static_cast<int>(b.U16(234)));

  // Built once for all systems, since its offsets are relative and the base is passed to
  // FormatLines in the loop.
  const std::vector<SettingsLine> channels = SystemChannelLines();
  for (int n = 1; n <= 4; ++n) {
    // A system takes 236 bytes, so the bases are 238, 474, 710 and 946 and the last system ends at
    // 1182.
    const size_t base = 238 + 236 * static_cast<size_t>(n - 1);
    const uint32_t scheme = b.U16(base);
    s += Printf("\n<b>Настройки тепловой системы %d</b>\n\n", n);
    s += "Схема   " + SchemeName(scheme) + "\n";
    // The values follow the member order of SystemScheme: scheme, mask, heating formula, hot-water
    // formula. ParameterMask turns a formula number without a row into 0, so the next line prints
    // "Q=0" for it and not "?".
    const SystemParameters p = ParameterMask({scheme, b.U16(base + 22), b.U16(base + 24), b.U16(base + 26)});
    s += "Формула Qотопл  " + HeatFormulaText(p.heating) + "    Формула Qгвс  " + HotWaterFormulaText(p.hotWater) +
         "\n";
    // This is the mask the system works by, with the scheme's row applied, not the stored word at
    // base + 22. The count 9 keeps the formula bits, from 0x0400 up, out of the list.
    s += "\nКонфигурация\n" + nrvwin::FlagsToText(p.mask, ParamMaskTexts, 9, 0, false, 0) + "\n\n";
    s += Printf("Wотоп дог   %-10.4f   Wгвс дог   %-10.4f\n", b.F32(base + 2), b.F32(base + 6));
    s += Printf("dt_нп1   %-10.2f   dt_нп2   %-10.3f\n", b.I16(base + 10) * 0.01, b.I16(base + 12) * 0.01);
    s += Printf("Kпр      %-10.3f\n", b.F32(base + 14));
    s += FlagPart("Маска флагов внешних событий", b.U16(base + 18), nrvwin::ExternalEventFlagTexts.data(), 16);
    s += FlagPart("Дополнительные настройки ТС", b.U16(base + 20), kAdditionalSettingsTexts, 9);
    s += Printf("\n<b>Каналы тепловой системы %d</b>\n\n", n);
    s += nrvwin::FormatLines(b, base, channels);

    s += Printf("\n<b>Канальные реакции тепловой системы %d</b>\n\n", n);
    s += ReactionRows(b, base + 130, 10, nrvwin::ChannelFlagTexts.data(), kChannelReactionTexts, "%-24s", "%-21s");
    s += Printf("\n<b>Реакции тепловой системы %d</b>\n\n", n);
    s += ReactionRows(b, base + 190, 4, nrvwin::HeatSystemFlagTexts.data(), kSystemReactionTexts, "%-20s", "%-23s");
    s += Printf("\n<b>Маски событий тепловой системы %d</b>\n", n);
    for (int e = 0; e < 3; ++e) {
      // An event takes 6 bytes, a 32-bit mask of channel flags and a 16-bit mask of system flags,
      // so the three start at base + 218, 224 and 230 and the last one ends where the next system
      // begins.
      const size_t at = base + 218 + 6 * static_cast<size_t>(e);
      s += FlagPart(Printf("Событие %d Кан.НС", e + 1), b.U32(at), nrvwin::ChannelFlagTexts.data(), 30);
      s += FlagPart(Printf("Событие %d НС ТС", e + 1), b.U16(at + 4), nrvwin::HeatSystemFlagTexts.data(), 16);
    }
  }
  return s;
}

}  // namespace nrv100win
