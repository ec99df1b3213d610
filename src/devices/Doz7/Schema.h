#pragma once

// The VKT-7 tables: their check and creation at every initialisation of the
// plug-in, and the device type and model rows of the family.

#include <array>
#include <cstdint>

#include "platform/db/Database.h"

struct Doz7SchemaIds {
  int32_t typeId = 0;                         // DEVTYPES.TYPE_ID of "Тепловычислители"
  std::array<int32_t, 5> modelIds{0, 1, 2, 3, 4};  // DEVMODELS.MODEL_ID of model codes 1..5
};

// Brings an open database up to the VKT-7 schema: the five tables, the late
// columns of DOZ7_CUR, the generators, the triggers, the index on
// DEVICES.DEV_NUM, the device type and the five models, then repairs stored
// daily temperature differences. Idempotent. Throws JQException 1010-1017
// with the system's texts; what was committed before a failure stays.
Doz7SchemaIds CheckDoz7Schema(TIBDatabase& db);
