#pragma once

// Storing an НРВ-Н12 archive in the NRV2 tables: the shared store with the
// base NRV2 columns and the Nrv12's own (TAU3, ERR3, P_ERROR, the sensor
// and flow error bytes, the unfinished day).

#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvTables/Nrv2Tables.h"

struct Nrv12Columns : Nrv2TableNames {
  static void Day(Nrv3Row& row, const nrv12_layout::day_record& d);
  static void Hour(Nrv3Row& row, const nrv12_layout::hour_record& h);
  static Nrv3Row Current(const archive_nrv12& a, int32_t hdr);
  static int Version(const archive_nrv12& a) { return a.version; }
};

using Nrv12StoreInput = Nrv3TableStoreInput<archive_nrv12>;

// Any failure rolls `trn` back and throws JQException 1022.
Nrv3TableStoreResult SaveNrv12Archive(TIBTransaction& trn, const Nrv12StoreInput& in);
