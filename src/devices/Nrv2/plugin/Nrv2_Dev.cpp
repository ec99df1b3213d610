// The Nrv2 plug-in (НРВ-Н2 meters): the family's descriptor and its exports.

#include <memory>

#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/plugin/Nrv2Thread.h"
#include "devices/Nrv2/window/Nrv2Window.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database and the procedure flag word,
// set by the schema check.
dortex::plugin::FamilySchemaIds g_ids;
uint32_t g_procedures = 0;

dortex::plugin::PluginDescriptor Nrv2Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kNrv2DllId;
  d.familyName = kNrv2FamilyName;
  d.deviceName = kNrv2Meter;
  d.models.push_back(kNrv2Model);
  d.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  d.baudWord = 0x09000200;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;
  d.checkSchema = [](TIBDatabase* db) { g_ids = dortex::plugin::CheckFamilySchema(*db, Nrv2Schema(&g_procedures)); };
  d.release = [] {
    g_ids = dortex::plugin::FamilySchemaIds{};
    g_procedures = 0;
  };
  d.makeTransfer = [] { return std::make_unique<Nrv2Thread>(&g_ids); };
  d.dataWindow = {"Nrv2_", [] { return new Td_Nrv2(&g_procedures); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv2Descriptor);
