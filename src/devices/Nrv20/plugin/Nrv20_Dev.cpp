// The Nrv20 plug-in and, built with NRV20_BUILD_NRV120, the Nrv120 one: the
// build's descriptor with its data window, over the Nrv Modbus transfer.

#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv20/window/Nrv20Window.h"
#include "devices/NrvModbus/plugin/NrvPlugin.h"
#include "runtime/Export.h"

namespace {

#ifdef NRV20_BUILD_NRV120
constexpr bool kNrv120 = true;
using Archive = archive_nrv120;
#else
constexpr bool kNrv120 = false;
using Archive = archive_nrv20;
#endif

dortex::plugin::PluginDescriptor Nrv20Descriptor() {
  dortex::plugin::PluginDescriptor d = nrv::NrvDescriptor<Archive>(kNrv120 ? Nrv120Family : Nrv20Family);
  d.dataWindow = {kNrv120 ? "Nrv120_" : "Nrv20_", [] { return new nrv20win::Td_Nrv20(kNrv120); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv20Descriptor);
