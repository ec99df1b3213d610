/*
 * Converts the adapter parameter block to and from its fixed byte image and handles the small
 * encodings inside it. WriteParamsImage and ReadParamsImage walk the same offsets, so a field
 * changed in one must be changed in the other. They copy the clock, text and meter words as they
 * stand; the remaining functions give those raw values a meaning. Numbers are stored low byte
 * first whatever the host's byte order, and no state is kept between calls.
 */
#include "modules/QjXqCore/QjXqParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/JQException.h"
#include "runtime/text/Codepage.h"

namespace qjxq {
namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t Get32(const uint8_t* p) {
  uint32_t u = 0;
  // The byte is widened to unsigned first: as an int shifted by 24, a value from 0x80 up would run
  // into the sign bit.
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

ParamsImage WriteParamsImage(const stQJXQparams& p) {
  ParamsImage img{};
  uint8_t* b = img.data();
  for (int i = 0; i < kMaxMeters; ++i) Put16(b + off::DeviceList + 2 * i, p.DeviceList[i]);
  for (int i = 0; i < kMaxMeters; ++i) {
    const stDeviceParams& d = p.DeviceParams[i];
    // Entry 2 starts at 10 + 398 * 2 = 806, and the fifth entry ends at 2000, where TypeLetters
    // begins.
    uint8_t* e = b + off::DeviceParams + kDeviceParamsSize * i;
    e[off::DevState] = static_cast<uint8_t>(d.State);
    Put32(e + off::DevNum, d.DevNum);
    Put32(e + off::DevModelCode, d.ModelCode);
    e[off::DevDayPhaseFlag] = d.DayPhaseFlag;
    e[off::DevHourPhaseFlag] = d.HourPhaseFlag;
    // Archive pointer and the four page lists: zero bytes.
  }
  std::memcpy(b + off::TypeLetters, p.TypeLetters, 2);
  b[off::Model] = p.Model;
  b[off::Version] = p.Version;
  std::memcpy(b + off::Clock, p.Clock, 7);
  Put16(b + off::LineSeizeTime, p.LineSeizeTime);
  Put16(b + off::LineReleaseTime, p.LineReleaseTime);
  std::memcpy(b + off::InitString, p.InitString, kTextSize);
  std::memcpy(b + off::OkString, p.OkString, kTextSize);
  std::memcpy(b + off::AnswerString, p.AnswerString, kTextSize);
  std::memcpy(b + off::RingString, p.RingString, kTextSize);
  b[off::RtcCorrection] = p.RtcCorrection;
  b[off::FoundCount] = p.FoundCount;
  std::memcpy(b + off::FoundAddrs, p.FoundAddrs, sizeof p.FoundAddrs);
  // Database .. Module, NotChangedParams and the reserved bytes: zero bytes.
  return img;
}

void ReadParamsImage(std::span<const uint8_t> image, stQJXQparams& out) {
  // The size is checked before out is touched, so a refused image leaves the block as it was, and
  // the fixed offsets below rely on it.
  if (image.size() != kParamsImageSize)
    throw JQException(jq::kCommandFailed, "Неверный размер блока параметров адаптера");
  const uint8_t* b = image.data();
  // The whole block is replaced, so a caller that still needs pointers held in out must save them
  // before the call.
  out = stQJXQparams{};
  for (int i = 0; i < kMaxMeters; ++i) out.DeviceList[i] = Get16(b + off::DeviceList + 2 * i);
  for (int i = 0; i < kMaxMeters; ++i) {
    stDeviceParams& d = out.DeviceParams[i];
    const uint8_t* e = b + off::DeviceParams + kDeviceParamsSize * i;
    d.State = static_cast<int8_t>(e[off::DevState]);
    d.DevNum = Get32(e + off::DevNum);
    d.ModelCode = Get32(e + off::DevModelCode);
    d.DayPhaseFlag = e[off::DevDayPhaseFlag];
    d.HourPhaseFlag = e[off::DevHourPhaseFlag];
  }
  std::memcpy(out.TypeLetters, b + off::TypeLetters, 2);
  out.Model = b[off::Model];
  out.Version = b[off::Version];
  std::memcpy(out.Clock, b + off::Clock, 7);
  out.LineSeizeTime = Get16(b + off::LineSeizeTime);
  out.LineReleaseTime = Get16(b + off::LineReleaseTime);
  std::memcpy(out.InitString, b + off::InitString, kTextSize);
  std::memcpy(out.OkString, b + off::OkString, kTextSize);
  std::memcpy(out.AnswerString, b + off::AnswerString, kTextSize);
  std::memcpy(out.RingString, b + off::RingString, kTextSize);
  out.RtcCorrection = b[off::RtcCorrection];
  out.FoundCount = b[off::FoundCount];
  std::memcpy(out.FoundAddrs, b + off::FoundAddrs, sizeof out.FoundAddrs);
}

// 0x0085 is address 5 with the fast bit, while 0x0080 has that bit but no address and counts as
// empty.
MeterSlot DecodeMeterWord(uint16_t w) {
  MeterSlot s;
  const uint8_t addr = w & 0x7F;
  if (w == 0 || w == 0xFFFF || (w & 0xFF00) != 0 || addr == 0) return s;
  s.used = true;
  s.address = addr;
  s.fast = (w & 0x80) != 0;
  return s;
}

uint16_t EncodeMeterWord(uint8_t address, bool fast) {
  if (address < 1 || address > 127) return 0;
  return static_cast<uint16_t>(address | (fast ? 0x80 : 0));
}

// Counts by the same rule as DecodeMeterWord; an address listed twice counts twice.
int ListedMeterCount(const uint16_t (&list)[kMaxMeters]) {
  return static_cast<int>(
      std::count_if(std::begin(list), std::end(list), [](uint16_t w) { return DecodeMeterWord(w).used; }));
}

// Values are limited before encoding: 59 becomes 0x59, and 120 becomes 0x99.
uint8_t ToBcd(int v) {
  v = std::clamp(v, 0, 99);
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

int FromBcd(uint8_t b) {
  const int hi = b >> 4, lo = b & 0x0F;
  if (hi > 9 || lo > 9) return -1;
  return hi * 10 + lo;
}

int WeekdaySundayFirst(TDateTime t) {
  // Day 0 (30.12.1899) was a Saturday.
  long long d = static_cast<long long>(std::floor(t));
  // The second modulo keeps days before day 0 in range: -1 % 7 is -1 in C++ and becomes 6, a
  // Friday. Saturday comes out as 0 and is moved to 7 below.
  int r = static_cast<int>(((d % 7) + 7) % 7);  // 0 Saturday, 1 Sunday, ..
  return r == 0 ? 7 : r;
}

// Two digits of the year are kept, so 1999 would be read back by DecodeBcdClock as 2099.
BcdClock EncodeBcdClock(TDateTime t) {
  const DateParts d = DecodeDateTime(t);
  return {ToBcd(d.second),       ToBcd(d.minute), ToBcd(d.hour),
          ToBcd(d.day),          ToBcd(d.month),  static_cast<uint8_t>(WeekdaySundayFirst(t)),
          ToBcd(d.year % 100)};
}

bool DecodeBcdClock(const uint8_t* c, TDateTime& t) {
  int v[7];
  for (int i = 0; i < 7; ++i) {
    // v[5], the day of week, stays unset and must not be read further down.
    if (i == 5) continue;
    v[i] = FromBcd(c[i]);
    if (v[i] < 0) return false;
  }
  const int sec = v[0], min = v[1], hour = v[2], day = v[3], month = v[4], year = 2000 + v[6];
  // The month is tested before DaysInMonth is called, which therefore gets 1 to 12. 29 February
  // passes for 2024 and fails for 2023.
  if (sec > 59 || min > 59 || hour > 23 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  t = EncodeDateTime(year, month, day, hour, min, sec);
  return true;
}

std::string BlockText(const char (&field)[kTextSize]) {
  // A completely filled field has no zero byte, so the search is bounded and end may be null.
  const char* end = static_cast<const char*>(std::memchr(field, 0, kTextSize));
  std::string_view s(field, end ? static_cast<size_t>(end - field) : kTextSize);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// text must not point into field, because the field is zeroed before the copy. The limit counts
// bytes, not characters.
void SetBlockText(char (&field)[kTextSize], std::string_view text) {
  std::memset(field, 0, kTextSize);
  std::memcpy(field, text.data(), std::min(text.size(), kTextSize - 1));
}

std::string AdapterTypeName(const stQJXQparams& p) {
  const char* b = reinterpret_cast<const char*>(p.TypeLetters);
  std::string_view s(b, 2);
  // A zero byte ends the name early: one in the first place gives an empty name.
  if (const auto z = s.find('\0'); z != std::string_view::npos) s = s.substr(0, z);
  return dortex::Cp1251ToUtf8(s);
}

}  // namespace qjxq
