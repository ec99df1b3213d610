#pragma once

// The family plug-in of a meter that a module (adapter or modem adapter)
// read: by the tag of its identification block or, without one, by its
// model code. Shared by the manual reads and the scheduler.

#include <cstdint>
#include <string>

#include "runtime/ModuleResults.h"

namespace dortex::app {

// Which plug-in stores a meter behind an adapter, by its identification
// block or, without a tag, by its model code.
struct MeterKind {
  int32_t dll = 0;
  std::string model;
  int width = 5;
};

// The meter's plug-in (DLL_ID), model and serial number; false when neither
// tag nor model code names a family.
bool ModuleMeterKind(const stDeviceParams& e, MeterKind& k, int32_t& serial);

}  // namespace dortex::app
