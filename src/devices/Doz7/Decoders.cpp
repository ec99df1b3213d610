/*
 * Turns a meter's data answer into pages of the archive container by walking the active element
 * list and the answer bytes in step. A static table gives each element number its width, its
 * target member and whether a given decoder stores, skips or rejects it; member offsets are looked
 * up by column name once and cached. All six decoders share one walk and differ in target page,
 * field list and the use column they consult. The current blocks are filled in place, while
 * archive records are built aside and appended after a successful walk. Values are divided by the
 * decimals held in the list, so ResolveDoz7Decimals has to run on it before decoding.
 */
#include "devices/Doz7/Decoders.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

using V = Doz7Value;
using U = Doz7Use;
// Short names keep the rows below readable. A row's three uses stand in the order current, totals,
// pages: "S, K, S" stores the element in the current block and in month, day and hour pages, and
// passes over it in totals.
constexpr U S = U::Store, K = U::Skip, X = U::Fail;

// The element table: how each element is carried and what each decoder does.
// Abnormal-situation bits follow the order of the group's value columns.
constexpr Doz7Element kElements[] = {
    {0, V::U16, 4, "C1_T1", "C1_NS_T", 0, S, K, S, 57},
    {1, V::U16, 4, "C1_T2", "C1_NS_T", 1, S, K, S, 57},
    {2, V::U16, 4, "C1_T3", "C1_NS_T", 2, S, K, S, 57},
    {3, V::I32, 6, "C1_V1", "C1_NS_V", 0, K, S, S, 59},
    {4, V::I32, 6, "C1_V2", "C1_NS_V", 1, K, S, S, 59},
    {5, V::I32, 6, "C1_V3", "C1_NS_V", 2, K, S, S, 59},
    {6, V::I32, 6, "C1_M1", "C1_NS_M", 0, K, S, S, 60},
    {7, V::I32, 6, "C1_M2", "C1_NS_M", 1, K, S, S, 60},
    {8, V::I32, 6, "C1_M3", "C1_NS_M", 2, K, S, S, 60},
    {9, V::U16, 4, "C1_P1", "C1_NS_P", 0, S, K, S, 61},
    {10, V::U16, 4, "C1_P2", "C1_NS_P", 1, S, K, S, 61},
    {11, V::I32, 6, "C1_MG", "C1_NS_M", 3, K, S, S, 65},
    {12, V::I32, 6, "C1_QO", "C1_NS_Q", 0, K, S, S, 66},
    {13, V::I32, 6, "C1_QGVS", "C1_NS_Q", 1, K, S, S, 66},
    {14, V::S16, 4, "C1_DT", "C1_NS_T", 3, S, K, S, 62},
    {15, V::U16, 4, "C1_TCW", "C1_NS_T", 4, S, K, S, 63},
    {16, V::U16, 4, "C1_TA", "C1_NS_T", 5, S, K, S, 64},
    {17, V::Counter, 6, "C1_BHP", nullptr, 0, K, S, S, 0},
    {18, V::Counter, 6, "C1_BOC", nullptr, 0, K, S, S, 0},
    {19, V::F32, 6, "C1_G1", "C1_NS_G", 0, S, K, K, 58},
    {20, V::F32, 6, "C1_G2", "C1_NS_G", 1, S, K, K, 58},
    {21, V::F32, 6, "C1_G3", "C1_NS_G", 2, S, K, K, 58},
    {22, V::U16, 4, "C2_T1", "C2_NS_T", 0, S, K, S, 67},
    {23, V::U16, 4, "C2_T2", "C2_NS_T", 1, S, K, S, 67},
    {24, V::U16, 4, "C2_T3", "C2_NS_T", 2, S, K, S, 67},
    {25, V::I32, 6, "C2_V1", "C2_NS_V", 0, K, S, S, 69},
    {26, V::I32, 6, "C2_V2", "C2_NS_V", 1, K, S, S, 69},
    {27, V::I32, 6, "C2_V3", "C2_NS_V", 2, K, S, S, 69},
    {28, V::I32, 6, "C2_M1", "C2_NS_M", 0, K, S, S, 70},
    {29, V::I32, 6, "C2_M2", "C2_NS_M", 1, K, S, S, 70},
    {30, V::I32, 6, "C2_M3", "C2_NS_M", 2, K, S, S, 70},
    {31, V::U16, 4, "C2_P1", "C2_NS_P", 0, S, K, S, 71},
    {32, V::U16, 4, "C2_P2", "C2_NS_P", 1, S, K, S, 71},
    {33, V::I32, 6, "C2_MG", "C2_NS_M", 3, K, S, S, 75},
    {34, V::I32, 6, "C2_QO", "C2_NS_Q", 0, K, S, S, 76},
    {35, V::I32, 6, "C2_QGVS", "C2_NS_Q", 1, K, S, S, 76},
    {36, V::S16, 4, "C2_DT", "C2_NS_T", 3, S, K, S, 72},
    {37, V::None, 0, nullptr, nullptr, 0, X, X, X, 73},
    {38, V::None, 0, nullptr, nullptr, 0, X, X, X, 74},
    {39, V::Counter, 6, "C2_BHP", nullptr, 0, K, S, S, 0},
    {40, V::Counter, 6, "C2_BOC", nullptr, 0, K, S, S, 0},
    {41, V::F32, 6, "C2_G1", "C2_NS_G", 0, S, K, K, 68},
    {42, V::F32, 6, "C2_G2", "C2_NS_G", 1, S, K, K, 68},
    {43, V::F32, 6, "C2_G3", "C2_NS_G", 2, S, K, K, 68},
    // 44..76 follow below as unknown
    {77, V::Byte1, 3, nullptr, nullptr, 0, K, K, K, 0},
    {78, V::Byte1, 3, nullptr, nullptr, 0, K, K, K, 0},
    {79, V::NsTime, 12, "C1_NSTIME1", nullptr, 0, X, X, S, -1},
    {80, V::NsTime, 12, "C2_NSTIME1", nullptr, 0, X, X, S, -1},
    {81, V::F32, 6, "DI", "NS_DI", 0, S, S, S, 0},
    {82, V::U16, 4, "C1_P3", "C1_NS_P", 2, S, K, S, 61},
};

