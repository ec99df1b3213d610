// The modem-adapter polling module (ЯЖ-02): one meter behind a modem
// adapter per transfer, read through the adapter's own link or the relay
// server and handed to the host for its family's plug-in to store.

#include "modules/Qj02/Qj02Thread.h"
#include "modules/Qj02/VersionTable.h"
#include "modules/QjPoll/AdapterModule.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

::dortex::plugin::PluginLibrary& PluginOf();

namespace {

dortex::plugin::PluginDescriptor Qj02Descriptor() {
  dortex::qj::AdapterModuleSpec spec;
  spec.typeId = 13;
  spec.familyName = "НРВ-Н2(-Н3,-Н5,-Н12,-Н13,-Н100,-Н120,-Н130), ЩЮ-02";
  spec.models = {1, 2};
  spec.baudWord = 0x0E01EA00;
  spec.makeTransfer = [] { return std::make_unique<qj02::Qj02Thread>(); };
  dortex::plugin::PluginDescriptor d = dortex::qj::AdapterModuleDescriptor(std::move(spec));
  // The read runs over the module's own link to the adapter.
  d.progressBreaksOnly = true;
  d.moduleProgress = [](intptr_t handle) {
    auto* t = dynamic_cast<qj02::Qj02Thread*>(PluginOf().FindTransfer(reinterpret_cast<TransferHandle>(handle)));
    if (t) t->RefreshMultiProgress();
  };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Qj02Descriptor);

DORTEX_EXPORT int32_t FindVersionIndex(int32_t family, int32_t code) { return qj02::FindVersionIndex(family, code); }
DORTEX_EXPORT bool IsNrv5Code(int32_t code) { return qj02::IsNrv5Code(code); }
