/*
 * Builds the bytes the Nrv simulator serves for a Wz03 block: identification, settings, input
 * registers and both archive rings. The sample fills each register block at plain offsets,
 * reorders it once into the meter's byte order and only then writes the ring words. The record
 * builders derive many fields from the sequence number or the hour, so a decoded value can be
 * traced back to its record.
 */
#include "Wz03Memory.h"

#include <cstring>

#include "devices/NrvModbus/Columns.h"
#include "NrvLayouts.h"

namespace nrvsim {

using nrv::PutF32;
using nrv::PutU16;
using nrv::PutU32;

FamilyTable Wz03Table() {
  return layout::Wz03Layout().table;
}

Bytes Wz03DayRecord(int year, int month, int day, int seq) {
  // The buffer starts zeroed, so bytes that no line below sets, such as 3, 64 and 65, read as 0.
  Bytes r(Wz03Table().dayRecord, 0);
  r[0] = static_cast<uint8_t>(year - 2000), r[1] = static_cast<uint8_t>(month), r[2] = static_cast<uint8_t>(day);
  PutU16(&r[4], 1440);
  PutU16(&r[6], static_cast<uint16_t>(seq));
  PutU16(&r[8], static_cast<uint16_t>(1u << seq));
  r[10] = 0x01;
  for (int k = 0; k < 6; ++k) PutF32(&r[11 + 4 * k], 1.5f * static_cast<float>(k + 1) + static_cast<float>(seq));
  for (int k = 0; k < 4; ++k) PutU16(&r[35 + 2 * k], static_cast<uint16_t>(10000 + 100 * k));
  r[43] = 0x21;  // FUNCA 1, FUNCB 2
  PutU32(&r[44], 0x80000000u | static_cast<uint32_t>(seq));
  for (int k = 0; k < 4; ++k) PutU16(&r[48 + 2 * k], static_cast<uint16_t>(k));
  for (int k = 0; k < 4; ++k) PutU16(&r[56 + 2 * k], 1440);
  PutU32(&r[66], static_cast<uint32_t>(100000 + 1440 * seq));
  PutU32(&r[70], static_cast<uint32_t>(10 + seq));
  for (int k = 0; k < 6; ++k) PutF32(&r[74 + 4 * k], 1000.0f * static_cast<float>(k + 1) + static_cast<float>(seq));
  for (int k = 0; k < 4; ++k) PutU32(&r[98 + 4 * k], static_cast<uint32_t>(50 + seq));
  for (int k = 0; k < 4; ++k) PutU32(&r[114 + 4 * k], static_cast<uint32_t>(50000 + 1440 * seq));
  return r;
}

Bytes Wz03HourRecord(int year, int month, int day, int hour, int seq) {
  Bytes r(Wz03Table().hourRecord, 0);
  r[0] = static_cast<uint8_t>(year - 2000), r[1] = static_cast<uint8_t>(month), r[2] = static_cast<uint8_t>(day);
  r[3] = static_cast<uint8_t>(hour);
  r[4] = 60;
  r[5] = static_cast<uint8_t>(seq % 2);
  // One bit for the hour modulo 16: 17:00 sets bit 1 (0x0002), the same as 01:00.
  PutU16(&r[6], static_cast<uint16_t>(1u << (hour % 16)));
  r[8] = static_cast<uint8_t>(hour % 3);
  for (int k = 0; k < 6; ++k) PutF32(&r[9 + 4 * k], 0.0625f * static_cast<float>(k + 1));
  for (int k = 0; k < 4; ++k) PutU16(&r[33 + 2 * k], static_cast<uint16_t>(seq % 4 == 0 ? 10 : 11));
  r[41] = static_cast<uint8_t>(0x30 | (hour % 16));
  PutU32(&r[42], hour == 5 ? 0x80000000u : 0u);
  for (int k = 0; k < 4; ++k) r[46 + k] = static_cast<uint8_t>(k);
  for (int k = 0; k < 4; ++k) r[50 + k] = 60;
  return r;
}

Memory SampleWz03Memory(uint16_t model) {
  const layout::FamilyLayout& l = layout::Wz03Layout();
  const FamilyTable t = Wz03Table();
  Memory m;
  // The model code goes in low byte first, so 2 becomes 02 00.
  m.ident = {'W', 'Z', '0', '3', static_cast<uint8_t>(model & 0xFF), static_cast<uint8_t>(model >> 8), 1, 0, 0, 0};

  m.holding.assign(l.settingsBytes, 0);
  uint8_t* s = m.holding.data();
  PutU32(s, 4321);
  PutClock(s + 4, 2024, 3, 15, 10, 20, 0);
  std::memcpy(s + 20, "Wz03 test block no. 4321        ", 32);
  // The tail holds its own offset modulo 256: byte 542 (0x21E) reads 0x1E, so a shifted read shows
  // up.
  for (size_t i = 542; i < m.holding.size(); ++i) s[i] = static_cast<uint8_t>(i);
  layout::Reorder(m.holding, l.settingsMap);

  m.input.assign(l.inputBytes, 0);
  uint8_t* in = m.input.data();
  PutClock(in + 2, 2024, 3, 15, 10, 20, 0);
  PutU32(in + 16, 123456);
  PutU32(in + 20, 12);
  PutU16(in + 24, 0x0005), PutU16(in + 26, 0x0003), PutU16(in + 28, 0x0001);
  for (int k = 0; k < 6; ++k) {
    PutU32(in + 30 + 8 * k, 1234u * static_cast<uint32_t>(k + 1));
    PutF32(in + 34 + 8 * k, 0.25f);
    PutF32(in + 78 + 4 * k, 1.5f * static_cast<float>(k + 1));
  }
  PutU32(in + 102, 0x80000001u);
  for (int k = 0; k < 4; ++k) PutU16(in + 106 + 2 * k, static_cast<uint16_t>(10000 + k));
  for (int k = 0; k < 4; ++k) PutU32(in + 114 + 4 * k, static_cast<uint32_t>(60000 + k));
  for (int k = 0; k < 4; ++k) PutU32(in + 130 + 4 * k, static_cast<uint32_t>(70 + k));
  PutU16(in + 146, 1), PutU16(in + 148, 2);
  // Has to run before SetRing, whose words are already in the meter's byte order and would be
  // moved by a later reordering.
  layout::Reorder(m.input, l.inputMap);

  // The ring wraps after slot 99: 10 March is at 97, 13 March at 0 and 14 March at 1, so the next
  // free slot is 2.
  const uint16_t daySlots[5] = {97, 98, 99, 0, 1};
  for (int i = 0; i < 5; ++i) m.days[daySlots[i]] = Wz03DayRecord(2024, 3, 10 + i, i);
  // Hours 14.03 00:00 .. 15.03 09:00: 34 records ending at slot 21.
  for (int i = 0; i < 34; ++i) {
    const int day = i < 24 ? 14 : 15, hour = i % 24;
    // i = 11 lands on slot 1151, i = 12 on 0 and the newest, i = 33, on 1173 - 1152 = 21, hence
    // the next slot 22 below. The sequence number runs the other way, 33 for the oldest hour and 0
    // for the newest.
    const auto slot = static_cast<uint16_t>((1140 + i) % 1152);
    m.hours[slot] = Wz03HourRecord(2024, 3, day, hour, 33 - i);
  }
  SetRing(m, t, true, 99, 97, 2);
  SetRing(m, t, false, 1151, 1140, 22);
  return m;
}

}  // namespace nrvsim
