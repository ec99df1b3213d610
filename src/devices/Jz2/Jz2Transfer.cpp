/*
 * Moves archive_jz2 data to and from a device file, out of a collector image, and out of the
 * stored database rows. The file functions share one field order, kept by PutCurrent and
 * GetCurrent for the current values and by matching loops for the records. Loading stored rows
 * works through callbacks that VisitJzStored runs. An image is handled in two parts: Jz2ImageHead
 * copies its head into buffers, and DecodeJz2Image offers its days, hours and journal records to
 * the container.
 */
#include "devices/Jz2/Jz2Transfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/Jz2/Jz2Family.h"
#include "devices/NrvByte/DeviceBlock.h"

namespace {

using Block = BlockWriter;

// Writes the 139 bytes that kHead in ReadJz2DeviceBlock counts after the clock: 96 for the
// doubles, 20 for the int32 times, 4 for the two words, 2 for the device number, 3 for the
// address, A1 and A2, 4 for the correction, 2 for the error bytes, 6 for the triples and 2 for the
// versions.
void PutCurrent(Block& b, const archive_jz2& a) {
  const jz2_layout::current_fields& c = a.current_part();
  for (double v : {c.C1, c.C2, c.V1, c.V2, c.P1, c.P2, c.Q1, c.Q2, c.R1, c.R2, c.S1, c.S2}) b.Put<double>(v);
  for (int32_t v : {c.TAU_WORK, c.TAU1, c.TAU2, c.TAU1_ERR, c.TAU2_ERR}) b.Put<int32_t>(v);
  b.Put<int16_t>(c.wordA);
  b.Put<int16_t>(c.wordB);
  b.Put<uint16_t>(a.device_number);
  b.Put<uint8_t>(a.net_address);
  b.Put<uint8_t>(c.A1);
  b.Put<uint8_t>(c.A2);
  b.Put<int32_t>(c.correction);
  b.Put<uint8_t>(c.ERR1);
  b.Put<uint8_t>(c.ERR2);
  for (uint8_t t : c.triples) b.Put<uint8_t>(t);
  b.Put<uint8_t>(c.VER_FLASH);
  b.Put<uint8_t>(c.VER_LOADER);
}

// Has to take the fields in the order and width of PutCurrent; the block has no field marks, so a
// swapped pair of equal width would go unnoticed.
void GetCurrent(BlockReader& in, archive_jz2& a) {
  jz2_layout::current_fields& c = a.current_part();
  for (double* v : {&c.C1, &c.C2, &c.V1, &c.V2, &c.P1, &c.P2, &c.Q1, &c.Q2, &c.R1, &c.R2, &c.S1, &c.S2})
    *v = in.Get<double>();
  for (int32_t* v : {&c.TAU_WORK, &c.TAU1, &c.TAU2, &c.TAU1_ERR, &c.TAU2_ERR}) *v = in.Get<int32_t>();
  c.wordA = in.Get<int16_t>();
  c.wordB = in.Get<int16_t>();
  a.device_number = in.Get<uint16_t>();
  a.net_address = in.Get<uint8_t>();
  c.A1 = in.Get<uint8_t>();
  c.A2 = in.Get<uint8_t>();
  c.correction = in.Get<int32_t>();
  c.ERR1 = in.Get<uint8_t>();
  c.ERR2 = in.Get<uint8_t>();
  for (uint8_t& t : c.triples) t = in.Get<uint8_t>();
  c.VER_FLASH = in.Get<uint8_t>();
  c.VER_LOADER = in.Get<uint8_t>();
}

}  // namespace

bool WriteJz2DeviceBlock(std::FILE* file, const archive_jz2& a) {
  Block b;
  b.Put<int32_t>(kJz2DllId);
  b.PutClock(a);
  PutCurrent(b, a);
  // A length in bytes, not a record count. One day is 51 bytes: five doubles (40), four uint16 (8)
  // and three single bytes.
  b.Put<int32_t>(static_cast<int32_t>(a.days.size()) * kJz2DayBytes);
  for (const jz2_layout::day_record& d : a.days) {
    b.Put<double>(d.date);
    for (double v : {d.V1, d.V2, d.VF1, d.VF2}) b.Put<double>(v);
    for (uint16_t v : {d.TAU1, d.TAU2, d.TAU1_ERR, d.TAU2_ERR}) b.Put<uint16_t>(v);
    for (uint8_t v : {d.ERR1, d.ERR2, d.UNFINISHED_DAY}) b.Put<uint8_t>(v);
  }
  // One hour is 30 bytes: three doubles and six single bytes. The times are one byte wide here but
  // two bytes in a day.
  b.Put<int32_t>(static_cast<int32_t>(a.hours.size()) * kJz2HourBytes);
  for (const jz2_layout::hour_record& h : a.hours) {
    b.Put<double>(h.date);
    b.Put<double>(h.V1);
    b.Put<double>(h.V2);
    for (uint8_t v : {h.TAU1, h.TAU2, h.TAU1_ERR, h.TAU2_ERR, h.ERR1, h.ERR2}) b.Put<uint8_t>(v);
  }
  return b.WriteTo(file);
}

