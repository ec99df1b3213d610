// The VKT-7 plug-in: the family's descriptor and its exports.

#include <memory>

#include "runtime/Export.h"
#include "devices/Doz7/Doz7Family.h"
#include "devices/Doz7/Schema.h"
#include "devices/Doz7/plugin/Doz7Thread.h"
#include "devices/Doz7/window/Doz7Window.h"
#include "plugin/PluginLibrary.h"

namespace {

// The type and model ids of the open database, set by the schema check.
Doz7SchemaIds g_ids;

dortex::plugin::PluginDescriptor Doz7Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kDoz7DllId;
  d.familyName = kDoz7FamilyWord;
  d.deviceName = kDoz7FamilyWord;
  for (const Doz7Model& m : kDoz7Models) d.models.push_back(m.code);
  d.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  d.baudWord = 0x0B002B40;
  d.adapters = kAdapterDirect;
  d.checkSchema = [](TIBDatabase* db) { g_ids = CheckDoz7Schema(*db); };
  d.release = [] { g_ids = Doz7SchemaIds{}; };
  d.makeTransfer = [] { return std::make_unique<Doz7Thread>(&g_ids); };
  d.dataWindow = {"Doz7_", [] { return new Td_Doz7(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Doz7Descriptor);
