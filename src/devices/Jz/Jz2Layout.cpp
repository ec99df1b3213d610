/*
 * Decodes the device's fixed-offset records, a mix of little-endian integers, packed decimal
 * digits and bit fields, into typed values. The decoders keep no state of their own; they work
 * against the archive passed in, using its start date, end flags and the days accepted so far. A
 * record that is not taken leaves by a thrown DCDResult, with the remaining fields unset. Summing
 * today's hours comes last, once days and hours are held.
 */
#include "devices/Jz/Jz2Layout.h"

#include <cmath>

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }
int Bcd2(uint8_t b) { return static_cast<int>(BcdToInt(&b, 2)); }

// Minutes (2 digits) at p, hours (5 digits) from p + 1.
int32_t Minutes(const uint8_t* p) { return static_cast<int32_t>(BcdToInt(p, 2) + 60 * BcdToInt(p + 1, 5)); }

TDateTime DateOf(int year2, int month, int day) {
  const int y = 2000 + year2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(y, month)) throw kDcdOutOfOrder;
  return EncodeDateTime(y, month, day, 0, 0, 0);
}

}  // namespace

DCDResult jz2_layout::add_current(archive& a, const uint8_t* b) {
  // Decoded into a copy first: a bad digit leaves the archive as it was.
  current_fields c{};
  // b[7] packs two counts of decimal places, low half for C1, high half for C2: with 0x32 a raw
  // 12345 becomes 123.45 as C1 and 12.345 as C2.
  c.C1 = Le24(b + 1) / std::pow(10.0, b[7] & 0x0F);
  c.C2 = Le24(b + 4) / std::pow(10.0, b[7] >> 4);
  c.TAU_WORK = Minutes(b + 8);
  c.TAU1 = Minutes(b + 12);
  c.TAU2 = Minutes(b + 16);
  c.TAU1_ERR = Minutes(b + 20);
  c.TAU2_ERR = Minutes(b + 24);
  // Eleven digits end halfway through b[33], whose high half is the version; V2 and b[39] share a
  // byte the same way.
  c.V1 = BcdToDouble(b + 28, 11) * 0.00001;
  c.VER_FLASH = b[33] >> 4;
  c.V2 = BcdToDouble(b + 34, 11) * 0.00001;
  c.VER_LOADER = b[39] >> 4;
  c.wordA = static_cast<int16_t>(Le16(b + 40));
  c.wordB = static_cast<int16_t>(Le16(b + 42));
  c.A1 = b[47];
  c.A2 = b[48];
  for (int k = 0; k < 6; ++k) c.triples[k] = b[49 + k];
  c.P1 = Le16(b + 55) * 0.001;
  c.P2 = Le16(b + 57) * 0.001;
  c.Q1 = Le16(b + 59) * 0.001;
  c.Q2 = Le16(b + 61) * 0.001;
  c.R1 = static_cast<double>(BcdToInt(b + 63, 6)) * 0.001;
  c.S1 = static_cast<double>(BcdToInt(b + 66, 6)) * 0.001;
  c.R2 = static_cast<double>(BcdToInt(b + 69, 6)) * 0.001;
  c.S2 = static_cast<double>(BcdToInt(b + 72, 6)) * 0.001;
  // Sign and magnitude, not two's complement: bit 6 is the sign, the low six bits the size, so
  // 0x45 gives -5.
  c.correction = (b[75] & 0x40) ? -(b[75] & 0x3F) : (b[75] & 0x3F);
  c.ERR1 = b[76];
  c.ERR2 = b[77];
  c.net_address = b[44];
  c.device_number = Le16(b + 45);
  a.current_part() = c;
  return kDcdOk;
}

