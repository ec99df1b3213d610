// The ЦЯ-01 line adapter module: the adapter's own parameters and the
// address search for the configurator, the meters behind it read for the
// host, and the cold-water write to one of them.

#include "modules/QjXqCore/QjXqThread.h"

namespace {
dortex::plugin::PluginDescriptor XqDescriptor() { return qjxq::ModuleDescriptor(qjxq::Adapter::Xq, PluginOf); }
}  // namespace

DORTEX_PLUGIN_EXPORTS(XqDescriptor);
