// The ЦЯ-01 line adapter module: the adapter's own parameters for the
// configurator, and the cold-water write to a meter behind it.

#include "modules/QjXqCore/QjXqThread.h"
#include "plugin/PluginLibrary.h"

namespace {

dortex::plugin::PluginDescriptor XqDescriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = 7;
  d.familyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
  d.deviceName = "ЦЯ-01";
  d.models = {1};
  d.methods = 5;
  d.baudWord = 0x0D01EA00;
  d.adapters = 2;
  d.commands = qjxq::ServedCommands(qjxq::Adapter::Xq);
  d.makeTransfer = [] { return std::make_unique<qjxq::QjXqThread>(qjxq::Adapter::Xq); };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(XqDescriptor);
