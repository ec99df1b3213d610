/*
 * Writes one archive to the database in a single guarded transaction. SaveNrv1Archive finds or
 * creates the header, then goes through the days with their hours, adds the current values, and
 * finally releases the device and commits. Insert and AddValues build each statement together with
 * its parameters, so the same code serves all three tables. Days and hours are looked up before
 * inserting, which lets the same archive be stored again without duplicates.
 */
#include "devices/Nrv1/Nrv1Store.h"

#include <cmath>

#include "devices/Nrv1/Nrv1Family.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Plugin.h"

namespace {

using dortex::plugin::DeviceStore;
using dortex::plugin::NewDeviceAsk;

// Temperatures and pressures are kept in single precision and stored as the
// double they widen to.
DbValue Num(double v) { return dortex::plugin::RealOrNull(v); }

// The value columns and parameters of a record (day, hour or current), in
// the tables' column order; the current values add the cold-water
// temperature after T4, the cold-water pressure after P4, Stat and Gerk last.
template <class R>
void AddValues(const R& r, std::string& cols, std::string& vals, DbParams& p, const archive_nrv1* current = nullptr) {
  // Column, placeholder and parameter are added together under one name, so the three can't get
  // out of step.
  auto add = [&](const std::string& name, DbValue v) {
    cols += ", " + name;
    vals += ", :" + name;
    p.emplace_back(name, std::move(v));
  };
  add("Q1", Num(r.Q1));
  add("Q3", Num(r.Q3));
  for (int k = 0; k < 4; ++k) add("G" + std::to_string(k + 1), Num(r.G[k]));
  for (int k = 0; k < 4; ++k) add("T" + std::to_string(k + 1), Num(r.T[k]));
  if (current) add("T_CW", Num(current->T_CW));
  for (int k = 0; k < 4; ++k) add("TAU" + std::to_string(k + 1), static_cast<int64_t>(r.TAU[k]));
  for (int k = 0; k < 4; ++k) add("P" + std::to_string(k + 1), Num(r.P[k]));
  if (current) add("P_CW", Num(current->P_CW));
  add("CByte", static_cast<int>(r.CByte));
  for (int k = 0; k < 4; ++k) add("Err" + std::to_string(k + 1), static_cast<int>(r.Err[k]));
  if (current) {
    add("Stat", static_cast<int>(current->Stat));
    add("Gerk", static_cast<int>(current->Gerk));
  }
}

struct Row {
  std::string sql;
  DbParams params;
};

template <class R>
Row Insert(const char* table, const R& r, DbParams keys, const archive_nrv1* current = nullptr) {
  std::string cols, vals;
  // Every name is added with a leading ", ", which substr(2) cuts off below: ", Hdr_Id, CurDay"
  // becomes "Hdr_Id, CurDay".
  for (const auto& [name, v] : keys) cols += ", " + name, vals += ", :" + name;
  // The keys go into the parameters too, so the same list also serves the lookup by key that
  // precedes an insert.
  DbParams p = keys;
  AddValues(r, cols, vals, p, current);
  return {std::string("insert into ") + table + " (" + cols.substr(2) + ") values (" + vals.substr(2) + ")", p};
}

}  // namespace

