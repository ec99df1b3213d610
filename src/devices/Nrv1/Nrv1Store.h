#pragma once

// Storing one Nrv1 archive (SaveInDB): the device's header row (asking the
// operator first when the device has none), the day and hour rows not
// stored yet, the current-values row (the newest 60 kept), the busy mark
// cleared and the read time stamped, all in the caller's transaction,
// committed at the end. Stored rows are never changed.
//
// A day record that still holds the meter's totals (the oldest of a read,
// or one after a gap) is no day of its own: it is not stored, but its hours
// join the day row when that is stored already.

#include <cstdint>
#include <functional>
#include <string>

#include "devices/NrvByte/Nrv1Layout.h"
#include "platform/db/Database.h"
#include "plugin/store/StoreSteps.h"

struct Nrv1StoreInput : dortex::plugin::StoreRequest {
  const archive_nrv1* archive = nullptr;
};

struct Nrv1StoreResult {
  bool stored = false;     // false: nothing to store, or the operator declined
  bool newDevice = false;  // the header row was created
  std::string journal;     // "Считан прибор НРВ-Н1 №<number>"
  TDateTime first = 0, last = 0;  // the stored period (for the analyser)
};

// A failure of the header or of the rows rolls `trn` back (the calling
// step's failure); one of the current row, the release or the commit throws
// JQException 1022 and leaves `trn` open, with what the closing did undone.
Nrv1StoreResult SaveNrv1Archive(TIBTransaction& trn, const Nrv1StoreInput& in);
