// The Wz03 plug-in: the family's descriptor and its exports over the Nrv
// Modbus transfer, and its data window.

#include "devices/NrvModbus/plugin/NrvPlugin.h"
#include "devices/Wz03/Wz03Family.h"
#include "devices/Wz03/window/Wz03Window.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Wz03Descriptor() {
  dortex::plugin::PluginDescriptor d = nrv::NrvDescriptor<archive_wz03>(Wz03Family);
  d.dataWindow = {"Wz03_", [] { return new Td_Wz03(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Wz03Descriptor);
