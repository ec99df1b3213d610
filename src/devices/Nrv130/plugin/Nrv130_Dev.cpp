// The plug-in of a meter read by the Nrv130 sources: the descriptor and
// exports over the Nrv Modbus transfer. The target names the meter whose
// traits record it is built with: NRV130_METER (the record's type) and
// NRV130_METER_HEADER (its header).

#include NRV130_METER_HEADER
#include "devices/NrvModbus/plugin/NrvPlugin.h"
#include "runtime/Export.h"

namespace {

using Shape = Nrv130Shape<NRV130_METER>;

dortex::plugin::PluginDescriptor MeterDescriptor() {
  return nrv::NrvDescriptor<nrv::NrvArchive<Shape>>(&Shape::Family);
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(MeterDescriptor);
