// The ЦЯ-01 line adapter module: the adapter's own parameters and the
// address search for the configurator, and the cold-water write to a meter
// behind it.

#include "modules/QjXqCore/QjXqThread.h"

namespace {
dortex::plugin::PluginDescriptor XqDescriptor() { return qjxq::ModuleDescriptor(qjxq::Adapter::Xq); }
}  // namespace

DORTEX_PLUGIN_EXPORTS(XqDescriptor);
