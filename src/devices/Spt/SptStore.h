#pragma once

// Storing one SPT read: the device's header row (asking the operator first
// when the device has none), its unfinished days removed, the month, day
// and hour records, one current-values row (the newest 60 kept), its busy
// mark cleared and its read time stamped, all in the caller's transaction,
// committed at the end.
//
// Keys: a month row is kept at the last day of its month, the running
// month too. A stored month stays unchanged, but for the running month and
// the device's newest stored month (which may have been stored while it
// was running): those two are stored anew from the read. A day row is kept
// at its date, the running day marked UNFINISHED_DAY = 1 (the next store
// deletes it with its hours); an hour row under its day row by its hour,
// with the page's moment (to the second). Every value is a bound
// parameter; a value that is no finite number is stored as NULL.

#include <cstdint>
#include <functional>
#include <string>

#include "devices/SptProto/SptArchive.h"
#include "platform/db/Database.h"
#include "plugin/store/StoreSteps.h"

struct SptStoreInput {
  int32_t devId = 0;               // the DEVICES row (exists, marked busy in the transaction)
  const archive_spt* archive = nullptr;
  uint16_t model = 0;              // NRV_HDR.HDR_VER of a new header row
  int32_t version = 0;             // NRV_HDR.GLOBAL_VER of a new header row
  DbValue qdim;                    // Spt_CUR.QDIM (null when unknown)
  TDateTime runningDay = 0;        // the device's day at the read: its page is unfinished
  dortex::plugin::NewDeviceAsk ask;  // the new-device question
  // After each month page and each day page (with its hours): done of
  // total, each section counted from 1.
  std::function<void(int done, int total)> progress;
};

// The date a month page is kept at: the last day of its month, midnight.
TDateTime SptMonthKey(TDateTime date);

// Stores the read; returns what was done. Failures roll back and throw
// JQException 1022 (GuardStore).
dortex::plugin::StoreOutcome SaveSptArchive(TIBTransaction& trn, const SptStoreInput& in);