// One more than the highest element number in the table, 82. The table constructor indexes by
// number without a check, so a row with a higher number needs this raised first.
constexpr int kElementCount = 83;

// Spreads the sparse element list into an array indexed by element number, which makes a lookup a
// plain index.
struct ElementTable {
  std::array<Doz7Element, kElementCount> rows{};
  ElementTable() {
    // Numbers without a row, 44 to 76, keep this filler: every decoder rejects them, and property
    // -1 makes the decimals lookup report them as unknown.
    for (int n = 0; n < kElementCount; ++n)
      rows[n] = Doz7Element{static_cast<uint8_t>(n), V::None, 0, nullptr, nullptr, 0, X, X, X, -1};
    for (const Doz7Element& e : kElements) rows[e.number] = e;
  }
};

// Built on the first call, so it is ready even when used during the start-up of another source
// file, and the language guarantees a single initialisation across threads.
const ElementTable& Table() {
  static const ElementTable t;
  return t;
}

// Member offsets of one element in one page kind (-1: the page lacks it).
struct Slot {
  // Offset 0 is a valid member position, hence -1 for a missing member.
  int32_t value = -1, quality = -1, ns = -1;
};

// Joins the element table with one page kind's field list by name; the result is indexed by
// element number. The quality member's name is derived from the value's, so C1_T1 looks for
// C1_T1_Q, and renaming a page field breaks the link without a compile error: its offset becomes
// -1 and Walk fails on that element.
template <size_t N>
std::array<Slot, N> Resolve(std::span<const Doz7Field> fields) {
  std::array<Slot, N> slots{};
  for (int n = 0; n < kElementCount; ++n) {
    const Doz7Element& e = Table().rows[n];
    // Elements without a column keep all three offsets at -1; their rows are skipped or rejected,
    // so Walk does not reach the offsets.
    if (!e.column) continue;
    Slot s;
    if (const Doz7Field* f = FindDoz7Field(fields, e.column)) s.value = static_cast<int32_t>(f->member);
    std::string q = std::string(e.column) + "_Q";
    if (const Doz7Field* f = FindDoz7Field(fields, q.c_str())) s.quality = static_cast<int32_t>(f->member);
    if (e.nsColumn)
      if (const Doz7Field* f = FindDoz7Field(fields, e.nsColumn)) s.ns = static_cast<int32_t>(f->member);
    slots[n] = s;
  }
  return slots;
}

