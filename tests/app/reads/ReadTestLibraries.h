#pragma once

// The loaded libraries as a read's start sees them, for the tests of the
// manual and the scheduled start: the device plug-ins and modules by type
// id, family and adapter code, and the four transports (any may be taken
// away).

#include <string>
#include <vector>

#include "app/reads/ReadStart.h"

namespace readtest {

// The link methods as the dialog and the connection rows name them.
inline constexpr const char* kCom = "COM-порт (RS-232)";
inline constexpr const char* kModem = "Модем (TAPI)";
inline constexpr const char* kEthernet = "Ethernet адаптер";
inline constexpr const char* kInternet = "Internet";

struct Libraries {
  std::vector<stUBP> plugins;
  stKS transports[4];
  bool present[4] = {true, true, true, true};
  Libraries() {
    auto add = [this](int32_t dll, const char* family, uint32_t adapters) {
      stUBP u;
      u.TypeId = dll;
      u.FamilyName = family;
      u.Adapters = adapters;
      plugins.push_back(u);
    };
    add(15, "ВКТ-7", 1);
    add(12, "НРВ-Н100(-H120,-H130)", 1);
    add(17, "СПТ-94x", 1);
    add(7, dortex::app::kNrvFamily, 2);
    add(6, dortex::app::kNrvFamily, 4);
    add(1, dortex::app::kNrvFamily, 1);
    add(13, dortex::app::kQj02Family, 8);
    add(16, "ВКТ-7", 8);
    add(18, "СПТ-941(-943)", 8);
    for (int k = 0; k < 4; ++k) transports[k].Kind = k;
  }
  dortex::app::ReadLookups Lookups() {
    dortex::app::ReadLookups l;
    l.findByAdapter = [this](const std::string& family, int32_t code) -> stUBP* {
      for (auto& p : plugins)
        if (family == p.FamilyName && p.Adapters == static_cast<uint32_t>(code)) return &p;
      return nullptr;
    };
    l.transport = [this](int32_t kind) -> stKS* {
      return kind >= 0 && kind < 4 && present[kind] ? &transports[kind] : nullptr;
    };
    return l;
  }
  void Drop(int32_t dll) {
    std::erase_if(plugins, [dll](const stUBP& p) { return p.TypeId == dll; });
  }
};

}  // namespace readtest
