/*
 * Builds the memory table of a simulated Nrv3 or Nrv5 meter from fixed sample values. One set of
 * builders serves both models: each takes the model number, picks the buffer length by it and
 * fills the extra Nrv5 field only for model 10. Nrv3Memory passes the same model to all of them,
 * so that the current block, the records and the page sizes agree.
 */
#include "Nrv3Memory.h"

namespace nrv1sim {

namespace {

bool Nrv5(uint8_t model) { return model == 10; }

}  // namespace

Bytes Nrv3Current(uint8_t model, uint16_t serial, uint8_t schemeIndex, uint8_t version) {
  // The four more bytes of an Nrv5 block hold the minutes put at 100 below. Writing them to the
  // shorter block would run into its last two bytes and past its end.
  Bytes b(Nrv5(model) ? 106 : 102);
  PutLe(&b[1], 123456, 3);  // W1 = 12.3456 (sd 2)
  PutLe(&b[4], 654321, 3);
  for (int i = 0; i < 4; ++i) PutLe(&b[7 + 3 * i], 256 + static_cast<uint32_t>(i), 3);
  for (int i = 0; i < 5; ++i) b[23 + i] = 0x08;  // digits 2
  b[28] = 4;
  b[29] = schemeIndex;
  PutMinutes(&b[30], 1234 * 60 + 5);
  PutMinutes(&b[34], 1000 * 60);
  PutBcd(&b[38], 123456789, 13);
  PutBcd(&b[45], 987654321, 13);
  for (int i = 0; i < 5; ++i) PutBcd(&b[52 + 6 * i], 10000001 + i, 11);
  const int t[4] = {70, 50, 65, 45};
  for (int i = 0; i < 4; ++i) {
    b[82 + i] = static_cast<uint8_t>(t[i]);  // tenths: 7.0, 5.0 ... degrees
    // The value sits above two low bits left at zero: for i = 0 it is (60 * 2) << 2 = 480, for i =
    // 3 it is (30 * 2) << 2 = 240.
    PutLe(&b[86 + 2 * i], static_cast<uint32_t>((60 - 10 * i) * 2) << 2, 2);
  }
  b[94] = 1;
  PutLe(&b[95], serial, 2);
  b[97] = 55;
  b[98] = 30;
  b[99] = version;
  if (Nrv5(model)) PutMinutes(&b[100], 500);
  // Drops the echo and the last two bytes, whatever the model: 102 - 3 = 99 or 106 - 3 = 103 data
  // bytes.
  return Bytes(b.begin() + 1, b.end() - 2);
}

Bytes Nrv3Day(uint8_t model, int year, int month, int day, uint32_t count) {
  Bytes r(Nrv5(model) ? 51 : 49);
  r[0] = 12;
  PutDayDate(r.data(), year, month, day);
  PutLe(&r[3], count, 4);
  PutLe(&r[7], count / 2, 4);
  for (int i = 0; i < 5; ++i) PutLe(&r[11 + 3 * i], count + static_cast<uint32_t>(i), 3);
  const int t[4] = {700, 500, 650, 450};
  for (int i = 0; i < 4; ++i) {
    PutLe(&r[26 + 2 * i], static_cast<uint32_t>(t[i]), 2);
    r[39 + i] = static_cast<uint8_t>(60 - 10 * i);
  }
  r[34] = 50;
  PutLe(&r[35], 1440, 2);
  PutLe(&r[37], 1440, 2);
  // In the 49-byte record offsets 47 and 48 are already the last two bytes, so this field exists
  // only in the longer one.
  if (Nrv5(model)) PutLe(&r[47], 1440, 2);
  return r;
}

Bytes Nrv3Hour(uint8_t model, int day, int hour, uint32_t count) {
  Bytes r(Nrv5(model) ? 40 : 39);
  r[0] = 7;
  PutLe(&r[2], count, 3);
  PutLe(&r[5], count / 2, 3);
  for (int i = 0; i < 5; ++i) PutLe(&r[8 + 2 * i], count + static_cast<uint32_t>(i), 2);
  // The first temperature moves with the hour, 714 at 14:00, so neighbouring records differ in
  // more than their counts.
  const int t[4] = {700 + hour, 500, 650, 450};
  for (int i = 0; i < 4; ++i) PutLe(&r[18 + 2 * i], static_cast<uint32_t>(t[i]), 2);
  PutHourDay(r.data(), day, hour);
  r[26] = 60;
  r[27] = 60;
  for (int i = 0; i < 4; ++i) r[28 + i] = static_cast<uint8_t>(60 - 10 * i);
  r[32] = 50;
  if (Nrv5(model)) r[37] = 60;
  return r;
}

Memory Nrv3Memory(uint8_t model, int days, int hours, uint8_t version) {
  Memory m;
  m.model = model;
  m.current = Nrv3Current(model, 3210, 4, version);
  // These repeat the lengths chosen in Nrv3Day and Nrv3Hour and must stay equal to them.
  m.dayPage = Nrv5(model) ? 51 : 49;
  m.hourPage = Nrv5(model) ? 40 : 39;
  m.dayEnd = Nrv3Day(model, 2024, 2, 1);  // before the archive start
  m.hourEnd = Nrv3Hour(model, 1, 0);
  m.hourEnd[1] = 0x3F;  // no such hour
  const TDateTime newest = EncodeDateTime(2024, 3, 14, 0, 0, 0);
  m.days = RecordsBack(days, newest, 1, [model](const DateParts& d, int i) {
    return Nrv3Day(model, d.year, d.month, d.day, 1000 - 10 * static_cast<uint32_t>(i));
  });
  // One day and 14 hours after midnight of the 14th is 14:00 of the 15th.
  m.hours = RecordsBack(hours, newest + 1 + 14 / 24.0, 1 / 24.0, [model](const DateParts& h, int i) {
    return Nrv3Hour(model, h.day, h.hour, 10 + static_cast<uint32_t>(i));
  });
  return m;
}

}  // namespace nrv1sim
