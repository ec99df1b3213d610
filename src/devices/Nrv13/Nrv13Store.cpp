#include "devices/Nrv13/Nrv13Store.h"

#include <cmath>

#include "devices/Nrv13/Nrv13Family.h"
#include "devices/NrvTables/Volumes.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Plugin.h"

namespace {

using dortex::plugin::DeviceStore;

DbValue Num(double v) { return dortex::plugin::RealOrNull(v); }

struct Row {
  std::string table;
  DbParams values;
  void Add(const std::string& name, DbValue v) { values.emplace_back(name, std::move(v)); }
  std::string Insert() const { return dortex::plugin::InsertSql(table, values); }
};

// The columns every NRV3 row has.
template <class R>
void AddValues(Row& row, const R& r) {
  row.Add("Q1", Num(r.Q1));
  row.Add("Q3", Num(r.Q3));
  for (int k = 0; k < 4; ++k) row.Add("G" + std::to_string(k + 1), Num(r.G[k]));
  for (int k = 0; k < 4; ++k) row.Add("T" + std::to_string(k + 1), Num(r.T[k]));
  row.Add("T_CW", Num(r.T_CW));
  for (int k = 0; k < 4; ++k) row.Add("P" + std::to_string(k + 1), Num(r.P[k]));
  for (int k = 0; k < 4; ++k) row.Add("Err" + std::to_string(k + 1), static_cast<int>(r.Err[k]));
}

// The columns of day and hour rows.
template <class R>
void AddRecord(Row& row, const R& r) {
  AddValues(row, r);
  row.Add("V5", Num(r.V5));
  row.Add("TAU1", static_cast<int>(r.TAU1));
  row.Add("TAU3", static_cast<int>(r.TAU3));
  row.Add("TAU5", static_cast<int>(r.TAU5));
  row.Add("Err5", static_cast<int>(r.Err5));
  row.Add("Keyb", static_cast<int>(r.Keyb));
  row.Add("P_Error", static_cast<int>(r.P_Error));
  row.Add("GG_Error", static_cast<int>(r.GG_Error));
  row.Add("ZG_Error", static_cast<int>(r.ZG_Error));
}

Row CurrentRow(const archive_nrv13& a, int32_t hdr) {
  const nrv13_layout::header& x = a.extra;
  Row row{"NRV3_CUR", {}};
  row.Add("Hdr_Id", hdr);
  row.Add("CurDate", DbValue::Timestamp(a.device_time));
  row.Add("W1", Num(x.W1));
  row.Add("W3", Num(x.W3));
  for (int k = 0; k < 5; ++k) row.Add("C" + std::to_string(k + 1), Num(x.C[k]));
  AddValues(row, a);
  row.Add("V5", Num(x.V5));
  row.Add("TAU1", static_cast<int64_t>(a.TAU[0]));
  row.Add("TAU3", static_cast<int64_t>(a.TAU[1]));
  row.Add("TAU5", static_cast<int64_t>(a.TAU[2]));
  row.Add("P_CW", Num(a.P_CW));
  row.Add("Err5", static_cast<int>(x.Err5));
  for (int k = 0; k < 5; ++k) row.Add("Stat" + std::to_string(k + 1), static_cast<int>(x.Stat[k]));
  row.Add("StatTP", static_cast<int>(x.StatTP));
  row.Add("ST_ERR_AF1", static_cast<int>(x.ST_ERR_AF1));
  row.Add("ST_ERR_AF2", static_cast<int>(x.ST_ERR_AF2));
  row.Add("ST_ERR_14", static_cast<int>(x.ST_ERR_14));
  row.Add("P_Error", static_cast<int>(x.P_Error));
  row.Add("GG_Error", static_cast<int>(x.GG_Error));
  row.Add("ZG_Error", static_cast<int>(x.ZG_Error));
  return row;
}

Nrv13StoreResult Refuse(TIBTransaction& trn, const std::string& why) {
  if (trn.InTransaction()) trn.Rollback();
  Nrv13StoreResult r;
  r.refused = why;
  return r;
}

}  // namespace

