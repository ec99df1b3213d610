// The SPT-941/943 plug-in: the family's descriptor and its exports.

#include <memory>

#include "devices/Spt/SptFamily.h"
#include "devices/Spt/SptSchema.h"
#include "devices/Spt/plugin/SptThread.h"
#include "devices/Spt/window/SptWindow.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database, set by the schema check.
SptSchemaIds g_ids;

dortex::plugin::PluginDescriptor SptDescriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kSptDllId;
  d.familyName = kSptFamilyName;
  d.deviceName = kSptDeviceName;
  for (const SptModel& m : kSptModels) d.models.push_back(m.code);
  d.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  d.baudWord = 0x0D002B00;
  d.adapters = kAdapterDirect;
  d.checkSchema = [](TIBDatabase* db) { g_ids = CheckSptSchema(*db); };
  d.release = [] { g_ids = SptSchemaIds{}; };
  d.makeTransfer = [] { return std::make_unique<SptThread>(&g_ids); };
  d.dataWindow = {"Spt_", [] { return new Td_Spt(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(SptDescriptor);
