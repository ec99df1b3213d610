// The ЯЖ-01 modem adapter module: the adapter's own parameters for the
// configurator, and the cold-water write to a meter behind it.

#include "modules/QjXqCore/QjXqThread.h"
#include "plugin/PluginLibrary.h"

namespace {

dortex::plugin::PluginDescriptor QjDescriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = 6;
  d.familyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
  d.deviceName = "ЯЖ-01";
  d.models = {1, 2};
  d.methods = 7;
  d.baudWord = 0x0D01EA00;
  d.adapters = 4;
  d.commands = qjxq::ServedCommands(qjxq::Adapter::Qj);
  d.makeTransfer = [] { return std::make_unique<qjxq::QjXqThread>(qjxq::Adapter::Qj); };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(QjDescriptor);
