#pragma once

// The scheduler's relay lists: one list per family of the relay records
// that the stores of a module's meters read (command 19). A record holds
// the relay number and a whole copy of the archive the module filled, so a
// store never depends on the module's transfer; a record keeps its address
// while it is held and is freed once its store has ended.

#include <array>
#include <cstdint>
#include <memory>

#include "app/reads/ModuleMeters.h"

namespace dortex::app {

// A relay record in its list.
struct RelayRef {
  RelayFamily family = RelayFamily::Nrv1;
  void* record = nullptr;   // the relay record; null: none was made
  void* archive = nullptr;  // what the family's plug-in takes with command 19
  explicit operator bool() const { return record != nullptr; }
};

class RelayLists {
 public:
  RelayLists();
  ~RelayLists();
  RelayLists(const RelayLists&) = delete;
  RelayLists& operator=(const RelayLists&) = delete;

  // Appends to the family's list a record numbered `number` that copies
  // what the module left for the meter (stDeviceParams::Archive). Nothing
  // (an empty ref) when the module left nothing.
  RelayRef Add(RelayFamily family, int32_t number, const void* moduleArchive);
  // Frees a record once its store has ended; an unknown one is ignored.
  void Release(const RelayRef& ref);
  // Frees every record (after every store has ended).
  void Clear();

  size_t Count(RelayFamily family) const;
  size_t Count() const;

  struct List;

 private:
  std::array<std::unique_ptr<List>, kRelayFamilies> lists_;
};

}  // namespace dortex::app
