#pragma once

// Storing one Nrv2 read (SaveInDB) in the caller's transaction: the shared
// table store on the NRV2 tables with the base columns. A header without a
// model code (an older header) is filled in, nothing deleted; a meter of
// another scheme or model is replaced only when the operator agrees, an
// unattended store refuses with a journal line.

#include "devices/NrvByte/Nrv23Layout.h"
#include "devices/NrvTables/Nrv2Tables.h"
#include "platform/db/Database.h"
#include "plugin/store/StoreSteps.h"

struct Nrv2StoreInput : dortex::plugin::StoreRequest {
  const archive_nrv2* archive = nullptr;
};

using Nrv2StoreResult = Nrv3TableStoreResult;

// How an Nrv2 archive fills the NRV2 rows (the volume channel in V5, the
// second error byte in Err[1]).
struct Nrv2Columns : Nrv2TableNames {
  static void Day(Nrv3Row& row, const nrv2_layout::day_record& d);
  static void Hour(Nrv3Row& row, const nrv2_layout::hour_record& r);
  static Nrv3Row Current(const archive_nrv2& a, int32_t hdr);
  static int Version(const archive_nrv2& a) { return a.version; }
};

// Any failure rolls `trn` back and throws JQException 1022.
Nrv2StoreResult SaveNrv2Archive(TIBTransaction& trn, const Nrv2StoreInput& in);

// The device's archive as stored (for its device block): header, the newest
// current row (without channel 3's counter C3, left 0), the day rows newest
// first and the hours of each newest first; model code 8. A null column gives 0. A device number that does not
// fit the block's 16 bits ends the command (1003).
void LoadNrv2Archive(TIBTransaction& t, int32_t devId, archive_nrv2& a);