enum class PageKind { Current, Totals, Pages };

// The name searches are costly compared with a decode, so they are done once. The first call
// resolves all three page kinds, whichever is asked for, and the references stay valid for the
// rest of the program.
const std::array<Slot, kElementCount>& Slots(PageKind kind) {
  static const auto cur = Resolve<kElementCount>(Doz7CurrentFields());
  static const auto tot = Resolve<kElementCount>(Doz7TotalFields());
  static const auto arch = Resolve<kElementCount>(Doz7ArchFields());
  return kind == PageKind::Current ? cur : kind == PageKind::Totals ? tot : arch;
}

U UseOf(const Doz7Element& e, PageKind kind) {
  return kind == PageKind::Current ? e.current : kind == PageKind::Totals ? e.totals : e.pages;
}

// Assembled byte by byte, low byte first, because values in an answer have no alignment and the
// host's byte order must not matter.
uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32At(const uint8_t* p) {
  // Widened before shifting: a top byte of 0x80 or more shifted by 24 as a signed int would reach
  // the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Bit 2 or bit 3 marks a value as unusable: 0x04, 0x08 and 0x0C are invalid, 0x03 is not. The
// preset 4 in Walk therefore makes an element the answer does not carry read as invalid.
bool Invalid(uint8_t quality) { return (quality & 0x0C) != 0; }
// Both 0 and 255 mean no abnormal situation to report.
bool Abnormal(uint8_t ns) { return ns >= 1 && ns <= 254; }

// The divisor for a number of decimal places: 2 gives 100, 0 gives 1.
long double Scale(int32_t decimals) { return std::pow(10.0L, static_cast<long double>(decimals)); }

// The common walk over the element list into one block.
int Walk(uint8_t* block, std::span<const Doz7Field> fields, PageKind kind, std::span<const uint8_t> reply,
         const Doz7ElementList& list) {
  // Preset: every quality byte but DI_Q to 4, every abnormal-situation word to 0.
  for (const Doz7Field& f : fields) {
    // DI_Q keeps what the block held, and so do all value members: in the current blocks a value
    // missing from this answer stays from an earlier one, with its quality now 4.
    if (f.kind == Doz7FieldKind::Quality && std::strcmp(f.name, "DI_Q") != 0) block[f.member] = 4;
    if (f.kind == Doz7FieldKind::NsWord) std::memset(block + f.member, 0, 4);
  }
  // Address, function and byte count must be there before the count can be read. An empty list
  // needs no data, so it succeeds even then, with just the presets applied.
  if (reply.size() < 3) return list.empty() ? 0 : 1;
  // The byte count excludes the CRC, so the walk cannot take CRC bytes for data. It is cut to the
  // bytes at hand in case the answer claims more than it holds.
  size_t end = 3 + static_cast<size_t>(reply[2]);
  if (end > reply.size()) end = reply.size();
  const auto& slots = Slots(kind);
  size_t pos = 3;
  for (const auto& entry : list) {
    // XOR removes the flag and also demands it: 0x40000013 becomes 19, while a bare 19 becomes
    // 0x40000013 and fails the range check below. ResolveDoz7Decimals is more lenient and accepts
    // both forms.
    uint32_t n = entry.number ^ DOZ7_namespace::kElementFlag;
    if (n >= kElementCount) return 1;
    const Doz7Element& e = Table().rows[n];
    U use = UseOf(e, kind);
    if (use == U::Fail) return 1;
    // The width comes from the table; the length the device listed for the element is not
    // consulted.
    if (pos + e.stride > end) return 1;  // the answer is shorter than the list needs
    const uint8_t* p = reply.data() + pos;
    // Advances before the skip test, since a skipped element still occupies its bytes and
    // everything after it would otherwise be read from the wrong place.
    pos += e.stride;
    if (use == U::Skip) continue;
    const Slot& s = slots[n];
    // A stored element needs both members in this page kind; NsTime carries no quality. A missing
    // abnormal-situation word is tolerated and handled in setNs.
    if (s.value < 0 || (e.value != V::NsTime && s.quality < 0)) return 1;
    // Records that a situation exists, not its code: code 3 for C1_TA, whose bit is 5, sets 0x20
    // in C1_NS_T. Bits are added to the word cleared at the start, so elements sharing a word do
    // not disturb one another. The word is copied out and back because the block is addressed as
    // plain bytes.
    auto setNs = [&](uint8_t ns) {
      if (s.ns >= 0 && Abnormal(ns)) {
        uint32_t w;
        std::memcpy(&w, block + s.ns, 4);
        w |= 1u << e.nsBit;
        std::memcpy(block + s.ns, &w, 4);
      }
    };
    switch (e.value) {
      case V::U16:
      case V::S16: {
        // The same two bytes differ by type: FF FF is 65535 as U16 and -1 as S16.
        long double raw = e.value == V::U16 ? static_cast<long double>(U16At(p))
                                            : static_cast<long double>(static_cast<int16_t>(U16At(p)));
        uint8_t q = p[2];
        block[s.quality] = q;
        // An invalid reading is stored as 0 beside its original quality byte. A valid raw 7251
        // with 2 decimals becomes 72.51; dividing in long double leaves the rounding to double as
        // the last step.
        double v = Invalid(q) ? 0.0 : static_cast<double>(raw / Scale(entry.decimals));
        std::memcpy(block + s.value, &v, 8);
        setNs(p[3]);
        break;
      }
      case V::I32: {
        long double raw = static_cast<int32_t>(U32At(p));
        uint8_t q = p[4];
        block[s.quality] = q;
        double v = Invalid(q) ? 0.0 : static_cast<double>(raw / Scale(entry.decimals));
        std::memcpy(block + s.value, &v, 8);
        setNs(p[5]);
        break;
      }
      case V::Counter: {
        uint8_t q = p[4];
        block[s.quality] = q;
        int32_t v = 0;
        if (!Invalid(q)) {
          // Counters are stored as whole numbers, cut toward zero: raw 12345 with 1 decimal gives
          // 1234.
          long double x = std::trunc(static_cast<long double>(static_cast<int32_t>(U32At(p))) / Scale(entry.decimals));
          v = static_cast<int32_t>(x);  // |x| never exceeds the raw 32-bit value
          // Tested after the division, so raw -1 with no decimals and raw -15 with 1 decimal both
          // end as 0. The quality byte stays as received.
          if (v == -1) v = 0;
        }
        std::memcpy(block + s.value, &v, 4);
        break;
      }
      // The four bytes are copied as they stand, without scaling or swapping, so the list's
      // decimals have no effect and the answer's byte order must match the host's.
      case V::F32: {
        uint8_t q = p[4];
        block[s.quality] = q;
        if (Invalid(q))
          std::memset(block + s.value, 0, 4);
        else
          std::memcpy(block + s.value, p, 4);
        setNs(p[5]);
        break;
      }
      case V::NsTime:
        // Fills five adjacent 16-bit members starting at the named one, so their order and packing
        // in the page matter. They take 10 of the element's 12 bytes; the last two are not read.
        for (int i = 0; i < 5; ++i) {
          uint16_t v = U16At(p + 2 * i);
          std::memcpy(block + s.value + 2 * i, &v, 2);
        }
        break;
      // None rows are rejected and Byte1 rows skipped by every decoder, so neither gets here.
      default: break;
    }
  }
  return 0;
}

// Decodes into a zeroed local page and appends it after the walk has succeeded, so a failed record
// leaves the vector as it was. The field list and kind must describe this very Page type, because
// Walk writes through raw offsets into its bytes.
template <class Page>
int AddPage(std::vector<Page>& target, std::span<const Doz7Field> fields, PageKind kind,
            std::span<const uint8_t> reply, const Doz7ElementList& list, TDateTime date) {
  Page page{};
  page.CURDAY = date;
  if (Walk(reinterpret_cast<uint8_t*>(&page), fields, kind, reply, list) != 0) return 1;
  // Resolved at compile time, since this branch must not be compiled for a page type lacking the
  // member.
  if constexpr (std::is_same_v<Page, archive_doz7::arch_page>) page.UNFINISHED_DAY = 0;
  target.push_back(page);
  return 0;
}

}  // namespace

