#pragma once

// The Wz02 tables (Wz02_DAY, Wz02_HOUR, Wz02_CUR), type and models as the
// shared schema check takes them, a read as rows for the Jz store, and the
// stored rows of a device read back into an archive (the device-file export).

#include <cstdint>

#include "devices/Jz/JzStore.h"
#include "devices/Wz02/ArchiveWz.h"
#include "platform/db/Database.h"
#include "plugin/store/SchemaSteps.h"

namespace wz02 {

dortex::plugin::FamilySchema Schema();
const JzStoreTables& StoreTables();
// The archive as rows: pages newest first as the list holds them, the
// current values (the reverse total is not stored: V1_REVERSE stays null).
JzStoreRows Rows(const archive_wz& a);
// The stored rows of a device: identification from NRV_HDR (kind, second
// byte, version word), header from the newest current row (the current
// words, their date-time and the reverse total stay 0), days newest first
// each followed by its hours newest first.
void LoadStored(TIBTransaction& trn, int32_t devId, archive_wz& a);

}  // namespace wz02
