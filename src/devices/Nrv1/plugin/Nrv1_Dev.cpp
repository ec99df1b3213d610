// The Nrv1 plug-in: the family's descriptor and its exports.

#include <memory>

#include "devices/Nrv1/Nrv1Family.h"
#include "devices/Nrv1/plugin/Nrv1Thread.h"
#include "devices/Nrv1/window/Nrv1Window.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database, set by the schema check.
dortex::plugin::FamilySchemaIds g_ids;

dortex::plugin::PluginDescriptor Nrv1Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kNrv1DllId;
  d.familyName = kNrv1FamilyName;
  d.deviceName = kNrv1Family;
  for (const Nrv1Model& m : kNrv1Models) d.models.push_back(m.code);
  d.methods = kLinkComPort | kLinkEthernet;
  d.baudWord = 0x09000A00;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;
  d.commands.push_back(kCmdNrv1Extra);
  d.checkSchema = [](TIBDatabase* db) { g_ids = dortex::plugin::CheckFamilySchema(*db, Nrv1Schema()); };
  d.release = [] { g_ids = dortex::plugin::FamilySchemaIds{}; };
  d.makeTransfer = [] { return std::make_unique<Nrv1Thread>(&g_ids); };
  d.dataWindow = {"Nrv1_", [] { return new Td_Nrv1(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv1Descriptor);
