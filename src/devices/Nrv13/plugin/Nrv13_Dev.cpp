// The Nrv13 plug-in: the family's descriptor and its exports.

#include "devices/Nrv13/Nrv13Family.h"
#include "devices/Nrv13/plugin/Nrv13Thread.h"
#include "devices/Nrv13/window/Nrv13Window.h"
#include "devices/NrvByte/NrvByteDescriptor.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Nrv13Descriptor() {
  return NrvByteDescriptor<Nrv13Thread, Td_Nrv13>(
      {kNrv13DllId, kNrv13FamilyName, kNrv13Family, {nrv13_layout::kModel}, Nrv13Schema, "Nrv13_"});
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv13Descriptor);
