// The Nrv3 plug-in (НРВ-Н3 and НРВ-Н5 meters): the family's descriptor and
// its exports.

#include <memory>

#include "devices/Nrv3/Nrv3Family.h"
#include "devices/Nrv3/plugin/Nrv3Thread.h"
#include "devices/Nrv3/window/Nrv3Window.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database and the procedure flag word,
// set by the schema check.
dortex::plugin::FamilySchemaIds g_ids;
uint32_t g_procedures = 0;

dortex::plugin::PluginDescriptor Nrv3Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kNrv3DllId;
  d.familyName = kNrv3FamilyName;
  d.deviceName = "НРВ-Н3";
  d.models.push_back(kNrv3Model);
  d.models.push_back(kNrv5Model);
  d.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  d.baudWord = 0x09000200;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;  // 31: the data window's export options
  d.checkSchema = [](TIBDatabase* db) { g_ids = dortex::plugin::CheckFamilySchema(*db, Nrv3Schema(&g_procedures)); };
  d.release = [] {
    g_ids = dortex::plugin::FamilySchemaIds{};
    g_procedures = 0;
  };
  d.makeTransfer = [] { return std::make_unique<Nrv3Thread>(&g_ids); };
  d.dataWindow = {"Nrv3_", [] { return new Td_Nrv3(&g_procedures); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv3Descriptor);
