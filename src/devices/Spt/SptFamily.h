#pragma once

// The SPT-941/943 family as the plug-in declares it to the main program.

#include <array>
#include <cstdint>

#include "devices/SptProto/SptArchive.h"

inline constexpr int32_t kSptDllId = 17;
inline constexpr const char* kSptFamilyName = "СПТ-941, СПТ-943";
inline constexpr const char* kSptDeviceName = "СПТ-94х";  // in the plug-in's load and unload failures

struct SptModel {
  uint16_t code;
  const char* name;  // DEVMODELS.MODEL_NAME
};
inline constexpr std::array<SptModel, 2> kSptModels = {{{kSpt941Model, "СПТ-941"}, {kSpt943Model, "СПТ-943"}}};

// Index of a model code in kSptModels, -1 when the family does not serve it.
inline int SptModelIndex(uint16_t code) {
  for (size_t i = 0; i < kSptModels.size(); ++i)
    if (kSptModels[i].code == code) return static_cast<int>(i);
  return -1;
}
