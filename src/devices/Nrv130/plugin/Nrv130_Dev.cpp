// The plug-in of a meter read by the Nrv130 sources: the descriptor, the
// exports over the Nrv Modbus transfer and the data window. The target
// names the meter whose traits record it is built with: NRV130_METER (the
// record's type) and NRV130_METER_HEADER (its header).

#include NRV130_METER_HEADER
#include "devices/Nrv130/window/Nrv130Window.h"
#include "devices/NrvModbus/plugin/NrvPlugin.h"
#include "runtime/Export.h"

namespace {

using Shape = Nrv130Shape<NRV130_METER>;

dortex::plugin::PluginDescriptor MeterDescriptor() {
  dortex::plugin::PluginDescriptor d = nrv::NrvDescriptor<nrv::NrvArchive<Shape>>(&Shape::Family);
  d.dataWindow = {std::string(NRV130_METER::Traits().windowStem) + "_",
                  [] { return new Td_Nrv130(NRV130_METER::Traits()); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(MeterDescriptor);
