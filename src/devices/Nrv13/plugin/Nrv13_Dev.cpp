// The Nrv13 plug-in: the family's descriptor and its exports.

#include <memory>

#include "devices/Nrv13/Nrv13Family.h"
#include "devices/Nrv13/plugin/Nrv13Thread.h"
#include "devices/Nrv13/window/Nrv13Window.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database and the procedure flag word,
// set by the schema check.
dortex::plugin::FamilySchemaIds g_ids;
uint32_t g_procedures = 0;

dortex::plugin::PluginDescriptor Nrv13Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kNrv13DllId;
  d.familyName = kNrv13FamilyName;
  d.deviceName = kNrv13Family;
  d.models.push_back(nrv13_layout::kModel);
  d.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  d.baudWord = 0x09000200;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;
  d.checkSchema = [](TIBDatabase* db) { g_ids = dortex::plugin::CheckFamilySchema(*db, Nrv13Schema(&g_procedures)); };
  d.release = [] {
    g_ids = dortex::plugin::FamilySchemaIds{};
    g_procedures = 0;
  };
  d.makeTransfer = [] { return std::make_unique<Nrv13Thread>(&g_ids); };
  d.dataWindow = {"Nrv13_", [] { return new Td_Nrv13(&g_procedures); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv13Descriptor);
