#include "modules/QjPoll/AdapterModule.h"

#include "modules/QjPoll/RelayAdapterList.h"

namespace dortex::qj {

dortex::plugin::PluginDescriptor AdapterModuleDescriptor(AdapterModuleSpec spec) {
  dortex::plugin::PluginDescriptor d;
  d.typeId = spec.typeId;
  d.familyName = std::move(spec.familyName);
  d.deviceName = kAdapterDeviceName;
  d.models = std::move(spec.models);
  d.methods = kAdapterMethods;
  d.baudWord = spec.baudWord;
  d.adapters = kAdapterCode;
  d.commands = {1, 17, 21, 30};
  d.directCommand = ListRelayAdapters;
  d.directCommands = {30};
  d.makeTransfer = std::move(spec.makeTransfer);
  // The read runs over the module's own link to the adapter: the progress
  // window is bound to no transport and its Cancel only breaks the transfer.
  d.progressBreaksOnly = true;
  return d;
}

}  // namespace dortex::qj
