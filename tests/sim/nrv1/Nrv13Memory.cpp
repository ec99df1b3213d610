/*
 * Holds the field writers that both two-system meters use and builds the memory of a model 11
 * meter from them. The writers put numbers, minutes and dates at raw positions, some of them
 * sharing bytes with other fields, so their order within a record matters. The memory builder
 * passes a record maker to RecordsBack, which calls it once per date, newest first.
 */
#include "Nrv13Memory.h"

#include <functional>

#include "runtime/DateTime.h"

namespace nrv1sim {

namespace {

uint8_t Bcd2(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

// Lowest byte first, dropping whatever exceeds `bytes`: 123456 (0x01E240) in 3 bytes is 40 E2 01.
void PutLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutMinutes(uint8_t* p, int minutes) {
  PutBcd(p, minutes % 60, 2);
  PutBcd(p + 1, minutes / 60, 5);
}

void PutDayDate(uint8_t* r, int year, int month, int day) {
  const uint8_t yb = Bcd2(year % 20);
  r[1] = static_cast<uint8_t>(Bcd2(day) | (yb & 1) << 6 | ((yb >> 4) & 1) << 7);
  r[2] = static_cast<uint8_t>(Bcd2(month) | ((yb >> 1) & 7) << 5);
}

void PutHourDay(uint8_t* r, int day, int hour) {
  r[1] = Bcd2(hour);
  r[19] = static_cast<uint8_t>((r[19] & 0x0F) | (day / 10) << 4);
  r[21] = static_cast<uint8_t>((r[21] & 0x0F) | (day % 10) << 4);
}

// Index 0 is the newest record. The added second keeps a fraction such as 1/24 day, rounded
// slightly low, from decoding as the hour before.
std::vector<Bytes> RecordsBack(int count, TDateTime newest, double step,
                               const std::function<Bytes(const DateParts&, int)>& make) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) out.push_back(make(DecodeDateTime(newest - i * step + 1.0 / 86400), i));
  return out;
}

Bytes Nrv13Current(uint16_t serial, uint8_t schemeIndex, uint8_t version) {
  Bytes b(115);
  PutLe(&b[1], 123456, 3);  // W1 = 1.23456 (kQ 2)
  PutLe(&b[4], 654321, 3);
  for (int i = 0; i < 5; ++i) PutLe(&b[7 + 2 * i], 0x0100 + static_cast<uint32_t>(i), 2);
  b[17] = 0x21;  // hundredths of P1, P2
  b[18] = 0x43;
  for (int i = 0; i < 5; ++i) b[25 + i] = 0x09;  // digits 2, range 1
  b[30] = 4;
  b[31] = schemeIndex;
  PutMinutes(&b[35], 1234 * 60 + 5);
  PutMinutes(&b[39], 1000 * 60);
  PutBcd(&b[43], 123456789, 13);
  PutBcd(&b[50], 987654321, 13);
  for (int i = 0; i < 5; ++i) PutBcd(&b[57 + 6 * i], 10000001 + i, 11);
  const int t[4] = {70, 50, 65, 45};
  for (int i = 0; i < 4; ++i) {
    b[87 + i] = static_cast<uint8_t>(60 - 10 * i);
    // Twentieths of a degree above two zero bits: 70 becomes 1400 and is stored as 5600.
    PutLe(&b[91 + 2 * i], static_cast<uint32_t>(t[i] * 20) << 2, 2);
  }
  b[99] = 1;
  PutLe(&b[100], serial, 2);
  for (int i = 0; i < 4; ++i) b[102 + i] = 5;
  b[106] = 30;
  b[107] = 55;
  b[108] = version;
  // Fills bytes 109 to 112 with 8 h 20 min, ending exactly at the last data byte returned below.
  PutMinutes(&b[109], 500);
  return Bytes(b.begin() + 1, b.begin() + 113);
}

Bytes Nrv13Day(int year, int month, int day, uint32_t count) {
  Bytes r(53);
  r[0] = 12;
  PutDayDate(r.data(), year, month, day);
  PutLe(&r[3], count, 4);
  PutLe(&r[7], count / 2, 4);
  // Neighbouring channels differ by one count, so values read from the wrong channel can be told
  // apart.
  for (int i = 0; i < 5; ++i) PutLe(&r[11 + 3 * i], count + static_cast<uint32_t>(i), 3);
  const int t[4] = {700, 500, 650, 450};
  for (int i = 0; i < 4; ++i) {
    PutLe(&r[26 + 2 * i], static_cast<uint32_t>(t[i]), 2);
    r[39 + i] = static_cast<uint8_t>(60 - 10 * i);
  }
  r[34] = 50;
  PutLe(&r[35], 1440, 2);
  PutLe(&r[37], 1440, 2);
  PutLe(&r[49], 1440, 2);
  return r;
}

Bytes Nrv13Hour(int day, int hour, uint32_t count) {
  Bytes r(42);
  r[0] = 7;
  PutLe(&r[2], count, 3);
  PutLe(&r[5], count / 2, 3);
  for (int i = 0; i < 5; ++i) PutLe(&r[8 + 2 * i], count + static_cast<uint32_t>(i), 2);
  const int t[4] = {700 + hour, 500, 650, 450};
  for (int i = 0; i < 4; ++i) PutLe(&r[18 + 2 * i], static_cast<uint32_t>(t[i]), 2);
  // Must follow the temperatures: bytes 19 and 21 are the high bytes of the first two, and PutLe
  // would overwrite the day digits. For the 15th at 14:00, 714 (0x02CA) leaves 0x02 in byte 19,
  // which becomes 0x12.
  PutHourDay(r.data(), day, hour);
  r[26] = 60;
  r[27] = 60;
  for (int i = 0; i < 4; ++i) r[28 + i] = static_cast<uint8_t>(60 - 10 * i);
  r[32] = 50;
  r[39] = 60;
  return r;
}

Memory Nrv13Memory(int days, int hours) {
  Memory m;
  m.model = 11;
  m.current = Nrv13Current();
  // Page lengths equal the record lengths here, so the simulator sends each record as a single
  // page.
  m.dayPage = 53;
  m.hourPage = 42;
  m.dayEnd = Nrv13Day(2024, 2, 1);  // before the archive start
  m.hourEnd = Nrv13Hour(1, 0);
  m.hourEnd[1] = 0x3F;  // no such hour
  const TDateTime newest = EncodeDateTime(2024, 3, 14, 0, 0, 0);
  m.days = RecordsBack(days, newest, 1, [](const DateParts& d, int i) {
    return Nrv13Day(d.year, d.month, d.day, 1000 - 10 * static_cast<uint32_t>(i));
  });
  m.hours = RecordsBack(hours, newest + 1 + 14 / 24.0, 1 / 24.0, [](const DateParts& h, int i) {
    return Nrv13Hour(h.day, h.hour, 10 + static_cast<uint32_t>(i));
  });
  return m;
}

}  // namespace nrv1sim
