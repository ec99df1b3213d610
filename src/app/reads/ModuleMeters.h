#pragma once

// The family plug-in of a meter that a module (adapter or modem adapter)
// read: by the tag of its identification block or, without one, by its
// model code. Shared by the manual reads and the scheduler.

#include <cstdint>
#include <string>

#include "runtime/ModuleResults.h"

namespace dortex::app {

// The families whose archives a module hands over, in the order of the
// scheduler's relay lists (one list per family, RelayLists).
enum class RelayFamily : uint8_t {
  Nrv1,
  Nrv2,
  Nrv3,
  Jz1,
  Jz2,
  Nrv13,
  Nrv12,
  Nrv100,
  Nrv120,
  Nrv130,
  Nrv20,
  Nrv30,
  Wz02,
  Wz03,
  Doz7,
  Spt94x,
};
inline constexpr size_t kRelayFamilies = 16;

// Which plug-in stores a meter behind an adapter, by its identification
// block or, without a tag, by its model code, and the family of the archive
// the module filled for it.
struct MeterKind {
  int32_t dll = 0;
  std::string model;
  int width = 5;
  RelayFamily family = RelayFamily::Nrv1;
};

// The meter's plug-in (DLL_ID), model, archive family and serial number;
// false when neither tag nor model code names a family.
bool ModuleMeterKind(const stDeviceParams& e, MeterKind& k, int32_t& serial);

}  // namespace dortex::app
