/*
 * Converts Nrv3-family and Nrv2 archives to and from one packed byte block. Shape turns the layout
 * type into field counts and sizes, so one set of templates serves both meters. MakeBlock writes
 * the type id, the clock part, the current values and then the day and hour lists; ReadBlock hands
 * GetHead and GetRecord to ReadDeviceBlock to take the same parts back. Nothing in the bytes marks
 * a field, so each Put must have a Get of the same type at the same place, and a changed field
 * also changes the size constants in the header.
 */
#include "devices/NrvByte/Nrv23DeviceBlock.h"

#include <climits>
#include <type_traits>

#include "devices/NrvByte/DeviceBlock.h"

namespace {

// The block's shape by layout: the one-system (Nrv2) block leaves out system
// 2 and the channels and inputs the meter lacks; the slots of its records
// for values it has no column for are written as zeros and not read back.
template <class Layout>
struct Shape {
  // The one switch behind the other constants. Any layout other than nrv2_layout gets the
  // two-system shape.
  static constexpr bool kOne = std::is_same_v<Layout, nrv2_layout>;
  static constexpr int kG = kOne ? 2 : 4;    // mass channels
  static constexpr int kTP = kOne ? 2 : 4;   // temperature and pressure inputs
  static constexpr int kErr = kOne ? 2 : 4;  // error bytes before Err5
  static constexpr int kStat = kOne ? 3 : 5;
  // These sizes must equal the sum of what PutRecord writes. A two-system day is 64 bytes of
  // doubles, 36 of floats, 6 of operating times and 8 single bytes, 114 in all; the hour has
  // one-byte times and no unfinished flag, which makes 110.
  static constexpr int kDay = kOne ? kNrv2DayBytes : kNrv23DayBytes;
  static constexpr int kHour = kOne ? kNrv2HourBytes : kNrv23HourBytes;
  static constexpr int kCurrent = kOne ? kNrv2CurrentBytes : kNrv23CurrentBytes;
};

// The type has to be named by the caller, since it alone sets the width of the zero slots.
template <class T>
void PutZeros(BlockWriter& w, int count) {
  for (int i = 0; i < count; ++i) w.Put<T>(T{});
}
// Reads and drops the slots that PutZeros filled, so that the next field is read from its right
// place.
template <class T>
void Skip(BlockReader& r, int count) {
  for (int i = 0; i < count; ++i) r.Get<T>();
}

// Day and hour records differ only in the width of their operating times
// and the day's unfinished flag.
template <class Layout, class Tau, class Rec>
void PutRecord(BlockWriter& w, const Rec& r, bool day) {
  using S = Shape<Layout>;
  w.Put<double>(r.date);
  w.Put<double>(r.Q1);
  // A plain if is enough here: both layouts use the same record types, so Q3 exists even where it
  // is not written.
  if (!S::kOne) w.Put<double>(r.Q3);
  for (int i = 0; i < S::kG; ++i) w.Put<double>(r.G[i]);
  w.Put<double>(r.V5);
  for (int i = 0; i < S::kTP; ++i) w.Put<float>(r.T[i]);
  for (int i = 0; i < S::kTP; ++i) w.Put<float>(r.P[i]);
  w.Put<float>(r.T_CW);
  w.Put<Tau>(static_cast<Tau>(r.TAU1));
  // The one-system record has two time slots, not three; the second is always zero.
  if (S::kOne) {
    PutZeros<Tau>(w, 1);
  } else {
    w.Put<Tau>(static_cast<Tau>(r.TAU3));
    w.Put<Tau>(static_cast<Tau>(r.TAU5));
  }
  for (int i = 0; i < S::kErr; ++i) w.Put<uint8_t>(r.Err[i]);
  if (S::kOne) {
    PutZeros<uint8_t>(w, 2);
  } else {
    w.Put<uint8_t>(r.Err5);
    w.Put<uint8_t>(r.P_Error);
  }
  // Any nonzero value is stored as 1, so a block holds only 0 or 1 here.
  w.Put<uint8_t>(r.Keyb != 0 ? 1 : 0);
  // Tested at compile time, so that the same body also compiles for a record type without this
  // field.
  if constexpr (requires { r.Unfinished_Day; })
    if (day) w.Put<uint8_t>(r.Unfinished_Day != 0 ? 1 : 0);
}

// Mirrors PutRecord field by field. For a one-system meter Q3, TAU3, TAU5, Err5, P_Error and the
// upper array elements are not touched and keep the values r came with.
template <class Layout, class Tau, class Rec>
void GetRecord(BlockReader& rd, Rec& r) {
  using S = Shape<Layout>;
  r.date = rd.Get<double>();
  r.Q1 = rd.Get<double>();
  if (!S::kOne) r.Q3 = rd.Get<double>();
  for (int i = 0; i < S::kG; ++i) r.G[i] = rd.Get<double>();
  r.V5 = rd.Get<double>();
  for (int i = 0; i < S::kTP; ++i) r.T[i] = rd.Get<float>();
  for (int i = 0; i < S::kTP; ++i) r.P[i] = rd.Get<float>();
  r.T_CW = rd.Get<float>();
  r.TAU1 = rd.Get<Tau>();
  if (S::kOne) {
    Skip<Tau>(rd, 1);
  } else {
    r.TAU3 = rd.Get<Tau>();
    r.TAU5 = rd.Get<Tau>();
  }
  for (int i = 0; i < S::kErr; ++i) r.Err[i] = rd.Get<uint8_t>();
  if (S::kOne) {
    Skip<uint8_t>(rd, 2);
  } else {
    r.Err5 = rd.Get<uint8_t>();
    r.P_Error = rd.Get<uint8_t>();
  }
  r.Keyb = rd.Get<uint8_t>();
  // Goes by the record type alone, while PutRecord also asks for day; the two agree as long as the
  // hour type has no such field.
  if constexpr (requires { r.Unfinished_Day; }) r.Unfinished_Day = rd.Get<uint8_t>();
}

// Builds the whole block in memory. For two days and thirty hours of a two-system meter that is 4
// + 18 + 181 bytes, then 4 + 228 for the days and 4 + 3300 for the hours, 3739 in all.
template <class Layout>
std::vector<uint8_t> MakeBlock(const archive_nrv<Layout>& a, int32_t typeId) {
  using S = Shape<Layout>;
  BlockWriter w;
  w.Put<int32_t>(typeId);
  w.PutClock(a);
  w.Put<double>(a.W1);
  // Must be if constexpr, unlike in PutRecord: the one-system current values are a separate type
  // that has no W3 or Q3.
  if constexpr (!S::kOne) w.Put<double>(a.W3);
  // Runs over the whole array, so its length follows the layout: five rates, or three for the
  // Nrv2.
  for (double c : a.C) w.Put<double>(c);
  w.Put<double>(a.Q1);
  if constexpr (!S::kOne) w.Put<double>(a.Q3);
  for (int i = 0; i < S::kG; ++i) w.Put<double>(a.G[i]);
  w.Put<double>(a.V5);
  // Pressures come before temperatures here, but after them in the day and hour records.
  for (int i = 0; i < S::kTP; ++i) w.Put<float>(a.P[i]);
  for (int i = 0; i < S::kTP; ++i) w.Put<float>(a.T[i]);
  w.Put<float>(a.P_CW);
  w.Put<float>(a.T_CW);
  w.Put<int32_t>(a.TAU[0]);
  if (S::kOne) {
    PutZeros<int32_t>(w, 1);
  } else {
    w.Put<int32_t>(a.TAU[1]);
    w.Put<int32_t>(a.TAU[2]);
  }
  w.Put<uint16_t>(a.device_number);
  w.Put<uint8_t>(a.version);
  w.Put<uint8_t>(a.net_address);
  w.Put<uint8_t>(a.scheme_number);
  for (int i = 0; i < S::kErr; ++i) w.Put<uint8_t>(a.Err[i]);
  if (S::kOne) {
    PutZeros<uint8_t>(w, 2);
  } else {
    w.Put<uint8_t>(a.Err5);
    w.Put<uint8_t>(a.P_Error);
  }
  for (int i = 0; i < S::kStat; ++i) w.Put<uint8_t>(a.Stat[i]);
  w.Put<uint8_t>(a.StatTP);
  // The length is in bytes, not records: two Nrv2 days give 140. It is written even for an empty
  // list, as 0.
  w.Put<int32_t>(static_cast<int32_t>(a.days.size() * S::kDay));
  // Day times need two bytes, since a full day is 1440 minutes; an hour's minutes fit in one.
  for (const auto& d : a.days) PutRecord<Layout, int16_t>(w, d, true);
  w.Put<int32_t>(static_cast<int32_t>(a.hours.size() * S::kHour));
  for (const auto& h : a.hours) PutRecord<Layout, uint8_t>(w, h, false);
  return w.out;
}

// The identification and current part of a block, after its type id.
template <class Layout>
void GetHead(BlockReader& r, archive_nrv<Layout>& a) {
  using S = Shape<Layout>;
  // The type id is not read here, so the file has to stand just after it when reading starts.
  r.GetClock(a);
  a.W1 = r.Get<double>();
  if constexpr (!S::kOne) a.W3 = r.Get<double>();
  for (double& c : a.C) c = r.Get<double>();
  a.Q1 = r.Get<double>();
  if constexpr (!S::kOne) a.Q3 = r.Get<double>();
  for (int i = 0; i < S::kG; ++i) a.G[i] = r.Get<double>();
  a.V5 = r.Get<double>();
  for (int i = 0; i < S::kTP; ++i) a.P[i] = r.Get<float>();
  for (int i = 0; i < S::kTP; ++i) a.T[i] = r.Get<float>();
  a.P_CW = r.Get<float>();
  a.T_CW = r.Get<float>();
  a.TAU[0] = r.Get<int32_t>();
  if (S::kOne) {
    Skip<int32_t>(r, 1);
  } else {
    a.TAU[1] = r.Get<int32_t>();
    a.TAU[2] = r.Get<int32_t>();
  }
  a.device_number = r.Get<uint16_t>();
  a.version = r.Get<uint8_t>();
  a.net_address = r.Get<uint8_t>();
  a.scheme_number = r.Get<uint8_t>();
  for (int i = 0; i < S::kErr; ++i) a.Err[i] = r.Get<uint8_t>();
  if (S::kOne) {
    Skip<uint8_t>(r, 2);
  } else {
    a.Err5 = r.Get<uint8_t>();
    a.P_Error = r.Get<uint8_t>();
  }
  for (int i = 0; i < S::kStat; ++i) a.Stat[i] = r.Get<uint8_t>();
  a.StatTP = r.Get<uint8_t>();
}

// The head length is the 18 clock bytes plus the current part, without the type id. The lambdas
// fix the time width of each record kind, int16_t for days and uint8_t for hours, as MakeBlock
// does.
template <class Layout>
bool ReadBlock(std::FILE* file, archive_nrv<Layout>& out) {
  using S = Shape<Layout>;
  return ReadDeviceBlock(
      file, 18 + S::kCurrent, S::kDay, S::kHour, out, GetHead<Layout>,
      [](BlockReader& r, typename Layout::day_record& d) { GetRecord<Layout, int16_t>(r, d); },
      [](BlockReader& r, typename Layout::hour_record& h) { GetRecord<Layout, uint8_t>(r, h); });
}

}  // namespace

std::vector<uint8_t> Nrv23DeviceBlock(const archive_nrv3& a, int32_t typeId) { return MakeBlock(a, typeId); }
std::vector<uint8_t> Nrv23DeviceBlock(const archive_nrv2& a, int32_t typeId) { return MakeBlock(a, typeId); }

// The block is complete before the file is touched, so it goes out through a single WriteTo call.
bool WriteNrv23DeviceBlock(std::FILE* file, const archive_nrv3& a, int32_t typeId) {
  BlockWriter w;
  w.out = MakeBlock(a, typeId);
  return w.WriteTo(file);
}
bool WriteNrv23DeviceBlock(std::FILE* file, const archive_nrv2& a, int32_t typeId) {
  BlockWriter w;
  w.out = MakeBlock(a, typeId);
  return w.WriteTo(file);
}

bool ReadNrv23DeviceBlock(std::FILE* file, archive_nrv3& a) { return ReadBlock(file, a); }
bool ReadNrv23DeviceBlock(std::FILE* file, archive_nrv2& a) { return ReadBlock(file, a); }
