// The Wz03 plug-in: the family's descriptor and its exports over the Nrv
// Modbus transfer.

#include "devices/NrvModbus/plugin/NrvPlugin.h"
#include "devices/Wz03/Wz03Family.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Wz03Descriptor() { return nrv::NrvDescriptor<archive_wz03>(Wz03Family); }

}  // namespace

DORTEX_PLUGIN_EXPORTS(Wz03Descriptor);
