#pragma once

// What the modem-adapter modules (ЯЖ-02) declare alike: a module library
// with the six plug-in exports, reached over the adapter's own link (COM,
// modem, Internet) through the ЯЖ-02 adapter, serving the break, the read,
// the finish and, without a transfer, the relay server's adapter list
// (command 30). A module adds its type id, family, models, speeds and its
// transfer class.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/PluginLibrary.h"

namespace dortex::qj {

inline constexpr const char* kAdapterDeviceName = "ЯЖ-02";
inline constexpr uint32_t kAdapterMethods = 11;  // COM, modem, Internet
inline constexpr uint32_t kAdapterCode = 8;      // the ЯЖ-02 modem adapter

struct AdapterModuleSpec {
  int32_t typeId = 0;
  std::string familyName;
  std::vector<int32_t> models;
  uint32_t baudWord = 0;
  std::function<std::unique_ptr<dortex::plugin::ExchangeThread>()> makeTransfer;
};

// The descriptor of a modem-adapter module: commands 1, 17 and 21 of a
// transfer, command 30 without one, answered in the caller's thread
// (ListRelayAdapters); the progress window's Cancel only breaks the
// transfer (no channel of the caller is cancelled).
dortex::plugin::PluginDescriptor AdapterModuleDescriptor(AdapterModuleSpec spec);

}  // namespace dortex::qj
