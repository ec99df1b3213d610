// The Jz1 plug-in (ZA-R1, VA-Z, DO-01.0.1): the family's descriptor and its
// exports.

#include <memory>

#include "devices/Jz/JzThread.h"
#include "devices/Jz1/Jz1Family.h"
#include "devices/Jz1/window/Jz1Window.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database, set by the schema check.
Jz1SchemaIds g_ids;

// The Jz1 transfer: the shared Jz commands; each model has its own type.
class Jz1Thread : public JzThread<jz1_layout> {
 public:
  Jz1Thread() : JzThread(&Jz1Family(), &g_ids.models) {}

 private:
  int32_t TypeId(int modelIndex) const override { return g_ids.typeIds.at(static_cast<size_t>(modelIndex)); }
};

dortex::plugin::PluginDescriptor Jz1Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kJz1DllId;
  d.familyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
  d.deviceName = "ZA-R1";
  d.models = {jz1_layout::kModelCode};
  d.methods = kLinkComPort | kLinkEthernet;
  d.baudWord = 0x09000A00;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;
  d.checkSchema = [](TIBDatabase* db) { g_ids = CheckJz1Schema(*db); };
  d.release = [] { g_ids = Jz1SchemaIds{}; };
  d.makeTransfer = [] { return std::make_unique<Jz1Thread>(); };
  d.dataWindow = {"Jz1_", [] { return new Td_Jz1(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Jz1Descriptor);