bool ReadJz2DeviceBlock(std::FILE* file, archive_jz2& out) {
  constexpr size_t kHead = 18 + 139;  // after the type id
  return ReadDeviceBlock(
      file, kHead, kJz2DayBytes, kJz2FileDays, kJz2HourBytes, kJz2FileHours, out,
      [](BlockReader& in, archive_jz2& a) {
        // The clock fills the first 18 bytes of the head and GetCurrent the other 139, so this
        // order is fixed.
        in.GetClock(a);
        GetCurrent(in, a);
      },
      [](BlockReader& dr, jz2_layout::day_record& d) {
        d.date = dr.Get<double>();
        for (double* v : {&d.V1, &d.V2, &d.VF1, &d.VF2}) *v = dr.Get<double>();
        for (uint16_t* v : {&d.TAU1, &d.TAU2, &d.TAU1_ERR, &d.TAU2_ERR}) *v = dr.Get<uint16_t>();
        for (uint8_t* v : {&d.ERR1, &d.ERR2, &d.UNFINISHED_DAY}) *v = dr.Get<uint8_t>();
      },
      [](BlockReader& hr, jz2_layout::hour_record& h) {
        h.date = hr.Get<double>();
        h.V1 = hr.Get<double>();
        h.V2 = hr.Get<double>();
        for (uint8_t* v : {&h.TAU1, &h.TAU2, &h.TAU1_ERR, &h.TAU2_ERR, &h.ERR1, &h.ERR2}) *v = hr.Get<uint8_t>();
      });
}

// Fills only what the database holds. Current values without a column, such as P1, wordA or the
// triples, keep what the caller's archive had.
void LoadJz2Stored(TIBTransaction& trn, int32_t devId, archive_jz2& a) {
  a.model_code = jz2_layout::kModelCode;
  JzStoredVisitor v;
  v.device = [&](const TIBSQL& q) { a.device_number = static_cast<uint16_t>(JzWhole(q, "DEV_NUM")); };
  // Relies on the header being delivered before the day and hour rows, as rows appended earlier
  // would be wiped here.
  v.header = [&](const TIBSQL& q) {
    a.net_address = static_cast<uint8_t>(JzWhole(q, "HDR_NET"));
    // Days and hours are replaced only for a device that has a header.
    a.days.clear();
    a.hours.clear();
  };
  v.current = [&](const TIBSQL& q) {
    jz2_layout::current_fields& c = a.current_part();
    a.device_time = q.FieldByName("CURDATE").AsDateTime();
    c.C1 = JzNumber(q, "C1");
    c.C2 = JzNumber(q, "C2");
    c.V1 = JzNumber(q, "V1");
    c.V2 = JzNumber(q, "V2");
    c.TAU_WORK = static_cast<int32_t>(JzWhole(q, "TAU_WORK"));
    c.TAU1 = static_cast<int32_t>(JzWhole(q, "TAU1"));
    c.TAU2 = static_cast<int32_t>(JzWhole(q, "TAU2"));
    c.TAU1_ERR = static_cast<int32_t>(JzWhole(q, "TAU1_ERR"));
    c.TAU2_ERR = static_cast<int32_t>(JzWhole(q, "TAU2_ERR"));
    c.ERR1 = static_cast<uint8_t>(JzWhole(q, "ERR1"));
    c.ERR2 = static_cast<uint8_t>(JzWhole(q, "ERR2"));
    c.VER_FLASH = static_cast<uint8_t>(JzWhole(q, "VER_FLASH"));
    c.VER_LOADER = static_cast<uint8_t>(JzWhole(q, "VER_LOADER"));
  };
  v.day = [&](const TIBSQL& q) {
    jz2_layout::day_record d;
    d.date = q.FieldByName("CURDAY").AsDateTime();
    d.V1 = JzNumber(q, "V1");
    d.V2 = JzNumber(q, "V2");
    d.VF1 = JzNumber(q, "VF1");
    d.VF2 = JzNumber(q, "VF2");
    d.TAU1 = static_cast<uint16_t>(JzWhole(q, "TAU1"));
    d.TAU2 = static_cast<uint16_t>(JzWhole(q, "TAU2"));
    d.TAU1_ERR = static_cast<uint16_t>(JzWhole(q, "TAU1_ERR"));
    d.TAU2_ERR = static_cast<uint16_t>(JzWhole(q, "TAU2_ERR"));
    d.ERR1 = static_cast<uint8_t>(JzWhole(q, "ERR1"));
    d.ERR2 = static_cast<uint8_t>(JzWhole(q, "ERR2"));
    // Brought down to 0 or 1, so any nonzero stored value counts as unfinished.
    d.UNFINISHED_DAY = JzWhole(q, "UNFINISHED_DAY") != 0 ? 1 : 0;
    a.days.push_back(d);
  };
  v.hour = [&](const TIBSQL& q) {
    jz2_layout::hour_record h;
    h.date = q.FieldByName("CURDAY").AsDateTime();
    h.V1 = JzNumber(q, "V1");
    h.V2 = JzNumber(q, "V2");
    h.TAU1 = static_cast<uint8_t>(JzWhole(q, "TAU1"));
    h.TAU2 = static_cast<uint8_t>(JzWhole(q, "TAU2"));
    h.TAU1_ERR = static_cast<uint8_t>(JzWhole(q, "TAU1_ERR"));
    h.TAU2_ERR = static_cast<uint8_t>(JzWhole(q, "TAU2_ERR"));
    h.ERR1 = static_cast<uint8_t>(JzWhole(q, "ERR1"));
    h.ERR2 = static_cast<uint8_t>(JzWhole(q, "ERR2"));
    a.hours.push_back(h);
  };
  VisitJzStored(trn, devId, Jz2Family().tables, v);
}

