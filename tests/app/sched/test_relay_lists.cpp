// The relay records of every family and the scheduler's relay lists: a
// fresh container, a whole copy of a module's container that outlives it,
// an empty copy, the Jz2 journal, and records that keep their place while
// the lists grow and are freed one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "app/sched/RelayLists.h"
#include "app/sched/RelayRecords.h"

using namespace dortex::app;

namespace {

// ---- the shapes of the containers ---------------------------------------------------

template <class L, class Fn>
void EachSequence(archive_nrv<L>& a, Fn fn) {
  fn(a.days);
  fn(a.hours);
  fn(a.journal);
}
template <class F, class Fn>
void EachSequence(nrv::NrvArchive<F>& a, Fn fn) {
  fn(a.days);
  fn(a.hours);
}
template <class Fn>
void EachSequence(archive_wz& a, Fn fn) {
  fn(a.days);
  fn(a.hours);
}
template <class Fn>
void EachSequence(archive_doz7& a, Fn fn) {
  fn(a.totals);
  fn(a.months);
  fn(a.days);
  fn(a.hours);
}
template <class Fn>
void EachSequence(archive_spt& a, Fn fn) {
  fn(a.Months);
  fn(a.Days);
  fn(a.Hours);
}

template <class L>
void ExpectFresh(archive_nrv<L>& a) {
  EXPECT_EQ(a.device_time, 0);
  EXPECT_EQ(a.archive_start, 0);
  EXPECT_EQ(a.day_count + a.hour_count + a.third_count, 0);
  EXPECT_EQ(a.day_end + a.hour_end + a.third_end, 0);
  EXPECT_EQ(a.first_record, 1);
}
template <class F>
void ExpectFresh(nrv::NrvArchive<F>& a) {
  EXPECT_EQ(a.DeviceClock(), 0);
  EXPECT_TRUE(std::all_of(a.header.begin(), a.header.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(a.first_record, 1);
}
void ExpectFresh(archive_wz& a) {
  EXPECT_EQ(a.device_clock, 0);
  EXPECT_EQ(a.current_time, 0);
  EXPECT_EQ(a.first_hour, 1);
}
template <class Page>
bool WrittenZero(const Page& page) {
  std::vector<uint8_t> bytes(Page::kSize, 0xFF);
  WriteDoz7Page(page, bytes.data());
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}
void ExpectFresh(archive_doz7& a) {
  EXPECT_EQ(a.current.CURDATE, 0);
  EXPECT_TRUE(WrittenZero(a.current));
  EXPECT_TRUE(WrittenZero(a.current_total));
  EXPECT_EQ(a.first_record, 1);
}
void ExpectFresh(archive_spt& a) {
  EXPECT_EQ(a.CurDate, 0);
  EXPECT_EQ(a.DevNum, 0);
  EXPECT_EQ(a.C1_T1, 0);
  EXPECT_EQ(a.C2_P2, 0);
  EXPECT_EQ(a.first_record, 1);
}

// Pages are told apart by their date and, where the page has one, a value.
template <class P>
double* DateOf(P& p) {
  if constexpr (requires { p.date; }) return &p.date;
  else if constexpr (requires { p.CURDAY; }) return &p.CURDAY;
  else if constexpr (requires { p.CurDay; }) return &p.CurDay;
  else return nullptr;  // a layout without a journal
}
template <class P>
void Mark(P& p, int i) {
  if constexpr (requires { p.record[0]; }) p.record.back() = static_cast<uint8_t>(i);
  else if constexpr (requires { p.C1_T1; }) p.C1_T1 = i * 0.5;
  else if constexpr (requires { p.V1; }) p.V1 = static_cast<float>(i);
}

// `pages` pages in every sequence whose pages carry a date.
template <class C>
void Fill(C& a, int pages) {
  int seq = 0;
  EachSequence(a, [&](auto& v) {
    ++seq;
    for (int i = 0; i < pages; ++i) {
      auto& p = v.emplace_back();
      if (double* d = DateOf(p)) {
        *d = 45000 + seq * 1000 + i;
        Mark(p, i);
      } else {
        v.pop_back();
        break;
      }
    }
  });
}

// Every page's date and mark, sequence by sequence (sizes first).
template <class C>
std::vector<double> Summary(C& a) {
  std::vector<double> out;
  EachSequence(a, [&](auto& v) {
    out.push_back(static_cast<double>(v.size()));
    for (auto& p : v) {
      if (double* d = DateOf(p)) out.push_back(*d);
      if constexpr (requires { p.record[0]; }) out.push_back(p.record.back());
      else if constexpr (requires { p.C1_T1; }) out.push_back(p.C1_T1);
      else if constexpr (requires { p.V1; }) out.push_back(p.V1);
    }
  });
  return out;
}

template <class C>
size_t Pages(C& a) {
  size_t n = 0;
  EachSequence(a, [&](auto& v) { n += v.size(); });
  return n;
}

// ---- every family's relay record ----------------------------------------------------

template <class T>
struct AsTypes;
template <class... K>
struct AsTypes<std::tuple<K...>> {
  using type = ::testing::Types<K...>;
};

template <class K>
class RelayRecordOf : public ::testing::Test {
 protected:
  using Record = typename K::Record;
  // What the module leaves in its item for this family.
  static const void* Handed(const Record& r) {
    return K::hand == RelayHand::Record ? static_cast<const void*>(&r) : static_cast<const void*>(&r.Archive);
  }
  static Record& Held(const RelayRef& ref) { return *static_cast<Record*>(ref.record); }
  RelayLists lists;
};
TYPED_TEST_SUITE(RelayRecordOf, typename AsTypes<RelayKinds>::type);

TYPED_TEST(RelayRecordOf, AFreshContainerIsEmptyAndCopiesEmpty) {
  typename TypeParam::Record module;
  EXPECT_EQ(static_cast<int64_t>(module.RelayNumber), 0);
  ExpectFresh(module.Archive);
  EXPECT_EQ(Pages(module.Archive), 0u);
  const RelayRef ref = this->lists.Add(TypeParam::family, 1, this->Handed(module));
  ASSERT_TRUE(ref);
  ExpectFresh(this->Held(ref).Archive);
  EXPECT_EQ(Pages(this->Held(ref).Archive), 0u);
}

TYPED_TEST(RelayRecordOf, TheCopyKeepsEveryPageAfterTheModulesContainerIsGone) {
  auto module = std::make_unique<typename TypeParam::Record>();
  Fill(module->Archive, 400);
  ASSERT_GE(Pages(module->Archive), 800u);
  const std::vector<double> before = Summary(module->Archive);
  const RelayRef ref = this->lists.Add(TypeParam::family, 77, this->Handed(*module));
  ASSERT_TRUE(ref);
  auto& held = this->Held(ref);
  EXPECT_EQ(static_cast<int64_t>(held.RelayNumber), 77);
  EXPECT_EQ(ref.family, TypeParam::family);
  // The plug-in gets what it takes from a module: the record or its container.
  EXPECT_EQ(ref.archive, this->Handed(held));
  EXPECT_NE(&held.Archive, &module->Archive);
  module.reset();
  EXPECT_EQ(Summary(held.Archive), before);
  EXPECT_EQ(this->lists.Count(TypeParam::family), 1u);
  EXPECT_EQ(this->lists.Count(), 1u);
  this->lists.Release(ref);
  EXPECT_EQ(this->lists.Count(), 0u);
}

// Command 19 gets the container alone; only the VKT-7 and SPT plug-ins get
// the whole record, whose heat unit follows the container.
TYPED_TEST(RelayRecordOf, CommandNineteenGetsTheContainerSaveForTheVkt7AndSpt) {
  const bool whole = TypeParam::family == RelayFamily::Doz7 || TypeParam::family == RelayFamily::Spt94x;
  typename TypeParam::Record module;
  Fill(module.Archive, 3);
  const RelayRef ref = this->lists.Add(TypeParam::family, 5, this->Handed(module));
  ASSERT_TRUE(ref);
  auto& held = this->Held(ref);
  EXPECT_EQ(ref.archive, whole ? static_cast<void*>(&held) : static_cast<void*>(&held.Archive));
  EXPECT_EQ(Summary(held.Archive), Summary(module.Archive));
}

// A record is a signed 32-bit relay number, then the container (and, for
// the VKT-7 and SPT, the heat unit the module read beside it).
TYPED_TEST(RelayRecordOf, TheRecordStartsWithASigned32BitRelayNumber) {
  using Record = typename TypeParam::Record;
  EXPECT_TRUE((std::is_same_v<decltype(Record::RelayNumber), int32_t>));
  Record r;
  EXPECT_LT(static_cast<const void*>(&r.RelayNumber), static_cast<const void*>(&r.Archive));
}

// The SPT container holds its identity, its current values, the month, day
// and hour sequences and the first-record flag, in that order, and nothing
// between the sequences and the flag.
TEST(RelayRecords, TheSptContainerEndsWithItsSequencesAndTheFirstRecordFlag) {
  EXPECT_LT(offsetof(archive_spt, Model), offsetof(archive_spt, CurDate));
  EXPECT_LT(offsetof(archive_spt, C2_P2), offsetof(archive_spt, Months));
  EXPECT_EQ(offsetof(archive_spt, Days), offsetof(archive_spt, Months) + sizeof(archive_spt::Months));
  EXPECT_EQ(offsetof(archive_spt, Hours), offsetof(archive_spt, Days) + sizeof(archive_spt::Days));
  EXPECT_EQ(offsetof(archive_spt, first_record), offsetof(archive_spt, Hours) + sizeof(archive_spt::Hours));
  EXPECT_EQ(sizeof(archive_spt), offsetof(archive_spt, first_record) + alignof(archive_spt));
}

TEST(RelayRecords, OnlyTheJz2CarriesAJournal) {
  stArchiveJz2 jz2;
  Fill(jz2.Archive, 5);
  EXPECT_EQ(jz2.Archive.journal.size(), 5u);
  RelayLists lists;
  const RelayRef ref = lists.Add(RelayFamily::Jz2, 3, &jz2.Archive);
  const auto& copy = static_cast<stArchiveJz2*>(ref.record)->Archive;
  ASSERT_EQ(copy.journal.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(copy.journal[i].date, jz2.Archive.journal[i].date);
  stArchiveNrv13 nrv13;
  Fill(nrv13.Archive, 5);
  EXPECT_TRUE(nrv13.Archive.journal.empty());
  EXPECT_TRUE(static_cast<stArchiveNrv13*>(lists.Add(RelayFamily::Nrv13, 4, &nrv13.Archive).record)->Archive.journal.empty());
}

// ---- the lists ----------------------------------------------------------------------

TEST(RelayLists, HeldRecordsKeepTheirPlaceWhileTheListGrowsAndShrinks) {
  RelayLists lists;
  stArchiveDoz7 module;
  module.Qdim = 2;
  module.Archive.days.resize(3);
  std::vector<RelayRef> refs;
  for (int i = 1; i <= 200; ++i) refs.push_back(lists.Add(RelayFamily::Doz7, i, &module));
  auto* first = static_cast<stArchiveDoz7*>(refs.front().record);
  EXPECT_EQ(first->RelayNumber, 1);
  EXPECT_EQ(first->Qdim, 2);  // what the module keeps beside the container goes along
  EXPECT_EQ(lists.Count(RelayFamily::Doz7), 200u);
  for (size_t i = 1; i < refs.size(); i += 2) lists.Release(refs[i]);
  EXPECT_EQ(lists.Count(), 100u);
  for (size_t i = 0; i < refs.size(); i += 2) {
    const auto* r = static_cast<stArchiveDoz7*>(refs[i].record);
    EXPECT_EQ(r->RelayNumber, static_cast<int32_t>(i + 1));
    EXPECT_EQ(r->Archive.days.size(), 3u);
  }
  // A record released twice, an empty ref, nothing handed: no change.
  lists.Release(refs[1]);
  lists.Release(RelayRef{});
  EXPECT_FALSE(lists.Add(RelayFamily::Spt94x, 9, nullptr));
  EXPECT_EQ(lists.Count(), 100u);
  EXPECT_EQ(lists.Count(RelayFamily::Spt94x), 0u);
  lists.Clear();
  EXPECT_EQ(lists.Count(), 0u);
}

}  // namespace
