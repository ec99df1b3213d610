/*
 * Turns raw blocks of the Jz1 devices into current, day and hour values of an archive. The current
 * block comes first, because it sets the device number and digit settings by which day and hour
 * records are scaled and their channels chosen. Day records must arrive newest first: each one
 * supplies the totals that turn the previously appended day into consumption. Hour records of old
 * device numbers in turn borrow a flag from the day records or the current block.
 */
#include "devices/Jz/Jz1Layout.h"

#include <cmath>

namespace {

int Bcd2(uint8_t b) { return static_cast<int>(BcdToInt(&b, 2)); }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Minutes (2 digits) at p, hours (5 digits) from p + 1.
int32_t Minutes(const uint8_t* p) { return static_cast<int32_t>(BcdToInt(p, 2) + 60 * BcdToInt(p + 1, 5)); }

double VolumeScale(int vd) { return std::pow(10.0, 3 - vd); }

int Channels(const archive_jz1& a) { return Jz1OneChannel(a.device_number) ? 1 : 2; }

constexpr uint8_t kLowSupply = 0x20;

uint8_t WithLowSupply(uint8_t cbyte, bool set) {
  return static_cast<uint8_t>(set ? (cbyte | kLowSupply) : (cbyte & ~kLowSupply));
}

}  // namespace

// With vd = 1 the scale is 100, so the 8-digit counter wraps at 1000000: newer 5 and older 999990
// give -999985, corrected to 15.
double Jz1VolumeDifference(double newer, double older, int vd) {
  double d = newer - older;
  if (d < 0) d += 1e8 / VolumeScale(vd);
  return d;
}

int32_t Jz1MinutesDifference(int32_t newer, int32_t older) {
  // Unsigned, so a negative difference becomes huge and enters the corrections below; the
  // additions then wrap back. Newer 10 and older 5999990 end at 20.
  uint32_t d = static_cast<uint32_t>(newer) - static_cast<uint32_t>(older);
  if (d > 1441) d += 6000000u;  // the 5-digit hour counter rolled over
  // Together with the step above this adds 600000 minutes, a wrap at 10000 hours: newer 10 and
  // older 599990 give 20.
  if (d > 1441) d -= 5400000u;
  if (d == 1441) d = 1440;
  return static_cast<int32_t>(d);
}

void jz1_layout::decode_scheme_config(archive& a, const uint8_t* b) {
  for (int c = 0; c < 2; ++c) {
    const int shift = 2 * c;
    const uint8_t fd = static_cast<uint8_t>(b[2] >> shift & 0x03);
    a.flowDigits[c] = fd;
    // Zero selection bits give one volume digit more than the flow setting; other values use the
    // flow setting itself.
    a.volumeDigits[c] = static_cast<uint8_t>((b[6] >> shift & 0x03) == 0 ? fd + 1 : fd);
  }
}

DCDResult jz1_layout::add_current(archive& a, const uint8_t* b) {
  // Decoded into copies first: a bad digit leaves the archive as it was.
  archive probe;
  probe.device_number = Be16(b + 3);
  decode_scheme_config(probe, b);
  current_fields c{};
  const int channels = Channels(probe);
  for (int ch = 0; ch < channels; ++ch) {
    const double flow = NrvLe24(b + 8 + 3 * ch) / std::pow(10.0, 5 - probe.flowDigits[ch]);
    const int32_t tau = Minutes(b + 14 + 4 * ch);
    const double volume = BcdToDouble(b + 22 + 4 * ch, 8) / VolumeScale(probe.volumeDigits[ch]);
    (ch == 0 ? c.C1 : c.C2) = flow;
    (ch == 0 ? c.TAU1 : c.TAU2) = tau;
    (ch == 0 ? c.V1 : c.V2) = volume;
  }
  c.device_number = probe.device_number;
  c.net_address = b[5];
  c.Stat = b[6];
  c.Err = b[7];
  c.settings = b[2];
  c.CByte = Jz1OldNumber(c.device_number) ? WithLowSupply(b[1], a.month_flag != 0) : b[1];
  a.current_part() = c;
  // Publishes the digit settings only after every field has decoded.
  a.head_part() = probe.head_part();
  return kDcdOk;
}

