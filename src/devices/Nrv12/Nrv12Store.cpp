/*
 * Turns a decoded Nrv12 archive into rows for the NRV2 tables and leaves the writing to the shared
 * table store. Nrv12Columns supplies the row builders as static functions, and SaveNrv12Archive
 * passes that type to the store as a template argument. The day, hour and current builders let the
 * NRV2 helpers fill the common columns first, then append the Nrv12's own by name.
 */
#include "devices/Nrv12/Nrv12Store.h"

namespace {

template <class Rec>
void AddNrv12Record(Nrv3Row& row, const Rec& r) {
  // The braces fill the shared record by position: two values of one type swapped here would still
  // compile and land in each other's column.
  AddNrv2Record(row, {r.Q1, r.G[0], r.G[1], r.G[2], r.T[0], r.T[1], r.T_CW, static_cast<int32_t>(r.TAU1), r.P[0],
                      r.P[1], r.Err1, r.Err2, r.Keyb});
  row.Add("TAU3", static_cast<int>(r.TAU3));
  row.Add("Err3", static_cast<int>(r.Err3));
  row.Add("P_Error", static_cast<int>(r.P_Error));
  row.Add("GG_Error", static_cast<int>(r.GG_Error));
  row.Add("ZG_Error", static_cast<int>(r.ZG_Error));
}

}  // namespace

void Nrv12Columns::Day(Nrv3Row& row, const nrv12_layout::day_record& d) {
  AddNrv12Record(row, d);
  row.Add("Unfinished_Day", static_cast<int>(d.Unfinished_Day));
}

void Nrv12Columns::Hour(Nrv3Row& row, const nrv12_layout::hour_record& h) { AddNrv12Record(row, h); }

Nrv3Row Nrv12Columns::Current(const archive_nrv12& a, int32_t hdr) {
  Nrv3Row row = Nrv2CurrentRow(hdr, a.device_time,
                               {a.W1, a.C[0], a.C[1], a.C[2], a.Q1, a.G[0], a.G[1], a.G[2], a.T[0], a.T[1], a.T_CW,
                                a.TAU[0], a.P[0], a.P[1], a.P_CW, a.Err[0], a.Err[1], a.Stat[0], a.Stat[1], a.Stat[2],
                                a.StatTP});
  // The array index is not the column number: TAU[0] is TAU1 and TAU[1] is TAU3.
  row.Add("TAU3", static_cast<int64_t>(a.TAU[1]));
  row.Add("Err3", static_cast<int>(a.Err[2]));
  row.Add("ST_ERR_AF", static_cast<int>(a.ST_ERR_AF));
  row.Add("ST_ERR_14", static_cast<int>(a.ST_ERR_14));
  row.Add("P_Error", static_cast<int>(a.P_Error));
  row.Add("GG_Error", static_cast<int>(a.GG_Error));
  row.Add("ZG_Error", static_cast<int>(a.ZG_Error));
  return row;
}

Nrv3TableStoreResult SaveNrv12Archive(TIBTransaction& trn, const Nrv12StoreInput& in) {
  // A failed header or row ends with 1022, as the rest of the store does.
  Nrv12StoreInput with = in;
  // Set on the copy, so the caller's input keeps its own failure options.
  with.failures.headerEnds1022 = true;
  with.failures.rowsEnd1022 = true;
  return SaveNrv3TableArchive<archive_nrv12, Nrv12Columns>(trn, with);
}
