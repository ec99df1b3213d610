/*
 * Moves reads between memory and the database: one path writes a flattened read into the header,
 * day, hour and current tables, the other walks the stored rows back out through callbacks. Saving
 * runs in the caller's transaction and its order matters, since the header id keys the day rows
 * and each day id keys its hours. Both paths take their table names from the same JzStoreTables.
 */
#include "devices/Jz/JzStore.h"

#include <cmath>

#include "plugin/store/StoreSteps.h"
#include "runtime/Plugin.h"

namespace {

// "insert into T (keys..., values...) values (:keys..., :values...)".
std::string InsertSql(const std::string& table, const DbParams& keys, const DbParams& values, DbParams& all) {
  std::string cols, vals;
  // Each name serves as both column and parameter, so `all` can be bound to the finished statement
  // as it is. At least one column is needed: substr(2) cuts the leading ", " and throws on an
  // empty string.
  all = keys;
  all.insert(all.end(), values.begin(), values.end());
  for (const auto& [name, v] : all) cols += ", " + name, vals += ", :" + name;
  return "insert into " + table + " (" + cols.substr(2) + ") values (" + vals.substr(2) + ")";
}

// Ends with the bracket that closes CREATE TABLE, so it must be the last piece of the statement.
constexpr const char* kHeaderKey = "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";

}  // namespace

// JZ1_DAY has to precede JZ1_HOUR, whose foreign key refers to it. Deletes cascade from header to
// day to hour.
std::vector<dortex::plugin::FamilyTable> JzBasicTables() {
  return {
      {"JZ1_DAY",
       std::string("CREATE TABLE JZ1_DAY (Day_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDay TIMESTAMP,V1 DOUBLE "
                   "PRECISION, V2 DOUBLE PRECISION,TAU1 NUMERIC(10), TAU2 NUMERIC(10),CByte SMALLINT,Err SMALLINT,") +
           kHeaderKey,
       "Day_Id", "GNR_NRV_DAY", "TRG_JZ1_DAY"},
      {"JZ1_HOUR",
       "CREATE TABLE JZ1_HOUR (Hour_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,Day_Id INTEGER,CurDay TIMESTAMP,"
       "CurHour SMALLINT,V1 DOUBLE PRECISION, V2 DOUBLE PRECISION,TAU1 INTEGER, TAU2 INTEGER,CByte SMALLINT,Err "
       "SMALLINT,FOREIGN KEY (Day_Id) REFERENCES JZ1_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)",
       "Hour_Id", "GNR_NRV_HOUR", "TRG_JZ1_HOUR"},
      {"JZ1_CUR",
       std::string("CREATE TABLE JZ1_CUR (Cur_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDate TIMESTAMP,C1 DOUBLE "
                   "PRECISION, C2 DOUBLE PRECISION,V1 DOUBLE PRECISION, V2 DOUBLE PRECISION,TAU1 NUMERIC(10), TAU2 "
                   "NUMERIC(10),CByte SMALLINT,Err SMALLINT,Stat SMALLINT,") +
           kHeaderKey,
       "Cur_Id", "GNR_NRV_CUR", "TRG_JZ1_CUR"},
  };
}