void jz2_layout::decode_day_record(archive& a, const uint8_t* r, day_record& out) {
  const TDateTime date = DateOf(Bcd2(r[3]), Bcd2(r[2]), Bcd2(r[1]));
  // A day is dropped only if it ended before archive_start. With a start at noon on the 10th, the
  // 10th stays; the 9th sets day_end and leaves with kDcdOk, as reaching the start is no error.
  if (date + 1 < a.archive_start) {
    a.day_end = 1;
    throw kDcdOk;
  }
  // Strictly newest first.
  if (!a.days.empty() && date >= a.days.back().date) throw kDcdOutOfOrder;
  out.date = date;
  out.V1 = BcdToDouble(r + 4, 10) * 0.00001;
  out.V2 = BcdToDouble(r + 9, 10) * 0.00001;
  out.TAU1 = Le16(r + 14);
  out.TAU2 = Le16(r + 16);
  out.TAU1_ERR = Le16(r + 18);
  out.TAU2_ERR = Le16(r + 20);
  out.ERR1 = r[22];
  out.ERR2 = r[23];
  out.VF1 = BcdToDouble(r + 24, 12) * 0.00001;
  out.VF2 = BcdToDouble(r + 30, 12) * 0.00001;
  out.UNFINISHED_DAY = 0;
}

void jz2_layout::decode_hour_flags(archive&, const uint8_t* r, bool& valid, int& day, int& hour, bool& hasDay) {
  hour = r[1] & 0x1F;
  day = r[2] & 0x1F;
  // Either of the top two bits of r[15] rules the record out; decode_hour_record stores the same
  // byte as ERR1.
  valid = (r[15] & 0xC0) == 0;
  hasDay = true;
}

void jz2_layout::decode_hour_record(archive&, const uint8_t* r, hour_record& out) {
  out.V1 = BcdToDouble(r + 3, 8) * 0.00001;
  out.V2 = BcdToDouble(r + 7, 8) * 0.00001;
  out.TAU1 = r[11];
  out.TAU2 = r[12];
  out.TAU1_ERR = r[13];
  out.TAU2_ERR = r[14];
  out.ERR1 = r[15];
  out.ERR2 = r[16];
}

void jz2_layout::decode_journal_record(archive& a, const uint8_t* r, journal_record& out) {
  const int minute = Bcd2(r[1]), hour = Bcd2(r[2]);
  if (hour > 23 || minute > 59) throw kDcdOutOfOrder;
  const TDateTime date = DateOf(Bcd2(r[5]), Bcd2(r[4]), Bcd2(r[3])) + (hour * 60 + minute) / 1440.0;
  // The date includes the time here, so the cut falls 24 hours before archive_start, not at a
  // midnight.
  if (date + 1 < a.archive_start) {
    a.third_end = 1;
    throw kDcdOk;
  }
  out.date = date;
  out.code = r[6];
  for (int k = 0; k < 6; ++k) out.data[k] = r[7 + k];
}

void jz2_layout::sum_hours_into_day(archive& a) {
  // days[0] is today's day, just put in front of the records read; days[1]
  // the newest day read, whose counters today's volumes continue (the
  // archive builds no unfinished day without it).
  day_record& d = a.days.front();
  // Adds to what d already holds, so d must start from zeros; a second call would count the hours
  // twice.
  for (const hour_record& h : a.hours) {
    d.V1 += h.V1;
    d.V2 += h.V2;
    d.TAU1 = static_cast<uint16_t>(d.TAU1 + h.TAU1);
    d.TAU2 = static_cast<uint16_t>(d.TAU2 + h.TAU2);
    d.TAU1_ERR = static_cast<uint16_t>(d.TAU1_ERR + h.TAU1_ERR);
    d.TAU2_ERR = static_cast<uint16_t>(d.TAU2_ERR + h.TAU2_ERR);
    d.ERR1 |= h.ERR1;
    d.ERR2 |= h.ERR2;
  }
  d.VF1 = a.days[1].VF1 + d.V1;
  d.VF2 = a.days[1].VF2 + d.V2;
  d.UNFINISHED_DAY = 1;
}
