// The Nrv100 plug-in: the family's descriptor and its exports over the Nrv
// Modbus transfer.

#include <memory>

#include "devices/Nrv100/Nrv100Family.h"
#include "devices/NrvModbus/plugin/NrvThread.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database, set by the schema check.
dortex::plugin::FamilySchemaIds g_ids;

dortex::plugin::PluginDescriptor Nrv100Descriptor() {
  const nrv::Family& f = Nrv100Family();
  dortex::plugin::PluginDescriptor d;
  d.typeId = f.dllId;
  d.familyName = f.familyName;
  d.deviceName = f.meterName;
  for (const nrv::Model& m : f.models) d.models.push_back(m.code);
  d.methods = f.methods;
  d.baudWord = f.baudWord;
  d.adapters = f.adapters;
  d.checkSchema = [](TIBDatabase* db) { g_ids = dortex::plugin::CheckFamilySchema(*db, nrv::SchemaOf(Nrv100Family())); };
  d.release = [] { g_ids = {}; };
  d.makeTransfer = [] {
    return std::make_unique<nrv::NrvThread>(Nrv100Family(), &g_ids, std::make_unique<archive_nrv100>(),
                                            [](void* relayed) -> nrv::ArchiveBase* {
                                              return static_cast<archive_nrv100*>(relayed);
                                            });
  };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Nrv100Descriptor);
