/*
 * Builds the whole memory table of a simulated Nrv2 meter from fixed sample values. Nrv2Memory
 * calls the three builders for the current block, the day records and the hour records, stepping
 * back in time from fixed newest stamps. The version code goes into the current block and also
 * decides, through ListB, how the hour records store their day, so both must come from the same
 * value.
 */
#include "Nrv2Memory.h"

namespace nrv1sim {

namespace {

// The default version 248 is not in this list, so a default meter gets the plain hour layout.
bool ListB(uint8_t version) {
  for (uint8_t code : {227, 231, 235, 243, 247, 251})
    if (code == version) return true;
  return false;
}

}  // namespace

Bytes Nrv2Current(uint16_t serial, uint8_t schemeIndex, uint8_t version) {
  Bytes b(60);
  b[0] = 8;
  PutLe(&b[1], 123456, 3);  // W1 = 1.23456 (kQ 2)
  PutLe(&b[4], 654321, 3);  // C1 = 6543.21
  PutLe(&b[7], 111111, 3);
  b[10] = 0x01;  // Err1: Err3 = 128
  b[11] = 0x04;
  for (int i = 0; i < 3; ++i) b[12 + i] = 0x09;  // digits 2
  b[15] = 3;
  b[16] = schemeIndex;
  PutMinutes(&b[17], 1234 * 60 + 5);
  PutBcd(&b[21], 123456789, 13);
  for (int i = 0; i < 3; ++i) PutBcd(&b[28 + 6 * i], 10000001 + i, 11);
  b[46] = 70;
  b[47] = 50;
  PutLe(&b[48], static_cast<uint32_t>(6 * 20) << 2, 2);  // P1 = 6.0
  PutLe(&b[50], static_cast<uint32_t>(4 * 20) << 2, 2);
  b[52] = 1;
  PutLe(&b[53], serial, 2);
  b[55] = 55;
  b[56] = 30;
  b[57] = version;
  // The offsets above count the echo at 0. The echo and the last two bytes are dropped here, 60 -
  // 3 = 57, since Memory::current holds data bytes only.
  return Bytes(b.begin() + 1, b.begin() + 58);
}

Bytes Nrv2Day(int year, int month, int day, uint32_t count) {
  Bytes r(29);
  r[0] = 12;
  PutDayDate(r.data(), year, month, day);
  PutLe(&r[3], count, 4);
  for (int i = 0; i < 3; ++i) PutLe(&r[7 + 3 * i], count + static_cast<uint32_t>(i), 3);
  PutLe(&r[16], 700, 2);
  PutLe(&r[18], 500, 2);
  r[20] = 50;
  PutLe(&r[21], 1440, 2);
  r[23] = 60;
  r[24] = 40;
  return r;
}

Bytes Nrv2Hour(int day, int hour, bool listB, uint32_t count) {
  Bytes r(23);
  r[0] = 7;
  PutLe(&r[2], count, 3);
  for (int i = 0; i < 3; ++i) PutLe(&r[5 + 2 * i], count + static_cast<uint32_t>(i), 2);
  uint32_t t1 = 700 + static_cast<uint32_t>(hour), t2 = 500;
  const uint8_t hourBcd = static_cast<uint8_t>((hour / 10) << 4 | (hour % 10));
  if (listB) {
    // BCD hours up to 0x23 leave the top two bits free for tens 0 to 3. Day 14, hour 14 gives 0x14
    // | 0x40 = 0x54, and t1 becomes 714 + (4 << 12) = 17098.
    r[1] = static_cast<uint8_t>(hourBcd | (day / 10) << 6);
    t1 |= static_cast<uint32_t>(day % 10) << 12;
    t2 |= 1u << 11;  // G1's 17th bit
  } else {
    r[1] = hourBcd;
    t1 |= static_cast<uint32_t>(day / 10) << 12;
    t2 |= static_cast<uint32_t>(day % 10) << 12;
  }
  PutLe(&r[11], t1, 2);
  PutLe(&r[13], t2, 2);
  r[15] = 60;
  r[16] = 60;
  r[17] = 40;
  r[18] = 50;
  return r;
}

Memory Nrv2Memory(int days, int hours, uint8_t version) {
  Memory m;
  m.model = 8;
  m.current = Nrv2Current(2345, 5, version);
  // Both page sizes equal the record lengths built above and must change with them.
  m.dayPage = 29;
  m.hourPage = 23;
  m.dayEnd = Nrv2Day(2024, 2, 1);  // before the archive start
  const bool listB = ListB(version);
  m.hourEnd = Nrv2Hour(1, 0, listB);
  m.hourEnd[1] = 0x3F;  // no such hour
  const TDateTime newest = EncodeDateTime(2024, 3, 14, 0, 0, 0);
  m.days = RecordsBack(days, newest, 1, [](const DateParts& d, int i) {
    return Nrv2Day(d.year, d.month, d.day, 1000 - 10 * static_cast<uint32_t>(i));
  });
  m.hours = RecordsBack(hours, newest + 1 + 14 / 24.0, 1 / 24.0, [listB](const DateParts& h, int i) {
    return Nrv2Hour(h.day, h.hour, listB, 10 + static_cast<uint32_t>(i));
  });
  return m;
}

}  // namespace nrv1sim
