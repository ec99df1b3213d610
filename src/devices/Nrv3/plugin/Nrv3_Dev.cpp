// The Nrv3 plug-in (НРВ-Н3 and НРВ-Н5 meters): the family's descriptor and
// its exports.

#include "devices/Nrv3/Nrv3Family.h"
#include "devices/Nrv3/plugin/Nrv3Thread.h"
#include "devices/Nrv3/window/Nrv3Window.h"
#include "devices/NrvByte/NrvByteDescriptor.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Nrv3Descriptor() {
  return NrvByteDescriptor<Nrv3Thread, Td_Nrv3>(
      {kNrv3DllId, kNrv3FamilyName, "НРВ-Н3", {kNrv3Model, kNrv5Model}, Nrv3Schema, "Nrv3_"});
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv3Descriptor);
