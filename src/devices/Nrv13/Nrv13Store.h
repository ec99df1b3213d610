#pragma once

// Storing one Nrv13 archive (SaveInDB) in the caller's transaction: the
// device's header row (asking first when the device has none), the day and
// hour rows not stored yet (a stored unfinished day is replaced by the day
// of the same date the archive brings), the current-values row (the newest
// 60 kept), the busy mark cleared and the read time stamped, the volumes
// filled in from the masses; committed at the end. Other stored rows are
// never changed.
//
// A meter whose scheme or model code differs from the header's replaces the
// device's rows only when the operator agrees; an unattended store (a
// scheduled read, a relayed archive) never deletes: it refuses.

#include <cstdint>
#include <string>

#include "devices/NrvByte/Nrv13Layout.h"
#include "platform/db/Database.h"
#include "plugin/store/StoreSteps.h"

struct Nrv13StoreInput : dortex::plugin::StoreRequest {
  const archive_nrv13* archive = nullptr;
};

struct Nrv13StoreResult {
  bool stored = false;
  bool newDevice = false;  // the header row was created
  // Not stored (rolled back): why, in the system's words.
  std::string refused;
  bool schemeChanged = false;  // refused for another scheme or model (a journal line)
  std::string journal;     // "Считан прибор НРВ-Н13 №<number>"
  TDateTime first = 0, last = 0;  // the stored period (for the analyser)
};

inline constexpr const char* kNrv13SchemeQuestion =
    "Версия или схема прибора отличается от хранящегося в базе данных, продолжение удалит имеющийся прибор. "
    "Продолжить?";

// Any failure rolls `trn` back and throws JQException 1022.
Nrv13StoreResult SaveNrv13Archive(TIBTransaction& trn, const Nrv13StoreInput& in);
