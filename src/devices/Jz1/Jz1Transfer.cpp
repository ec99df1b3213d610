/*
 * Moves archive_jz1 data to and from places other than the device itself: a device file, a
 * collector image and the database rows. The write and read functions mirror each other, so a
 * field added to one needs the same place in the other and a change of the size constants. Stored
 * rows arrive through callbacks run by VisitJzStored, while image records go as raw bytes to the
 * container, which takes or refuses them. The head of an image is copied out to its caller's
 * buffers, apart from the decoding of the records.
 */
#include "devices/Jz1/Jz1Transfer.h"

#include <cstring>
#include <vector>

#include "devices/Jz1/Jz1Family.h"
#include "devices/NrvByte/DeviceBlock.h"

namespace {

// The 47 is four doubles (32), two int32 (8), one uint16 (2) and five single bytes (5). A new
// current value changes this sum.
constexpr size_t kHead = 18 + 47;  // after the type id
constexpr int kHourData = 10, kDayData = 21;
constexpr size_t kRecordsAt = 40;

}  // namespace

bool WriteJz1DeviceBlock(std::FILE* file, const archive_jz1& a) {
  BlockWriter b;
  // ReadJz1DeviceBlock starts at the clock and does not take this id, which is why kHead leaves
  // its 4 bytes out.
  b.Put<int32_t>(kJz1DllId);
  b.PutClock(a);
  const jz1_layout::current_fields& c = a.current_part();
  for (double v : {c.V1, c.V2, c.C1, c.C2}) b.Put<double>(v);
  b.Put<int32_t>(c.TAU1);
  b.Put<int32_t>(c.TAU2);
  b.Put<uint16_t>(a.device_number);
  for (uint8_t v : {a.net_address, a.Err, a.Stat, a.settings, a.CByte}) b.Put<uint8_t>(v);
  // The list is preceded by its length in bytes, not by its record count: 2 days give 68. At
  // kJz1FileDays it is 1,244,400, well inside int32.
  b.Put<int32_t>(static_cast<int32_t>(a.days.size()) * kJz1DayBytes);
  for (const jz1_layout::day_record& d : a.days) {
    for (double v : {d.date, d.V1, d.V2}) b.Put<double>(v);
    b.Put<int32_t>(d.TAU1);
    b.Put<int32_t>(d.TAU2);
    b.Put<uint8_t>(d.Err);
    b.Put<uint8_t>(d.CByte);
  }
  b.Put<int32_t>(static_cast<int32_t>(a.hours.size()) * kJz1HourBytes);
  for (const jz1_layout::hour_record& h : a.hours) {
    for (double v : {h.date, h.V1, h.V2}) b.Put<double>(v);
    for (uint8_t v : {h.TAU1, h.TAU2, h.Err, h.CByte}) b.Put<uint8_t>(v);
  }
  return b.WriteTo(file);
}

bool ReadJz1DeviceBlock(std::FILE* file, archive_jz1& out) {
  // Each callback has to take exactly the bytes its size argument names: 65 for the head, 34 for a
  // day, 28 for an hour. One field too many or too few would shift the values after it.
  return ReadDeviceBlock(
      file, kHead, kJz1DayBytes, kJz1FileDays, kJz1HourBytes, kJz1FileHours, out,
      [](BlockReader& in, archive_jz1& a) {
        in.GetClock(a);
        jz1_layout::current_fields& c = a.current_part();
        for (double* v : {&c.V1, &c.V2, &c.C1, &c.C2}) *v = in.Get<double>();
        c.TAU1 = in.Get<int32_t>();
        c.TAU2 = in.Get<int32_t>();
        a.device_number = in.Get<uint16_t>();
        for (uint8_t* v : {&a.net_address, &a.Err, &a.Stat, &a.settings, &a.CByte}) *v = in.Get<uint8_t>();
      },
      [](BlockReader& dr, jz1_layout::day_record& d) {
        for (double* v : {&d.date, &d.V1, &d.V2}) *v = dr.Get<double>();
        d.TAU1 = dr.Get<int32_t>();
        d.TAU2 = dr.Get<int32_t>();
        d.Err = dr.Get<uint8_t>();
        d.CByte = dr.Get<uint8_t>();
        d.amounts = true;  // a device file holds every day's consumption
      },
      [](BlockReader& hr, jz1_layout::hour_record& h) {
        for (double* v : {&h.date, &h.V1, &h.V2}) *v = hr.Get<double>();
        for (uint8_t* v : {&h.TAU1, &h.TAU2, &h.Err, &h.CByte}) *v = hr.Get<uint8_t>();
      });
}

