/*
 * Keeps typed copies of meter archives behind one untyped interface, so callers need only a family
 * and a pointer. The family value picks the list, and that list alone knows the record type behind
 * the void pointers. Add hands out raw addresses into the list, which stay valid until Release or
 * Clear. Nothing here locks.
 */
#include "app/sched/RelayLists.h"

#include <list>
#include <utility>

#include "app/sched/RelayRecords.h"

namespace dortex::app {

struct RelayLists::List {
  virtual ~List() = default;
  virtual RelayRef Add(int32_t number, const void* from) = 0;
  virtual void Release(const void* record) = 0;
  virtual void Clear() = 0;
  virtual size_t Size() const = 0;
};

namespace {

template <class K>
class ListOf final : public RelayLists::List {
 public:
  // `from` is cast unchecked: it must point to this family's Record or Container, as K::hand says.
  RelayRef Add(int32_t number, const void* from) override {
    using R = typename K::Record;
    R* r = nullptr;
    if constexpr (K::hand == RelayHand::Record) {
      // The whole record: the container and what the module keeps beside it.
      r = &records_.emplace_back(*static_cast<const R*>(from));
    } else {
      r = &records_.emplace_back();
      r->Archive = *static_cast<const typename K::Container*>(from);
    }
    // Set after the copy, since a whole-record copy brings the module's own number along.
    r->RelayNumber = static_cast<decltype(r->RelayNumber)>(number);
    void* archive = K::hand == RelayHand::Record ? static_cast<void*>(r) : static_cast<void*>(&r->Archive);
    return {K::family, r, archive};
  }
  void Release(const void* record) override {
    // Matched by address, so equal contents or numbers never confuse two records.
    for (auto it = records_.begin(); it != records_.end(); ++it)
      if (&*it == record) {
        records_.erase(it);
        return;
      }
  }
  void Clear() override { records_.clear(); }
  size_t Size() const override { return records_.size(); }

 private:
  std::list<typename K::Record> records_;  // never moves a record it holds
};

template <size_t... I>
void MakeLists(std::array<std::unique_ptr<RelayLists::List>, kRelayFamilies>& lists, std::index_sequence<I...>) {
  // Lists are indexed by family value, e.g. Doz7 must be 14, its place in RelayKinds; a mismatch
  // would cast archives to the wrong type.
  static_assert(((std::tuple_element_t<I, RelayKinds>::family == static_cast<RelayFamily>(I)) && ...),
                "the relay kinds follow the families' order");
  ((lists[I] = std::make_unique<ListOf<std::tuple_element_t<I, RelayKinds>>>()), ...);
}

}  // namespace

RelayLists::RelayLists() { MakeLists(lists_, std::make_index_sequence<kRelayFamilies>{}); }

// Defined here because unique_ptr needs List complete to delete it.
RelayLists::~RelayLists() = default;

RelayRef RelayLists::Add(RelayFamily family, int32_t number, const void* moduleArchive) {
  if (!moduleArchive) return {};
  return lists_[static_cast<size_t>(family)]->Add(number, moduleArchive);
}

// The caller's ref is left unchanged, so its pointers dangle afterwards.
void RelayLists::Release(const RelayRef& ref) {
  if (ref) lists_[static_cast<size_t>(ref.family)]->Release(ref.record);
}

void RelayLists::Clear() {
  for (auto& l : lists_) l->Clear();
}

size_t RelayLists::Count(RelayFamily family) const { return lists_[static_cast<size_t>(family)]->Size(); }

size_t RelayLists::Count() const {
  size_t n = 0;
  for (const auto& l : lists_) n += l->Size();
  return n;
}

}  // namespace dortex::app
