#include "devices/Jz/JzStore.h"

#include <cmath>

#include "plugin/store/StoreSteps.h"
#include "runtime/Plugin.h"

namespace {

// "insert into T (keys..., values...) values (:keys..., :values...)".
std::string InsertSql(const std::string& table, const DbParams& keys, const DbParams& values, DbParams& all) {
  std::string cols, vals;
  all = keys;
  all.insert(all.end(), values.begin(), values.end());
  for (const auto& [name, v] : all) cols += ", " + name, vals += ", :" + name;
  return "insert into " + table + " (" + cols.substr(2) + ") values (" + vals.substr(2) + ")";
}

}  // namespace

JzStoreResult SaveJzRows(TIBTransaction& trn, const JzStoreTables& t, const JzStoreInput& in) {
  const JzStoreRows& r = *in.rows;
  JzStoreResult res;
  if (r.days.empty() && in.readDays && in.command != kCmdStoreArchive) {
    if (trn.InTransaction()) trn.Rollback();
    return res;
  }
  return dortex::plugin::GuardStore(trn, t.logTag, [&](dortex::plugin::DeviceStore& s) {
    dortex::plugin::NewDeviceAsk ask;
    ask.family = t.deviceName;
    ask.number = in.number;
    ask.command = in.command;
    ask.scheduled = in.scheduled;
    ask.deviceTime = r.deviceTime;
    ask.now = in.now;
    ask.ask = in.ask;
    dortex::plugin::HeaderRow h =
        s.Header(in.devId, ask,
                 "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, :NET, :VER, :GV)",
                 {{"DEV", in.devId}, {"NET", r.netAddress}, {"VER", r.hdrVer >= 0 ? r.hdrVer : t.hdrVer}, {"GV", r.modelCode}});
    if (h.declined) return res;
    const DbValue hdr(h.hdrId);
    if (t.unfinishedDays)
      s.Exec("delete from " + t.day + " where (Hdr_Id = :Hdr_Id) and (UNFINISHED_DAY != 0)", {{"Hdr_Id", hdr}});

    // Days, oldest first, each with its hours (oldest first).
    const int total = static_cast<int>(r.days.size());
    for (int i = total - 1, done = 1; i >= 0; --i, ++done) {
      if (in.progress) in.progress(done, total);
      const JzStoreRows::Row& d = r.days[static_cast<size_t>(i)];
      DbParams all;
      const std::string insert = InsertSql(t.day, {{"Hdr_Id", hdr}, {"CurDay", DbValue::Date(d.date)}}, d.values, all);
      const int32_t dayId = s.FindOrInsert(
          "select Day_Id from " + t.day + " where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)", insert, "Day_Id", all);
      for (size_t j = r.hours.size(); j-- > 0;) {
        const JzStoreRows::Row& hr = r.hours[j];
        if (std::floor(hr.date) != std::floor(d.date)) continue;
        const int curHour = DecodeDateTime(hr.date + 1.0 / 86400).hour + 1;
        DbParams hourAll;
        const std::string hourInsert = InsertSql(
            t.hour,
            {{"Hdr_Id", hdr}, {"Day_Id", dayId}, {"CurDay", DbValue::Timestamp(hr.date)}, {"CurHour", curHour}},
            hr.values, hourAll);
        s.FindOrInsert("select Hour_Id from " + t.hour + " where (Day_Id = :Day_Id) and (CurHour = :CurHour)",
                       hourInsert, "Hour_Id", hourAll);
      }
    }

    // The current values; a device never read (no clock) has none.
    if (r.deviceTime != 0) {
      s.TrimCurrentRows(t.current, h.hdrId);
      DbParams all;
      const std::string insert =
          InsertSql(t.current, {{"Hdr_Id", hdr}, {"CurDate", DbValue::Timestamp(r.deviceTime)}}, r.current, all);
      s.Exec(insert, all);
    }
    s.Release(in.devId);
    s.Commit();
    res.stored = true;
    res.newDevice = h.created;
    res.journal = "Считан прибор " + t.deviceName + " №" + in.number;
    res.last = r.deviceTime;
    res.first = r.days.empty() ? r.deviceTime : r.days.back().date;
    return res;
  });
}
