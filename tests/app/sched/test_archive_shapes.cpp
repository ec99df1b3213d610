// The containers of the byte-protocol families, member by member: the
// layout's head fields, the identification, the layout's current fields,
// the record sequences, the counts and flags, the last raw records and the
// state of the hour assembly, in that order and with these widths. Members
// lie at the platform's alignment; nothing else sits between them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "app/sched/RelayRecords.h"

namespace {

// One member as measured on a live container. The width excludes padding; the alignment is kept so
// that ExpectInOrder can tell how large a gap in front of the member may be.
struct Field {
  std::string name;
  size_t at = 0;     // offset in the container
  size_t width = 0;  // bytes
  size_t align = 1;
};

// The offset is the distance in bytes between two addresses in the same object, so m must be a
// member of a, directly or nested. Taking m by reference keeps an array an array, and sizeof(M)
// then covers all its elements.
template <class A, class M>
Field Measure(const A& a, const M& m, const char* name) {
  return {name, static_cast<size_t>(reinterpret_cast<const char*>(&m) - reinterpret_cast<const char*>(&a)), sizeof(M),
          alignof(std::remove_all_extents_t<M>)};
}
// Expects a container named a in scope and keeps the member's spelling as the name shown in
// failures. It cannot measure a bit-field, because the const reference would bind to a temporary
// copy and the offset would be meaningless.
#define FIELD(m) Measure(a, a.m, #m)

// What a layout gives, each list in the order of its fields.
struct LayoutShape {
  // Printed as the trace of a failing shape; nothing is looked up by it.
  const char* layout;
  // Offsets are relative to the container's start, so these stay usable after the object they were
  // measured on is gone.
  std::vector<Field> head, current, trailer;
  // The expected widths, matched to the fields by position: a member inserted in one list needs
  // its width at the same place in the other.
  std::vector<size_t> headWidths, currentWidths, trailerWidths;
  // Written out separately from the widths as a cross-check on them. They count member bytes
  // without padding, so they are not comparable with sizeof of a container.
  size_t headTotal, currentTotal, trailerTotal;  // the groups' widths
};

// Being a template, one list serves containers that share no base; a container lacking one of
// these names fails to compile.
template <class A>
std::vector<Field> Identity(const A& a) {
  return {FIELD(device_time), FIELD(archive_start), FIELD(model_code), FIELD(start_flag)};
}
template <class A>
std::vector<Field> Records(const A& a) {
  return {FIELD(days),      FIELD(hours),     FIELD(journal),   FIELD(month_flag), FIELD(day_count),
          FIELD(hour_count), FIELD(third_count), FIELD(day_end), FIELD(hour_end),  FIELD(third_end)};
}
template <class A>
std::vector<Field> Trailer(const A& a) {
  return {FIELD(last_raw_day), FIELD(last_raw_hour), FIELD(last_raw_journal)};
}
template <class A>
std::vector<Field> Assembly(const A& a) {
  return {FIELD(have_raw_hour), FIELD(have_raw_day), FIELD(third_raw), FIELD(day_index), FIELD(prev_valid),
          FIELD(in_day),        FIELD(first_record), FIELD(prev_day),  FIELD(prev_hour)};
}

// The size of the vector object itself, not of its elements, which live on the heap. In the common
// standard libraries it does not depend on the element type, vector<bool> aside, so one value
// serves the days, hours and journal.
constexpr size_t kVector = sizeof(std::vector<int>);
const std::vector<size_t> kIdentityWidths = {8, 8, 1, 1};
const std::vector<size_t> kRecordsWidths = {kVector, kVector, kVector, 1, 4, 4, 4, 1, 1, 1};
// The 4 for day_index follows three single bytes, so the compiler pads before it; the padding
// appears in the offsets and not here.
const std::vector<size_t> kAssemblyWidths = {1, 1, 1, 4, 1, 1, 1, 2, 2};

// Shared by archive_nrv3 and archive_nrv13, whose current fields begin alike. The order must match
// kTwoSystemWidths entry by entry.
template <class A>
std::vector<Field> TwoSystemCurrent(const A& a) {
  return {FIELD(W1),  FIELD(W3),   FIELD(C),      FIELD(Q1),   FIELD(Q3),   FIELD(G),
          FIELD(V5),  FIELD(P),    FIELD(T),      FIELD(P_CW), FIELD(T_CW), FIELD(TAU),
          FIELD(device_number), FIELD(version), FIELD(net_address), FIELD(scheme_number), FIELD(Err),
          FIELD(Err5), FIELD(P_Error), FIELD(Stat), FIELD(StatTP)};
}
const std::vector<size_t> kTwoSystemWidths = {8, 8, 40, 8, 8, 32, 8, 16, 16, 4, 4, 12, 2, 1, 1, 1, 4, 1, 1, 5, 1};
// These members lie inside the nested digits, yet their offsets are still taken from the start of
// the container, which lets them stand as its head.
template <class A>
std::vector<Field> Digits(const A& a) {
  return {FIELD(digits.ChannelDigit), FIELD(digits.HeatDigit), FIELD(digits.MixedDigits)};
}

// Takes the first list by value, so appending leaves the shared constant it is called with
// unchanged.
std::vector<size_t> Join(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The test picks the shapes by index, so the order of these blocks is part of the contract. Each
// block has its own a, since FIELD relies on that name; only addresses within it are used, never
// its values.
std::vector<LayoutShape> Shapes() {
  std::vector<LayoutShape> out;
  {
    const archive_nrv1 a;
    out.push_back({"nrv1_layout",
                   {FIELD(d), FIELD(e)},
                   {FIELD(Q1), FIELD(Q3), FIELD(G), FIELD(P), FIELD(T), FIELD(P_CW), FIELD(T_CW), FIELD(TAU),
                    FIELD(device_number), FIELD(net_address), FIELD(scheme_number), FIELD(Err), FIELD(current21),
                    FIELD(current22), FIELD(Stat), FIELD(settings), FIELD(CByte), FIELD(Gerk)},
                   Trailer(a),
                   {4, 2},
                   {8, 8, 32, 16, 16, 4, 4, 16, 2, 1, 1, 4, 1, 1, 1, 1, 1, 1},
                   {78, 42, 1},
                   6, 118, 121});
  }
  {
    const archive_nrv2 a;
    out.push_back({"nrv23_layout<1,3,2,7>",
                   Digits(a),
                   {FIELD(W1), FIELD(C), FIELD(Q1), FIELD(G), FIELD(V5), FIELD(P), FIELD(T), FIELD(P_CW), FIELD(T_CW),
                    FIELD(TAU), FIELD(device_number), FIELD(version), FIELD(net_address), FIELD(scheme_number),
                    FIELD(Err), FIELD(Err5), FIELD(P_Error), FIELD(Stat), FIELD(StatTP)},
                   Trailer(a),
                   {3, 1, 1},
                   {8, 24, 8, 16, 8, 8, 8, 4, 4, 8, 2, 1, 1, 1, 2, 1, 1, 3, 1},
                   {31, 24, 1},
                   5, 109, 56});
  }
  {
    const archive_nrv3 a;
    out.push_back({"nrv23_layout<2,5,4,28>", Digits(a), TwoSystemCurrent(a), Trailer(a), {5, 2, 2}, kTwoSystemWidths,
                   {51, 40, 1}, 9, 181, 92});
  }
  {
    const archive_nrv13 a;
    // A copy of the shared list, extended by the members that follow it in this container. The
    // order of the additions must be that of the widths joined below.
    std::vector<Field> current = TwoSystemCurrent(a);
    for (const Field& f : {FIELD(ZG_Error), FIELD(GG_Error), FIELD(ST_ERR_AF1), FIELD(ST_ERR_AF2), FIELD(ST_ERR_14),
                           FIELD(FlowLimitA), FIELD(FlowLimitB), FIELD(ExtraNibble)})
      current.push_back(f);
    // The shared widths add up to 181 and the eight added ones to 70 (five single bytes, 32, 32
    // and 1), which gives the 251 of the current total.
    out.push_back({"nrv13_layout", Digits(a), current, Trailer(a), {5, 2, 2},
                   Join(kTwoSystemWidths, {1, 1, 1, 1, 1, 32, 32, 1}), {53, 42, 1}, 9, 251, 96});
  }
  {
    const archive_nrv12 a;
    out.push_back({"nrv12_layout",
                   Digits(a),
                   {FIELD(W1), FIELD(C), FIELD(Q1), FIELD(G), FIELD(P), FIELD(T), FIELD(P_CW), FIELD(T_CW), FIELD(TAU),
                    FIELD(device_number), FIELD(version), FIELD(net_address), FIELD(scheme_number), FIELD(Err),
                    FIELD(P_Error), FIELD(Stat), FIELD(StatTP), FIELD(ZG_Error), FIELD(GG_Error), FIELD(ST_ERR_AF),
                    FIELD(ST_ERR_14), FIELD(Gn), FIELD(Gd), FIELD(Format)},
                   Trailer(a),
                   {3, 1, 1},
                   {8, 24, 8, 24, 8, 8, 4, 4, 8, 2, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 16, 16, 1},
                   {30, 24, 1},
                   5, 146, 55});
  }
  {
    const archive_jz1 a;
    out.push_back({"jz1_layout",
                   {FIELD(flowDigits), FIELD(volumeDigits)},
                   {FIELD(V1), FIELD(V2), FIELD(C1), FIELD(C2), FIELD(TAU1), FIELD(TAU2), FIELD(device_number),
                    FIELD(net_address), FIELD(Err), FIELD(Stat), FIELD(settings), FIELD(CByte)},
                   Trailer(a),
                   {2, 2},
                   {8, 8, 8, 8, 4, 4, 2, 1, 1, 1, 1, 1},
                   {24, 13, 1},
                   4, 47, 38});
  }
  {
    const archive_jz2 a;
    out.push_back({"jz2_layout",
                   {FIELD(reserved)},
                   {FIELD(C1),       FIELD(C2),       FIELD(V1),       FIELD(V2),         FIELD(P1),
                    FIELD(P2),       FIELD(Q1),       FIELD(Q2),       FIELD(R1),         FIELD(R2),
                    FIELD(S1),       FIELD(S2),       FIELD(TAU_WORK), FIELD(TAU1),       FIELD(TAU2),
                    FIELD(TAU1_ERR), FIELD(TAU2_ERR), FIELD(wordA),    FIELD(wordB),      FIELD(device_number),
                    FIELD(net_address), FIELD(A1),    FIELD(A2),       FIELD(correction), FIELD(ERR1),
                    FIELD(ERR2),     FIELD(triples),  FIELD(VER_FLASH), FIELD(VER_LOADER)},
                   Trailer(a),
                   {1},
                   {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 4, 2, 2, 2, 1, 1, 1, 4, 1, 1, 6, 1, 1},
                   {38, 19, 15},
                   1, 139, 72});
  }
  return out;
}

size_t Sum(const std::vector<size_t>& v) {
  size_t n = 0;
  for (size_t w : v) n += w;
  return n;
}

void ExpectWidths(const std::vector<Field>& fields, const std::vector<size_t>& widths) {
  // Stops before the loop could index past the shorter list. It leaves this function only; the
  // caller goes on with its other checks.
  ASSERT_EQ(fields.size(), widths.size());
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].width, widths[i]) << fields[i].name;
}

