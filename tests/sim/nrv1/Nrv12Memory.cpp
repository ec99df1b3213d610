/*
 * Builds the raw bytes of a model 12 meter and joins them into a simulator memory. Buffers are
 * indexed as on the wire, with the echo at 0 and two spare bytes at the end; the current block is
 * returned without these three, while the records keep them and the simulator skips them when it
 * answers.
 */
#include "Nrv12Memory.h"

namespace nrv1sim {

Bytes Nrv12Current(uint16_t serial, uint8_t schemeIndex, uint8_t version, uint8_t format) {
  Bytes b(70);
  b[0] = 8;
  PutLe(&b[1], 123456, 3);
  for (int i = 0; i < 3; ++i) PutLe(&b[4 + 2 * i], 256, 2);
  // Hundredths, one nibble each, on top of the tenths in bytes 54 and 55: 60 tenths and 1 make P1
  // = 6.01, 50 tenths and 2 make P2 = 5.02.
  b[10] = 0x21;
  for (int i = 0; i < 3; ++i) b[14 + i] = 0x08;  // digits 2, sensor range 0
  b[17] = 4;
  b[18] = schemeIndex;
  PutMinutes(&b[21], 1234 * 60 + 5);
  PutMinutes(&b[25], 1000 * 60);
  PutBcd(&b[29], 123456789, 13);
  for (int i = 0; i < 3; ++i) PutBcd(&b[36 + 6 * i], 10000001 + i, 11);
  // The 11 digits that start at byte 36 reach into byte 41, so its low nibble is kept and only the
  // high one takes the format.
  b[41] = static_cast<uint8_t>((b[41] & 0x0F) | format << 4);
  b[54] = 60;
  b[55] = 50;
  PutLe(&b[56], 1400u << 2, 2);
  PutLe(&b[58], 1000u << 2, 2);
  b[60] = 1;
  PutLe(&b[61], serial, 2);
  b[63] = 0x05;
  b[64] = 0x25;
  b[65] = 30;
  b[66] = 55;
  b[67] = version;
  return Bytes(b.begin() + 1, b.end() - 2);
}

Bytes Nrv12Day(int year, int month, int day, uint32_t count) {
  Bytes r(30);
  r[0] = 12;
  PutDayDate(r.data(), year, month, day);
  PutLe(&r[3], count, 4);
  for (int i = 0; i < 3; ++i) PutLe(&r[7 + 3 * i], count + static_cast<uint32_t>(i), 3);
  // The cold-water byte is split over the top nibbles of two words: 2 here and 3 in the next. The
  // temperatures must stay below 4096 to leave them free.
  PutLe(&r[16], 700 | 2u << 12, 2);  // T_CW 50 tenths = 0x32
  PutLe(&r[18], 500 | 3u << 12, 2);
  PutLe(&r[20], 1440, 2);
  PutLe(&r[22], 1440, 2);
  r[26] = 60;
  r[27] = 50;
  return r;
}

Bytes Nrv12Hour(int day, int hour, uint32_t count, bool binaryHour) {
  Bytes r(24);
  r[0] = 7;
  // The day is scattered over spare high bits: tens in byte 1, the units' upper two bits in byte
  // 15, the lower two in byte 16. Day 29 gives tens 2 (0x80), then 9 = 10 01, so 0xBC and 0x7C.
  const int units = day % 10;
  r[1] = static_cast<uint8_t>((binaryHour ? hour : ((hour / 10) << 4 | hour % 10)) |
                              (day / 10) << 6);
  PutLe(&r[2], count, 3);
  for (int i = 0; i < 3; ++i) PutLe(&r[5 + 2 * i], count + static_cast<uint32_t>(i), 2);
  PutLe(&r[11], static_cast<uint32_t>(700 + hour) | 2u << 12, 2);
  PutLe(&r[13], 500 | 3u << 12, 2);
  r[15] = static_cast<uint8_t>(60 | ((units >> 2) & 3) << 6);
  r[16] = static_cast<uint8_t>(60 | (units & 3) << 6);
  r[20] = 60;
  r[21] = 50;
  return r;
}

Memory Nrv12Memory(int days, int hours, uint8_t version) {
  Memory m;
  m.model = 12;
  m.current = Nrv12Current(1212, 5, version);
  m.dayPage = 30;
  m.hourPage = 24;
  m.dayEnd = Nrv12Day(2024, 2, 1);  // before the archive start
  m.hourEnd = Nrv12Hour(1, 0);
  m.hourEnd[1] = 0x3F;  // no such hour
  const TDateTime newest = EncodeDateTime(2024, 3, 14, 0, 0, 0);
  m.days = RecordsBack(days, newest, 1, [](const DateParts& d, int i) {
    return Nrv12Day(d.year, d.month, d.day, 1000 - 10 * static_cast<uint32_t>(i));
  });
  m.hours = RecordsBack(hours, newest + 1 + 14 / 24.0, 1 / 24.0, [](const DateParts& h, int i) {
    return Nrv12Hour(h.day, h.hour, 10 + static_cast<uint32_t>(i));
  });
  return m;
}

}  // namespace nrv1sim
