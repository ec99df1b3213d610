// The Jz2 plug-in (ZA-01.1.1): the family's descriptor and its exports.

#include <memory>

#include "devices/Jz/JzThread.h"
#include "devices/Jz2/Jz2Family.h"
#include "devices/Jz2/Jz2Transfer.h"
#include "devices/Jz2/window/Jz2Window.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database, set by the schema check.
dortex::plugin::FamilySchemaIds g_ids;

// The Jz2 transfer: the shared Jz commands.
class Jz2Thread : public JzThread<jz2_layout> {
 public:
  Jz2Thread() : JzThread(&Jz2Family(), &g_ids) {}
};

dortex::plugin::PluginDescriptor Jz2Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kJz2DllId;
  d.familyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
  d.deviceName = kJz2Model;
  d.models = {jz2_layout::kModelCode};
  d.methods = kLinkComPort | kLinkEthernet;
  d.baudWord = 0x09000200;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;
  d.checkSchema = [](TIBDatabase* db) { g_ids = dortex::plugin::CheckFamilySchema(*db, Jz2Schema()); };
  d.release = [] { g_ids = dortex::plugin::FamilySchemaIds{}; };
  d.makeTransfer = [] { return std::make_unique<Jz2Thread>(); };
  d.dataWindow = {"Jz2_", [] { return new Td_Jz2(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Jz2Descriptor);
