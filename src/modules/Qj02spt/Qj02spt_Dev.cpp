// The SPT modem-adapter module (ЯЖ-02): one SPT-941 or SPT-943 behind a
// modem adapter per transfer, read through the adapter session and handed
// to the host for the SPT plug-in to store.

#include "modules/Qj02spt/Qj02SptThread.h"
#include "modules/QjPoll/AdapterModule.h"
#include "plugin/PluginLibrary.h"

namespace {

dortex::plugin::PluginDescriptor Qj02sptDescriptor() {
  dortex::qj::AdapterModuleSpec spec;
  spec.typeId = 18;
  spec.familyName = "СПТ-941(-943)";
  spec.models = {1, 2};
  spec.baudWord = 0x0D002000;  // only 19200 baud (index 13), also the default
  spec.makeTransfer = [] { return std::make_unique<qj02spt::Qj02SptThread>(); };
  return dortex::qj::AdapterModuleDescriptor(std::move(spec));
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Qj02sptDescriptor);
