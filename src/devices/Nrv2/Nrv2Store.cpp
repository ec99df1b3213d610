#include "devices/Nrv2/Nrv2Store.h"

#include "devices/Nrv2/Nrv2Family.h"

namespace {

template <class R>
Nrv2RecordValues Values(const R& r) {
  Nrv2RecordValues v;
  v.Q1 = r.Q1;
  v.G1 = r.G[0];
  v.G2 = r.G[1];
  v.V3 = r.V5;
  v.T1 = r.T[0];
  v.T2 = r.T[1];
  v.T_CW = r.T_CW;
  v.TAU1 = r.TAU1;
  v.P1 = r.P[0];
  v.P2 = r.P[1];
  v.Err1 = r.Err[0];
  v.Err2 = r.Err[1];
  v.Keyb = r.Keyb;
  return v;
}

}  // namespace

void Nrv2Columns::Day(Nrv3Row& row, const nrv2_layout::day_record& d) {
  AddNrv2Record(row, Values(d));
  row.Add("Unfinished_Day", static_cast<int>(d.Unfinished_Day));
}

void Nrv2Columns::Hour(Nrv3Row& row, const nrv2_layout::hour_record& r) { AddNrv2Record(row, Values(r)); }

Nrv3Row Nrv2Columns::Current(const archive_nrv2& a, int32_t hdr) {
  const auto& x = a.extra;
  Nrv2CurrentValues v;
  v.W1 = x.W1;
  v.C1 = x.C[0];
  v.C2 = x.C[1];
  v.C3 = x.C[2];
  v.Q1 = a.Q1;
  v.G1 = a.G[0];
  v.G2 = a.G[1];
  v.V3 = x.V5;
  v.T1 = a.T[0];
  v.T2 = a.T[1];
  v.T_CW = a.T_CW;
  v.TAU1 = a.TAU[0];
  v.P1 = a.P[0];
  v.P2 = a.P[1];
  v.P_CW = a.P_CW;
  v.Err1 = a.Err[0];
  v.Err2 = a.Err[1];
  v.Stat1 = x.Stat[0];
  v.Stat2 = x.Stat[1];
  v.Stat3 = x.Stat[2];
  v.StatTP = x.StatTP;
  return Nrv2CurrentRow(hdr, a.device_time, v);
}

Nrv2StoreResult SaveNrv2Archive(TIBTransaction& trn, const Nrv2StoreInput& in) {
  Nrv3TableStoreInput<archive_nrv2> t;
  static_cast<dortex::plugin::StoreRequest&>(t) = in;
  // An archive without days is refused only when read from the meter.
  t.readDays = in.readDays && in.command == kCmdReadArchives;
  t.archive = in.archive;
  t.meter = kNrv2Meter;
  return SaveNrv3TableArchive<archive_nrv2, Nrv2Columns>(trn, t);
}
