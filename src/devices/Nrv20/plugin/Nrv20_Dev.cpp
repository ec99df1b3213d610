// The Nrv20 plug-in and, built with NRV20_BUILD_NRV120, the Nrv120 one: the
// build's descriptor and its exports over the Nrv Modbus transfer.

#include "devices/Nrv20/Nrv20Family.h"
#include "devices/NrvModbus/plugin/NrvPlugin.h"
#include "runtime/Export.h"

namespace {

#ifdef NRV20_BUILD_NRV120
dortex::plugin::PluginDescriptor Nrv20Descriptor() { return nrv::NrvDescriptor<archive_nrv120>(Nrv120Family); }
#else
dortex::plugin::PluginDescriptor Nrv20Descriptor() { return nrv::NrvDescriptor<archive_nrv20>(Nrv20Family); }
#endif

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv20Descriptor);
