#pragma once

// The adapter parameter block as bytes: the 3343-byte image that the adapter
// modules hand out and that the configurator keeps in its parameter files,
// the meter-list words, the BCD clock and the text fields of the block.
// Pointer fields and page lists only mean something inside the running
// process: the image carries zero bytes there and a read never takes them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/DateTime.h"
#include "runtime/ModuleResults.h"

namespace qjxq {

inline constexpr size_t kParamsImageSize = 3343;
inline constexpr size_t kDeviceParamsSize = 398;
inline constexpr int kMaxMeters = 5;
inline constexpr size_t kTextSize = 255;

// Offsets of the image.
namespace off {
inline constexpr size_t DeviceList = 0;
inline constexpr size_t DeviceParams = 10;
inline constexpr size_t TypeLetters = 2000;
inline constexpr size_t Model = 2002;
inline constexpr size_t Version = 2003;
inline constexpr size_t Clock = 2004;
inline constexpr size_t LineSeizeTime = 2011;
inline constexpr size_t LineReleaseTime = 2013;
inline constexpr size_t InitString = 2015;
inline constexpr size_t OkString = 2270;
inline constexpr size_t AnswerString = 2525;
inline constexpr size_t RingString = 2780;
inline constexpr size_t RtcCorrection = 3035;
inline constexpr size_t FoundCount = 3036;
inline constexpr size_t FoundAddrs = 3037;
inline constexpr size_t Database = 3291;
inline constexpr size_t ChannelKey = 3295;
inline constexpr size_t Transport = 3299;
inline constexpr size_t Module = 3303;
inline constexpr size_t NotChangedParams = 3307;
inline constexpr size_t Reserved = 3339;
// Inside one stDeviceParams entry.
inline constexpr size_t DevState = 0;
inline constexpr size_t DevNum = 256;
inline constexpr size_t DevModelCode = 260;
inline constexpr size_t DevDayPhaseFlag = 264;
inline constexpr size_t DevHourPhaseFlag = 265;
inline constexpr size_t DevArchive = 266;
inline constexpr size_t DevIdentPages = 270;
inline constexpr size_t DevCurrentPages = 302;
inline constexpr size_t DevSparePages1 = 334;
inline constexpr size_t DevSparePages2 = 366;
}  // namespace off

using ParamsImage = std::array<uint8_t, kParamsImageSize>;

// The image of a block: data fields at their offsets, zeros in the pointer
// and list slots and in the reserved bytes.
ParamsImage WriteParamsImage(const stQJXQparams& p);

// A fresh block from an image: data fields taken, pointers null, page lists
// empty. An image of another size is refused with JQException
// kCommandFailed "Неверный размер блока параметров адаптера".
void ReadParamsImage(std::span<const uint8_t> image, stQJXQparams& out);

// ---- meter list -------------------------------------------------------------

// One word of DeviceList: bits 0-6 the meter's network address, bit 7 the
// adapter talks to it at 9600 baud (clear: 4800), bits 8-15 zero.
struct MeterSlot {
  bool used = false;
  uint8_t address = 0;  // 1..127
  bool fast = false;    // 9600 baud
};

// 0 and 0xFFFF are empty slots; so is a word whose address bits are zero or
// whose high byte is not zero (no meter can be reached by it).
MeterSlot DecodeMeterWord(uint16_t w);
// The word of a meter; an address outside 1..127 gives an empty slot (0).
uint16_t EncodeMeterWord(uint8_t address, bool fast);
// Number of used slots of a list.
int ListedMeterCount(const uint16_t (&list)[kMaxMeters]);

// ---- BCD clock ---------------------------------------------------------------

// Seven BCD bytes: seconds, minutes, hours, day, month, day of week
// (1 = Sunday .. 7 = Saturday), year (last two digits, 2000-2099).
using BcdClock = std::array<uint8_t, 7>;

uint8_t ToBcd(int v);               // 0..99
int FromBcd(uint8_t b);             // -1 when a nibble is above 9
int WeekdaySundayFirst(TDateTime t);  // 1 = Sunday .. 7 = Saturday
BcdClock EncodeBcdClock(TDateTime t);
// The time a clock stands for; false (and t untouched) when a byte is not BCD
// or the date or time is out of range. The day of week is not checked.
bool DecodeBcdClock(const uint8_t* clock7, TDateTime& t);

// ---- text fields -------------------------------------------------------------

// A text field as a reader takes it: up to the first zero byte (or the whole
// field), blanks trimmed at both ends. Bytes as they stand (the adapter's
// modem strings are plain ASCII).
std::string BlockText(const char (&field)[kTextSize]);
// Writes a text into a field: at most 254 bytes, a zero behind it and zeros
// up to the end of the field.
void SetBlockText(char (&field)[kTextSize], std::string_view text);

// The adapter type as UTF-8 ("ЯЖ", "ЦЯ") from the two Windows-1251 letters.
std::string AdapterTypeName(const stQJXQparams& p);

}  // namespace qjxq
