/*
 * Turns one journal entry's parameter number and eight-byte value into Russian display text.
 * JournalParamText looks the number up in a fixed table, and FormatJournalValue picks a decoding
 * by format, treating the value as bytes with the lowest first. The small helpers cut out bytes,
 * print BCD and thousandths, and join phrases with commas, so most cases only say which bytes
 * matter. Nothing is kept between calls, and unknown numbers or formats yield a text or an empty
 * string rather than an error.
 */
#include "devices/Jz2/window/Jz2Journal.h"

#include <array>
#include <cstdio>
#include <vector>

#include "runtime/Extfunctions.h"

namespace {

// The shift must stay below 64 bits, so i has to be 0..7; for v = 0x1234, byte 0 is 0x34 and byte
// 1 is 0x12.
uint8_t Byte(uint64_t v, int i) { return static_cast<uint8_t>(v >> (8 * i)); }

// Two BCD digits as they stand ("17").
std::string Bcd(uint8_t b) {
  char s[4];
  // Hex printing shows each half byte as one digit, so 0x17 gives "17" without conversion. A half
  // byte above 9 would come out as a letter A..F, since nothing here rejects it.
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// Thousandths in the format "0.000", with the decimal separator of the
// locale as the grids show numbers.
std::string Thousandths(uint64_t v) {
  char s[32];
  // Integer division and remainder avoid rounding, and %03llu keeps the leading zeros: 12045 gives
  // 12 and 045, hence "12.045".
  std::snprintf(s, sizeof s, "%llu%c%03llu", static_cast<unsigned long long>(v / 1000),
                DecimalSeparator() == U',' ? ',' : '.', static_cast<unsigned long long>(v % 1000));
  return s;
}

void Join(std::string& out, const std::string& part) {
  // The separator goes in only when something is there already, so skipped parts leave no stray
  // commas.
  if (!out.empty()) out += ", ";
  out += part;
}

// The influence texts: each present when its byte is not 0.
struct Influence {
  int byte;
  std::string text;
};
// Keeps the order of the parts given; when all their bytes are 0 the result is empty, and the
// caller then shows empty brackets.
std::string Influences(uint64_t v, const std::vector<Influence>& parts) {
  std::string out;
  for (const Influence& p : parts)
    if (Byte(v, p.byte) != 0) Join(out, p.text);
  return out;
}

// Channel `ch` ("1-го"/"2-го") influence of НС k on the output, the error
// time of channel `timeCh` and the Vg of channel `timeCh`, from bytes b, b+1, b+2.
std::vector<Influence> ChannelInfluences(int k, const char* ch, const char* timeCh, int b, bool vg) {
  const std::string head = "влияние НС" + std::to_string(k) + " " + ch + " канала на ";
  std::vector<Influence> parts = {{b, head + "выход"},
                                  {b + 1, head + "время работы " + timeCh + " канала с ошибкой"}};
  // Byte b + 2 is looked at only when vg is set; formats 13 and 19, both for НС1, leave it out.
  if (vg) parts.push_back({b + 2, head + "Vg " + timeCh + " канала"});
  return parts;
}

}  // namespace

// The position in the table is the parameter number, so entries must not be reordered or dropped.
// Each text starts with a space because the window appends it straight after the time.
std::string JournalParamText(int n) {
  static const std::array<const char*, 30> texts = {
      " Изменение внутренней даты",
      " Изменение внутреннего времени",
      " Сброс времени работы прибора",
      " Изменение сетевого номера",
      " Изменение цены 1-го канала",
      " Изменение цены 2-го канала",
      " Изменение минимального расхода 1-го канала",
      " Изменение минимального расхода 2-го канала",
      " Изменение максимального расхода 1-го канала",
      " Изменение максимального расхода 2-го канала",
      " Активация тестов 1-го канала",
      " Активация тестов 2-го канала",
      " Изменение зависимости параметров от НС1 1-го канала",
      " Изменение зависимости параметров от НС2 1-го канала",
      " Изменение зависимости параметров от НС3 1-го канала",
      " Изменение зависимости параметров от НС4 1-го канала",
      " Изменение зависимости параметров от НС5 1-го канала",
      " Изменение зависимости параметров от НС5 2-го канала",
      " Изменение зависимости параметров от НС1 2-го канала",
      " Изменение зависимости параметров от НС2 2-го канала",
      " Изменение зависимости параметров от НС3 2-го канала",
      " Изменение зависимости параметров от НС4 2-го канала",
      " Изменение зависимости параметров от НС4 2-го канала",
      " Изменение порога 1 расхода 1-го канала",
      " Изменение порога 2 расхода 1-го канала",
      " Изменение порога 1 расхода 2-го канала",
      " Изменение порога 2 расхода 2-го канала",
      " Изменение инверсии входов событий",
      " Изменение времени старта события ALARM",
      " Изменение времени остановки события ALARM",
  };
  // A negative number fails the first test and falls through to the numbered text; the window
  // passes -1 for a NULL number, which gives "№-1".
  if (n >= 0 && n < static_cast<int>(texts.size())) return texts[static_cast<size_t>(n)];
  return " Изменение неизвестного параметра №" + std::to_string(n);
}

std::string FormatJournalValue(int format, uint64_t v) {
  // Bytes 0 and 1 as a 16-bit number, low byte first: 0xDC and 0x05 give 0x05DC = 1500, which
  // formats 7 and 8 show as 1.500 and formats 9 and 10 as 1500.
  const unsigned word = Byte(v, 0) | static_cast<unsigned>(Byte(v, 1)) << 8;
  switch (format) {
    case 0:
      return Bcd(Byte(v, 2)) + "." + Bcd(Byte(v, 3)) + "." + Bcd(Byte(v, 4));
    case 1: case 29: case 30:
      return Bcd(Byte(v, 0)) + ":" + Bcd(Byte(v, 1));
    case 2:
      return "значения нет";
    case 4:
      return std::to_string(Byte(v, 0));
    case 5: case 6: {
      static const char* const weights[] = {"0.00005", "0.0001", "0.0005", "0.001", "0.005",
                                            "0.01",    "0.05",   "0.1",    "0.5",   "1"};
      // The byte is an index into the ten weights, not a weight itself: 3 gives "0.001". The bound
      // check keeps 10 and above from reading past the table.
      const uint8_t i = Byte(v, 0);
      return i < 10 ? weights[i] : std::string();
    }
    case 7: case 8:
      return Thousandths(word);
    case 9: case 10:
      return std::to_string(word);
    case 11: case 12: {
      std::string out;
      // Bytes 0..4 stand for НС1..НС5, and only the high half counts: 0x10 reads as on, 0x0F as
      // off.
      for (int i = 0; i < 5; ++i)
        Join(out, std::string((Byte(v, i) & 0xF0) ? "вкл. НС" : "выкл. НС") + std::to_string(i + 1));
      return out;
    }
    case 13:
      return Influences(v, ChannelInfluences(1, "1-го", "1-го", 0, false));
    case 14: case 15: case 16: case 17:
      // Formats 14..17 map to НС2..НС5 by subtracting 12, and read bytes 0..2.
      return Influences(v, ChannelInfluences(format - 12, "1-го", "1-го", 0, true));
    case 18:
      return Influences(v, {{4, "влияние НС5 1-го канала на время работы 2-го канала с ошибкой"},
                            {5, "влияние НС5 1-го канала на Vg 2-го канала"}});
    case 19:
      return Influences(v, ChannelInfluences(1, "2-го", "2-го", 3, false));
    case 20: case 21: case 22:
      // Formats 20..22 map to НС2..НС4 by subtracting 18; the second channel's bytes begin at 3,
      // so bytes 3..5 are read.
      return Influences(v, ChannelInfluences(format - 18, "2-го", "2-го", 3, true));
    case 23:
      return Influences(v, {{0, "влияние НС5 2-го канала на выход"}});
    case 24: case 25: case 26: case 27: {
      // Six BCD digits, b0 the highest pair; a byte that is no BCD gives nothing.
      uint64_t n = 0;
      for (int i = 0; i < 3; ++i) {
        const uint8_t b = Byte(v, i);
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::string();
        // Each byte adds two decimal digits: 0x01, 0x23, 0x45 give 1, then 123, then 12345, shown
        // as 12.345.
        n = n * 100 + (b >> 4) * 10 + (b & 0x0F);
      }
      return Thousandths(n);
    }
    case 28: {
      std::string out;
      // The inputs sit in bytes 1..3, so the loop index is both the byte and the input number;
      // byte 0 is not looked at.
      for (int i = 1; i <= 3; ++i)
        Join(out, std::string(Byte(v, i) ? "активный" : "пассивный") + " уровень " + std::to_string(i) + "-го входа");
      return out;
    }
    default:
      return std::string();
  }
}
