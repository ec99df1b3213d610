#pragma once

// Storing one Nrv13 archive (SaveInDB) in the caller's transaction: the
// shared NRV3-table store with Nrv13's own columns (the GG/ZG errors of
// every row, the AF and 14 errors of the current row). Another scheme or
// model replaces the stored rows only when the operator agrees; an
// unattended store never deletes, it refuses.

#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvTables/Nrv3TableStore.h"
#include "platform/db/Database.h"
#include "plugin/store/StoreSteps.h"

struct Nrv13StoreInput : dortex::plugin::StoreRequest {
  const archive_nrv13* archive = nullptr;
};

using Nrv13StoreResult = Nrv3TableStoreResult;

inline constexpr const char* kNrv13SchemeQuestion = kNrv3SchemeQuestion;

// Any failure rolls `trn` back and throws JQException 1022.
Nrv13StoreResult SaveNrv13Archive(TIBTransaction& trn, const Nrv13StoreInput& in);
