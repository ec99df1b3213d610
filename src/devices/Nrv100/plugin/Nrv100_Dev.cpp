// The Nrv100 plug-in: the family's descriptor and its exports over the Nrv
// Modbus transfer.

#include "devices/Nrv100/Nrv100Family.h"
#include "devices/NrvModbus/plugin/NrvPlugin.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Nrv100Descriptor() { return nrv::NrvDescriptor<archive_nrv100>(Nrv100Family); }

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv100Descriptor);
