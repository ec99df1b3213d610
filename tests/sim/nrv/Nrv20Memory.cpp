/*
 * Builds sample memories for two meter builds that share one record table but differ in tag, block
 * sizes and byte-order maps. The page builders size their buffers from that table and fill them
 * with values derived from seq and hour, leaving unassigned bytes zero. SampleNrv20Memory writes
 * the settings and input blocks at plain offsets, reorders each block once when it is complete,
 * then places the pages around the end of both rings and sets the ring words.
 */
#include "Nrv20Memory.h"

#include <cstring>

#include "NrvLayouts.h"
#include "devices/NrvModbus/Columns.h"

namespace nrvsim {

using nrv::PutF32;
using nrv::PutU16;
using nrv::PutU32;

FamilyTable Nrv20Table() {
  return layout::Nrv20Layout().table;
}

namespace {

void PutDate(Bytes& r, int year, int month, int day) {
  r[0] = static_cast<uint8_t>(year - 2000), r[1] = static_cast<uint8_t>(month), r[2] = static_cast<uint8_t>(day);
}

}  // namespace

Bytes Nrv20DayPage(int year, int month, int day, int seq) {
  Bytes r(Nrv20Table().dayRecord, 0);
  PutDate(r, year, month, day);
  PutU16(&r[4], 1440);
  PutU16(&r[6], static_cast<uint16_t>(seq));
  PutU16(&r[8], static_cast<uint16_t>(-150));  // TCW_MID -1.5
  PutU16(&r[10], 450);                          // PCW_MID 0.45
  // Without a modulo, seq has to stay below 16 for the bit to fit the word; the sample uses 0 to
  // 4.
  PutU16(&r[12], static_cast<uint16_t>(1u << seq));
  r[14] = 0x01;
  for (int k = 0; k < 6; ++k) PutF32(&r[15 + 4 * k], 1.5f * static_cast<float>(k + 1) + static_cast<float>(seq));
  PutU16(&r[39], 7000), PutU16(&r[41], 4000), PutU16(&r[43], 6900), PutU16(&r[45], 3900);
  PutU16(&r[47], 6000), PutU16(&r[49], 3000);
  r[51] = static_cast<uint8_t>(0x40 | seq);  // scheme word's low byte
  PutU32(&r[52], 0x80000000u | static_cast<uint32_t>(seq));
  PutU16(&r[56], 3);
  for (int k = 0; k < 3; ++k) PutU16(&r[58 + 2 * k], static_cast<uint16_t>(k));
  // These two differ on purpose of the totals below: bytes 116 and 120 grow by 1440 and 1400 a
  // day, matching them.
  PutU16(&r[64], 1440), PutU16(&r[66], 1400);
  PutU32(&r[72], static_cast<uint32_t>(100000 + 1440 * seq));
  PutU32(&r[76], static_cast<uint32_t>(10 + seq));
  for (int k = 0; k < 6; ++k) PutF32(&r[80 + 4 * k], 1000.0f * static_cast<float>(k + 1) + static_cast<float>(seq));
  for (int k = 0; k < 3; ++k) PutU32(&r[104 + 4 * k], static_cast<uint32_t>(50 + seq));
  PutU32(&r[116], static_cast<uint32_t>(50000 + 1440 * seq));
  PutU32(&r[120], static_cast<uint32_t>(40000 + 1400 * seq));
  return r;
}

Bytes Nrv20HourPage(int year, int month, int day, int hour, int seq) {
  Bytes r(Nrv20Table().hourRecord, 0);
  PutDate(r, year, month, day);
  r[3] = static_cast<uint8_t>(hour);
  r[4] = 60;
  r[5] = static_cast<uint8_t>(seq % 2);
  PutU16(&r[6], static_cast<uint16_t>(-10 - 10 * (seq % 2)));  // -0.1, -0.2 in turn
  PutU16(&r[8], 450);
  PutU16(&r[10], static_cast<uint16_t>(1u << (hour % 16)));
  r[12] = static_cast<uint8_t>(hour % 3);
  for (int k = 0; k < 6; ++k) PutF32(&r[13 + 4 * k], 0.0625f * static_cast<float>(k + 1));
  // Cycles through 2000 to 2003, so four successive hours average 2001.5 and a whole-number mean
  // has to drop the half.
  PutU16(&r[37], static_cast<uint16_t>(2000 + seq % 4));
  PutU16(&r[39], 4000), PutU16(&r[41], 6900), PutU16(&r[43], 3900);
  PutU16(&r[45], 6000), PutU16(&r[47], 3000);
  r[49] = 0x41;
  // Hours 5 and 6 each raise a flag that the other hours lack, so a combined mask shows whether
  // both were counted.
  PutU32(&r[50], hour == 5 ? 0x80000000u : 0u);
  PutU16(&r[54], static_cast<uint16_t>(hour == 6 ? 2 : 0));
  r[56] = 1, r[57] = 0, r[58] = 2;
  r[59] = 60, r[60] = 55;
  return r;
}

Memory SampleNrv20Memory(bool nrv120, uint16_t model) {
  const layout::FamilyLayout& l = nrv120 ? layout::Nrv120Layout() : layout::Nrv20Layout();
  const FamilyTable t = Nrv20Table();
  Memory m;
  const char* tag = nrv120 ? "NRV120" : "NRV020";
  m.ident.assign(tag, tag + 6);
  // The plain Nrv20 build ignores the model argument and reports 257, stored as the bytes 1 and 1.
  const uint16_t code = nrv120 ? model : 257;
  m.ident.insert(m.ident.end(), {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8),
                                 static_cast<uint8_t>(nrv120 ? 2 : 1), static_cast<uint8_t>(nrv120 ? 1 : 0), 0, 0});

