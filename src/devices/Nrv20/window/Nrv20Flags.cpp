/*
 * Turns the flag words of a stored row into readable lines and into short code lists.
 * FormatErrorFlags takes the hardware word, the external events and heat system 1 in turn; Section
 * and BitLines walk the bits of a word against a text table. The position of a text in its table
 * is the bit number, so texts can't be reordered or removed without changing the meaning of the
 * bits behind them.
 */
#include "devices/Nrv20/window/Nrv20Flags.h"

#include <span>

namespace nrv20win {

// The last two texts must stay last: the Nrv120 uses the first 13 only.
const std::array<const char*, 15> HardwareTexts = {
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
    "Разряд батареи",
    "Внешнее питание"};

const std::array<const char*, 6> ExternalEventTexts = {"Сигнал на входе DIN1", "Сигнал на входе DIN2",
                                                       "Сигнал на входе DIN3", "Сигнал на входе DIN4",
                                                       "Летний период",        "Зимний период"};

// The blank entry 12 holds its place so that the texts after it stay on bits 13 to 15.
const std::array<const char*, 16> HeatSystemTexts = {
    "Внешнее событие", "t1 < tхв",   "t2 < tхв",  "dt < 0",           "dt < dt_нп", "g1*Kпр >= g2 > g1",
    "g2 > g1*Kпр",     "g2*Kпр >= g1 > g2", "g1 > g2*Kпр", "Событие 1", "Событие 2", "Событие 3",
    "",                "Останов V3", "W = Wдог", "Останов ТС"};

// Bits 0 to 11 run in threes over channels 1 to 3, bits 12 to 19 in pairs over sensors 1 and 2:
// 0x200 is bit 9, "g1 < g_мин1".
const std::array<const char*, 20> ChannelTexts = {
    "Отказ ПР1",           "Отказ ПР2",           "Отказ ПР3",           "g1 > g_вп1",
    "g2 > g_вп2",          "g3 > g_вп3",          "g_мин1 < g1 < g_нп1", "g_мин2 < g2 < g_нп2",
    "g_мин3 < g3 < g_нп3", "g1 < g_мин1",         "g2 < g_мин2",         "g3 < g_мин3",
    "Отказ ПТ1",           "Отказ ПТ2",           "t1 > t_вп1, t1 < t_нп1", "t2 > t_вп2, t2 < t_нп2",
    "Отказ ПД1",           "Отказ ПД2",           "P1 > P_вп1, P1 < P_нп1", "P2 > P_вп2, P2 < P_нп2"};

namespace {

// A line per set bit among the first texts.size(): indent, code, " - ", text.
void BitLines(std::vector<std::string>& lines, uint32_t word, std::span<const char* const> texts,
              const char* indent) {
  // The shift binds tighter than the mask, so bit i is tested: 0x0005 gives lines for bits 0 and
  // 2.
  for (unsigned i = 0; i < texts.size(); ++i)
    if (word >> i & 1u) lines.push_back(indent + std::string(1, nrvwin::FlagCodeChar(i, '0')) + " - " + texts[i]);
}

// A titled section of one word (nothing for 0) and its code list.
void Section(std::vector<std::string>* lines, std::string* list, const char* title, uint32_t word,
             std::span<const char* const> texts) {
  // A zero word leaves `list` untouched, so the caller's earlier content stays.
  if (word == 0) return;
  if (lines) {
    lines->emplace_back();
    lines->emplace_back(title);
    BitLines(*lines, word, texts, " ");
  }
  if (list) *list = nrvwin::BitsToCharList(word, static_cast<uint8_t>(texts.size()), '0');
}

}  // namespace

void FormatErrorFlags(std::vector<std::string>* lines, const nrvwin::FlagLists& lists, const nrvwin::RowFlags& flags,
                      bool nrv120) {
  const std::span<const char* const> hardware(HardwareTexts.data(), HardwareBits(nrv120));
  Section(lines, lists.hardware, "Аппаратные НС:", flags.hardware, hardware);
  Section(lines, lists.external, "Флаги внешних событий", flags.external, ExternalEventTexts);
  const nrvwin::HeatSystemFlags& s = flags.systems[0];
  // Only these two words decide; a stop time or event times alone produce no section.
  if (s.system == 0 && s.channel == 0) return;
  if (lines) {
    lines->emplace_back();
    lines->emplace_back("НС тепловой системы: ");
    BitLines(*lines, s.system, HeatSystemTexts, " ");
    if (s.stop != 0) lines->push_back(" Время остановки тепловой системы: " + nrvwin::MinutesText(s.stop));
    if (s.channel != 0) {
      lines->emplace_back();
      lines->emplace_back("  Канальные НС:");
      BitLines(*lines, s.channel, ChannelTexts, "   ");
      // Zero times are skipped but the number keeps its position: {0, 15, 0} yields only the line
      // for НС2.
      for (size_t k = 0; k < s.events.size(); ++k)
        if (s.events[k] != 0)
          lines->push_back("   Время НС" + std::to_string(k + 1) + ": " + nrvwin::MinutesText(s.events[k]));
    }
  }
  // Kept outside the `lines` branch so that codes can be asked for without any text; 20 and 16 are
  // the sizes of ChannelTexts and HeatSystemTexts.
  if (lists.channel && s.channel != 0) *lists.channel = nrvwin::BitsToCharList(s.channel, 20, '0');
  if (lists.system && s.system != 0) *lists.system = nrvwin::BitsToCharList(s.system, 16, '0');
}

}  // namespace nrv20win
