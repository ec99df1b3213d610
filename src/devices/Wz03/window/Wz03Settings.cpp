/*
 * Turns the settings block of the device into one text with simple bold headings.
 * FormatDeviceSettings walks through the sections in display order and reads values at fixed byte
 * offsets; the helpers above it lay out groups of four channels and turn indexes into texts.
 * Sections made of bit masks are left out when no text results.
 */
#include "devices/Wz03/window/Wz03Settings.h"

#include "devices/NrvModbus/window/NrvFlags.h"
#include "devices/NrvModbus/window/NrvSettingTexts.h"
#include "devices/NrvModbus/window/NrvSettings.h"
#include "devices/Wz03/window/Wz03Window.h"

namespace wz03win {

namespace {

using nrvwin::SettingsLine;
constexpr nrvwin::SettingType U32 = nrvwin::SettingType::U32, F32 = nrvwin::SettingType::F32;

// The position in the list is the stored value, so the order must not change. Choice shows a value
// of 5 or more as a number.
constexpr const char* kReactions[] = {"Нет реакции", "Останов", "Значение = договорное", "Значение = 0",
                                      "Значение = порог"};
constexpr const char* kAdditional[] = {
    "Отключение канальных НС и НС ТС порогов расходов (4..F)",
    "Отключение канальных НС порогов давления (K..N)",
    "Использовать договорное значение расхода при отключении питания",
    "Договорное значение расхода g1 = g_дог1",
    "Договорное значение расхода g2 = g_дог2",
    "Договорное значение расхода g3 = g_дог3",
    "Договорное значение расхода g4 = g_дог4",
    "Дозатор"};

// Four values of one kind at `at`, 4 bytes apart.
SettingsLine Four(const char* format, uint16_t at, nrvwin::SettingType type) {
  // With at = 54 the values lie at 54, 58, 62 and 66, and the next group starts at 70. The format
  // needs four specifiers that suit the type.
  SettingsLine line{format, {}};
  for (uint16_t k = 0; k < 4; ++k) line.values.push_back({static_cast<uint16_t>(at + 4 * k), type});
  return line;
}

// Six groups of 16 bytes fill bytes 54-149 without a gap; the word masks follow at 150.
const SettingsLine kFlow[] = {
    Four("Вес импульса (м3/имп)    %-10.6g %-10.6g %-10.6g %-10.6g", 54, F32),
    Four("Договор. расход (м3/ч)   %-10.4f %-10.4f %-10.4f %-10.4f", 70, F32),
    Four("Верхний порог (м3/ч)     %-10.4f %-10.4f %-10.4f %-10.4f", 86, F32),
    Four("Нижний порог (м3/ч)      %-10.4f %-10.4f %-10.4f %-10.4f", 102, F32),
    Four("Миним. расход (м3/ч)     %-10.4f %-10.4f %-10.4f %-10.4f", 118, F32),
    Four("Заводской номер ПР       %09d  %09d  %09d  %09d\n", 134, U32),
};

// The text of an index in a list, "? (n)" beyond it.
std::string Choice(std::span<const char* const> texts, uint32_t index) {
  // The index is unsigned, so one comparison is enough. With five texts, index 5 gives "? (5)",
  // which keeps an unknown value visible.
  return index < texts.size() ? std::string(texts[index]) : "? (" + std::to_string(index) + ")";
}

// Four texts (or numbers) of the pressure channels P1..P4, one word each.
template <typename Text>
std::string PressureLine(const char* title, const Text& text) {
  // The callable is asked for 0 to 3. The fixed widths keep the columns in line from row to row,
  // also in the heading row, whose title is empty.
  std::string s = nrvwin::PadText("%-28s", title);
  for (size_t k = 0; k < 4; ++k) s += (k ? " " : "") + nrvwin::PadText("%-15s", text(k));
  return s + "\n";
}

}  // namespace

// The bytes are expected in the order that the offsets here assume. The last value read is the
// mask at 270, so the text depends on bytes up to 273.
std::string FormatDeviceSettings(std::span<const uint8_t> bytes) {
  const nrvwin::SettingsBlock b(bytes);
  using nrvwin::PadText;
  auto flags = [](uint32_t mask, const char* const* texts, int count) {
    return nrvwin::FlagsToText(mask, texts, count, 0, false, 0);
  };

  std::string s = "<b>Каналы расхода</b>\n\n";
  // The 25 blanks match the width of the row titles in kFlow, so that the channel names stand
  // above their values.
  s += std::string(25, ' ');
  for (int k = 1; k <= 4; ++k) s += (k > 1 ? " " : "") + PadText("%-10s", "Канал V" + std::to_string(k));
  s += "\n" + nrvwin::FormatLines(b, 0, kFlow);
  s += "Тест линии                    " + nrvwin::BitsToCharMask(b.U16(150), 4, '1') + "\n";
  s += "Контроль питания              " + nrvwin::BitsToCharMask(b.U16(152), 4, '1') + "\n";
  s += "Инверсия дискретных входов    " + nrvwin::BitsToCharMask(b.U16(154), 6, '1') + "\n";

  s += "\n<b>Каналы давления</b>\n\n";
  s += PressureLine("", [](size_t k) { return "Канал P" + std::to_string(k + 1); });
  s += PressureLine("Pmax датчика", [&](size_t k) { return Choice(nrvwin::kPressureRangeTexts, b.U16(156 + 2 * k)); });
  s += PressureLine("Ток датчика", [&](size_t k) { return Choice(nrvwin::kCurrentRangeTexts, b.U16(164 + 2 * k)); });
  // Thresholds are stored as whole thousandths: 5250 is shown as 5.250.
  s += PressureLine("Верхний порог (кгс/см2)", [&](size_t k) { return nrvwin::Printf("%.3f", b.U16(172 + 2 * k) * 0.001); });
  s += PressureLine("Нижний порог (кгс/см2)", [&](size_t k) { return nrvwin::Printf("%.3f", b.U16(180 + 2 * k) * 0.001); });

  s += "\n<b>Измерение</b>\n\n";
  // The Vb function lies in the word between the Va function and the masks.
  s += "Fa  " + FunctionText(false, b.U16(204)) + "     Fb  " + FunctionText(true, b.U16(206)) + "\n";
  for (int i = 0; i < 4; ++i) {
    // The four masks are words at 208, 210, 212 and 214, with six texts for their low bits.
    const std::string lines = flags(b.U16(208 + 2 * static_cast<size_t>(i)), ExternalTexts(), 6);
    if (!nrvwin::TrimText(lines).empty())
      s += "\nМаска флагов внешних событий " + std::to_string(i) + "\n" + lines + "\n";
  }
  const std::string additional = flags(b.U16(216), kAdditional, 8);
  // Without any option set, a single line break still parts the next line from what stands above.
  s += nrvwin::TrimText(additional).empty() ? "\n" : "\nДополнительные настройки\n" + additional + "\n\n";
  s += "День формирования месячного архива     " + std::to_string(b.U16(200)) + "\n";

  s += "\n<b>Канальные реакции</b>\n\n";
  auto pair = [&](size_t k) {
    return PadText("%-25s", ChannelTexts()[k]) + " " + PadText("%-25s", Choice(kReactions, b.U16(218 + 2 * k)));
  };
  // Each round writes two rows of two pairs, so five rounds cover the 20 reactions. Their words
  // run from 218 to 256 and end where the event masks begin.
  for (size_t k = 0; k < 20; k += 4) {
    s += pair(k) + " " + pair(k + 1) + "\n";
    s += pair(k + 2) + " " + pair(k + 3) + "\n";
  }

  s += "\n<b>Маски событий</b>\n";
  for (int i = 0; i < 4; ++i) {
    // These masks are four bytes wide, one bit for each of 32 channel texts, hence the step of 4:
    // 258, 262, 266 and 270. The reactions above use the first 20 texts of the same list.
    const std::string lines = flags(b.U32(258 + 4 * static_cast<size_t>(i)), ChannelTexts(), 32);
    if (!nrvwin::TrimText(lines).empty()) s += "\nСобытие " + std::to_string(i) + "\n" + lines + "\n";
  }
  return s;
}

}  // namespace wz03win