  m.holding.assign(l.settingsBytes, 0);
  uint8_t* s = m.holding.data();
  PutU32(s, 2020);
  PutClock(s + 4, 2024, 3, 15, 10, 20, 0);
  // The literal must supply all 32 copied bytes, hence its trailing spaces.
  std::memcpy(s + 20, "Nrv20 test meter no. 2020       ", 32);
  for (size_t i = 400; i < m.holding.size(); ++i) s[i] = static_cast<uint8_t>(i);
  layout::Reorder(m.holding, l.settingsMap);

  m.input.assign(l.inputBytes, 0);
  uint8_t* in = m.input.data();
  PutClock(in + 2, 2024, 3, 15, 10, 20, 0);
  PutU32(in + 16, 123456);
  PutU32(in + 20, 12);
  // 1599 hundredths tell truncation from rounding: the whole degrees are 15, where rounding would
  // give 16.
  PutU16(in + 24, 1599);
  PutU16(in + 26, 950);
  PutU16(in + 28, 0x0005), PutU16(in + 30, 0x0003), PutU16(in + 32, 0x0001);
  for (int k = 0; k < 6; ++k) {
    PutU32(in + 34 + 8 * k, 1234u * static_cast<uint32_t>(k + 1));
    PutF32(in + 38 + 8 * k, 0.25f);
    PutF32(in + 82 + 4 * k, 1.5f * static_cast<float>(k + 1));
  }
  PutU32(in + 106, 0x80000001u);
  PutU16(in + 110, 3);
  PutU16(in + 112, 7012), PutU16(in + 114, 4005), PutU16(in + 116, 6000), PutU16(in + 118, 3000);
  // The size equals the difference of the two temperatures above, 7012 - 4005 = 3007, with a
  // negative sign to exercise signed reading.
  PutU16(in + 120, static_cast<uint16_t>(-3007));
  PutU32(in + 122, 60000), PutU32(in + 126, 59000);
  for (int k = 0; k < 3; ++k) PutU32(in + 130 + 4 * k, static_cast<uint32_t>(70 + k));
  PutU16(in + 142, 0x00C4);  // scheme 4, heat unit and V3 bits
  // Reverses the finished block; a field written after this at a plain offset would be in the
  // wrong byte order.
  layout::Reorder(m.input, l.inputMap);

  const uint16_t daySlots[5] = {97, 98, 99, 0, 1};
  for (int i = 0; i < 5; ++i) m.days[daySlots[i]] = Nrv20DayPage(2024, 3, 10 + i, i);
  // Hours 14.03 00:00 .. 15.03 09:00: 34 pages ending at slot 21.
  for (int i = 0; i < 34; ++i) {
    const int day = i < 24 ? 14 : 15, hour = i % 24;
    // The modulo carries the slots over the ring's end: i = 11 gives 1151, i = 12 gives 0 and i =
    // 33 gives 21. The newest page has seq 0.
    m.hours[static_cast<uint16_t>((1140 + i) % 1152)] = Nrv20HourPage(2024, 3, day, hour, 33 - i);
  }
  // Each call passes the ring's highest slot, the slot of the oldest page and the slot just after
  // the newest one.
  SetRing(m, t, true, 99, 97, 2);
  SetRing(m, t, false, 1151, 1140, 22);
  return m;
}

}  // namespace nrvsim
