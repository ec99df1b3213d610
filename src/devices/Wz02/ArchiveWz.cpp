/*
 * Turns the device's raw blocks and 16-byte records into header values and pages, and moves both
 * to and from fixed byte forms. The blocks must already be in host byte order when add_current
 * takes them. add_current has to run before add_hour_record, because a change of day is judged
 * against device_clock. Writers and readers mirror each other offset by offset, so a change on one
 * side needs the same change on the other.
 */
#include "devices/Wz02/ArchiveWz.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Columns.h"

namespace {

using nrv::GetF32;
using nrv::GetF64;
using nrv::GetU16;
using nrv::GetU32;

int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }

// Bytes 0 to 3 carry the date, which the caller has already decoded and checked. Byte 8 counts
// tenths, so 57 becomes 5.7.
archive_wz::page PageOf(TDateTime date, const uint8_t* r) {
  archive_wz::page p;
  p.date = date;
  p.V1 = GetF32(r + 4);
  p.P1 = r[8] * 0.1;
  p.TAU1 = GetU16(r + 9);
  p.TAU1_HC = GetU16(r + 11);
  p.Err1 = r[13];
  p.SysErr1 = r[14];
  p.extra = r[15];
  return p;
}

}  // namespace

int archive_wz::add_current(const uint8_t* current, const uint8_t* settings) {
  device_number = GetU32(settings);
  const auto clock = nrv::ClockWords(settings + 4);
  if (!clock) return 2;
  device_clock = *clock;
  const auto at = nrv::ClockWords(current + 2);
  if (!at) return 2;
  current_time = *at;
  current_word0 = GetI16(current);
  current_word7 = GetI16(current + 14);
  // The total comes as a whole number plus a float part. Summing in double keeps both, since a
  // float cannot hold every whole number above 16,777,216.
  V1 = GetU32(current + 16) + static_cast<double>(GetF32(current + 20));
  V1_reverse = GetU32(current + 24) + static_cast<double>(GetF32(current + 28));
  C1 = GetF32(current + 32);
  TAU1 = GetU32(current + 36);
  TAU1_HC = GetU32(current + 40);
  P1 = GetU16(current + 44) * 0.1;
  Err1 = GetU16(current + 46);
  SysErr1 = GetU16(current + 48);
  net_number = GetI16(settings + 104);
  return 0;
}

int archive_wz::add_day_record(const uint8_t* record) {
  const auto date = nrv::RecordDate(record, false);
  if (!date) return 2;
  days.push_back(PageOf(*date, record));
  return 0;
}

int archive_wz::add_hour_record(const uint8_t* record) {
  const auto date = nrv::RecordDate(record, true);
  if (!date) return 2;
  // Floors are whole day numbers, so 0.01 only absorbs rounding. If the very first hour already
  // lies on another day, the flag is cleared and no page is built.
  if (first_hour && std::fabs(std::floor(*date) - std::floor(device_clock)) > 0.01) {
    first_hour = 0;
    if (!hours.empty()) {
      page d;
      d.date = std::floor(hours.front().date);
      d.unfinished = 1;
      for (const page& h : hours) {
        d.V1 += h.V1;
        d.P1 += h.P1;
        d.TAU1 = static_cast<uint16_t>(d.TAU1 + h.TAU1);
        d.TAU1_HC = static_cast<uint16_t>(d.TAU1_HC + h.TAU1_HC);
        d.Err1 |= h.Err1;
        d.SysErr1 |= h.SysErr1;
      }
      // V1, TAU1 and TAU1_HC are sums, but P1 is a mean: 5.0 and 5.2 give 5.1. The empty check
      // above rules out a division by zero.
      d.P1 /= static_cast<double>(hours.size());
      days.insert(days.begin(), d);
    }
  }
  hours.push_back(PageOf(*date, record));
  return 0;
}

// Signed words are written as their bit patterns, so -1 travels as 0xFFFF and GetI16 restores it.
// The last field ends at byte 66, which is kHeaderSize; ident is not part of this form.
void archive_wz::WriteHeader(uint8_t* out) const {
  using nrv::PutF32;
  using nrv::PutF64;
  using nrv::PutU16;
  using nrv::PutU32;
  PutU32(out, device_number);
  PutF64(out + 4, device_clock);
  PutU16(out + 12, static_cast<uint16_t>(current_word0));
  PutF64(out + 14, current_time);
  PutU16(out + 22, static_cast<uint16_t>(current_word7));
  PutF64(out + 24, V1);
  PutF64(out + 32, V1_reverse);
  PutF32(out + 40, C1);
  PutU32(out + 44, TAU1);
  PutU32(out + 48, TAU1_HC);
  PutF64(out + 52, P1);
  PutU16(out + 60, Err1);
  PutU16(out + 62, SysErr1);
  PutU16(out + 64, static_cast<uint16_t>(net_number));
}

// Takes the values as they stand, without the date checks of add_current.
void archive_wz::ReadHeader(const uint8_t* in) {
  device_number = GetU32(in);
  device_clock = GetF64(in + 4);
  current_word0 = GetI16(in + 12);
  current_time = GetF64(in + 14);
  current_word7 = GetI16(in + 22);
  V1 = GetF64(in + 24);
  V1_reverse = GetF64(in + 32);
  C1 = GetF32(in + 40);
  TAU1 = GetU32(in + 44);
  TAU1_HC = GetU32(in + 48);
  P1 = GetF64(in + 52);
  Err1 = GetU16(in + 60);
  SysErr1 = GetU16(in + 62);
  net_number = GetI16(in + 64);
}

void archive_wz::WritePage(const page& p, uint8_t* out) {
  nrv::PutF64(out, p.date);
  nrv::PutF32(out + 8, p.V1);
  nrv::PutF64(out + 12, p.P1);
  nrv::PutU16(out + 20, p.TAU1);
  nrv::PutU16(out + 22, p.TAU1_HC);
  out[24] = p.Err1;
  out[25] = p.SysErr1;
  out[26] = p.extra;
  out[27] = p.unfinished;
}

archive_wz::page archive_wz::ReadPage(const uint8_t* in) {
  page p;
  p.date = GetF64(in);
  p.V1 = GetF32(in + 8);
  p.P1 = GetF64(in + 12);
  p.TAU1 = GetU16(in + 20);
  p.TAU1_HC = GetU16(in + 22);
  p.Err1 = in[24];
  p.SysErr1 = in[25];
  p.extra = in[26];
  p.unfinished = in[27];
  return p;
}
