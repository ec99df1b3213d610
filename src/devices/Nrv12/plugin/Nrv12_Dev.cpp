// The Nrv12 plug-in (НРВ-Н12 meters): the family's descriptor and its
// exports.

#include <memory>

#include "devices/Nrv12/Nrv12Family.h"
#include "devices/Nrv12/plugin/Nrv12Thread.h"
#include "devices/Nrv12/window/Nrv12Window.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database and the procedure flag word,
// set by the schema check.
dortex::plugin::FamilySchemaIds g_ids;
uint32_t g_procedures = 0;

dortex::plugin::PluginDescriptor Nrv12Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kNrv12DllId;
  d.familyName = kNrv12FamilyName;
  d.deviceName = kNrv12Meter;
  d.models.push_back(kNrv12Model);
  d.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  d.baudWord = 0x09000200;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;
  d.checkSchema = [](TIBDatabase* db) { g_ids = dortex::plugin::CheckFamilySchema(*db, Nrv12Schema(&g_procedures)); };
  d.release = [] {
    g_ids = dortex::plugin::FamilySchemaIds{};
    g_procedures = 0;
  };
  d.makeTransfer = [] { return std::make_unique<Nrv12Thread>(&g_ids); };
  d.dataWindow = {"Nrv12_", [] { return new Td_Nrv12(&g_procedures); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv12Descriptor);
