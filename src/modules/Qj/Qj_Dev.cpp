// The ЯЖ-01 modem adapter module: the adapter's own parameters for the
// configurator, the meters behind it read for the host, and the cold-water
// write to one of them.

#include "modules/QjXqCore/QjXqThread.h"

namespace {
dortex::plugin::PluginDescriptor QjDescriptor() { return qjxq::ModuleDescriptor(qjxq::Adapter::Qj, PluginOf); }
}  // namespace

DORTEX_PLUGIN_EXPORTS(QjDescriptor);