void jz1_layout::decode_day_record(archive& a, const uint8_t* r, day_record& out) {
  // The month's top bit is masked off because it carries the low-supply flag of old device
  // numbers.
  const int year = 2000 + Bcd2(r[3]), month = Bcd2(static_cast<uint8_t>(r[2] & 0x7F)), day = Bcd2(r[1]);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) throw kDcdOutOfOrder;
  const TDateTime stamp = EncodeDateTime(year, month, day, 0, 0, 0);
  out.date = stamp - 1;
  out.Err = r[4];
  out.CByte = Jz1OldNumber(a.device_number) ? WithLowSupply(r[21], (r[2] & 0x80) != 0) : r[21];
  // Tests the closing midnight, not the day: a record stamped exactly at archive_start still
  // passes, as base for the first wanted day.
  if (stamp < a.archive_start) {
    a.day_end = 1;
    throw kDcdOk;
  }
  // Strictly newest first.
  if (!a.days.empty() && out.date >= a.days.back().date) throw kDcdOutOfOrder;
  const int channels = Channels(a);
  for (int ch = 0; ch < channels; ++ch) {
    (ch == 0 ? out.V1 : out.V2) = BcdToDouble(r + 13 + 4 * ch, 8) / VolumeScale(a.volumeDigits[ch]);
    (ch == 0 ? out.TAU1 : out.TAU2) = Minutes(r + 5 + 4 * ch);
  }
  // The next newer day becomes that day's consumption.
  if (a.days.empty()) return;
  // The new record is not yet appended, so the last entry is the next newer day, still holding
  // totals.
  day_record& newer = a.days.back();
  newer.amounts = true;
  newer.V1 = Jz1VolumeDifference(newer.V1, out.V1, a.volumeDigits[0]);
  newer.TAU1 = Jz1MinutesDifference(newer.TAU1, out.TAU1);
  if (channels == 2) {
    newer.V2 = Jz1VolumeDifference(newer.V2, out.V2, a.volumeDigits[1]);
    newer.TAU2 = Jz1MinutesDifference(newer.TAU2, out.TAU2);
  }
}

void jz1_layout::decode_hour_flags(archive&, const uint8_t* r, bool& valid, int& day, int& hour, bool& hasDay) {
  day = Bcd2(r[1]);
  hour = Bcd2(r[2]);
  valid = (r[10] & 0xC0) == 0;
  hasDay = true;
}

void jz1_layout::decode_hour_record(archive& a, const uint8_t* r, hour_record& out) {
  out.Err = r[3];
  out.CByte = r[10];
  if (Jz1OldNumber(a.device_number)) {
    // Today's hours have no day record yet: the current block's flag.
    const uint8_t source = a.day_index >= 1 && a.day_index <= a.days.size() ? a.days[a.day_index - 1].CByte : a.CByte;
    out.CByte = WithLowSupply(out.CByte, (source & kLowSupply) != 0);
  }
  const int channels = Channels(a);
  for (int ch = 0; ch < channels; ++ch) {
    (ch == 0 ? out.V1 : out.V2) = Be16(r + 4 + 2 * ch) / VolumeScale(a.volumeDigits[ch]);
    uint8_t tau = r[8 + ch];
    const uint8_t errBits = static_cast<uint8_t>(out.Err >> (2 * ch) & 0x03);
    // Reduced per channel: Err = 0x04 with CByte 0 turns 61 into 60 for channel 1, while channel 2
    // keeps 61.
    if (out.CByte == 0 && errBits == 0 && tau == 61) tau = 60;
    (ch == 0 ? out.TAU1 : out.TAU2) = tau;
  }
}
