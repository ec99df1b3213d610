// The Nrv100 plug-in: the family's descriptor, its exports over the Nrv
// Modbus transfer and its data window.

#include "devices/Nrv100/Nrv100Family.h"
#include "devices/Nrv100/window/Nrv100Window.h"
#include "devices/NrvModbus/plugin/NrvPlugin.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Nrv100Descriptor() {
  dortex::plugin::PluginDescriptor d = nrv::NrvDescriptor<archive_nrv100>(Nrv100Family);
  d.dataWindow = {"Nrv100_", [] { return new Td_Nrv100(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv100Descriptor);
