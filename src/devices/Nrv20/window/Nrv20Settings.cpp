/*
 * Turns the raw settings block of a meter into one readable text, section by section in a fixed
 * order. Simple rows come from tables of format strings and byte offsets handed to
 * nrvwin::FormatLines; masks, reactions and values joined from two words are added one by one in
 * FormatDeviceSettings. Offsets are written as those of the Nrv20 block, and a read at byte 192 or
 * above has to go through SettingsOffset, or the Nrv120 text would come from two bytes too far on.
 */
#include "devices/Nrv20/window/Nrv20Settings.h"

#include "devices/Nrv20/window/Nrv20Flags.h"
#include "devices/Nrv20/window/Nrv20Schemes.h"
#include "devices/NrvModbus/window/NrvFlags.h"
#include "devices/NrvModbus/window/NrvSettingTexts.h"
#include "devices/NrvModbus/window/NrvSettings.h"

namespace nrv20win {

namespace {

using nrvwin::SettingsLine;
using nrvwin::SettingType;
constexpr SettingType U16 = SettingType::U16, I16 = SettingType::I16, U32 = SettingType::U32, F32 = SettingType::F32;

using nrvwin::kCurrentRangeTexts;
using nrvwin::kHeatUnitTexts;
using nrvwin::kPeriodTexts;
using nrvwin::kPressureRangeTexts;
using nrvwin::kSensorTypeTexts;
// The texts stand in the bit order of the flag word: kSensors1 is 0x0008, bit 3, and entry 3 is
// "t1, P1".
constexpr const char* kConfiguration[] = {"V1(G1)", "V2(G2)", "V3", "t1, P1", "t2, P2", "Контроль G2>G1",
                                          "Контроль G1>G2"};
// Indexed by the stored reaction number, so the order is bound to the meter's data and a text
// cannot be moved or removed without shifting the others.
constexpr const char* kChannelReactions[] = {"Нет реакции", "Останов ТС",   "Останов со счетом", "W = Wдог",
                                             "Значение = договорное", "Значение = 0", "Значение = порог"};
constexpr const char* kSystemReactions[] = {"Нет реакции", "Останов ТС", "Останов со счетом", "W = Wдог",
                                            "G1=G2=(G1+G2)/2", "G1=G2", "G2=G1"};
// Texts for the mask at byte 234. Their count, 13, is passed separately below and has to follow
// the length of this list.
constexpr const char* kAdditional[] = {
    "Отключение канальных НС порогов расходов (3..B)",
    "Отключение канальных НС порогов температуры (E,F)",
    "Отключение канальных НС порогов давления (I,J)",
    "Отключение НС ТС контроля небаланса расхода (5..8)",
    "Не осреднять температуру и давление при остановке ТС",
    "Использовать договорное значение тепловой энэргии при отключении питания",
    "Договорное значение расхода g1 = g_дог1",
    "Договорное значение расхода g2 = g_дог2",
    "Договорное значение расхода g3 = g_дог3",
    "Договорное значение температуры t1 = t_дог1",
    "Договорное значение температуры t2 = t_дог2",
    "Договорное значение давления P1 = P_дог1",
    "Договорное значение давления P2 = P_дог2"};

// Flow channels (offsets of both builds).
const SettingsLine kFlow[] = {
    {"Вес импульса (м3/имп)    %-10.6g %-10.6g %-10.6g", {{54, F32}, {58, F32}, {62, F32}}},
    {"Договор. расход (м3/ч)   %-10.4f %-10.4f %-10.4f", {{66, F32}, {70, F32}, {74, F32}}},
    {"Верхний порог (м3/ч)     %-10.4f %-10.4f %-10.4f", {{78, F32}, {82, F32}, {86, F32}}},
    {"Нижний порог (м3/ч)      %-10.4f %-10.4f %-10.4f", {{90, F32}, {94, F32}, {98, F32}}},
    {"Миним. расход (м3/ч)     %-10.4f %-10.4f %-10.4f", {{102, F32}, {106, F32}, {110, F32}}},
    {"Заводской номер ПР       %09d  %09d  %09d\n", {{114, U32}, {118, U32}, {122, U32}}},
};

// Temperatures are signed words in hundredths, so a stored -550 stands for -5.50; the pressures
// below are unsigned words in thousandths.
const SettingsLine kTemperature[] = {
    {"НСХ ТСП                  %-15s %-15s", {{132, U16, 1, kSensorTypeTexts}, {134, U16, 1, kSensorTypeTexts}}},
    {"Догов. температура (°C)  %-15.2f %-15.2f", {{136, I16, 0.01}, {138, I16, 0.01}}},
    {"Верхний порог (°C)       %-15.2f %-15.2f", {{140, I16, 0.01}, {142, I16, 0.01}}},
    {"Нижний порог (°C)        %-15.2f %-15.2f", {{144, I16, 0.01}, {146, I16, 0.01}}},
};

const SettingsLine kPressure[] = {
    {"Pmax датчика                %-15s %-15s", {{148, U16, 1, kPressureRangeTexts}, {150, U16, 1, kPressureRangeTexts}}},
    {"Ток датчика                 %-15s %-15s", {{152, U16, 1, kCurrentRangeTexts}, {154, U16, 1, kCurrentRangeTexts}}},
    {"Догов. давление (кгс/см2)   %-15.3f %-15.3f", {{156, U16, 0.001}, {158, U16, 0.001}}},
    {"Верхний порог (кгс/см2)     %-15.3f %-15.3f", {{160, U16, 0.001}, {162, U16, 0.001}}},
    {"Нижний порог (кгс/см2)      %-15.3f %-15.3f", {{164, U16, 0.001}, {166, U16, 0.001}}},
};

// Measurement: offsets from byte 192 of the Nrv20 block (190 on the Nrv120).
const SettingsLine kMeasurement[] = {
    {"Единица измерения тепловой энергии   %s", {{0, U16, 1, kHeatUnitTexts}}},
    {"tхв летнее дог.   %-10.2f   tхв зимнее дог.   %-10.2f", {{2, U16, 0.01}, {4, U16, 0.01}}},
    {"Pхв летнее дог.   %-10.2f   Pхв зимнее дог.   %-10.2f", {{6, U16, 0.001}, {8, U16, 0.001}}},
    {"День формирования архива   %d", {{10, U16}}},
};

std::string Pad(const char* spec, const char* text) { return nrvwin::PadText(spec, text); }

}  // namespace

std::string FormatDeviceSettings(std::span<const uint8_t> bytes, bool nrv120) {
  const nrvwin::SettingsBlock b(bytes);
  // Base for the kMeasurement offsets: 192, or 190 on the Nrv120, so its offset 2 reads byte 194
  // or 192.
  const size_t high = SettingsOffset(192, nrv120);
  auto u16 = [&](size_t nrv20Offset) { return b.U16(SettingsOffset(nrv20Offset, nrv120)); };
  auto yesNo = [](uint32_t v) { return std::string(v != 0 ? "Да" : "Нет"); };
  auto choice = [](std::span<const char* const> texts, uint32_t v) { return nrvwin::ChoiceText(texts, v); };
  using nrvwin::Printf;

  std::string s = "<b>Каналы расхода</b>\n\n";
  // The 25 spaces match the label width in kFlow, which puts the headings over their value
  // columns; the pressure table needs 28.
  s += std::string(25, ' ') + Pad("%-10s", "Канал V1") + " " + Pad("%-10s", "Канал V2") + " " +
       Pad("%-10s", "Канал V3") + "\n";
  s += nrvwin::FormatLines(b, 0, kFlow);
  // Bytes 126 to 131 lie below 192 and have the same place in both builds, so they are read
  // without SettingsOffset.
  s += "Тест линии                    " + nrvwin::BitsToCharMask(b.U16(126), 3, '1') + "\n";
  s += "Контроль питания              " + nrvwin::BitsToCharMask(b.U16(128), 3, '1') + "\n";
  s += "Инверсия дискретных входов    " + nrvwin::BitsToCharMask(b.U16(130), 4, '1') + "\n";

  s += "\n<b>Каналы температуры</b>\n\n";
  s += std::string(25, ' ') + Pad("%-15s", "Канал t1") + " " + Pad("%-15s", "Канал t2") + "\n";
  s += nrvwin::FormatLines(b, 0, kTemperature);

  s += "\n<b>Каналы давления</b>\n\n";
  s += std::string(28, ' ') + Pad("%-15s", "Канал P1") + " " + Pad("%-15s", "Канал P2") + "\n";
  s += nrvwin::FormatLines(b, 0, kPressure);

  s += "\n<b>Измерение</b>\n\n";
  s += nrvwin::FormatLines(b, high, kMeasurement);
  s += "Восстановление архива      " + yesNo(u16(204)) + "\n";
  s += "Текущий период   " + nrvwin::PadText("%-10s", choice(kPeriodTexts, u16(206))) +
       "   Автоматическая смена периода   " + yesNo(u16(208)) + "\n";
  // The word at the higher offset is printed first: 15 at byte 212 and 4 at byte 210 give "15.04".
  s += Printf("Начало летнего периода   %2u.%02u\n", u16(212), u16(210));
  s += Printf("Начало зимнего периода   %2u.%02u\n", u16(216), u16(214));

  const uint32_t scheme = u16(218);
  s += "\n<b>Настройки ТС</b>\n\n";
  s += "Схема  " + SchemeName(scheme) + "    Доп. канал V3  " + yesNo(u16(220)) + "\n";
  // An unknown scheme has formula 0, which would print as "Q=0"; the range test shows "?" instead
  // and keeps it apart from the known schemes without heat.
  s += "Формула  " + (scheme < kSchemes ? FormulaText(SchemeOf(scheme).formula) : std::string("?")) + "\n";
  s += "\nКонфигурация ТС\n" + nrvwin::FlagsToText(EffectiveFlags(scheme), kConfiguration, 6, 0, false, 0) + "\n\n";
  s += Printf("W_дог   %-10.4f   dtнп   %-10.2f   Kпр   %-10.3f\n", static_cast<double>(b.F32(SettingsOffset(222, nrv120))),
              b.I16(SettingsOffset(226, nrv120)) * 0.01, static_cast<double>(b.F32(SettingsOffset(228, nrv120))));
  // Title and texts go in together or not at all: a mask whose texts trim to nothing leaves no
  // empty heading.
  auto section = [&](const char* title, uint32_t mask, std::span<const char* const> texts, int count) {
    const std::string t = nrvwin::TrimText(nrvwin::FlagsToText(mask, texts.data(), count, 0, false, 0));
    if (!t.empty()) s += title + t + "\n";
  };
  section("\nМаска флагов внешних событий\n", u16(232), ExternalEventTexts, 5);
  section("\nДополнительные настройки ТС\n", u16(234), kAdditional, 13);

  s += "\n<b>Канальные реакции</b>\n\n";
  // Reaction words are consecutive, two bytes each: channel situation 5 has its reaction at 236 +
  // 10 = 246.
  auto reaction = [&](const char* spec, std::span<const char* const> situations, size_t k, size_t first,
                      std::span<const char* const> reactions, const char* reactionSpec) {
    return nrvwin::PadText(spec, situations[k]) + " " +
           nrvwin::PadText(reactionSpec, choice(reactions, u16(first + 2 * k)));
  };
  // Situations 0..11 go three to a line, the following 12..19 two to a line; together their
  // reactions take bytes 236..275, right up to those of the heat system at 276.
  for (size_t r = 0; r < 4; ++r) {
    for (size_t k = 3 * r; k < 3 * r + 3; ++k)
      s += (k > 3 * r ? " " : "") + reaction("%-24s", ChannelTexts, k, 236, kChannelReactions, "%-21s");
    s += "\n";
  }
  for (size_t r = 0; r < 4; ++r) {
    for (size_t k = 12 + 2 * r; k < 14 + 2 * r; ++k)
      s += (k > 12 + 2 * r ? " " : "") + reaction("%-24s", ChannelTexts, k, 236, kChannelReactions, "%-21s");
    s += "\n";
  }
  s += "\n<b>Реакции тепловых систем</b>\n\n";
  // Nine heat-system situations in three lines, with reactions at bytes 276..293.
  for (size_t r = 0; r < 3; ++r) {
    for (size_t k = 3 * r; k < 3 * r + 3; ++k)
      s += (k > 3 * r ? " " : "") + reaction("%-20s", HeatSystemTexts, k, 276, kSystemReactions, "%-23s");
    s += "\n";
  }

  s += "\n<b>Маски событий ТС</b>\n";
  // Three records of six bytes, each a 32-bit channel mask followed by a 16-bit heat-system mask:
  // event 2 has them at 300 and 304.
  for (size_t n = 0; n < 3; ++n) {
    const std::string no = std::to_string(n + 1);
    const uint32_t channel = b.U32(SettingsOffset(294 + 6 * n, nrv120));
    // The joined title is a temporary that lives to the end of this statement, and section appends
    // it to the text before returning.
    section(("\nСобытие " + no + " Кан.НС\n").c_str(), channel, ChannelTexts, 20);
    section(("\nСобытие " + no + " НС ТС\n").c_str(), u16(298 + 6 * n), HeatSystemTexts, 16);
  }
  return s;
}

}  // namespace nrv20win
