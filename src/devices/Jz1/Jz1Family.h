#pragma once

// The Jz1 family (model code 240): the ZA-R1 controller, the VA-Z flow
// converter and the DO-01.0.1 block device. Plug-in type id, the three
// models with their device types, the basic JZ1 tables, and the descriptor
// for the shared Jz reading machine.

#include <cstdint>
#include <vector>

#include "devices/Jz/Jz1Layout.h"
#include "devices/Jz/JzFamily.h"
#include "plugin/store/SchemaSteps.h"

inline constexpr int32_t kJz1DllId = 4;

// Model indexes.
enum Jz1Model : int { kJz1Controller = 0, kJz1FlowMeter = 1, kJz1Block = 2 };

struct Jz1ModelRow {
  const char* name;  // DEVMODELS.MODEL_NAME
  const char* type;  // DEVTYPES.TYPE_NAME
};
// Per model index.
const std::vector<Jz1ModelRow>& Jz1Models();

// The model decision: bit 15 of the device number is the VA-Z, else the
// model flag the DO-01.0.1, else the ZA-R1.
int Jz1ModelOf(const archive_jz1& a);

// The schema: the basic JZ1 tables, the three device types, then the three
// model rows.
dortex::plugin::FamilySchema Jz1Schema();
// The ids the schema check found or made, per model index.
struct Jz1SchemaIds {
  dortex::plugin::FamilySchemaIds models;  // the model ids per index
  std::vector<int32_t> typeIds;            // the type id per index
};
Jz1SchemaIds CheckJz1Schema(TIBDatabase& db);

const JzFamily<jz1_layout>& Jz1Family();
// A read as the rows of JZ1_DAY, JZ1_HOUR and JZ1_CUR: the oldest day record
// of a read is left out (it only holds totals), unless the container holds
// consumptions throughout.
JzStoreRows Jz1Rows(const archive_jz1& a);
