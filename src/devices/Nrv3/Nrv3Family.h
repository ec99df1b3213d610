#pragma once

// The Nrv3 family (НРВ-Н3 model 9, НРВ-Н5 model 10): plug-in type id,
// the twelve variant names, the variant's DEVMODELS id, and the schema (the
// shared NRV3 tables with the NRV3 counter-total procedures).

#include <cstdint>
#include <string>

#include "devices/NrvByte/Nrv23Layout.h"
#include "plugin/store/SchemaSteps.h"

inline constexpr int32_t kNrv3DllId = 3;
inline constexpr const char* kNrv3FamilyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";

// Model names: the six НРВ-Н3 variants, then the six НРВ-Н5 ones, each in
// the position order of the version-code lists.
inline constexpr const char* kNrv3ModelNames[12] = {
    "НРВ-Н3-1.0", "НРВ-Н3-1.1", "НРВ-Н3-1.2", "НРВ-Н3-2.0", "НРВ-Н3-2.1", "НРВ-Н3-2.2",
    "НРВ-Н5-1.0", "НРВ-Н5-1.1", "НРВ-Н5-1.2", "НРВ-Н5-2.0", "НРВ-Н5-2.1", "НРВ-Н5-2.2"};

// Bits of the procedure flag word: both procedures present.
inline constexpr uint32_t kNrv3ProceduresPresent = 3;

// The meter's name in texts, by its version code.
inline std::string Nrv3MeterName(int version) { return IsNrv5Version(version) ? "НРВ-Н5" : "НРВ-Н3"; }
// Index into kNrv3ModelNames of a version code's variant; -1 when none.
constexpr int Nrv3ModelIndex(int version) {
  const int pos = FindModelIndex(version);
  return pos < 0 ? -1 : (IsNrv5Version(version) ? 6 : 0) + pos;
}
// The DEVMODELS id of a version code's variant; -1 when the code has none
// (or the schema check has not run).
int32_t Nrv3ModelId(const dortex::plugin::FamilySchemaIds& ids, int version);

// The tables, later columns, generators, triggers, the index, the
// procedures (before the type and the models), the type and the models;
// *procedures receives the procedures' flag word.
dortex::plugin::FamilySchema Nrv3Schema(uint32_t* procedures);