Nrv1StoreResult SaveNrv1Archive(TIBTransaction& trn, const Nrv1StoreInput& in) {
  const archive_nrv1& a = *in.archive;
  Nrv1StoreResult res;
  // A read that asked for days and got none stores nothing, not even current values;
  // kCmdStoreArchive is exempt. The rollback ends the caller's transaction, and stored stays
  // false.
  if (a.days.empty() && in.readDays && in.command != kCmdStoreArchive) {
    if (trn.InTransaction()) trn.Rollback();
    return res;
  }
  const std::string number = std::to_string(a.device_number);
  // A failed closing leaves the transaction open for the read's next
  // attempt at its step.
  dortex::plugin::StoreFailures failures;
  failures.closingLeavesOpen = true;
  return dortex::plugin::GuardStore(trn, failures, [&](DeviceStore& s) {
    const dortex::plugin::NewDeviceAsk ask = dortex::plugin::AskFor(in, kNrv1Family, number, a.device_time);
    dortex::plugin::HeaderRow h = s.Header(
        in.devId, ask, "insert into NRV_HDR (Dev_Id, Hdr_Shm, Hdr_Net, Hdr_Ver) values (:DEV, :SHM, :NET, :VER)",
        {{"DEV", in.devId},
         {"SHM", static_cast<int>(a.scheme_number)},
         {"NET", static_cast<int>(a.net_address)},
         {"VER", static_cast<int>(a.model_code)}},
        dortex::plugin::kHeaderSelectIdOnly);
    // Nothing has been written to the value tables yet, so the result goes back with stored still
    // false.
    if (h.declined) return res;
    const DbValue hdr(h.hdrId);

    // Days, oldest first, each with its hours.
    const int total = static_cast<int>(a.days.size());
    // The last element is the oldest day, so counting down stores in date order, while done runs
    // 1..total for the progress display.
    for (int i = total - 1, done = 1; i >= 0; --i, ++done) {
      if (in.progress) in.progress(done, total);
      const nrv1_layout::day_record& d = a.days[static_cast<size_t>(i)];
      const std::string select = "select Day_Id from NRV1_DAY where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)";
      const DbParams keys = {{"Hdr_Id", hdr}, {"CurDay", DbValue::Date(d.date)}};
      int32_t dayId = 0;
      if (d.amounts) {
        Row row = Insert("NRV1_DAY", d, keys);
        dayId = s.FindOrInsert(select, row.sql, "Day_Id", row.params);
      } else {
        // An id of 0 stands for "no such day"; without a day row the hours have no parent to refer
        // to, so they are passed over.
        dayId = s.Find(select, "Day_Id", keys).value_or(0);
        if (dayId == 0) continue;
      }
      // Testing before decrementing lets the unsigned index reach 0 without wrapping round.
      for (size_t j = a.hours.size(); j-- > 0;) {
        const nrv1_layout::hour_record& r = a.hours[j];
        // The whole part of a date is the day and the fraction the time: 45000.25 belongs to day
        // 45000. An hour whose day has no record in the archive matches nothing and is not stored.
        if (std::floor(r.date) != std::floor(d.date)) continue;
        // Hours are stored as 1..24: a record at 00:00 gets 1, one at 23:00 gets 24. The lookup
        // below relies on the same numbering.
        const int curHour = DecodeDateTime(r.date).hour + 1;
        Row row = Insert("NRV1_HOUR", r,
                         {{"Hdr_Id", hdr}, {"Day_Id", dayId}, {"CurDay", DbValue::Timestamp(r.date)}, {"CurHour", curHour}});
        s.FindOrInsertRow("select Hour_Id from NRV1_HOUR where (Day_Id = :Day_Id) and (CurHour = :CurHour)",
                          row.sql, "Hour_Id", row.params);
      }
    }

    // The current values; a device never read (no clock) has none.
    if (a.device_time != 0) {
      s.TrimCurrentRows("NRV1_CUR", h.hdrId);
      // The archive is passed twice: as the record for the common columns, and as the source of
      // the cold-water values, Stat and Gerk.
      Row row = Insert("NRV1_CUR", a, {{"Hdr_Id", hdr}, {"CurDate", DbValue::Timestamp(a.device_time)}}, &a);
      s.Exec(row.sql, row.params);
    }
    // Releasing ahead of the commit puts the cleared mark and the new rows into the same
    // transaction, so they take effect together or not at all.
    s.Release(in.devId);
    s.Commit();
    res.stored = true;
    res.newDevice = h.created;
    res.journal = "Считан прибор " + std::string(kNrv1Family) + " №" + number;
    res.last = a.device_time;
    // The stored period runs from the oldest day to the device clock; without days, both ends are
    // the clock time.
    res.first = a.days.empty() ? a.device_time : a.days.back().date;
    return res;
  });
}
