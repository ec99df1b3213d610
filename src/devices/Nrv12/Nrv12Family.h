#pragma once

// The Nrv12 family (НРВ-Н12, model 12): plug-in type id, the six variant
// names by firmware version code, the variant's DEVMODELS id, and its schema
// (the shared NRV2 tables widened by the Nrv12 columns, with the Nrv12
// counter-total procedures).

#include <cstdint>
#include <string>

#include "devices/NrvByte/Nrv12Layout.h"
#include "plugin/store/SchemaSteps.h"

inline constexpr int32_t kNrv12DllId = 11;
inline constexpr const char* kNrv12Meter = "НРВ-Н12";
inline constexpr const char* kNrv12FamilyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
// The meter's mark in the exchange log's error lines.
inline constexpr const char* kNrv12LogPrefix = "[НРВ-Н12] ";

// Model names in the order of kNrv12Versions.
inline constexpr const char* kNrv12ModelNames[6] = {"НРВ-Н12-1.0", "НРВ-Н12-1.1", "НРВ-Н12-1.2",
                                                    "НРВ-Н12-2.0", "НРВ-Н12-2.1", "НРВ-Н12-2.2"};

// Bits of the procedure flag word: both procedures present.
inline constexpr uint32_t kNrv12ProceduresPresent = 3;

// The DEVMODELS id of a version code's variant; -1 when the code has none
// (or the schema check has not run).
int32_t Nrv12ModelId(const dortex::plugin::FamilySchemaIds& ids, int version);

// The tables, the Nrv12 columns, generators, triggers, type, models and the
// procedures; *procedures receives their flag word.
dortex::plugin::FamilySchema Nrv12Schema(uint32_t* procedures);
