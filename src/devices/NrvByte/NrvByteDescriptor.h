#pragma once

// The descriptor of a byte-protocol Nrv plug-in: native links, the speed
// word and the device commands; the schema check keeps the family's type and
// model ids for its transfers and the procedure flag word for its data
// window. Each plug-in instantiates it once with its own thread and window.
//
//   dortex::plugin::PluginDescriptor Nrv2Descriptor() {
//     return NrvByteDescriptor<Nrv2Thread, Td_Nrv2>({kNrv2DllId, ..., Nrv2Schema, "Nrv2_"});
//   }

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/PluginLibrary.h"
#include "plugin/store/SchemaSteps.h"

struct NrvBytePluginInfo {
  int32_t typeId;
  const char* familyName;
  const char* deviceName;
  std::vector<int32_t> models;
  dortex::plugin::FamilySchema (*schema)(uint32_t* procedures);
  const char* windowPrefix;  // the names of the family's data windows
};

template <class Thread, class Window>
dortex::plugin::PluginDescriptor NrvByteDescriptor(const NrvBytePluginInfo& info) {
  // The ids of the open database and the procedure flag word, set by the
  // schema check.
  static dortex::plugin::FamilySchemaIds ids;
  static uint32_t procedures = 0;
  static auto schema = info.schema;
  dortex::plugin::PluginDescriptor d;
  d.typeId = info.typeId;
  d.familyName = info.familyName;
  d.deviceName = info.deviceName;
  d.models = info.models;
  d.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  d.baudWord = 0x09000200;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;  // 31: the data window's export options
  d.checkSchema = [](TIBDatabase* db) { ids = dortex::plugin::CheckFamilySchema(*db, schema(&procedures)); };
  d.release = [] {
    ids = dortex::plugin::FamilySchemaIds{};
    procedures = 0;
  };
  d.makeTransfer = [] { return std::make_unique<Thread>(&ids); };
  d.dataWindow = {info.windowPrefix, [] { return new Window(&procedures); }};
  return d;
}
