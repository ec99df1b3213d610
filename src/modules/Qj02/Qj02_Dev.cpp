// The modem-adapter polling module (ЯЖ-02): one meter behind a modem
// adapter per transfer, read through the adapter's own link or the relay
// server and handed to the host for its family's plug-in to store.

#include "modules/Qj02/Qj02Thread.h"
#include "modules/Qj02/VersionTable.h"
#include "modules/QjPoll/RelayAdapterList.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

::dortex::plugin::PluginLibrary& PluginOf();

namespace {

dortex::plugin::PluginDescriptor Qj02Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = 13;
  d.familyName = "НРВ-Н2(-Н3,-Н5,-Н12,-Н13,-Н100,-Н120,-Н130), ЩЮ-02";
  d.deviceName = "ЯЖ-02";
  d.models = {1, 2};
  d.methods = 11;
  d.baudWord = 0x0E01EA00;
  d.adapters = 8;
  d.commands = {1, 17, 21, 30};
  d.directCommand = dortex::qj::ListRelayAdapters;
  d.directCommands = {30};
  d.moduleProgress = [](intptr_t handle) {
    auto* t = dynamic_cast<qj02::Qj02Thread*>(PluginOf().FindTransfer(reinterpret_cast<TransferHandle>(handle)));
    if (t) t->RefreshMultiProgress();
  };
  d.makeTransfer = [] { return std::make_unique<qj02::Qj02Thread>(); };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Qj02Descriptor);

DORTEX_EXPORT int32_t FindVersionIndex(int32_t family, int32_t code) { return qj02::FindVersionIndex(family, code); }
DORTEX_EXPORT bool IsNrv5Code(int32_t code) { return qj02::IsNrv5Code(code); }
