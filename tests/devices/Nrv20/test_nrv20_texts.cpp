// The Nrv20 flag texts and settings text as tables of cases.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/Nrv20/window/Nrv20Flags.h"
#include "devices/Nrv20/window/Nrv20Settings.h"

namespace {

using namespace nrv20win;
using Lines = std::vector<std::string>;

// Builds a row in which only the first heating system carries data. Note the argument order,
// system flags before channel flags. The stop and event times are minutes: 60 is printed as 01:00,
// and 75 in the middle event as 01:15.
nrvwin::RowFlags Flags(uint32_t sysErr, uint32_t sysFlag, uint32_t nsCon, uint32_t nsChn, uint32_t stop = 0,
                       std::array<uint32_t, 3> events = {}) {
  nrvwin::RowFlags f;
  f.hardware = sysErr;
  f.external = sysFlag;
  f.systems[0].system = nsCon;
  f.systems[0].channel = nsChn;
  f.systems[0].stop = stop;
  f.systems[0].events = events;
  return f;
}

// A block is opened by its flag word, not by its times, so the first case has 60 stopped minutes
// and still gives no lines. The heading depends on the whole word: hardware 0x8000 prints
// "Аппаратные НС:" with nothing under it, because bit 15 has no line of its own. Hours do not roll
// over into days, so 7380 minutes read 123:00.
TEST(Nrv20Flags, DecodingLinesOfRows) {
  struct Case {
    const char* what;
    nrvwin::RowFlags flags;
    bool nrv120;
    Lines lines;
  };
  const Case cases[] = {
      {"nothing", Flags(0, 0, 0, 0, 60), false, {}},
      {"channel flags of a day with an hour stopped",
       Flags(0, 0, 0, 0x00401, 60, {0, 75, 0}),
       false,
       {"", "НС тепловой системы: ", " Время остановки тепловой системы: 01:00", "", "  Канальные НС:",
        "   0 - Отказ ПР1", "   A - g2 < g_мин2", "   Время НС2: 01:15"}},
      {"hardware and external flags",
       Flags(0x2201, 0x31, 0, 0),
       false,
       {"", "Аппаратные НС:", " 0 - Сброс питания", " 9 - Режим \"ПОВЕРКА\"", " D - Разряд батареи", "",
        "Флаги внешних событий", " 0 - Сигнал на входе DIN1", " 4 - Летний период", " 5 - Зимний период"}},
      {"the Nrv120 lists 13 hardware bits", Flags(0x2001, 0, 0, 0), true, {"", "Аппаратные НС:", " 0 - Сброс питания"}},
      {"bit 12 has no text; bits beyond the widths none",
       Flags(0x8000, 0, 0x11000, 0, 7380),
       false,
       {"", "Аппаратные НС:", "", "НС тепловой системы: ", " C - ", " Время остановки тепловой системы: 123:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines lines;
    // The empty braces ask for no code lists, so only the text lines are produced here; the next
    // test uses the same function the other way round.
    FormatErrorFlags(&lines, {}, c.flags, c.nrv120);
    EXPECT_EQ(lines, c.lines);
  }
}

// Each set bit becomes one character, and the digits run on past F: channel word 0xF0001 has bits
// 0 and 16 to 19, giving "0,G,H,I,J". Hardware 0x7009 has bits 0, 3, 12, 13 and 14; the Nrv120
// stops after bit 12, so it lists "0,3,C" where the other model also lists D and E.
TEST(Nrv20Flags, CodeListsOfTheErrorQueries) {
  struct Case {
    nrvwin::RowFlags flags;
    bool nrv120;
    // The expected channel codes stand before the system codes, the reverse of the order in which
    // Flags takes the two words.
    const char *hardware, *external, *channel, *system;
  };
  const Case cases[] = {
      {Flags(0x0401, 0, 0, 0), false, "0,A", "", "", ""},
      {Flags(0x8000, 0x40, 0, 0), false, "", "", "", ""},  // bits beyond the widths
      {Flags(0x7009, 0x3F, 0x8001, 0xF0001), true, "0,3,C", "0,1,2,3,4,5", "0,G,H,I,J", "0,F"},
      {Flags(0x7009, 0, 0, 0x100000), false, "0,3,C,D,E", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string h, e, ch, s;
    // A null line list skips the text, and a null entry among the code lists skips that list; the
    // third one is not asked for here.
    FormatErrorFlags(nullptr, {&h, &e, nullptr, &ch, &s}, c.flags, c.nrv120);
    EXPECT_EQ(h, c.hardware);
    EXPECT_EQ(e, c.external);
    EXPECT_EQ(ch, c.channel);
    EXPECT_EQ(s, c.system);
  }
}

// ---- settings ----

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  // Words are stored low byte first, so 0xFE0C goes in as 0C FE. The caller must keep both bytes
  // inside the block, as the index is not checked.
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Four bytes, lowest first, so the numbers at 114 and 118 lie side by side without overlapping.
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Zero is a valid choice in the lists, so a blank block shows first entries such as Pt100 and
// scheme 1.1 rather than gaps. The parts include their padding, which pins the column widths too.
TEST(Nrv20Settings, ZeroBlock) {
  const std::string t = FormatDeviceSettings(std::vector<uint8_t>(464, 0), false);
  for (const char* part : {
           "<b>Каналы расхода</b>\n\n                         Канал V1   Канал V2   Канал V3  \n",
           "Вес импульса (м3/имп)    0          0          0         \n",
           "Заводской номер ПР       000000000  000000000  000000000\n\n",
           "Тест линии                    ---\nКонтроль питания              ---\nИнверсия дискретных входов    ----\n",
           "НСХ ТСП                  Pt100 (1.385)   Pt100 (1.385)  \n",
           "Pmax датчика                1 кгс/см2       1 кгс/см2      \n",
           "Ток датчика                 0..5 мА         0..5 мА        \n",
           "Единица измерения тепловой энергии   Гкал\n",
           "Восстановление архива      Нет\n",
           "Текущий период   Летний       Автоматическая смена периода   Нет\n",
           "Начало летнего периода    0.00\nНачало зимнего периода    0.00\n",
           "Схема  1.1    Доп. канал V3  Нет\nФормула  Q=G1(h1-h2)\n",
           "\nКонфигурация ТС\n[0] - V1(G1)\n[3] - t1, P1\n[4] - t2, P2\n\n",
           "Отказ ПР1                Нет реакции           Отказ ПР2                Нет реакции           Отказ ПР3 ",
           "Внешнее событие      Нет реакции             t1 < tхв ",
       })
    EXPECT_TRUE(Has(t, part)) << part << "\n---\n" << t;
  // These two sections disappear, heading included, when their words are zero, while the event
  // masks keep their heading with nothing below it.
  EXPECT_FALSE(Has(t, "Маска флагов внешних событий"));
  EXPECT_FALSE(Has(t, "Дополнительные настройки ТС"));
  EXPECT_TRUE(t.ends_with("\n<b>Маски событий ТС</b>\n")) << t;
}

TEST(Nrv20Settings, FieldsOfABlock) {
  struct Case {
    const char* what;
    bool nrv120;
    // The offsets are byte positions in the block. A 32-bit field holding a small value may be
    // written as 16 bits, since the rest of the block is already zero.
    std::vector<std::pair<size_t, uint32_t>> words;  // (offset, u16) or u32 above 0xFFFF
    std::vector<const char*> parts;
  };
  // The scaled words show both signedness and scale: 0xFE0C is -500 as a signed word and prints as
  // -5.00, while 65535 stays unsigned and prints as 65.535.
  const Case cases[] = {
      {"scheme 1.3", false, {{218, 2}}, {"[0] - V1(G1)\n[1] - V2(G2)\n[3] - t1, P1\n[4] - t2, P2\n[5] - Контроль G2>G1\n\n"}},
      {"external events", false, {{232, 0x30}}, {"\nМаска флагов внешних событий\n[4] - Летний период\n\n"}},
      {"additional settings",
       false,
       {{234, 0x1001}},
       {"\nДополнительные настройки ТС\n[0] - Отключение канальных НС порогов расходов (3..B)\n"
        "[C] - Договорное значение давления P2 = P_дог2\n"}},
      {"event 2", false, {{300, 0x80001}}, {"\nСобытие 2 Кан.НС\n[0] - Отказ ПР1\n[J] - P2 > P_вп2, P2 < P_нп2\n"}},
      {"masks", false, {{126, 5}, {130, 0x0F}}, {"Тест линии                    1-3\n", "входов    1234\n"}},
      {"scaled words",
       false,
       {{136, 0xFE0C}, {156, 65535}},
       {"Догов. температура (°C)  -5.00           0.00", "Догов. давление (кгс/см2)   65.535          0.000"}},
      {"the Nrv120 lies two bytes lower", true, {{216, 4}, {190, 1}}, {"Схема  2.1 ", "энергии   ГДж\n"}},
      // A transducer number above 2^31 - 1 shows as the number it is, not as a negative one.
      {"transducer numbers", false, {{114, 3000000000u}, {118, 0x10000}}, {"Заводской номер ПР       3000000000  000065536  000000000\n"}},
      {"indexes beyond their lists", false, {{132, 7}, {218, 11}, {236, 9}}, {"НСХ ТСП                  ?     ", "Схема  ? ", "Формула  ?\n", "Отказ ПР1                ?    "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The block takes its size from the model, and the offsets must match that model as well: the
    // scheme word is at 218, but at 216 for the Nrv120.
    std::vector<uint8_t> b(SettingsSize(c.nrv120), 0);
    for (const auto& [at, v] : c.words) v > 0xFFFF ? Put32(b, at, v) : Put16(b, at, static_cast<uint16_t>(v));
    const std::string t = FormatDeviceSettings(b, c.nrv120);
    for (const char* part : c.parts) EXPECT_TRUE(Has(t, part)) << part << "\n---\n" << t;
  }
  // A short block reads as zeros.
  EXPECT_EQ(FormatDeviceSettings(std::vector<uint8_t>(10, 0), false), FormatDeviceSettings(std::vector<uint8_t>(464, 0), false));
}

// The stop time of a row: a day's 1440 or an hour's 60 minutes less the
// minutes the system worked (the hour rows of the error queries too), never
// wrapping round when the worked minutes exceed the row's length.
TEST(Nrv20Flags, StopTimeOfARow) {
  const struct {
    nrvwin::RowKind kind;
    int64_t worked;
    uint32_t stop;
  } cases[] = {
      {nrvwin::RowKind::Day, 1380, 60}, {nrvwin::RowKind::Day, 1440, 0}, {nrvwin::RowKind::Day, 1500, 0},
      {nrvwin::RowKind::Hour, 45, 15},  {nrvwin::RowKind::Hour, 60, 0},  {nrvwin::RowKind::Hour, 75, 0},
      {nrvwin::RowKind::Current, 0, 0},
  };
  for (const auto& c : cases) {
    // The row is read through a lookup by field name, so no database is needed; every field except
    // the worked minutes is reported as absent. A day with 1380 worked minutes gives 1440 - 1380 =
    // 60, and a current row has no stop time.
    const nrvwin::RowFlags f = nrvwin::ReadRowFlags(c.kind, [&](const std::string& name) -> std::optional<int64_t> {
      if (name == "C1_WORKCONTIME_PER") return c.worked;
      return std::nullopt;
    });
    EXPECT_EQ(f.systems[0].stop, c.stop) << static_cast<int>(c.kind) << " " << c.worked;
  }
}

}  // namespace