void LoadJz1Stored(TIBTransaction& trn, int32_t devId, archive_jz1& a) {
  a.model_code = jz1_layout::kModelCode;
  // Stays 0 when no device row is delivered, and the model query below is then skipped.
  int32_t modelId = 0;
  JzStoredVisitor v;
  v.device = [&](const TIBSQL& q) {
    a.device_number = static_cast<uint16_t>(JzWhole(q, "DEV_NUM"));
    modelId = static_cast<int32_t>(JzWhole(q, "MODEL_ID"));
  };
  v.header = [&](const TIBSQL& q) { a.net_address = static_cast<uint8_t>(JzWhole(q, "HDR_NET")); };
  v.current = [&](const TIBSQL& q) {
    jz1_layout::current_fields& c = a.current_part();
    a.device_time = q.FieldByName("CURDATE").AsDateTime();
    c.C1 = JzNumber(q, "C1");
    c.C2 = JzNumber(q, "C2");
    c.V1 = JzNumber(q, "V1");
    c.V2 = JzNumber(q, "V2");
    c.TAU1 = static_cast<int32_t>(JzWhole(q, "TAU1"));
    c.TAU2 = static_cast<int32_t>(JzWhole(q, "TAU2"));
    a.CByte = static_cast<uint8_t>(JzWhole(q, "CBYTE"));
    a.Err = static_cast<uint8_t>(JzWhole(q, "ERR"));
    a.Stat = static_cast<uint8_t>(JzWhole(q, "STAT"));
  };
  v.day = [&](const TIBSQL& q) {
    jz1_layout::day_record d;
    d.date = q.FieldByName("CURDAY").AsDateTime();
    d.V1 = JzNumber(q, "V1");
    d.V2 = JzNumber(q, "V2");
    d.TAU1 = static_cast<int32_t>(JzWhole(q, "TAU1"));
    d.TAU2 = static_cast<int32_t>(JzWhole(q, "TAU2"));
    d.Err = static_cast<uint8_t>(JzWhole(q, "ERR"));
    d.CByte = static_cast<uint8_t>(JzWhole(q, "CBYTE"));
    d.amounts = true;
    a.days.push_back(d);
  };
  v.hour = [&](const TIBSQL& q) {
    jz1_layout::hour_record h;
    h.date = q.FieldByName("CURDAY").AsDateTime();
    h.V1 = JzNumber(q, "V1");
    h.V2 = JzNumber(q, "V2");
    h.TAU1 = static_cast<uint8_t>(JzWhole(q, "TAU1"));
    h.TAU2 = static_cast<uint8_t>(JzWhole(q, "TAU2"));
    h.Err = static_cast<uint8_t>(JzWhole(q, "ERR"));
    h.CByte = static_cast<uint8_t>(JzWhole(q, "CBYTE"));
    a.hours.push_back(h);
  };
  // The callbacks append, so both lists are emptied first; a device without stored records ends
  // with empty lists even if the caller passed a filled archive.
  a.days.clear();
  a.hours.clear();
  VisitJzStored(trn, devId, Jz1Family().tables, v);
  // The model flag from the device's model row, so that a DO-01.0.1 stays one.
  if (modelId != 0) {
    TIBSQL q(trn);
    q.SetSQL("select MODEL_NAME from DEVMODELS where MODEL_ID = :M");
    q.ParamByName("M") = modelId;
    q.ExecQuery();
    if (!q.Eof() && q.Field(0).AsString() == Jz1Models().at(kJz1Block).name) a.start_flag = 1;
    q.Close();
  }
}

bool Jz1ImageHead(const JzImage& image, uint8_t* version, uint8_t* current) {
  // One length check covers both copies below, as 11 + 29 = 40.
  if (!image.data || image.length < kRecordsAt) return false;
  // The caller's buffers must hold 14 and kCurrentSize bytes. Clearing them first gives the bytes
  // behind the copied data, such as version[12] and version[13], a defined value.
  std::memset(version, 0, 14);
  std::memset(current, 0, jz1_layout::kCurrentSize);
  version[0] = 6;
  std::memcpy(version + 1, image.data, 11);
  current[0] = 8;
  std::memcpy(current + 1, image.data + 11, 29);
  return true;
}

bool DecodeJz1Image(const JzImage& image, archive_jz1& a) {
  // Any count is offered: the container stops at its own limits. Only
  // records the image really holds are looked at.
  const bool full = image.dayCount == 0xFFFF;
  // A day count of 0xFFFF marks the full image; the hour count is then ignored.
  const size_t hours = full ? 1080 : image.hourCount;
  const size_t days = full ? 365 : image.dayCount;
  // In a counted image the days start where the hours end: 24 hours and 2 days give 40 + 240 =
  // 280, and the image must have 280 + 42 = 322 bytes.
  const size_t dayAt = full ? 10840 : kRecordsAt + kHourData * hours;
  if (!image.data || image.length < dayAt + kDayData * days || image.length < kRecordsAt + kHourData * hours)
    return false;
  OfferJzImageRecords(image.data + dayAt, days, kDayData, [&](const uint8_t* r) { return a.add_day_record(r); },
                      a.day_end);
  OfferJzImageRecords(image.data + kRecordsAt, hours, kHourData,
                      [&](const uint8_t* r) { return a.add_hour_record(r); }, a.hour_end);
  // True tells that the image was long enough for its counts, not that the container took every
  // record.
  return true;
}