// A number without a table entry, such as 44, still yields a row, with value None and property -1;
// callers must look at the row and not just test for null.
const Doz7Element* FindDoz7Element(uint32_t number) {
  if (number >= static_cast<uint32_t>(kElementCount)) return nullptr;
  return &Table().rows[number];
}

int DecodeDoz7CurrentParams(archive_doz7& a, std::span<const uint8_t> reply, const Doz7ElementList& list,
                            TDateTime date) {
  // The date is stamped before decoding, so it changes even when the walk then fails.
  a.current.CURDATE = date;
  return Walk(reinterpret_cast<uint8_t*>(&a.current), Doz7CurrentFields(), PageKind::Current, reply, list);
}

int DecodeDoz7CurrentTotals(archive_doz7& a, std::span<const uint8_t> reply, const Doz7ElementList& list,
                            TDateTime date) {
  a.current_total.CURDAY = date;
  return Walk(reinterpret_cast<uint8_t*>(&a.current_total), Doz7TotalFields(), PageKind::Totals, reply, list);
}

int DecodeDoz7TotalRecord(archive_doz7& a, std::span<const uint8_t> reply, const Doz7ElementList& list,
                          TDateTime date) {
  // Pages are kept in call order with no look at their dates: decoding the same record twice
  // appends two pages.
  return AddPage(a.totals, Doz7TotalFields(), PageKind::Totals, reply, list, date);
}
int DecodeDoz7MonthRecord(archive_doz7& a, std::span<const uint8_t> reply, const Doz7ElementList& list,
                          TDateTime date) {
  return AddPage(a.months, Doz7ArchFields(), PageKind::Pages, reply, list, date);
}
int DecodeDoz7DayRecord(archive_doz7& a, std::span<const uint8_t> reply, const Doz7ElementList& list,
                        TDateTime date) {
  return AddPage(a.days, Doz7ArchFields(), PageKind::Pages, reply, list, date);
}
int DecodeDoz7HourRecord(archive_doz7& a, std::span<const uint8_t> reply, const Doz7ElementList& list,
                         TDateTime date) {
  return AddPage(a.hours, Doz7ArchFields(), PageKind::Pages, reply, list, date);
}

