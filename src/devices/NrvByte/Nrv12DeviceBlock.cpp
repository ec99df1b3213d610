/*
 * Converts an archive to and from its packed device block. Current and Record list the fields
 * once, and the IO object passed in decides whether a value is written or read, so both directions
 * keep the same order and widths. Writing builds the block in memory before the file is touched;
 * reading hands ReadDeviceBlock three callbacks that fill a fresh archive.
 */
#include "devices/NrvByte/Nrv12DeviceBlock.h"

#include "devices/NrvByte/DeviceBlock.h"

namespace {

// One description of the block's fields serves both directions: `io` puts
// or gets each value with the width given.
struct PutIO {
  BlockWriter& w;
  // T is the width in the file, named by the caller, and V is deduced from the member. A day's
  // uint16_t TAU1 thus travels as int16_t.
  template <class T, class V>
  void F(const V& v) {
    w.Put<T>(static_cast<T>(v));
  }
};
struct GetIO {
  BlockReader& r;
  template <class T, class V>
  void F(V& v) {
    v = static_cast<V>(r.Get<T>());
  }
};

// The widths listed here add up to kNrv12CurrentBytes. A field added, dropped or resized must
// change that constant too, or the reader looks for the day length word in the wrong place.
template <class IO, class A>
void Current(IO& io, A& a) {
  io.template F<double>(a.W1);
  for (auto& c : a.C) io.template F<double>(c);
  io.template F<double>(a.Q1);
  for (int i = 0; i < 3; ++i) io.template F<double>(a.G[i]);
  for (int i = 0; i < 2; ++i) io.template F<float>(a.P[i]);
  for (int i = 0; i < 2; ++i) io.template F<float>(a.T[i]);
  io.template F<float>(a.P_CW);
  io.template F<float>(a.T_CW);
  io.template F<int32_t>(a.TAU[0]);
  io.template F<int32_t>(a.TAU[1]);
  io.template F<uint16_t>(a.device_number);
  io.template F<uint8_t>(a.version);
  io.template F<uint8_t>(a.net_address);
  io.template F<uint8_t>(a.scheme_number);
  for (int i = 0; i < 3; ++i) io.template F<uint8_t>(a.Err[i]);
  io.template F<uint8_t>(a.P_Error);
  for (auto& s : a.Stat) io.template F<uint8_t>(s);
  io.template F<uint8_t>(a.StatTP);
  io.template F<uint8_t>(a.ZG_Error);
  io.template F<uint8_t>(a.GG_Error);
  io.template F<uint8_t>(a.ST_ERR_AF);
  io.template F<uint8_t>(a.ST_ERR_14);
  for (auto& g : a.Gn) io.template F<double>(g);
  for (auto& g : a.Gd) io.template F<double>(g);
  io.template F<uint8_t>(a.Format);
}

// Day and hour records differ in the width of their operating times and the
// day's unfinished flag.
template <class Tau, class IO, class R>
void Record(IO& io, R& r) {
  io.template F<double>(r.date);
  io.template F<double>(r.Q1);
  for (auto& g : r.G) io.template F<double>(g);
  for (auto& t : r.T) io.template F<float>(t);
  for (auto& p : r.P) io.template F<float>(p);
  io.template F<float>(r.T_CW);
  io.template F<Tau>(r.TAU1);
  io.template F<Tau>(r.TAU3);
  io.template F<uint8_t>(r.Err1);
  io.template F<uint8_t>(r.Err2);
  io.template F<uint8_t>(r.Err3);
  io.template F<uint8_t>(r.P_Error);
  io.template F<uint8_t>(r.ZG_Error);
  io.template F<uint8_t>(r.GG_Error);
  io.template F<uint8_t>(r.Keyb);
  // Of the two record types only day_record has this member: a day takes 60 + 4 + 7 + 1 = 72
  // bytes, an hour 60 + 2 + 7 = 69.
  if constexpr (requires { r.Unfinished_Day; }) io.template F<uint8_t>(r.Unfinished_Day);
}

}  // namespace

std::vector<uint8_t> Nrv12DeviceBlock(const archive_nrv12& a, int32_t typeId) {
  BlockWriter w;
  PutIO io{w};
  w.Put<int32_t>(typeId);
  w.PutClock(a);
  Current(io, a);
  w.Put<int32_t>(static_cast<int32_t>(a.days.size() * kNrv12DayBytes));
  for (const auto& d : a.days) Record<int16_t>(io, d);
  w.Put<int32_t>(static_cast<int32_t>(a.hours.size() * kNrv12HourBytes));
  for (const auto& h : a.hours) Record<uint8_t>(io, h);
  return w.out;
}

bool WriteNrv12DeviceBlock(std::FILE* file, const archive_nrv12& a, int32_t typeId) {
  BlockWriter w;
  w.out = Nrv12DeviceBlock(a, typeId);
  return w.WriteTo(file);
}

bool ReadNrv12DeviceBlock(std::FILE* file, archive_nrv12& out) {
  // kNrv12BlockHead includes the 4 bytes of the type id, which must be consumed before this call,
  // so the head read here is 164 bytes.
  return ReadDeviceBlock(
      file, kNrv12BlockHead - 4, kNrv12DayBytes, kNrv12HourBytes, out,
      [](BlockReader& r, archive_nrv12& a) {
        GetIO io{r};
        r.GetClock(a);
        Current(io, a);
      },
      [](BlockReader& r, nrv12_layout::day_record& d) {
        // GetIO holds only a reference, so a new one for each record goes on where the reader
        // stopped.
        GetIO io{r};
        Record<int16_t>(io, d);
      },
      [](BlockReader& r, nrv12_layout::hour_record& h) {
        GetIO io{r};
        Record<uint8_t>(io, h);
      });
}
