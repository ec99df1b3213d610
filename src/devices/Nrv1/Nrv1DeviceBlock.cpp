/*
 * Converts an Nrv1 archive to and from its block in a device file. Writing builds the bytes in
 * memory, then puts them in the file in one go; reading hands ReadDeviceBlock the record sizes and
 * three callbacks, for the head, a day and an hour. The format carries no field tags, so the
 * writing and reading sequences must match field for field.
 */
#include "devices/Nrv1/Nrv1DeviceBlock.h"

#include <climits>
#include <cstring>

#include "devices/NrvByte/DeviceBlock.h"

namespace {

using Writer = BlockWriter;
using Reader = BlockReader;

// Days and hours share this layout and differ only in Tau, the width of the four operating times.
// The common part takes 93 bytes; four int32 make 109 for a day, four single bytes 97 for an hour.
// A new field changes both size constants.
template <class Rec, class Tau>
void PutRecord(Writer& w, const Rec& r) {
  w.Put<double>(r.date);
  w.Put<double>(r.Q1);
  w.Put<double>(r.Q3);
  for (double g : r.G) w.Put<double>(g);
  for (float t : r.T) w.Put<float>(t);
  for (float p : r.P) w.Put<float>(p);
  for (auto t : r.TAU) w.Put<Tau>(static_cast<Tau>(t));
  for (uint8_t e : r.Err) w.Put<uint8_t>(e);
  w.Put<uint8_t>(r.CByte);
}

template <class Rec, class Tau>
Rec GetRecord(Reader& rd) {
  // Zeroes the record first, so members the block does not carry start from a known value.
  Rec r{};
  r.date = rd.Get<double>();
  r.Q1 = rd.Get<double>();
  r.Q3 = rd.Get<double>();
  for (double& g : r.G) g = rd.Get<double>();
  for (float& t : r.T) t = rd.Get<float>();
  for (float& p : r.P) p = rd.Get<float>();
  for (auto& t : r.TAU) t = rd.Get<Tau>();
  for (uint8_t& e : r.Err) e = rd.Get<uint8_t>();
  r.CByte = rd.Get<uint8_t>();
  return r;
}

}  // namespace

std::vector<uint8_t> Nrv1DeviceBlock(const archive_nrv1& a) {
  Writer w;
  w.Put<int32_t>(1);
  w.PutClock(a);
  w.Put<double>(a.Q1);
  w.Put<double>(a.Q3);
  for (double g : a.G) w.Put<double>(g);
  // The current part puts pressures before temperatures, while the records put temperatures first;
  // both are floats, so a mix-up would pass the size checks unnoticed.
  for (float p : a.P) w.Put<float>(p);
  for (float t : a.T) w.Put<float>(t);
  w.Put<float>(a.P_CW);
  w.Put<float>(a.T_CW);
  for (int32_t t : a.TAU) w.Put<int32_t>(t);
  w.Put<uint16_t>(a.device_number);
  w.Put<uint8_t>(a.net_address);
  w.Put<uint8_t>(a.scheme_number);
  for (uint8_t e : a.Err) w.Put<uint8_t>(e);
  w.Put<uint8_t>(a.current21);
  w.Put<uint8_t>(a.current22);
  w.Put<uint8_t>(a.Stat);
  w.Put<uint8_t>(a.settings);
  w.Put<uint8_t>(a.CByte);
  w.Put<uint8_t>(a.Gerk);
  // The word holds the length in bytes, not the number of records: two days give 218. The hour
  // word works the same way.
  w.Put<int32_t>(static_cast<int32_t>(a.days.size() * kNrv1DayBytes));
  for (const auto& d : a.days) PutRecord<nrv1_layout::day_record, int32_t>(w, d);
  w.Put<int32_t>(static_cast<int32_t>(a.hours.size() * kNrv1HourBytes));
  for (const auto& h : a.hours) PutRecord<nrv1_layout::hour_record, uint8_t>(w, h);
  return w.out;
}

bool WriteNrv1DeviceBlock(std::FILE* file, const archive_nrv1& a) {
  BlockWriter w;
  w.out = Nrv1DeviceBlock(a);
  return w.WriteTo(file);
}

// The head length passed on is 148 - 12 = 136 bytes, the 18 of identification plus the 118 of
// current values; the 12 are the type id and the two length words.
bool ReadNrv1DeviceBlock(std::FILE* file, archive_nrv1& out) {
  // The head: after the type id, before the D word.
  return ReadDeviceBlock(
      file, kNrv1BlockHead - 12, kNrv1DayBytes, kNrv1HourBytes, out,
      [](Reader& r, archive_nrv1& a) {
        r.GetClock(a);
        a.Q1 = r.Get<double>();
        a.Q3 = r.Get<double>();
        for (double& g : a.G) g = r.Get<double>();
        for (float& p : a.P) p = r.Get<float>();
        for (float& t : a.T) t = r.Get<float>();
        a.P_CW = r.Get<float>();
        a.T_CW = r.Get<float>();
        for (int32_t& t : a.TAU) t = r.Get<int32_t>();
        a.device_number = r.Get<uint16_t>();
        a.net_address = r.Get<uint8_t>();
        a.scheme_number = r.Get<uint8_t>();
        for (uint8_t& e : a.Err) e = r.Get<uint8_t>();
        a.current21 = r.Get<uint8_t>();
        a.current22 = r.Get<uint8_t>();
        a.Stat = r.Get<uint8_t>();
        a.settings = r.Get<uint8_t>();
        a.CByte = r.Get<uint8_t>();
        a.Gerk = r.Get<uint8_t>();
      },
      [](Reader& r, nrv1_layout::day_record& d) {
        // The assignment replaces the whole record, so the flag has to be set after it. The block
        // holds no such flag, so every day read from a file counts as amounts.
        d = GetRecord<nrv1_layout::day_record, int32_t>(r);
        d.amounts = true;  // stored days are amounts
      },
      [](Reader& r, nrv1_layout::hour_record& h) { h = GetRecord<nrv1_layout::hour_record, uint8_t>(r); });
}