Nrv13StoreResult SaveNrv13Archive(TIBTransaction& trn, const Nrv13StoreInput& in) {
  const archive_nrv13& a = *in.archive;
  const std::string number = std::to_string(a.device_number);
  if (a.days.empty() && in.readDays && in.command == kCmdReadArchives)
    return Refuse(trn, "Архив прибора не содержит записей");
  const bool unattended = in.scheduled || in.command == kCmdStoreArchive;
  Nrv13StoreResult out = dortex::plugin::GuardStore(trn, "[НРВ-Н13]", [&](DeviceStore& s) {
    Nrv13StoreResult res;
    const dortex::plugin::NewDeviceAsk ask = dortex::plugin::AskFor(in, kNrv13Family, number, a.device_time);
    const DbParams header = {{"DEV", in.devId},
                             {"SHM", static_cast<int>(a.scheme_number)},
                             {"NET", static_cast<int>(a.net_address)},
                             {"VER", static_cast<int>(a.extra.version)},
                             {"GV", static_cast<int>(a.model_code)}};
    dortex::plugin::HeaderRow h = s.Header(
        in.devId, ask,
        "insert into NRV_HDR (Dev_Id, Hdr_Shm, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, :SHM, :NET, :VER, :GV)",
        header);
    if (h.declined) {
      res.refused = "Прибор НРВ-Н13 №" + number + " не занесен в базу данных";
      return res;
    }
    const DbValue hdr(h.hdrId);

    // A meter of another scheme or model: its stored rows go only when the
    // operator says so.
    TIBSQL& q = s.Exec("select Hdr_Shm, Global_ver from NRV_HDR where Hdr_Id = :H", {{"H", hdr}});
    const bool same = !q.Eof() && !q.Field(0).IsNull() && !q.Field(1).IsNull() &&
                      q.Field(0).AsInteger() == a.scheme_number && q.Field(1).AsInteger() == a.model_code;
    q.Close();
    if (!same) {
      if (unattended || !dortex::plugin::AskYesNo(kNrv13SchemeQuestion, in.ask)) {
        trn.Rollback();
        res.schemeChanged = true;
        res.refused = "Схема или модель прибора НРВ-Н13 №" + number +
                      " отличается от хранящейся в базе данных; архив не сохранен";
        return res;
      }
      s.Exec("update NRV_HDR set Hdr_Shm = :SHM, Hdr_Net = :NET, Global_ver = :GV where Hdr_Id = :H",
             {{"SHM", static_cast<int>(a.scheme_number)},
              {"NET", static_cast<int>(a.net_address)},
              {"GV", static_cast<int>(a.model_code)},
              {"H", hdr}});
      for (const char* table : {"NRV3_DAY", "NRV3_HOUR", "NRV3_CUR"})
        s.Exec(std::string("delete from ") + table + " where Hdr_Id = :H", {{"H", hdr}});
    }

    // Days, oldest first, each with its hours.
    const int total = static_cast<int>(a.days.size());
    for (int i = total - 1, done = 1; i >= 0; --i, ++done) {
      if (in.progress) in.progress(done, total);
      const nrv13_layout::day_record& d = a.days[static_cast<size_t>(i)];
      const DbParams keys = {{"Hdr_Id", hdr}, {"CurDay", DbValue::Timestamp(std::floor(d.date))}};
      // A stored unfinished day is replaced by the day the archive brings.
      s.Exec("delete from NRV3_DAY where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay) and (UNFINISHED_DAY <> 0)", keys);
      Row row{"NRV3_DAY", keys};
      AddRecord(row, d);
      row.Add("Unfinished_Day", static_cast<int>(d.Unfinished_Day));
      const int32_t dayId =
          s.FindOrInsert("select Day_Id from NRV3_DAY where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)", row.Insert(),
                         "Day_Id", row.values);
      for (size_t j = a.hours.size(); j-- > 0;) {
        const nrv13_layout::hour_record& r = a.hours[j];
        if (std::floor(r.date) != std::floor(d.date)) continue;
        Row hour{"NRV3_HOUR",
                 {{"Hdr_Id", hdr},
                  {"Day_Id", dayId},
                  {"CurDay", DbValue::Timestamp(r.date)},
                  {"CurHour", DecodeDateTime(r.date + 1.0 / 86400).hour + 1}}};
        AddRecord(hour, r);
        s.FindOrInsert("select Hour_Id from NRV3_HOUR where (Day_Id = :Day_Id) and (CurHour = :CurHour)",
                       hour.Insert(), "Hour_Id", hour.values);
      }
    }

    if (a.device_time != 0) {
      s.TrimCurrentRows("NRV3_CUR", h.hdrId);
      const Row cur = CurrentRow(a, h.hdrId);
      s.Exec(cur.Insert(), cur.values);
    }
    s.Release(in.devId);
    try {
      FillVolumesFromMass(s.Transaction(), kNrv3Volumes, h.hdrId);
    } catch (const EIBError& e) {
      throw dortex::plugin::StoreDbFailure(e.what());
    }
    s.Commit();
    res.stored = true;
    res.newDevice = h.created;
    res.journal = "Считан прибор " + std::string(kNrv13Family) + " №" + number;
    res.last = a.device_time;
    res.first = a.days.empty() ? a.device_time : a.days.back().date;
    return res;
  });
  return out;
}
