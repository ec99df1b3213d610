/*
 * Builds the memory image of a simulated one-system meter for tests to read back.
 * SampleNrv130Memory picks the layout by the family's tag, writes the settings and input blocks
 * field by field at fixed byte offsets, then has Reorder turn each block into the meter's byte
 * order. Day and hour records come from their own builders, whose values vary with seq and hour so
 * that neighbouring records differ, and go into the ring slots without reordering. The ring words
 * are set last.
 */
#include "Nrv130Memory.h"

#include <cstring>
#include <string>

#include "NrvLayouts.h"
#include "devices/NrvModbus/Columns.h"
#include "runtime/Extfunctions.h"

namespace nrvsim {

using nrv::PutF32;
using nrv::PutU16;
using nrv::PutU32;

FamilyTable Nrv130Table() { return layout::Nrv130Layout().table; }

namespace {


// Stores the checksum right behind the bytes it covers, so r must reach at least two bytes past
// from + length.
void PutCrc(Bytes& r, size_t from, size_t length) {
  PutU16(&r[from + length], CalcCrc16(&r[from], static_cast<int32_t>(length)));
}

}  // namespace

Bytes Nrv130DayRecord(int year, int month, int day, int seq) {
  Bytes r(191, 0);
  r[0] = static_cast<uint8_t>(year - 2000), r[1] = static_cast<uint8_t>(month), r[2] = static_cast<uint8_t>(day);
  PutU16(&r[4], 1440);
  PutU16(&r[6], static_cast<uint16_t>(seq));
  PutU16(&r[8], static_cast<uint16_t>(-550));  // TCW_MID -5.5
  PutU16(&r[10], 65535);                        // PCW_MID 65.535
  // One bit per record, moving with seq: 1 for seq 0, 16 for seq 4. The modulo keeps the bit
  // inside the word.
  PutU16(&r[12], static_cast<uint16_t>(1u << (seq % 16)));
  r[14] = static_cast<uint8_t>(seq);
  for (int k = 0; k < 11; ++k) PutF32(&r[15 + 4 * k], 0.5f * static_cast<float>(k + 1) + static_cast<float>(seq));
  for (int k = 0; k < 4; ++k) PutU16(&r[59 + 2 * k], static_cast<uint16_t>(7000 + k));
  for (int k = 0; k < 4; ++k) PutU16(&r[67 + 2 * k], static_cast<uint16_t>(-150 - k));
  for (int k = 0; k < 4; ++k) PutU16(&r[75 + 2 * k], static_cast<uint16_t>(1500 + k));
  r[83] = static_cast<uint8_t>(0x80 | seq), r[84] = 0x02;
  PutU32(&r[85], 0x80000000u);
  PutU32(&r[89], 0x80000000u | static_cast<uint32_t>(seq));
  for (int k = 0; k < 4; ++k) PutU16(&r[93 + 2 * k], static_cast<uint16_t>(k));
  for (int k = 0; k < 3; ++k) PutU16(&r[101 + 2 * k], 1440);
  // The running total grows by the 1440 minutes stored at byte 4: 100000 for seq 0, 101440 for seq
  // 1.
  PutU32(&r[109], static_cast<uint32_t>(100000 + 1440 * seq));
  PutU32(&r[113], static_cast<uint32_t>(10 + seq));
  for (int k = 0; k < 11; ++k) PutF32(&r[117 + 4 * k], 1000.0f * static_cast<float>(k + 1) + static_cast<float>(seq));
  for (int k = 0; k < 4; ++k) PutU32(&r[161 + 4 * k], static_cast<uint32_t>(50 + seq));
  for (int k = 0; k < 3; ++k) PutU32(&r[177 + 4 * k], static_cast<uint32_t>(50000 + 1440 * seq));
  // Checksums go last because they cover the fields written above; a field changed afterwards
  // would no longer match. The second one fills bytes 189 and 190, the end of the record.
  PutCrc(r, 0, 107);
  PutCrc(r, 109, 80);
  return r;
}

Bytes Nrv130HourRecord(int year, int month, int day, int hour, int seq) {
  Bytes r(100, 0);
  r[0] = static_cast<uint8_t>(year - 2000), r[1] = static_cast<uint8_t>(month), r[2] = static_cast<uint8_t>(day);
  r[3] = static_cast<uint8_t>(hour);
  r[4] = 60;
  r[5] = static_cast<uint8_t>(seq % 2);
  // Three successive seq values average 3004 / 3 = 1001.33, which is not a whole number.
  const uint16_t tcw[3] = {1000, 1001, 1003};
  PutU16(&r[6], tcw[seq % 3]);
  PutU16(&r[8], 2000);
  PutU16(&r[10], static_cast<uint16_t>(1u << (hour % 16)));
  r[12] = static_cast<uint8_t>(hour % 3);
  // Sixteenths are exact in a float, so hourly values add up without rounding: 24 times 0.0625 is
  // 1.5.
  for (int k = 0; k < 11; ++k) PutF32(&r[13 + 4 * k], 0.0625f * static_cast<float>(k + 1));
  PutU16(&r[57], static_cast<uint16_t>(seq % 2 == 0 ? -150 : -151));  // C1_T1
  for (int k = 1; k < 4; ++k) PutU16(&r[57 + 2 * k], static_cast<uint16_t>(7000 + hour));
  for (int k = 0; k < 4; ++k) PutU16(&r[65 + 2 * k], static_cast<uint16_t>(3000 + k));
  for (int k = 0; k < 4; ++k) PutU16(&r[73 + 2 * k], 1500);
  r[81] = 0x11, r[82] = 0x22;
  // Only hour 5 sets the top bit, so a day that combines its hours shows it only when that hour is
  // included.
  PutU32(&r[83], hour == 5 ? 0x80000000u : 0u);
  PutU32(&r[87], static_cast<uint32_t>(1u << (hour % 8)));
  for (int k = 0; k < 4; ++k) r[91 + k] = static_cast<uint8_t>(k);
  for (int k = 0; k < 3; ++k) r[95 + k] = 60;
  return r;
}

Memory SampleNrv130Memory(const nrv::Family& f, uint16_t model, uint8_t version) {
  const FamilyTable t = Nrv130Table();
  const layout::FamilyLayout& l = std::string(f.tag) == "NRV030" ? layout::Nrv30Layout() : layout::Nrv130Layout();
  Memory m;
  // The tag must have at least six characters; any tag but NRV030 has selected the Nrv130 layout
  // above.
  m.ident.assign(f.tag, f.tag + 6);
  m.ident.insert(m.ident.end(), {static_cast<uint8_t>(model & 0xFF), static_cast<uint8_t>(model >> 8), version, 3});
  m.ident.insert(m.ident.end(), 6, 0xEE);  // identification bytes beyond the ten used

  m.holding.assign(l.settingsBytes, 0);
  uint8_t* s = m.holding.data();
  PutU32(s, 13013);
  PutClock(s + 4, 2024, 3, 15, 14, 5, 30);
  std::memcpy(s + 20, "Nrv130 test meter   no. 13013   ", 32);  // registers 40011-40026
  // Each byte holds the low byte of its own offset (528 gives 16), so swapped or shifted bytes are
  // visible.
  for (size_t i = 528; i < m.holding.size(); ++i) s[i] = static_cast<uint8_t>(i);
  // Must follow all writes to the block: the offsets above hold for the unreversed order only. A
  // second call would undo the first.
  layout::Reorder(m.holding, l.settingsMap);

  m.input.assign(l.inputBytes, 0);
  uint8_t* in = m.input.data();
  PutClock(in + 2, 2024, 3, 15, 14, 5, 0);
  PutU32(in + 16, 123456);
  PutU32(in + 20, 12);
  PutU16(in + 24, static_cast<uint16_t>(-150));  // t_ColdWater -1.50
  PutU16(in + 26, 2500);                         // P_ColdWater 2.5
  PutU16(in + 28, 0x6000), PutU16(in + 30, 2), PutU16(in + 32, 5);
  for (int k = 0; k < 11; ++k) {
    // The first total takes the largest unsigned whole part, which a signed reading would show as
    // -1; the fraction follows four bytes later.
    PutU32(in + 34 + 8 * k, k == 0 ? 0xFFFFFFFFu : 1000u * static_cast<uint32_t>(k + 1));
    PutF32(in + 38 + 8 * k, 0.5f);
    PutF32(in + 122 + 4 * k, 1.25f * static_cast<float>(k + 1));
  }
  PutU32(in + 166, 0x80000000u), PutU32(in + 170, 0x80000001u);
  for (int k = 0; k < 4; ++k) PutU16(in + 174 + 2 * k, static_cast<uint16_t>(7000 + k));
  for (int k = 0; k < 4; ++k) PutU16(in + 182 + 2 * k, 1500);
  PutU16(in + 190, 550), PutU16(in + 192, static_cast<uint16_t>(-550));
  for (int k = 0; k < 7; ++k) PutU32(in + 194 + 4 * k, static_cast<uint32_t>(60000 + k));
  PutU16(in + 222, 0x0085), PutU16(in + 224, 0x0081);  // bit 7: ГДж, V5 channel
  layout::Reorder(m.input, l.inputMap);

  // The ring wraps after slot 364, so 13 March, with seq 3, lands in slot 0.
  const uint16_t daySlots[5] = {362, 363, 364, 0, 1};
  for (int i = 0; i < 5; ++i) m.days[daySlots[i]] = Nrv130DayRecord(2024, 3, 10 + i, i);
  // 24 hours of the 14th and 14 of the 15th. Here seq counts down, so the newest hour, 13:00 in
  // slot 37, has seq 0.
  for (int i = 0; i < 38; ++i) {
    const int day = i < 24 ? 14 : 15, hour = i % 24;
    m.hours[static_cast<uint16_t>(i)] = Nrv130HourRecord(2024, 3, day, hour, 37 - i);
  }
  SetRing(m, t, true, 364, 362, 2);
  SetRing(m, t, false, 1151, 0, 38);
  return m;
}

}  // namespace nrvsim
