// The Nrv12 plug-in (НРВ-Н12 meters): the family's descriptor and its
// exports.

#include "devices/Nrv12/Nrv12Family.h"
#include "devices/Nrv12/plugin/Nrv12Thread.h"
#include "devices/Nrv12/window/Nrv12Window.h"
#include "devices/NrvByte/NrvByteDescriptor.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Nrv12Descriptor() {
  return NrvByteDescriptor<Nrv12Thread, Td_Nrv12>(
      {kNrv12DllId, kNrv12FamilyName, kNrv12Meter, {kNrv12Model}, Nrv12Schema, "Nrv12_"});
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv12Descriptor);
