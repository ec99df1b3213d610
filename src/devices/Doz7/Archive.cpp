/*
 * Converts archive pages between their in-memory structs and a packed byte layout, driven by
 * tables instead of code per member. The declaration lists name each member in written order,
 * Build turns a list into fields with running byte offsets, and the three table functions keep the
 * results for the life of the program. Writing, reading and access by field all walk those same
 * fields, so a change to a list changes them all together. The version block is the exception: its
 * bytes are placed by hand.
 */
#include "devices/Doz7/Archive.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using K = Doz7FieldKind;
using CP = archive_doz7::current_page;
using TP = archive_doz7::total_page;
using AP = archive_doz7::arch_page;

// One row of a declaration list. It holds no written offset, because that follows from the row's
// place in the list; moving or inserting a row shifts every later member in the written page.
struct Decl {
  const char* name;
  Doz7FieldKind kind;
  size_t member;
};

// The name string is made from the member itself, so the two cannot differ. The kind is not
// checked against the member's type: its width must equal the member's size, or the copies below
// would take too few or too many bytes.
#define F(S, m, k) Decl{#m, K::k, offsetof(S, m)}

// Members in written order; the written offsets follow from the widths.
const Decl kCurrentDecl[] = {
    F(CP, CURDATE, Date),
    F(CP, C1_T1, F64), F(CP, C1_T2, F64), F(CP, C1_T3, F64), F(CP, C1_DT, F64), F(CP, C1_TCW, F64), F(CP, C1_TA, F64),
    F(CP, C1_T1_Q, Quality), F(CP, C1_T2_Q, Quality), F(CP, C1_T3_Q, Quality), F(CP, C1_DT_Q, Quality),
    F(CP, C1_TCW_Q, Quality), F(CP, C1_TA_Q, Quality),
    F(CP, C1_NS_T, NsWord),
    F(CP, C1_G1, F32), F(CP, C1_G2, F32), F(CP, C1_G3, F32),
    F(CP, C1_G1_Q, Quality), F(CP, C1_G2_Q, Quality), F(CP, C1_G3_Q, Quality),
    F(CP, C1_NS_G, NsWord),
    F(CP, C1_P1, F64), F(CP, C1_P2, F64), F(CP, C1_P3, F64),
    F(CP, C1_P1_Q, Quality), F(CP, C1_P2_Q, Quality), F(CP, C1_P3_Q, Quality),
    F(CP, C1_NS_P, NsWord),
    F(CP, C2_T1, F64), F(CP, C2_T2, F64), F(CP, C2_T3, F64), F(CP, C2_DT, F64),
    F(CP, C2_T1_Q, Quality), F(CP, C2_T2_Q, Quality), F(CP, C2_T3_Q, Quality), F(CP, C2_DT_Q, Quality),
    F(CP, C2_NS_T, NsWord),
    F(CP, C2_G1, F32), F(CP, C2_G2, F32), F(CP, C2_G3, F32),
    F(CP, C2_G1_Q, Quality), F(CP, C2_G2_Q, Quality), F(CP, C2_G3_Q, Quality),
    F(CP, C2_NS_G, NsWord),
    F(CP, C2_P1, F64), F(CP, C2_P2, F64), F(CP, C2_P3, F64),
    F(CP, C2_P1_Q, Quality), F(CP, C2_P2_Q, Quality), F(CP, C2_P3_Q, Quality),
    F(CP, C2_NS_P, NsWord),
    F(CP, DI, F32), F(CP, DI_Q, Quality), F(CP, NS_DI, NsWord),
};