JzStoreResult SaveJzRows(TIBTransaction& trn, const JzStoreTables& t, const JzStoreInput& in) {
  const JzStoreRows& r = *in.rows;
  JzStoreResult res;
  // daysHeld can exceed the rows to store: 1 with empty `days` means only a base day came, and the
  // store still goes on. When no day came at all, the rollback also takes back the busy mark set
  // in this transaction.
  const bool noDays = r.daysHeld < 0 ? r.days.empty() : r.daysHeld == 0;
  if (noDays && in.readDays && in.command != kCmdStoreArchive) {
    if (trn.InTransaction()) trn.Rollback();
    return res;
  }
  return dortex::plugin::GuardStore(trn, t.failures, [&](dortex::plugin::DeviceStore& s) {
    dortex::plugin::NewDeviceAsk ask;
    const std::string& name = in.deviceName.empty() ? t.deviceName : in.deviceName;
    ask.family = name;
    ask.number = in.askNumber.empty() ? in.number : in.askNumber;
    ask.command = in.command;
    ask.scheduled = in.scheduled;
    ask.deviceTime = r.deviceTime;
    ask.now = in.now;
    ask.ask = in.ask;
    ask.window = in.window;
    dortex::plugin::HeaderRow h =
        s.Header(in.devId, ask,
                 "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, :NET, :VER, :GV)",
                 {{"DEV", in.devId}, {"NET", r.netAddress}, {"VER", r.hdrVer >= 0 ? r.hdrVer : t.hdrVer}, {"GV", r.modelCode}});
    // Leaves before the commit with `stored` false, so JzThread skips FinishStore.
    if (h.declined) return res;
    const DbValue hdr(h.hdrId);
    // Must run before the day loop: the lookup there would find the old partial day under the same
    // date and leave its values in place. Its hours go with it by the cascade.
    if (t.unfinishedDays)
      s.Exec("delete from " + t.day + " where (Hdr_Id = :Hdr_Id) and (UNFINISHED_DAY != 0)", {{"Hdr_Id", hdr}});

    // Days, oldest first, each with its hours (oldest first).
    const int total = static_cast<int>(r.days.size());
    for (int i = total - 1, done = 1; i >= 0; --i, ++done) {
      if (in.progress) in.progress(done, total);
      const JzStoreRows::Row& d = r.days[static_cast<size_t>(i)];
      DbParams all;
      const std::string insert = InsertSql(t.day, {{"Hdr_Id", hdr}, {"CurDay", DbValue::Date(d.date)}}, d.values, all);
      // Yields the day's id whether the row was found or just inserted, so hours missing from an
      // already stored day can still be added to it.
      const int32_t dayId = s.FindOrInsert(
          "select Day_Id from " + t.day + " where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)", insert, "Day_Id", all);
      for (size_t j = r.hours.size(); j-- > 0;) {
        const JzStoreRows::Row& hr = r.hours[j];
        // The whole part of a date is its day, so this picks the hours of day d; hours whose day
        // is not in `days` are not stored.
        if (std::floor(hr.date) != std::floor(d.date)) continue;
        // The added second absorbs rounding: 05:00 held as 04:59:59.999 still decodes as hour 5
        // and becomes CurHour 6. CurHour runs from 1 to 24.
        const int curHour = DecodeDateTime(hr.date + 1.0 / 86400).hour + 1;
        DbParams hourAll;
        const std::string hourInsert = InsertSql(
            t.hour,
            {{"Hdr_Id", hdr}, {"Day_Id", dayId}, {"CurDay", DbValue::Timestamp(hr.date)}, {"CurHour", curHour}},
            hr.values, hourAll);
        s.FindOrInsertRow("select Hour_Id from " + t.hour + " where (Day_Id = :Day_Id) and (CurHour = :CurHour)",
                          hourInsert, "Hour_Id", hourAll);
      }
    }

    // The current values; a device never read (no clock) has none.
    if (r.deviceTime != 0) {
      s.TrimCurrentRows(t.current, h.hdrId);
      DbParams all;
      // Unlike days and hours, this row is inserted without a lookup, so storing the same read
      // twice adds two current rows.
      const std::string insert =
          InsertSql(t.current, {{"Hdr_Id", hdr}, {"CurDate", DbValue::Timestamp(r.deviceTime)}}, r.current, all);
      s.Exec(insert, all);
    }
    // Cleared before the commit, so the busy mark goes together with the new rows or not at all.
    s.Release(in.devId);
    s.Commit();
    res.stored = true;
    res.newDevice = h.created;
    res.journal = "Считан прибор " + name + " №" + in.number;
    res.last = r.deviceTime;
    // Falls back in order: the given start, the device clock when there are no days, else the
    // oldest day, which is last in the list.
    res.first = r.analysedFrom != 0 ? r.analysedFrom : r.days.empty() ? r.deviceTime : r.days.back().date;
    return res;
  });
}

double JzNumber(const TIBSQL& q, const char* name) {
  const DbValue& v = q.FieldByName(name);
  return v.IsNull() ? 0.0 : v.AsDouble();
}

int64_t JzWhole(const TIBSQL& q, const char* name) {
  const DbValue& v = q.FieldByName(name);
  return v.IsNull() ? int64_t{0} : v.AsInt64();
}

void VisitJzStored(TIBTransaction& trn, int32_t devId, const JzStoreTables& t, const JzStoredVisitor& visit) {
  // Days and hours need separate queries because the day cursor stays open while each day's hours
  // are read; q is closed and reused for the single rows.
  TIBSQL q(trn), days(trn), hours(trn);
  auto call = [](const std::function<void(const TIBSQL&)>& fn, const TIBSQL& row) {
    if (fn) fn(row);
  };
  q.SetSQL("select * from DEVICES where DEV_ID = :ID");
  q.ParamByName("ID") = devId;
  q.ExecQuery();
  if (!q.Eof()) call(visit.device, q);
  q.Close();
  q.SetSQL("select * from NRV_HDR where DEV_ID = :ID");
  q.ParamByName("ID") = devId;
  q.ExecQuery();
  // The remaining queries are keyed by the header id, so without a header the visit ends after the
  // device row.
  if (q.Eof()) {
    q.Close();
    return;
  }
  const int32_t hdr = q.FieldByName("HDR_ID").AsInteger();
  call(visit.header, q);
  q.Close();
  q.SetSQL("select * from " + t.current + " where HDR_ID = :H order by CURDATE desc");
  q.ParamByName("H") = hdr;
  q.ExecQuery();
  if (!q.Eof()) call(visit.current, q);
  q.Close();
  days.SetSQL("select * from " + t.day + " where (HDR_ID = :H) order by CURDAY desc");
  days.ParamByName("H") = hdr;
  // Callbacks receive the live query, not a copy, so a visitor must take its values before
  // returning; the next step moves the cursor on.
  for (days.ExecQuery(); !days.Eof(); days.Next()) {
    call(visit.day, days);
    hours.SetSQL("select * from " + t.hour + " where DAY_ID = :D order by CURHOUR desc");
    hours.ParamByName("D") = days.FieldByName("DAY_ID").AsInteger();
    for (hours.ExecQuery(); !hours.Eof(); hours.Next()) call(visit.hour, hours);
    hours.Close();
  }
  days.Close();
}