// Each member after the one before it, separated by its alignment's padding
// at most.
void ExpectInOrder(const std::vector<Field>& fields) {
  // Starts at the second member because each is compared with its predecessor; a list of one or
  // none passes.
  for (size_t i = 1; i < fields.size(); ++i) {
    const Field& p = fields[i - 1];
    const Field& f = fields[i];
    EXPECT_GE(f.at, p.at + p.width) << p.name << " before " << f.name;
    // A 4-byte member aligned to 4 that follows a single byte at offset 16 may start at 20, a gap
    // of 3; at 24 the gap is 7 and this fails. With alignment 1 no gap is allowed. Should the
    // members overlap, the unsigned difference wraps to a huge value and fails here as well.
    EXPECT_LT(f.at - (p.at + p.width), f.align) << "something between " << p.name << " and " << f.name;
  }
}

// Builds the expected memory order: head, identification, current fields, records, trailer,
// assembly state. The insertion order is itself what ExpectInOrder verifies, including the seams
// between groups. The shape must have been measured on the same type A, or offsets of two
// different containers would be mixed.
template <class A>
std::vector<Field> InOrder(const A& a, const LayoutShape& s) {
  std::vector<Field> all = s.head;
  const std::vector<Field> id = Identity(a), rec = Records(a), tail = Assembly(a);
  all.insert(all.end(), id.begin(), id.end());
  all.insert(all.end(), s.current.begin(), s.current.end());
  all.insert(all.end(), rec.begin(), rec.end());
  all.insert(all.end(), s.trailer.begin(), s.trailer.end());
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Checks widths group by group first, then the placement of the whole container.
template <class A>
void ExpectShape(const LayoutShape& s) {
  // Adds the layout's name to failures below, including those raised inside the helpers, which
  // would otherwise not tell which container was meant.
  SCOPED_TRACE(s.layout);
  const A a;
  ExpectWidths(s.head, s.headWidths);
  ExpectWidths(s.current, s.currentWidths);
  ExpectWidths(s.trailer, s.trailerWidths);
  EXPECT_EQ(Sum(s.headWidths), s.headTotal);
  EXPECT_EQ(Sum(s.currentWidths), s.currentTotal);
  EXPECT_EQ(Sum(s.trailerWidths), s.trailerTotal);
  ExpectWidths(Identity(a), kIdentityWidths);
  ExpectWidths(Records(a), kRecordsWidths);
  ExpectWidths(Assembly(a), kAssemblyWidths);
  const std::vector<Field> all = InOrder(a, s);
  // Also fails if something unlisted precedes the head, such as the pointer that a virtual
  // function commonly adds at the start of an object.
  EXPECT_EQ(all.front().at, 0u) << "the head comes first";
  ExpectInOrder(all);
  // Nothing follows the last member but the padding that rounds the size.
  EXPECT_LT(sizeof(A) - (all.back().at + all.back().width), alignof(A));
}

TEST(ByteArchiveShapes, EveryLayoutsMembersLieInOrderWithTheirWidths) {
  const std::vector<LayoutShape> shapes = Shapes();
  // Must be fatal, since the lines below index the vector directly.
  ASSERT_EQ(shapes.size(), 7u);
  // Type and shape are paired by hand here, in the order in which Shapes appends them; a new
  // layout needs its block there, a line here and a higher count above.
  ExpectShape<archive_nrv1>(shapes[0]);
  ExpectShape<archive_nrv2>(shapes[1]);
  ExpectShape<archive_nrv3>(shapes[2]);
  ExpectShape<archive_nrv13>(shapes[3]);
  ExpectShape<archive_nrv12>(shapes[4]);
  ExpectShape<archive_jz1>(shapes[5]);
  ExpectShape<archive_jz2>(shapes[6]);
}

}  // namespace
