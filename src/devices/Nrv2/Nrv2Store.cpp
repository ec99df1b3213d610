/*
 * Moves a meter archive to and from the database tables. On saving, Nrv2Columns is handed to the
 * shared Nrv3 table store as the class that copies the archive's structs into flat values and
 * builds rows from them. On loading, three callbacks turn stored rows back into the archive's
 * current values, days and hours. The two directions name their columns separately, so a field
 * added to one needs its match in the other.
 */
#include "devices/Nrv2/Nrv2Store.h"

#include "devices/Nrv2/Nrv2Family.h"

namespace {

// One template serves day and hour records, which share these member names. Arrays count from 0
// and the value names from 1, so G[0] becomes G1.
template <class R>
Nrv2RecordValues Values(const R& r) {
  Nrv2RecordValues v;
  v.Q1 = r.Q1;
  v.G1 = r.G[0];
  v.G2 = r.G[1];
  // The archive's V5 is stored under the name V3; loading reverses this.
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
  Nrv2CurrentValues v;
  v.W1 = a.W1;
  v.C1 = a.C[0];
  v.C2 = a.C[1];
  v.C3 = a.C[2];
  v.Q1 = a.Q1;
  v.G1 = a.G[0];
  v.G2 = a.G[1];
  v.V3 = a.V5;
  v.T1 = a.T[0];
  v.T2 = a.T[1];
  v.T_CW = a.T_CW;
  v.TAU1 = a.TAU[0];
  v.P1 = a.P[0];
  v.P2 = a.P[1];
  v.P_CW = a.P_CW;
  v.Err1 = a.Err[0];
  v.Err2 = a.Err[1];
  v.Stat1 = a.Stat[0];
  v.Stat2 = a.Stat[1];
  v.Stat3 = a.Stat[2];
  v.StatTP = a.StatTP;
  return Nrv2CurrentRow(hdr, a.device_time, v);
}

Nrv2StoreResult SaveNrv2Archive(TIBTransaction& trn, const Nrv2StoreInput& in) {
  Nrv3TableStoreInput<archive_nrv2> t;
  // Copies just the request part that both input types share; the archive and the meter name are
  // set separately.
  static_cast<dortex::plugin::StoreRequest&>(t) = in;
  t.archive = in.archive;
  t.meter = kNrv2Meter;
  return SaveNrv3TableArchive<archive_nrv2, Nrv2Columns>(trn, t);
}

// ---- the stored archive ---------------------------------------------------------

namespace {

// The values day, hour and current rows share.
template <class R>
void FillValues(const Nrv2StoredRow& q, R& r) {
  r.Q1 = q.Real("Q1");
  for (int k = 0; k < 2; ++k) {
    const std::string n = std::to_string(k + 1);
    r.G[k] = q.Real("G" + n);
    r.T[k] = static_cast<float>(q.Real("T" + n));
    r.P[k] = static_cast<float>(q.Real("P" + n));
    r.Err[k] = q.Byte("ERR" + n);
  }
  r.T_CW = static_cast<float>(q.Real("T_CW"));
}

template <class Rec>
void FillRecord(const Nrv2StoredRow& q, Rec& r) {
  r.date = q.Date("CURDAY");
  FillValues(q, r);
  r.V5 = q.Real("V3");
  // The cast follows the record's own field type, so the template does not depend on day and hour
  // layouts agreeing on it.
  r.TAU1 = static_cast<decltype(r.TAU1)>(q.Whole("TAU1"));
  r.Keyb = q.Flag("KEYB");
}

}  // namespace

void LoadNrv2Archive(TIBTransaction& t, int32_t devId, archive_nrv2& a) {
  // The block always says model 8, whatever the header holds.
  a.model_code = kNrv2Model;
  auto current = [&](const Nrv2StoredRow& row) {
    a.device_time = row.Date("CURDATE");
    a.W1 = row.Real("W1");
    // Channel 3's counter does not travel with the block: its place stays 0.
    for (int k = 0; k < 2; ++k) a.C[k] = row.Real("C" + std::to_string(k + 1));
    for (int k = 0; k < 3; ++k) a.Stat[k] = row.Byte("STAT" + std::to_string(k + 1));
    FillValues(row, a);
    a.V5 = row.Real("V3");
    a.P_CW = static_cast<float>(row.Real("P_CW"));
    a.TAU[0] = static_cast<int32_t>(row.Whole("TAU1"));
    a.StatTP = row.Byte("STATTP");
  };
  auto day = [&](const Nrv2StoredRow& row) {
    nrv2_layout::day_record d;
    FillRecord(row, d);
    d.Unfinished_Day = row.Flag("UNFINISHED_DAY");
    // Days are appended in the order the rows arrive. Nothing here empties the list first, so
    // entries already in the archive stay ahead of them.
    a.days.push_back(d);
  };
  auto hour = [&](const Nrv2StoredRow& row) {
    nrv2_layout::hour_record h;
    FillRecord(row, h);
    a.hours.push_back(h);
  };
  LoadNrv2Stored(t, devId, a, nullptr, current, day, hour);
}
