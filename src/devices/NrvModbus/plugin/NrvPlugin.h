#pragma once

// The descriptor of an Nrv Modbus family's plug-in: the family's ids, models,
// links and schema, and its transfers over the core's NrvThread with the
// family's archive type A.

#include <memory>

#include "devices/NrvModbus/Family.h"
#include "devices/NrvModbus/plugin/NrvThread.h"
#include "plugin/PluginLibrary.h"

namespace nrv {

template <class A>
dortex::plugin::PluginDescriptor NrvDescriptor(const Family& (*familyOf)()) {
  // The type and model ids of the open database, set by the schema check.
  static dortex::plugin::FamilySchemaIds ids;
  const Family& f = familyOf();
  dortex::plugin::PluginDescriptor d;
  d.typeId = f.dllId;
  d.familyName = f.familyName;
  d.deviceName = f.meterName;
  for (const Model& m : f.models) d.models.push_back(m.code);
  d.methods = f.methods;
  d.baudWord = f.baudWord;
  d.adapters = f.adapters;
  d.checkSchema = [familyOf](TIBDatabase* db) { ids = dortex::plugin::CheckFamilySchema(*db, SchemaOf(familyOf())); };
  d.release = [] { ids = {}; };
  d.makeTransfer = [familyOf] {
    return std::make_unique<NrvThread>(familyOf(), &ids, std::make_unique<A>(),
                                       [](void* relayed) -> ArchiveBase* { return static_cast<A*>(relayed); });
  };
  return d;
}

}  // namespace nrv