// Works through the elements in order and returns at the first failure, leaving those before it
// already updated. The result must be Ok before the list is used for decoding.
Doz7ScaleResult ResolveDoz7Decimals(Doz7ElementList& elements, const Doz7ElementList& properties) {
  for (auto& e : elements) {
    // Checked inside the loop, so an empty element list is Ok even without properties, while
    // elements needing no property still fail when none were read.
    if (properties.empty()) return Doz7ScaleResult::NoProperty;
    // The number with bit 30 cleared (a number listed without it is its own).
    uint32_t n = e.number & ~DOZ7_namespace::kElementFlag;
    const Doz7Element* row = FindDoz7Element(n);
    if (!row || row->property < 0) return Doz7ScaleResult::UnknownElement;
    if (row->property == 0) {
      e.decimals = 0;
      continue;
    }
    bool found = false;
    for (const auto& p : properties) {
      // Property numbers in the list carry the flag: element 0 has property 57 (0x39), so it looks
      // for 0x40000039. The first match wins.
      if (p.number == (static_cast<uint32_t>(row->property) | DOZ7_namespace::kElementFlag)) {
        e.decimals = p.decimals;
        found = true;
        break;
      }
    }
    if (!found) return Doz7ScaleResult::NoProperty;
  }
  return Doz7ScaleResult::Ok;
}
