#pragma once

// The SPT tables (SPT_MONTH, SPT_DAY, SPT_HOUR, Spt_CUR), their generators,
// triggers, the index on DEVICES.DEV_NUM, the device type and the two model
// rows: checked and created at every initialisation of the plug-in.

#include <array>
#include <cstdint>

#include "platform/db/Database.h"

struct SptSchemaIds {
  int32_t typeId = 0;                      // DEVTYPES.TYPE_ID of "Тепловычислители"
  std::array<int32_t, 2> modelIds{0, 0};  // DEVMODELS.MODEL_ID of СПТ-941 and СПТ-943
};

// Idempotent; throws JQException 1010-1017 with the system's texts.
SptSchemaIds CheckSptSchema(TIBDatabase& db);
