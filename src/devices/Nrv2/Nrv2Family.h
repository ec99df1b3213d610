#pragma once

// The Nrv2 family (НРВ-Н2, model 8): plug-in type id, the six variant
// names, the variant's DEVMODELS id, and the schema (the shared NRV2 tables
// with the NRV2 counter-total procedures and the repair of unfinished days).

#include <cstdint>
#include <string>

#include "devices/NrvByte/Nrv23Layout.h"
#include "plugin/store/SchemaSteps.h"

inline constexpr int32_t kNrv2DllId = 2;
inline constexpr uint8_t kNrv2Model = 8;
inline constexpr const char* kNrv2FamilyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
inline constexpr const char* kNrv2Meter = "НРВ-Н2";

// Model names in the position order of the version-code lists.
inline constexpr const char* kNrv2ModelNames[6] = {"НРВ-Н2-1.0", "НРВ-Н2-1.1", "НРВ-Н2-1.2",
                                                   "НРВ-Н2-2.0", "НРВ-Н2-2.1", "НРВ-Н2-2.2"};

// Bits of the procedure flag word: both procedures present.
inline constexpr uint32_t kNrv2ProceduresPresent = 3;

// The firmware version codes are lists A and B of the Nrv3 meter's
// (kNrv23Versions), the position is the variant.

// The list (0 A, 1 B) holding a version code; -1 when none.
constexpr int Nrv2VersionList(int code) {
  const int list = Nrv23VersionList(code);
  return list == 0 || list == 1 ? list : -1;
}
// The variant (0..5) of a version code; -1 when the code is in neither list.
constexpr int Nrv2ModelIndex(int code) { return Nrv2VersionList(code) < 0 ? -1 : FindModelIndex(code); }

// The DEVMODELS id of a version code's variant; -1 when the code has none
// (or the schema check has not run).
int32_t Nrv2ModelId(const dortex::plugin::FamilySchemaIds& ids, int version);

// The tables, later columns, generators, triggers, type, models and (after
// the models) the procedures and the repair; *procedures receives their
// flag word.
dortex::plugin::FamilySchema Nrv2Schema(uint32_t* procedures);
