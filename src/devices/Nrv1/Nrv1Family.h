#pragma once

// The Nrv1 family's declaration: plug-in type id, device type, models, and
// its three tables as the shared schema check takes them.

#include <cstdint>
#include <string>

#include "plugin/store/SchemaSteps.h"

inline constexpr int32_t kNrv1DllId = 1;
inline constexpr const char* kNrv1Family = "НРВ-Н1";
inline constexpr const char* kNrv1FamilyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";

struct Nrv1Model {
  uint8_t code;
  const char* name;
};
// Codes 4..7 repeat the names of 0..3 and share their model rows.
inline constexpr Nrv1Model kNrv1Models[8] = {
    {0, "НРВ-Н1-1.1"}, {1, "НРВ-Н1-2.1"}, {2, "НРВ-Н1-1.2"}, {3, "НРВ-Н1-2.2"},
    {4, "НРВ-Н1-1.1"}, {5, "НРВ-Н1-2.1"}, {6, "НРВ-Н1-1.2"}, {7, "НРВ-Н1-2.2"},
};

// Index of a model code in kNrv1Models; -1 when the plug-in lacks it.
constexpr int Nrv1ModelIndex(int32_t code) {
  for (int i = 0; i < 8; ++i)
    if (kNrv1Models[i].code == code) return i;
  return -1;
}

// The tables, generators, triggers, type and models.
dortex::plugin::FamilySchema Nrv1Schema();