// The groups below paste the circuit prefix onto each member name, so C1 gives C1_V1 and so on,
// before F turns it into a string. This group takes 24+3+4+32+4+4 = 71 written bytes.
#define TOTAL_GROUPS(S, c)                                                                              \
  F(S, c##_V1, F64), F(S, c##_V2, F64), F(S, c##_V3, F64),                                              \
  F(S, c##_V1_Q, Quality), F(S, c##_V2_Q, Quality), F(S, c##_V3_Q, Quality), F(S, c##_NS_V, NsWord),    \
  F(S, c##_M1, F64), F(S, c##_M2, F64), F(S, c##_M3, F64), F(S, c##_MG, F64),                           \
  F(S, c##_M1_Q, Quality), F(S, c##_M2_Q, Quality), F(S, c##_M3_Q, Quality), F(S, c##_MG_Q, Quality),   \
  F(S, c##_NS_M, NsWord)

// 16+2+4 = 22 written bytes.
#define HEAT_GROUP(S, c)                                                                     \
  F(S, c##_QO, F64), F(S, c##_QGVS, F64), F(S, c##_QO_Q, Quality), F(S, c##_QGVS_Q, Quality), \
  F(S, c##_NS_Q, NsWord)

// 8+2 = 10 written bytes; this group has no abnormal-situation word.
#define TIME_GROUP(S, c) \
  F(S, c##_BHP, I32), F(S, c##_BOC, I32), F(S, c##_BHP_Q, Quality), F(S, c##_BOC_Q, Quality)

// 24+3+4 = 31 written bytes, used by the archive page only.
#define PRESSURE_GROUP(S, c)                                                              \
  F(S, c##_P1, F64), F(S, c##_P2, F64), F(S, c##_P3, F64),                                \
  F(S, c##_P1_Q, Quality), F(S, c##_P2_Q, Quality), F(S, c##_P3_Q, Quality), F(S, c##_NS_P, NsWord)

// Five 2-byte durations, 10 written bytes, with no quality bytes.
#define NSTIME_GROUP(S, c)                                                                          \
  F(S, c##_NSTIME1, U16), F(S, c##_NSTIME2, U16), F(S, c##_NSTIME3, U16), F(S, c##_NSTIME4, U16), \
  F(S, c##_NSTIME5, U16)

// The widths add up to the page's kSize: 8 for the date, twice 71+22+10 = 103, and 9 for the last
// row, 223 in all. A change here has to keep kSize in step.
const Decl kTotalDecl[] = {
    F(TP, CURDAY, Date),
    TOTAL_GROUPS(TP, C1), HEAT_GROUP(TP, C1), TIME_GROUP(TP, C1),
    TOTAL_GROUPS(TP, C2), HEAT_GROUP(TP, C2), TIME_GROUP(TP, C2),
    F(TP, DI, F32), F(TP, DI_Q, Quality), F(TP, NS_DI, NsWord),
};

// The two halves differ: C1 has six temperatures (58 bytes with quality and word), C2 only four
// (40). With 144 bytes of shared groups each, the date, the DI members and the closing byte, the
// sum is 8+202+184+9+1 = 404, the page's kSize.
const Decl kArchDecl[] = {
    F(AP, CURDAY, Date),
    F(AP, C1_T1, F64), F(AP, C1_T2, F64), F(AP, C1_T3, F64), F(AP, C1_DT, F64), F(AP, C1_TCW, F64), F(AP, C1_TA, F64),
    F(AP, C1_T1_Q, Quality), F(AP, C1_T2_Q, Quality), F(AP, C1_T3_Q, Quality), F(AP, C1_DT_Q, Quality),
    F(AP, C1_TCW_Q, Quality), F(AP, C1_TA_Q, Quality),
    F(AP, C1_NS_T, NsWord),
    TOTAL_GROUPS(AP, C1), PRESSURE_GROUP(AP, C1), HEAT_GROUP(AP, C1), TIME_GROUP(AP, C1), NSTIME_GROUP(AP, C1),
    F(AP, C2_T1, F64), F(AP, C2_T2, F64), F(AP, C2_T3, F64), F(AP, C2_DT, F64),
    F(AP, C2_T1_Q, Quality), F(AP, C2_T2_Q, Quality), F(AP, C2_T3_Q, Quality), F(AP, C2_DT_Q, Quality),
    F(AP, C2_NS_T, NsWord),
    TOTAL_GROUPS(AP, C2), PRESSURE_GROUP(AP, C2), HEAT_GROUP(AP, C2), TIME_GROUP(AP, C2), NSTIME_GROUP(AP, C2),
    F(AP, DI, F32), F(AP, DI_Q, Quality), F(AP, NS_DI, NsWord),
    F(AP, UNFINISHED_DAY, Byte),
};

#undef F

// Gives each member the sum of the widths before it. In the current page CURDATE is at 0, C1_T1 at
// 8, and C1_T1_Q, after six doubles, at 56. N comes from the array, so the reserve is exact.
template <size_t N>
std::vector<Doz7Field> Build(const Decl (&decl)[N]) {
  std::vector<Doz7Field> out;
  out.reserve(N);
  size_t wire = 0;
  for (const Decl& d : decl) {
    // The narrowing cast loses nothing: the largest page is 404 bytes. The name pointer refers to
    // a string literal and stays valid.
    out.push_back(Doz7Field{d.name, d.kind, static_cast<uint16_t>(wire), d.member});
    wire += Doz7FieldWidth(d.kind);
  }
  return out;
}

// Copies member by member because the struct may hold padding that the written page does not. For
// example, C1_NS_T of the current page is written at 62, which is not a multiple of 4.
template <class Page>
void WritePage(const Page& page, std::span<const Doz7Field> fields, uint8_t* out) {
  const auto* base = reinterpret_cast<const uint8_t*>(&page);
  for (const Doz7Field& f : fields) {
    // Every member has the width it is written with; the host is little-endian.
    std::memcpy(out + f.wire, base + f.member, Doz7FieldWidth(f.kind));
  }
}

// The mirror of WritePage. Values are taken as they come, with no check of length or content, so
// the caller must supply a full page.
template <class Page>
void ReadPage(Page& page, std::span<const Doz7Field> fields, const uint8_t* in) {
  auto* base = reinterpret_cast<uint8_t*>(&page);
  for (const Doz7Field& f : fields) std::memcpy(base + f.member, in + f.wire, Doz7FieldWidth(f.kind));
}

// The plain memcpy of numbers gives the little-endian layout only on such a host; elsewhere the
// build stops here instead of producing swapped bytes.
static_assert(std::endian::native == std::endian::little, "pages are written in host order");

}  // namespace

// Built on the first call and then kept, so the returned span, and pointers to its fields, stay
// valid while the program runs.
std::span<const Doz7Field> Doz7CurrentFields() {
  static const std::vector<Doz7Field> t = Build(kCurrentDecl);
  return t;
}
std::span<const Doz7Field> Doz7TotalFields() {
  static const std::vector<Doz7Field> t = Build(kTotalDecl);
  return t;
}
std::span<const Doz7Field> Doz7ArchFields() {
  static const std::vector<Doz7Field> t = Build(kArchDecl);
  return t;
}

// A linear, case-sensitive search. The result points into the table passed in and is valid only as
// long as that table is. The date is called CURDATE in the current page but CURDAY in the other
// two.
const Doz7Field* FindDoz7Field(std::span<const Doz7Field> fields, const char* name) {
  for (const Doz7Field& f : fields)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

// Shifts put the low byte of each scheme first: 0x0123 becomes 0x23, 0x01. The parts fill
// 1+2+2+8+1+1+1+4 = 20 bytes, and Read must use the same positions.
void archive_doz7::version_block::Write(uint8_t* out) const {
  out[0] = version;
  out[1] = static_cast<uint8_t>(scheme1);
  out[2] = static_cast<uint8_t>(scheme1 >> 8);
  out[3] = static_cast<uint8_t>(scheme2);
  out[4] = static_cast<uint8_t>(scheme2 >> 8);
  // Eight raw characters without a terminating zero, so the member cannot be used as a C string.
  std::memcpy(out + 5, serial, 8);
  out[13] = reply13;
  out[14] = report_day;
  out[15] = model;
  std::memcpy(out + 16, reserved, 4);
}

void archive_doz7::version_block::Read(const uint8_t* in) {
  version = in[0];
  scheme1 = static_cast<uint16_t>(in[1] | (in[2] << 8));
  scheme2 = static_cast<uint16_t>(in[3] | (in[4] << 8));
  std::memcpy(serial, in + 5, 8);
  reply13 = in[13];
  report_day = in[14];
  model = in[15];
  std::memcpy(reserved, in + 16, 4);
}

// The overload ties each page type to its own table, so a page cannot be walked with another
// page's offsets.
void WriteDoz7Page(const archive_doz7::current_page& p, uint8_t* out) { WritePage(p, Doz7CurrentFields(), out); }
void WriteDoz7Page(const archive_doz7::total_page& p, uint8_t* out) { WritePage(p, Doz7TotalFields(), out); }
void WriteDoz7Page(const archive_doz7::arch_page& p, uint8_t* out) { WritePage(p, Doz7ArchFields(), out); }
void ReadDoz7Page(archive_doz7::current_page& p, const uint8_t* in) { ReadPage(p, Doz7CurrentFields(), in); }
void ReadDoz7Page(archive_doz7::total_page& p, const uint8_t* in) { ReadPage(p, Doz7TotalFields(), in); }
void ReadDoz7Page(archive_doz7::arch_page& p, const uint8_t* in) { ReadPage(p, Doz7ArchFields(), in); }

// The page is untyped here: it must be the struct whose table the field came from, as the member
// offset is applied unchecked.
double Doz7FieldAsDouble(const void* page, const Doz7Field& f) {
  const auto* p = static_cast<const uint8_t*>(page) + f.member;
  switch (f.kind) {
    case K::Date:
    case K::F64: { double v; std::memcpy(&v, p, 8); return v; }
    case K::F32: { float v; std::memcpy(&v, p, 4); return v; }
    // The word is read as signed, so one with its top bit set comes out negative: 0xFFFFFFFF gives
    // -1, and SetDoz7FieldFromDouble turns -1 back into the same bits.
    case K::NsWord: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case K::I32: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case K::U16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    // Quality and Byte members, one byte each.
    default: return *p;
  }
}

namespace {
// A stored number as an integer of the member's range: truncated toward
// zero, a value outside the range held at its bound, a non-number 0.
int64_t ToInteger(double v, int64_t lo, int64_t hi) {
  // Must come before the cast below, since converting a NaN or an infinity to an integer is
  // undefined.
  if (!std::isfinite(v)) return std::isnan(v) ? 0 : (v < 0 ? lo : hi);
  v = std::trunc(v);
  if (v < static_cast<double>(lo)) return lo;
  if (v > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}
}  // namespace

// The counterpart of Doz7FieldAsDouble, with the same demand that page and field belong together.
void SetDoz7FieldFromDouble(void* page, const Doz7Field& f, double value) {
  auto* p = static_cast<uint8_t*>(page) + f.member;
  switch (f.kind) {
    case K::Date:
    case K::F64: std::memcpy(p, &value, 8); break;
    case K::F32: { float v = static_cast<float>(value); std::memcpy(p, &v, 4); break; }
    case K::NsWord:
    case K::I32: {
      // For example, 3.9 is stored as 3, -3.9 as -3, and 3e9 is held at 2147483647.
      int32_t v = static_cast<int32_t>(ToInteger(value, INT32_MIN, INT32_MAX));
      std::memcpy(p, &v, 4);
      break;
    }
    // Durations and bytes keep their low bits, as the columns hold them.
    case K::U16: {
      // Held to the 32-bit range first, then cut to 16 bits: 70000 is stored as 4464 and -1 as
      // 65535.
      uint16_t v = static_cast<uint16_t>(ToInteger(value, INT32_MIN, INT32_MAX));
      std::memcpy(p, &v, 2);
      break;
    }
    // The same cut to 8 bits: 300 is stored as 44.
    default: *p = static_cast<uint8_t>(ToInteger(value, INT32_MIN, INT32_MAX)); break;
  }
}
