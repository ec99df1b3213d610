/*
 * Decodes the byte answers of SPT-941 and SPT-943 meters into the fields and record lists of an
 * archive. Tables pair each floating-point field with its offset, and one template walks them for
 * current values and for records alike. The model stored in the archive selects the layout, so it
 * must be set before data is added. Two further tables pair column names with members, so that
 * other code can go through the values by name.
 */
#include "devices/SptProto/SptArchive.h"

#include <cmath>
#include <cstring>

namespace {

using Page = archive_spt::arch_page;

// Offsets of the floating-point fields of one heat input in an answer.
template <class Member>
struct At {
  // A pointer to member names the field without an object, so one constant table serves every page
  // or archive.
  Member member;
  size_t offset;
};
using PageAt = At<double Page::*>;
using CurAt = At<double archive_spt::*>;

// SPT-941 record answer (input 1 only).
const PageAt k941Record[] = {
    {&Page::C1_T1, 7},  {&Page::C1_T2, 11}, {&Page::C1_V1, 15}, {&Page::C1_V2, 19}, {&Page::C1_V3, 23},
    {&Page::C1_M1, 27}, {&Page::C1_M2, 31}, {&Page::C1_M3, 35}, {&Page::C1_QO, 39}, {&Page::C1_BHP, 43},
};

// SPT-943 record answer: the same order for both inputs, input 1 from byte
// 7 of the pair, input 2 from byte 80.
const PageAt k943Record1[] = {
    {&Page::C1_P1, 0},  {&Page::C1_P2, 4},  {&Page::C1_T1, 8},   {&Page::C1_T2, 12},  {&Page::C1_T3, 16},
    {&Page::C1_TCW, 20}, {&Page::C1_TA, 24}, {&Page::C1_V1, 28},  {&Page::C1_V2, 32},  {&Page::C1_V3, 36},
    {&Page::C1_M1, 40}, {&Page::C1_M2, 44}, {&Page::C1_M3, 48},  {&Page::C1_QO, 52},  {&Page::C1_BHP, 56},
    {&Page::C1_QGVS, 60},
};
// Offsets count from the first data byte of the input, so this table must keep the same order and
// numbers as the one for input 1.
const PageAt k943Record2[] = {
    {&Page::C2_P1, 0},  {&Page::C2_P2, 4},  {&Page::C2_T1, 8},   {&Page::C2_T2, 12},  {&Page::C2_T3, 16},
    {&Page::C2_TCW, 20}, {&Page::C2_TA, 24}, {&Page::C2_V1, 28},  {&Page::C2_V2, 32},  {&Page::C2_V3, 36},
    {&Page::C2_M1, 40}, {&Page::C2_M2, 44}, {&Page::C2_M3, 48},  {&Page::C2_QO, 52},  {&Page::C2_BHP, 56},
    {&Page::C2_QGVS, 60},
};

// Current values. SPT-941: flows from byte 7, then t1, t2, dt.
const CurAt k941Current[] = {
    {&archive_spt::C1_G1, 7},  {&archive_spt::C1_G2, 11}, {&archive_spt::C1_G3, 15},
    {&archive_spt::C1_T1, 19}, {&archive_spt::C1_T2, 23}, {&archive_spt::C1_DT, 27},
};
// SPT-943: input 1 from byte 7 of answer 1, input 2 from byte 56 (the first
// data byte of answer 2), in one order.
const CurAt k943Current1[] = {
    {&archive_spt::C1_G1, 0},  {&archive_spt::C1_G2, 4},  {&archive_spt::C1_G3, 8},  {&archive_spt::C1_P1, 12},
    {&archive_spt::C1_P2, 16}, {&archive_spt::C1_T1, 20}, {&archive_spt::C1_T2, 24}, {&archive_spt::C1_DT, 28},
    {&archive_spt::C1_T3, 32}, {&archive_spt::C1_TCW, 36}, {&archive_spt::C1_TA, 40},
};
const CurAt k943Current2[] = {
    {&archive_spt::C2_G1, 0},  {&archive_spt::C2_G2, 4},  {&archive_spt::C2_G3, 8},  {&archive_spt::C2_P1, 12},
    {&archive_spt::C2_P2, 16}, {&archive_spt::C2_T1, 20}, {&archive_spt::C2_T2, 24}, {&archive_spt::C2_DT, 28},
    {&archive_spt::C2_T3, 32}, {&archive_spt::C2_TCW, 36}, {&archive_spt::C2_TA, 40},
};

// Reads four bytes at base plus offset for each field. The span is not range-checked here, so
// callers test its size first. For example, C1_T1 of the SPT-943 current values lies at 7 + 20 =
// 27 and ends at byte 30.
template <class Obj, class Member, size_t N>
void Decode(Obj& to, const At<Member> (&fields)[N], std::span<const uint8_t> b, size_t base) {
  for (const auto& f : fields) to.*f.member = SptFloatAt(b, base + f.offset);
}

// Two answer bytes, first byte low, into the low half of a 32-bit field.
int32_t Word16(std::span<const uint8_t> b, size_t at) { return static_cast<int32_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

// The model is stored low byte first whatever the byte order of the host: 0x1234 becomes 0x34,
// 0x12. ReadIdentity must mirror any change to this layout.
void archive_spt::WriteIdentity(uint8_t out[kIdentitySize]) const {
  out[0] = static_cast<uint8_t>(Model);
  out[1] = static_cast<uint8_t>(Model >> 8);
  out[2] = Version;
  std::memcpy(out + 3, Reserved, sizeof Reserved);
}

void archive_spt::ReadIdentity(const uint8_t in[kIdentitySize]) {
  Model = static_cast<uint16_t>(in[0] | (in[1] << 8));
  Version = in[2];
  std::memcpy(Reserved, in + 3, sizeof Reserved);
}

// The meter's format is not the IEEE one: the exponent fills the top eight bits and the sign is
// bit 23, so the bytes cannot simply be copied into a float. The mantissa has an implied leading 1
// and the exponent a bias of 127. For 0x80400000 the exponent is 128 and bit 22 adds 0.5, giving
// 1.5 * 2 = 3; with bit 23 set as well (0x80C00000) it is -3.
double SptFloatToDouble(uint32_t w) {
  // Zero needs its own case, since the implied leading 1 would turn it into 2 to the power of
  // -127.
  if (w == 0) return 0.0;
  const int e = static_cast<int>(w >> 24);
  double m = 1.0;
  for (int k = 22; k >= 1; --k)
    if (w & (1u << k)) m += std::ldexp(1.0, k - 23);
  m = std::ldexp(m, e - 127);
  return (w & (1u << 23)) ? -m : m;
}

// Bytes arrive lowest first: 00 00 40 80 forms 0x80400000, which is 3. The caller must make sure
// that four bytes are present from the given position.
double SptFloatAt(std::span<const uint8_t> b, size_t at) {
  uint32_t w = static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
               (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
  return SptFloatToDouble(w);
}

// Returns 1 when an answer is too short for the model and 0 otherwise. The date and device number
// are set before that test, so they change even on failure.
int archive_spt::add_current(std::span<const uint8_t> values, std::span<const uint8_t> ns, TDateTime clock,
                             int32_t devNum, const uint8_t schemes[2]) {
  CurDate = clock;
  DevNum = devNum;
  if (Model == kSpt941Model) {
    // The last field starts at byte 27 and takes four bytes, hence 31.
    if (values.size() < 31) return 1;
    SYS_NS = values[3];
    C1_NS = Word16(values, 4);
    C1_SHM = schemes[0];
    // With a scheme above the model's limit the answer's numbers are not decoded. Flags and flows
    // are set to 0, and the temperatures keep the values they had.
    if (C1_SHM > SptSchemeLimit(Model)) {
      C1_NS = 0;
      C1_G1 = C1_G2 = C1_G3 = 0;
    } else {
      Decode(*this, k941Current, values, 0);
    }
  } else if (Model == kSpt943Model) {
    // Here the flags come in a separate answer, whose last byte read is 7, so it needs at least
    // eight bytes.
    if (values.size() < kSptValuesBuffer || ns.size() < 8) return 1;
    SYS_NS = ns[3];
    C1_NS = Word16(ns, 4);
    C1_SHM = schemes[0];
    if (C1_SHM > SptSchemeLimit(Model)) {
      C1_NS = 0;
      C1_G1 = C1_G2 = C1_G3 = C1_P1 = C1_P2 = 0;
    } else {
      Decode(*this, k943Current1, values, 7);
    }
    C2_NS = Word16(ns, 6);
    C2_SHM = schemes[1];
    if (C2_SHM > SptSchemeLimit(Model)) {
      C2_NS = 0;
      C2_G1 = C2_G2 = C2_G3 = C2_P1 = C2_P2 = 0;
    } else {
      Decode(*this, k943Current2, values, 56);
    }
  }
  return 0;
}

// Builds a complete page before appending it, so a short answer returns 1 and leaves the list
// unchanged. Pages stay in the order of the calls, and dates are not checked for duplicates.
int archive_spt::AddRecord(std::vector<arch_page>& to, std::span<const uint8_t> pair, TDateTime date) const {
  arch_page p;
  p.CurDay = date;
  if (Model == kSpt941Model || Model == kSpt943Model) {
    if (pair.size() < kSptRecordPair) return 1;
    p.SYS_NS = pair[3];
    p.C1_NS = Word16(pair, 4);
    p.C1_SHM = pair[6];
  }
  if (Model == kSpt941Model) {
    // The offsets of this table already count from the start of the answer, so the base is 0.
    Decode(p, k941Record, pair, 0);
  } else if (Model == kSpt943Model) {
    Decode(p, k943Record1, pair, 7);
    // Without a record of input 1 the system flags come from input 2.
    if (p.C1_SHM == kSptNoRecord) p.SYS_NS = pair[kSptRecordAnswer + 3];
    // The answer for input 2 begins at kSptRecordAnswer and repeats the layout of the first: flags
    // at 4, scheme at 6, numbers from 7.
    p.C2_NS = Word16(pair, kSptRecordAnswer + 4);
    p.C2_SHM = pair[kSptRecordAnswer + 6];
    Decode(p, k943Record2, pair, kSptRecordAnswer + 7);
  }
  p.UNFINISHED_DAY = 0;
  to.push_back(p);
  return 0;
}

int archive_spt::add_month_record(std::span<const uint8_t> pair, TDateTime date) { return AddRecord(Months, pair, date); }
int archive_spt::add_day_record(std::span<const uint8_t> pair, TDateTime date) { return AddRecord(Days, pair, date); }
int archive_spt::add_hour_record(std::span<const uint8_t> pair, TDateTime date) { return AddRecord(Hours, pair, date); }

std::span<const SptPageField> SptPageFloats() {
  using P = archive_spt::arch_page;
  // The table is static because the returned span only refers to it and must stay valid after the
  // call.
  static const SptPageField kFields[] = {
      {"C1_T1", &P::C1_T1},   {"C1_T2", &P::C1_T2},     {"C1_T3", &P::C1_T3},   {"C1_TCW", &P::C1_TCW},
      {"C1_TA", &P::C1_TA},   {"C1_V1", &P::C1_V1},     {"C1_V2", &P::C1_V2},   {"C1_V3", &P::C1_V3},
      {"C1_M1", &P::C1_M1},   {"C1_M2", &P::C1_M2},     {"C1_M3", &P::C1_M3},   {"C1_P1", &P::C1_P1},
      {"C1_P2", &P::C1_P2},   {"C1_QO", &P::C1_QO},     {"C1_QGVS", &P::C1_QGVS}, {"C1_BHP", &P::C1_BHP},
      {"C2_T1", &P::C2_T1},   {"C2_T2", &P::C2_T2},     {"C2_T3", &P::C2_T3},   {"C2_TCW", &P::C2_TCW},
      {"C2_TA", &P::C2_TA},   {"C2_V1", &P::C2_V1},     {"C2_V2", &P::C2_V2},   {"C2_V3", &P::C2_V3},
      {"C2_M1", &P::C2_M1},   {"C2_M2", &P::C2_M2},     {"C2_M3", &P::C2_M3},   {"C2_P1", &P::C2_P1},
      {"C2_P2", &P::C2_P2},   {"C2_QO", &P::C2_QO},     {"C2_QGVS", &P::C2_QGVS}, {"C2_BHP", &P::C2_BHP},
  };
  return kFields;
}

std::span<const SptCurrentField> SptCurrentFloats() {
  using A = archive_spt;
  // Unlike the page table, this one has flows and DT but no volumes, masses, energies or operating
  // time.
  static const SptCurrentField kFields[] = {
      {"C1_T1", &A::C1_T1}, {"C1_T2", &A::C1_T2}, {"C1_T3", &A::C1_T3}, {"C1_DT", &A::C1_DT},
      {"C1_TCW", &A::C1_TCW}, {"C1_TA", &A::C1_TA}, {"C1_G1", &A::C1_G1}, {"C1_G2", &A::C1_G2},
      {"C1_G3", &A::C1_G3}, {"C1_P1", &A::C1_P1}, {"C1_P2", &A::C1_P2}, {"C2_T1", &A::C2_T1},
      {"C2_T2", &A::C2_T2}, {"C2_T3", &A::C2_T3}, {"C2_DT", &A::C2_DT}, {"C2_TCW", &A::C2_TCW},
      {"C2_TA", &A::C2_TA}, {"C2_G1", &A::C2_G1}, {"C2_G2", &A::C2_G2}, {"C2_G3", &A::C2_G3},
      {"C2_P1", &A::C2_P1}, {"C2_P2", &A::C2_P2},
  };
  return kFields;
}
