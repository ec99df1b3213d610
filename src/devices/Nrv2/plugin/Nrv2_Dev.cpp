// The Nrv2 plug-in (НРВ-Н2 meters): the family's descriptor and its exports.

#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/plugin/Nrv2Thread.h"
#include "devices/Nrv2/window/Nrv2Window.h"
#include "devices/NrvByte/NrvByteDescriptor.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Nrv2Descriptor() {
  return NrvByteDescriptor<Nrv2Thread, Td_Nrv2>(
      {kNrv2DllId, kNrv2FamilyName, kNrv2Meter, {kNrv2Model}, Nrv2Schema, "Nrv2_"});
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv2Descriptor);
