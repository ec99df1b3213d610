/*
 * Turns the state of an SPT heat input into text for the data window. A scheme number is checked
 * against the limit of its model before it is printed, and each flag word is looked up bit by bit
 * in a fixed table of messages. The functions keep no state, so the window can call them for each
 * cell or row.
 */
#include "devices/Spt/window/SptCalc.h"

#include <cstdio>

#include "devices/SptProto/SptArchive.h"

namespace sptwin {

namespace {

// The index in this table is the bit number in the system word, so the order of the entries must
// not change.
const char* const kSystemTexts[] = {
    "НС00 - Разряд батареи (Uб < 3,2 В). Следует в течение месяца заменить батарею",
    "НС01 - Перегрузка по цепям питания датчиков объема. Суммарный ток, потребляемый датчиками превышает 100 мА",
    "НС02 - Изменение сигнала на дискретном входе",
    "НС03 - Параметр tхв вне диапазона 0-176 °C",
    "НС04 - Выход контролируемого параметра за границы диапазона УН…УВ. Это единственная НС, на возникновение "
    "которой можно назначить монопольное срабатывание выхода сигнализации",
};

// Bit 0 is НС08, so the bit is the printed number minus 8: bit 5 gives НС13 and bit 13 gives НС21.
const char* const kInputTexts[] = {
    "НС08 - Параметр P1 по вводу вне диапазона 0-1,1*ВП1",
    "НС09 - Параметр P2 по вводу вне диапазона 0-1,1*ВП2",
    "НС10 - Параметр t1 по вводу вне диапазона 0-176 °C",
    "НС11 - Параметр t2 по вводу вне диапазона 0-176 °C",
    "НС12 - Параметр t3 по вводу вне диапазона 0-176 °C",
    "НС13 - Расход через ВС1 выше верхнего предела диапазона измерений (G1>Gв1)",
    "НС14 - Ненулевой расход через ВС1 ниже нижнего предела диапазона измерений (0<G1<Gн1)",
    "НС15 - Расход через ВС2 выше верхнего предела диапазона измерений (G2>Gв2)",
    "НС16 - Ненулевой расход через ВС2 ниже нижнего предела диапазона (0<G2<Gн2)",
    "НС17 - Расход через ВС3 выше верхнего предела диапазона измерений (G3>Gв3)",
    "НС18 - Ненулевой расход через ВС3 ниже нижнего предела диапазона (0<G3<Gн3)",
    "НС19 - Диагностика отрицательного значения разности часовых масс теплоносителя (М1ч–М2ч), выходящего за "
    "допустимые пределы, т.е. при (М1ч–М2ч)<(–НМ)*М1ч. Нештатная ситуация фиксирется по окончании часа и "
    "заносится в архив для схем 0, 2, 4 и 8. Весь следующий час она активна в текущих параметрах",
    "НС20 - Отрицательное значение часового количества тепловой энергии (Qч<0). Нештатная ситуация фиксируется по "
    "окончании часа и заносится в архив. Весь следующий час она активна в текущих параметрах",
    "НС21 - Значение разности часовых масс (М1ч–М2ч) меньше нуля. Нештатная ситуация фиксируется по окончании "
    "часа и заносится в архив для схем 0, 2, 4 или 8 и АМ=1 или 2. Весь следующий час она активна в текущих "
    "параметрах",
};

// N is taken from the table, so bits beyond its last text are ignored. A system word of 5 has bits
// 0 and 2 set and gives НС00 and НС02, joined by a comma.
template <size_t N>
std::string WordLine(uint32_t word, const char* const (&texts)[N]) {
  std::string line;
  for (size_t bit = 0; bit < N; ++bit) {
    if (!(word & (1u << bit))) continue;
    if (!line.empty()) line += ", ";
    line += texts[bit];
  }
  return line;
}

}  // namespace

bool SchemeShown(int64_t scheme, bool oneInput) {
  return scheme <= SptSchemeLimit(oneInput ? kSpt941Model : kSpt943Model);
}

std::string SchemeText(int64_t scheme, bool oneInput) {
  return SchemeShown(scheme, oneInput) ? std::to_string(scheme) : std::string("---");
}

// Lines are appended and the list is never cleared. DecodeRow relies on this when it calls once
// per word with the other two at 0.
void FormatErrorConditions(std::vector<std::string>* lines, uint32_t system, uint32_t input1, uint32_t input2) {
  if (!lines) return;
  if (system) lines->push_back(WordLine(system, kSystemTexts));
  if (input1) lines->push_back(WordLine(input1, kInputTexts));
  if (input2) lines->push_back(WordLine(input2, kInputTexts));
}

// The argument is the hour at which the interval ends. Adding 23 instead of subtracting 1 keeps
// the remainder from going negative: hour 0 gives 23:00 to 00:00.
std::string HourRange(int hour) {
  char b[32];
  std::snprintf(b, sizeof b, "с %02d:00 до %02d:00", (hour + 23) % 24, hour);
  return b;
}

}  // namespace sptwin
