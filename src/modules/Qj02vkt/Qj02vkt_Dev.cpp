// The VKT-7 module of the ЯЖ-02 modem adapter: one VKT-7 heat calculator
// on the adapter's meter port per transfer, read through the adapter's own
// link and handed to the host for the VKT-7 plug-in to store.

#include "modules/Qj02vkt/Qj02vktThread.h"
#include "modules/QjPoll/AdapterModule.h"
#include "runtime/Export.h"

namespace {

dortex::plugin::PluginDescriptor Qj02vktDescriptor() {
  dortex::qj::AdapterModuleSpec spec;
  spec.typeId = 16;
  spec.familyName = "ВКТ-7";
  spec.models = {1, 2};
  spec.baudWord = 0x0B01EA00;
  spec.makeTransfer = [] { return std::make_unique<qj02vkt::Qj02vktThread>(); };
  return dortex::qj::AdapterModuleDescriptor(std::move(spec));
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Qj02vktDescriptor);