bool Jz2ImageHead(const Jz2Image& image, uint8_t version[14], uint8_t current[80]) {
  // 88 is the 11 identification bytes plus the 77 current bytes, so this one check covers both
  // copies.
  if (!image.data || image.length < 88) return false;
  // Clearing first leaves version[12], version[13], current[78] and current[79] at 0, since the
  // copies end before them.
  std::memset(version, 0, 14);
  std::memset(current, 0, 80);
  version[0] = 6;
  std::memcpy(version + 1, image.data, 11);
  current[0] = 8;
  std::memcpy(current + 1, image.data + 11, 77);
  return true;
}

bool DecodeJz2Image(const Jz2Image& image, archive_jz2& a,
                    const std::function<void(const char* kind, int result)>& rejected) {
  constexpr int kHourData = 16, kDayData = 35, kJournalData = 12;
  const bool full = image.dayCount == 0xFFFF;
  const size_t hours = full ? 1080 : image.hourCount;
  const size_t days = full ? 365 : image.dayCount;
  // Any count is offered: the container stops at its own limits. Only
  // records the image really holds are looked at.
  const size_t hourAt = 88;
  // The days follow the hours directly: 24 hours give 88 + 384 = 472. The full image keeps the
  // same rule, as 88 + 16 * 1080 = 17368.
  const size_t dayAt = full ? 17368 : hourAt + kHourData * hours;
  // Checking the end of the days covers the hours as well, because dayAt is where the hours end.
  // With 24 hours and 2 days the image needs 472 + 70 = 542 bytes.
  if (!image.data || image.length < dayAt + kDayData * days) return false;
  // The journal area: the records that lie wholly in the image (a unit that
  // holds fewer, or an image cut short, ends within the area).
  const size_t journal =
      image.length > kJz2ImageJournal ? std::min<size_t>(kJz2ImageJournals, (image.length - kJz2ImageJournal) / kJournalData) : 0;

  // Makes a callback that adds the record kind to a result code. The kind is captured by value
  // because the returned lambda outlives this parameter, while rejected lives until the whole
  // decode ends. An empty rejected is skipped, as calling an empty std::function throws.
  auto note = [&](const char* kind) {
    return [&rejected, kind](int r) {
      if (rejected) rejected(kind, r);
    };
  };
  OfferJzImageRecords(image.data + dayAt, days, kDayData, [&](const uint8_t* r) { return a.add_day_record(r); },
                      a.day_end, note("day"));
  OfferJzImageRecords(image.data + hourAt, hours, kHourData, [&](const uint8_t* r) { return a.add_hour_record(r); },
                      a.hour_end, note("hour"));
  // A missing journal is no failure: the days and hours alone make a valid image.
  if (journal > 0)
    OfferJzImageRecords(image.data + kJz2ImageJournal, journal, kJournalData,
                        [&](const uint8_t* r) { return a.add_journal_record(r); }, a.third_end, note("journal"));
  // Refused records do not change the result; a caller learns of them only through rejected.
  return true;
}
