// The ЯЖ-01 modem adapter module: the adapter's own parameters for the
// configurator, and the cold-water write to a meter behind it.

#include "modules/QjXqCore/QjXqThread.h"

namespace {
dortex::plugin::PluginDescriptor QjDescriptor() { return qjxq::ModuleDescriptor(qjxq::Adapter::Qj); }
}  // namespace

DORTEX_PLUGIN_EXPORTS(QjDescriptor);
