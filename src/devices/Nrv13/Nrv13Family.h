#pragma once

// The Nrv13 family's declaration: plug-in type id, device type, the models
// by firmware version code, and its schema (the shared NRV3 tables with the
// Nrv13's error columns and its counter-total procedures).

#include <cstdint>
#include <string>

#include "devices/NrvByte/Nrv13Layout.h"
#include "plugin/store/SchemaSteps.h"

inline constexpr int32_t kNrv13DllId = 10;
inline constexpr const char* kNrv13Family = "НРВ-Н13";
inline constexpr const char* kNrv13FamilyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";

// Model names in the order of kNrv13Versions.
inline constexpr const char* kNrv13ModelNames[6] = {"НРВ-Н13-1.0", "НРВ-Н13-1.1", "НРВ-Н13-1.2",
                                                    "НРВ-Н13-2.0", "НРВ-Н13-2.1", "НРВ-Н13-2.2"};

// Bits of the procedure flag word: both procedures present.
inline constexpr uint32_t kNrv13ProceduresPresent = 3;

// The tables, later columns, generators, triggers, the procedures, then the
// type and the models; *procedures receives the procedures' flag word.
dortex::plugin::FamilySchema Nrv13Schema(uint32_t* procedures);
