/*
 * Turns the error columns of one archive row into the codes and Russian texts of its abnormal
 * situations. ConditionsOf narrows the row to one channel's share, and FormatErrorConditions
 * writes that share as list lines or as a comma-joined code string, so both forms come from the
 * same tables in the same order. System situations go a separate way, through the three bit places
 * of the layout, and ConditionsOf masks those bits out of the channels so that they are not
 * reported twice. DecodeConditions joins both ways into the full list.
 */
#include "devices/NrvTables/window/NrvConditions.h"

namespace nrvwin {

namespace {

// A null code marks a bit without a condition; the loop over ERR bits must test for it before
// calling Add, which builds strings from both pointers.
struct Condition {
  const char* code;
  const char* text;
};

// By ERR bit 1..7; bit 3 has none.
const Condition kErrConditions[8] = {
    {nullptr, nullptr},
    {"7", "Разность температур теплоносителя между подающим и обратным трубопроводами меньше 3°C"},
    {"H", "Значение расхода теплоносителя меньше порогового значения g<gпор"},
    {nullptr, nullptr},
    {"4", "Температура теплоносителя в подающем (обратном) трубопроводе меньше температуры холодной воды, t<tх"},
    {"3", "Разность температур теплоносителя между подающим и обратным трубопроводами меньше 0°C"},
    {"2", "Температура теплоносителя не в допуске t<2,95°C или t>150,05°C"},
    {"1", "Неработоспособность преобразователя расхода"},
};

// By bit of the flow-comparison nibble.
const Condition kGgConditions[4] = {
    {"A",
     "Значение массового расхода теплоносителя в обратном трубопроводе превышает значение массового расхода в "
     "подающем трубопроводе: 1,04g_под>g_обр>g_под"},
    {"C",
     "Значение массового расхода теплоносителя в обратном трубопроводе превышает значение массового расхода в "
     "подающем трубопроводе: g_обр>1,04g_под"},
    {"E",
     "Значение массового расхода теплоносителя в подающем трубопроводе превышает значение массового расхода в "
     "обратном трубопроводе: 1,04g_обр>g_под>g_обр"},
    {"F",
     "Значение массового расхода теплоносителя в подающем трубопроводе превышает значение массового расхода в "
     "обратном трубопроводе: g_под>1,04g_обр"},
};

const Condition kPressure{"P", "Ошибка измерения давления"};
const Condition kMinFlow{"J", "Значение расхода теплоносителя меньше минимального значения g<gмин"};

// The system situations by ERR2, ERR3, ERR4 bit 0.
const Condition kSystem[3] = {
    {"9", "Пониженное напряжение питания"}, {"0", "Пропадание питания"}, {"8", "Сброс системы"}};

void Add(std::vector<std::string>* lines, std::string* codes, const Condition& c) {
  if (lines) lines->push_back(std::string(" ") + c.code + " - " + c.text);
  if (codes) {
    if (!codes->empty()) *codes += ",";
    *codes += c.code;
  }
}

}  // namespace

void FormatErrorConditions(std::vector<std::string>* lines, std::string* codes, bool minFlow, uint8_t ggNibble,
                           bool pressure, int err) {
  // An err of 0x8A has bits 1, 3 and 7 set: bit 3 is skipped for its null code, and the codes come
  // out as "7,1".
  for (int bit = 1; bit < 8; ++bit)
    if ((err >> bit) & 1 && kErrConditions[bit].code) Add(lines, codes, kErrConditions[bit]);
  if (pressure) Add(lines, codes, kPressure);
  // The bits are taken independently, so a nibble of 5 adds both A and E.
  for (int bit = 0; bit < 4; ++bit)
    if ((ggNibble >> bit) & 1) Add(lines, codes, kGgConditions[bit]);
  if (minFlow) Add(lines, codes, kMinFlow);
}

namespace {

bool IsSystemBit(const SystemBits& bits, int channel, int bit) {
  for (const SystemBit& b : bits)
    if (b.channel == channel && b.bit == bit) return true;
  return false;
}

}  // namespace

ChannelConditions ConditionsOf(const RowErrors& r, int channel, const ConditionLayout& l) {
  ChannelConditions c;
  // An out-of-range channel yields no conditions, and the check keeps the index into r.err within
  // its five elements.
  if (channel < 1 || channel > 5) return c;
  const int bit = channel - 1;
  // Starts without bit 0, then drops the layout's system bits. With kNrv2SystemBits channel 2 also
  // loses bit 1, so the mask becomes 0xFC and an ERR2 of 3 leaves nothing for the channel.
  int mask = 0xFE;
  for (int b = 1; b < 8; ++b)
    if (IsSystemBit(l.system, channel, b)) mask &= ~(1 << b);
  c.err = r.err[bit] & mask;
  // Must come before the shared columns are read: an extra channel numbered 3, for example, would
  // otherwise take the high nibble of ggError as its own.
  if (channel == l.extraChannel) return c;
  if (channel <= 4) {
    c.minFlow = (r.zgError >> bit) & 1;
    c.pressure = (r.pError >> bit) & 1;
  }
  // A ggError of 0x21 gives channel 1 the nibble 1 (code A) and channel 3 the nibble 2 (code C).
  if (channel == 1) c.ggNibble = static_cast<uint8_t>(r.ggError & 0x0F);
  if (channel == 3) c.ggNibble = static_cast<uint8_t>((r.ggError >> 4) & 0x0F);
  return c;
}

std::string ChannelCodes(const RowErrors& r, int channel, const ConditionLayout& l) {
  const ChannelConditions c = ConditionsOf(r, channel, l);
  std::string codes;
  FormatErrorConditions(nullptr, &codes, c.minFlow, c.ggNibble, c.pressure, c.err);
  return codes;
}

// A block can be a bare heading: bit 3 alone passes the test but has no text, and so does bit 0 of
// the extra channel when extraBlockOnAnyBit is set.
bool ChannelHasBlock(const RowErrors& r, int channel, bool hasChannel5, const ConditionLayout& l) {
  const ChannelConditions c = ConditionsOf(r, channel, l);
  if (channel == l.extraChannel) return hasChannel5 && (l.extraBlockOnAnyBit ? (r.err[channel - 1] & 0xFF) : c.err) != 0;
  return (c.err & 0xFF) != 0 || c.pressure || c.ggNibble != 0 || c.minFlow;
}

// Entry i of bits belongs to entry i of kSystem, so the order of the places decides which code is
// reported. With the NRV2 places an ERR2 of 3 gives "9,0". Each place needs a channel of 1 to 5.
std::string SystemCodes(const RowErrors& r, const SystemBits& bits) {
  std::string codes;
  for (int i = 0; i < 3; ++i)
    if ((r.err[bits[i].channel - 1] >> bits[i].bit) & 1) {
      if (!codes.empty()) codes += ",";
      codes += kSystem[i].code;
    }
  return codes;
}

std::vector<std::string> SystemLines(const RowErrors& r, const SystemBits& bits) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i)
    if ((r.err[bits[i].channel - 1] >> bits[i].bit) & 1)
      lines.push_back(std::string(kSystem[i].code) + " - " + kSystem[i].text);
  return lines;
}

// Only zero or non-zero has a meaning here, since the columns are ORed together and their bits
// overlap. System bits count too, because the ERR values go in unmasked.
int AnyCondition(const RowErrors& r) {
  int any = 0;
  for (int e : r.err) any |= e;
  return any | (r.pError & 0x0F) | r.ggError | (r.zgError & 0x0F);
}

std::vector<std::string> DecodeConditions(const std::string& heading, const RowErrors& r, bool hasChannel5,
                                          const ConditionLayout& l) {
  // The heading and the blank line are there even for a row without conditions, so the result has
  // at least two lines.
  std::vector<std::string> lines = {heading, ""};
  for (const std::string& s : SystemLines(r, l.system)) lines.push_back(s);
  for (int n = 1; n <= l.channels; ++n) {
    if (!ChannelHasBlock(r, n, hasChannel5, l)) continue;
    lines.push_back("");
    lines.push_back("Канал №" + std::to_string(n));
    const ChannelConditions c = ConditionsOf(r, n, l);
    FormatErrorConditions(&lines, nullptr, c.minFlow, c.ggNibble, c.pressure, c.err);
  }
  return lines;
}

}  // namespace nrvwin
