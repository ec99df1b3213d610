#include "devices/NrvByte/Nrv23DeviceBlock.h"

#include <climits>

#include "devices/NrvByte/DeviceBlock.h"

namespace {

// Day and hour records differ only in the width of their operating times
// and the day's unfinished flag.
template <class Tau, class Rec>
void PutRecord(BlockWriter& w, const Rec& r, bool day) {
  w.Put<double>(r.date);
  w.Put<double>(r.Q1);
  w.Put<double>(r.Q3);
  for (double g : r.G) w.Put<double>(g);
  w.Put<double>(r.V5);
  for (float t : r.T) w.Put<float>(t);
  for (float p : r.P) w.Put<float>(p);
  w.Put<float>(r.T_CW);
  for (auto t : {r.TAU1, r.TAU3, r.TAU5}) w.Put<Tau>(static_cast<Tau>(t));
  for (uint8_t e : r.Err) w.Put<uint8_t>(e);
  w.Put<uint8_t>(r.Err5);
  w.Put<uint8_t>(r.P_Error);
  w.Put<uint8_t>(r.Keyb != 0 ? 1 : 0);
  if constexpr (requires { r.Unfinished_Day; })
    if (day) w.Put<uint8_t>(r.Unfinished_Day != 0 ? 1 : 0);
}

template <class Tau, class Rec>
void GetRecord(BlockReader& rd, Rec& r) {
  r.date = rd.Get<double>();
  r.Q1 = rd.Get<double>();
  r.Q3 = rd.Get<double>();
  for (double& g : r.G) g = rd.Get<double>();
  r.V5 = rd.Get<double>();
  for (float& t : r.T) t = rd.Get<float>();
  for (float& p : r.P) p = rd.Get<float>();
  r.T_CW = rd.Get<float>();
  r.TAU1 = rd.Get<Tau>();
  r.TAU3 = rd.Get<Tau>();
  r.TAU5 = rd.Get<Tau>();
  for (uint8_t& e : r.Err) e = rd.Get<uint8_t>();
  r.Err5 = rd.Get<uint8_t>();
  r.P_Error = rd.Get<uint8_t>();
  r.Keyb = rd.Get<uint8_t>();
  if constexpr (requires { r.Unfinished_Day; }) r.Unfinished_Day = rd.Get<uint8_t>();
}

}  // namespace

std::vector<uint8_t> Nrv23DeviceBlock(const archive_nrv3& a, int32_t typeId) {
  const auto& x = a.extra;
  BlockWriter w;
  w.Put<int32_t>(typeId);
  w.PutClock(a);
  w.Put<double>(x.W1);
  w.Put<double>(x.W3);
  for (double c : x.C) w.Put<double>(c);
  w.Put<double>(a.Q1);
  w.Put<double>(a.Q3);
  for (double g : a.G) w.Put<double>(g);
  w.Put<double>(x.V5);
  for (float p : a.P) w.Put<float>(p);
  for (float t : a.T) w.Put<float>(t);
  w.Put<float>(a.P_CW);
  w.Put<float>(a.T_CW);
  for (int i = 0; i < 3; ++i) w.Put<int32_t>(a.TAU[i]);
  w.Put<uint16_t>(a.device_number);
  w.Put<uint8_t>(x.version);
  w.Put<uint8_t>(a.net_address);
  w.Put<uint8_t>(a.scheme_number);
  for (uint8_t e : a.Err) w.Put<uint8_t>(e);
  w.Put<uint8_t>(x.Err5);
  w.Put<uint8_t>(x.P_Error);
  for (uint8_t s : x.Stat) w.Put<uint8_t>(s);
  w.Put<uint8_t>(x.StatTP);
  w.Put<int32_t>(static_cast<int32_t>(a.days.size() * kNrv23DayBytes));
  for (const auto& d : a.days) PutRecord<int16_t>(w, d, true);
  w.Put<int32_t>(static_cast<int32_t>(a.hours.size() * kNrv23HourBytes));
  for (const auto& h : a.hours) PutRecord<uint8_t>(w, h, false);
  return w.out;
}

bool WriteNrv23DeviceBlock(std::FILE* file, const archive_nrv3& a, int32_t typeId) {
  BlockWriter w;
  w.out = Nrv23DeviceBlock(a, typeId);
  return w.WriteTo(file);
}

bool ReadNrv23DeviceBlock(std::FILE* file, archive_nrv3& out) {
  if (!file) return false;
  uint8_t head[kNrv23BlockHead - 4];  // after the type id, before the D word
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return false;
  std::vector<uint8_t> days, hours;
  // Lengths are bounded only by what a length word can say.
  if (!ReadBlockRecords(file, kNrv23DayBytes, INT32_MAX / kNrv23DayBytes, days) ||
      !ReadBlockRecords(file, kNrv23HourBytes, INT32_MAX / kNrv23HourBytes, hours))
    return false;

  archive_nrv3 a;
  auto& x = a.extra;
  BlockReader r(head, sizeof head);
  r.GetClock(a);
  x.W1 = r.Get<double>();
  x.W3 = r.Get<double>();
  for (double& c : x.C) c = r.Get<double>();
  a.Q1 = r.Get<double>();
  a.Q3 = r.Get<double>();
  for (double& g : a.G) g = r.Get<double>();
  x.V5 = r.Get<double>();
  for (float& p : a.P) p = r.Get<float>();
  for (float& t : a.T) t = r.Get<float>();
  a.P_CW = r.Get<float>();
  a.T_CW = r.Get<float>();
  for (int i = 0; i < 3; ++i) a.TAU[i] = r.Get<int32_t>();
  a.device_number = r.Get<uint16_t>();
  x.version = r.Get<uint8_t>();
  a.net_address = r.Get<uint8_t>();
  a.scheme_number = r.Get<uint8_t>();
  for (uint8_t& e : a.Err) e = r.Get<uint8_t>();
  x.Err5 = r.Get<uint8_t>();
  x.P_Error = r.Get<uint8_t>();
  for (uint8_t& s : x.Stat) s = r.Get<uint8_t>();
  x.StatTP = r.Get<uint8_t>();

  BlockReader dr(days.data(), days.size());
  a.days.resize(days.size() / kNrv23DayBytes);
  for (auto& d : a.days) GetRecord<int16_t>(dr, d);
  BlockReader hr(hours.data(), hours.size());
  a.hours.resize(hours.size() / kNrv23HourBytes);
  for (auto& h : a.hours) GetRecord<uint8_t>(hr, h);
  out = std::move(a);
  return true;
}
