/*
 * Converts an Nrv13 archive to and from the packed block of a device file. HeadValues and
 * RecordValues list the fields once, in file order, and run with Put to write or Get to read, so
 * both directions follow one layout. The writer adds the type id, the two byte lengths and the
 * closing flags around them; the reader gives the same lists to ReadDeviceBlock as callbacks.
 */
#include "devices/Nrv13/Nrv13DeviceBlock.h"

#include <climits>

#include "devices/NrvByte/DeviceBlock.h"

namespace {

// The values a day and an hour record share, in their order; they differ in
// the width of the operating times and in the closing flags.
template <class Tau, class Rec, class Io>
void RecordValues(Rec& r, Io&& io) {
  // This order is the file format: moving, adding or dropping a line makes existing device files
  // unreadable and must agree with the record sizes in the header.
  io(r.date);
  io(r.Q1);
  io(r.Q3);
  for (auto& g : r.G) io(g);
  io(r.V5);
  for (auto& t : r.T) io(t);
  for (auto& p : r.P) io(p);
  io(r.T_CW);
  // A day has three 2-byte times and two flags, 8 bytes; an hour has three 1-byte times and one
  // flag, 4 bytes. That is the difference between 116 and 112.
  io.template Tau<Tau>(r.TAU1);
  io.template Tau<Tau>(r.TAU3);
  io.template Tau<Tau>(r.TAU5);
  for (auto& e : r.Err) io(e);
  io(r.Err5);
  io(r.P_Error);
  io(r.ZG_Error);
  io(r.GG_Error);
}

// The identification and current part, from the device clock on.
template <class A, class Io>
void HeadValues(A& a, Io&& io) {
  io(a.device_time);
  io(a.archive_start);
  io(a.model_code);
  io(a.start_flag);
  io(a.W1);
  io(a.W3);
  for (auto& c : a.C) io(c);
  io(a.Q1);
  io(a.Q3);
  for (auto& g : a.G) io(g);
  io(a.V5);
  for (auto& p : a.P) io(p);
  for (auto& t : a.T) io(t);
  io(a.P_CW);
  io(a.T_CW);
  for (int k = 0; k < 3; ++k) io(a.TAU[k]);
  io(a.device_number);
  io(a.version);
  io(a.net_address);
  io(a.scheme_number);
  for (auto& e : a.Err) io(e);
  io(a.Err5);
  io(a.P_Error);
  for (auto& s : a.Stat) io(s);
  io(a.StatTP);
  io(a.ZG_Error);
  io(a.GG_Error);
  io(a.ST_ERR_AF1);
  io(a.ST_ERR_AF2);
  io(a.ST_ERR_14);
  for (auto& f : a.FlowLimitA) io(f);
  for (auto& f : a.FlowLimitB) io(f);
  io(a.ExtraNibble);
}

struct Put {
  BlockWriter& w;
  template <class T>
  void operator()(const T& v) {
    // T is deduced from the field, so a field's declared type sets its width in the file.
    w.Put<T>(v);
  }
  // A wider value kept by its low bits.
  template <class Narrow, class T>
  void Tau(const T& v) {
    // With uint8_t, for example, 300 is written as 44.
    w.Put<Narrow>(static_cast<Narrow>(v));
  }
};

struct Get {
  BlockReader& r;
  template <class T>
  void operator()(T& v) {
    v = r.Get<T>();
  }
  template <class Narrow, class T>
  void Tau(T& v) {
    // Reads the width used in the file, not that of the field, so the reader stays in step with
    // what Put wrote.
    v = static_cast<T>(r.Get<Narrow>());
  }
};

}  // namespace

std::vector<uint8_t> Nrv13DeviceBlock(const archive_nrv13& a) {
  BlockWriter w;
  Put put{w};
  // The type id; ReadNrv13DeviceBlock starts after it, so its caller has to have consumed these 4
  // bytes.
  w.Put<int32_t>(10);
  HeadValues(a, put);
  // A length in bytes, not a count: two days give 232, and an empty archive gives 0.
  w.Put<int32_t>(static_cast<int32_t>(a.days.size() * kNrv13DayBytes));
  for (auto& d : a.days) {
    RecordValues<int16_t>(d, put);
    // Any nonzero flag is written as 1; reading takes the byte as it stands.
    w.Put<uint8_t>(d.Keyb != 0 ? 1 : 0);
    w.Put<uint8_t>(d.Unfinished_Day != 0 ? 1 : 0);
  }
  w.Put<int32_t>(static_cast<int32_t>(a.hours.size() * kNrv13HourBytes));
  for (auto& h : a.hours) {
    RecordValues<uint8_t>(h, put);
    w.Put<uint8_t>(h.Keyb != 0 ? 1 : 0);
  }
  return w.out;
}

bool WriteNrv13DeviceBlock(std::FILE* file, const archive_nrv13& a) {
  BlockWriter w;
  w.out = Nrv13DeviceBlock(a);
  return w.WriteTo(file);
}

bool ReadNrv13DeviceBlock(std::FILE* file, archive_nrv13& out) {
  // The head: after the type id, before the day length.
  return ReadDeviceBlock(
      file, kNrv13BlockHead - 4, kNrv13DayBytes, kNrv13HourBytes, out,
      [](BlockReader& r, archive_nrv13& a) { HeadValues(a, Get{r}); },
      [](BlockReader& r, auto& d) {
        // The width must be the one the writer names for days, or every later field shifts.
        RecordValues<int16_t>(d, Get{r});
        d.Keyb = r.Get<uint8_t>();
        d.Unfinished_Day = r.Get<uint8_t>();
      },
      [](BlockReader& r, auto& h) {
        RecordValues<uint8_t>(h, Get{r});
        h.Keyb = r.Get<uint8_t>();
      });
}
