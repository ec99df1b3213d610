#pragma once

// Storing one archive of a two-system byte meter (Nrv3, Nrv5, and any
// family on the NRV3 tables) in the caller's transaction: the device's
// header row (asking first when the device has none), the day and hour rows
// not stored yet (a stored unfinished day is replaced by the day of the same
// date the archive brings), the current-values row (the newest 60 kept),
// the busy mark cleared and the read time stamped, the volumes filled in
// from the masses; committed at the end. Other stored rows are never
// changed.
//
// A meter whose scheme or model code differs from the header's replaces the
// device's rows when the operator agrees, and always in a scheduled store
// (a scheduled read, a relayed archive from a schedule). An operator's No to either question (a new device, another
// scheme) rolls everything back and the command ends as it would have:
// the operator chose to store nothing. A header without a model code (one
// made before the tables had the column) is the same meter's: it is filled
// in, nothing deleted.
//
//   Nrv3TableStoreInput<archive_nrv3> in;  // + StoreRequest fields
//   in.archive = &a; in.meter = "НРВ-Н3"; in.version = a.version;
//   Nrv3TableStoreResult r = SaveNrv3TableArchive(trn, in);

#include <cmath>
#include <functional>
#include <string>

#include "devices/NrvTables/Volumes.h"
#include "platform/db/Database.h"
#include "plugin/store/DeviceFile.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Plugin.h"

struct Nrv3TableStoreResult {
  bool stored = false;
  bool newDevice = false;  // the header row was created
  bool declined = false;   // the operator said No: rolled back, nothing stored
  // Not stored (rolled back): why, in the system's words.
  std::string refused;
  std::string journal;            // "Считан прибор НРВ-Н3 №<number>"
  TDateTime first = 0, last = 0;  // the stored period (for the analyser)
};

inline constexpr const char* kNrv3SchemeQuestion =
    "Версия или схема прибора отличается от хранящегося в базе данных, продолжение удалит имеющийся прибор. "
    "Продолжить?";

// One row's named values.
struct Nrv3Row {
  std::string table;
  DbParams values;
  void Add(const std::string& name, DbValue v) { values.emplace_back(name, std::move(v)); }
  std::string Insert() const { return dortex::plugin::InsertSql(table, values); }
};

// The columns every NRV3 row has (current, day, hour).
template <class R>
void AddNrv3Values(Nrv3Row& row, const R& r) {
  using dortex::plugin::RealOrNull;
  row.Add("Q1", RealOrNull(r.Q1));
  row.Add("Q3", RealOrNull(r.Q3));
  for (int k = 0; k < 4; ++k) row.Add("G" + std::to_string(k + 1), RealOrNull(r.G[k]));
  for (int k = 0; k < 4; ++k) row.Add("T" + std::to_string(k + 1), RealOrNull(r.T[k]));
  row.Add("T_CW", RealOrNull(r.T_CW));
  for (int k = 0; k < 4; ++k) row.Add("P" + std::to_string(k + 1), RealOrNull(r.P[k]));
  for (int k = 0; k < 4; ++k) row.Add("Err" + std::to_string(k + 1), static_cast<int>(r.Err[k]));
}

// The columns of day and hour rows.
template <class R>
void AddNrv3Record(Nrv3Row& row, const R& r) {
  AddNrv3Values(row, r);
  row.Add("V5", dortex::plugin::RealOrNull(r.V5));
  row.Add("TAU1", static_cast<int>(r.TAU1));
  row.Add("TAU3", static_cast<int>(r.TAU3));
  row.Add("TAU5", static_cast<int>(r.TAU5));
  row.Add("Err5", static_cast<int>(r.Err5));
  row.Add("Keyb", static_cast<int>(r.Keyb));
  row.Add("P_Error", static_cast<int>(r.P_Error));
}

// The current row of an archive whose header is a NrvTwoSystemHeader.
template <class Archive>
Nrv3Row Nrv3CurrentRow(const Archive& a, int32_t hdr) {
  using dortex::plugin::RealOrNull;
  Nrv3Row row{"NRV3_CUR", {}};
  row.Add("Hdr_Id", hdr);
  row.Add("CurDate", DbValue::Timestamp(a.device_time));
  row.Add("W1", RealOrNull(a.W1));
  row.Add("W3", RealOrNull(a.W3));
  for (int k = 0; k < 5; ++k) row.Add("C" + std::to_string(k + 1), RealOrNull(a.C[k]));
  AddNrv3Values(row, a);
  row.Add("V5", RealOrNull(a.V5));
  row.Add("TAU1", static_cast<int64_t>(a.TAU[0]));
  row.Add("TAU3", static_cast<int64_t>(a.TAU[1]));
  row.Add("TAU5", static_cast<int64_t>(a.TAU[2]));
  row.Add("P_CW", RealOrNull(a.P_CW));
  row.Add("Err5", static_cast<int>(a.Err5));
  for (int k = 0; k < 5; ++k) row.Add("Stat" + std::to_string(k + 1), static_cast<int>(a.Stat[k]));
  row.Add("StatTP", static_cast<int>(a.StatTP));
  row.Add("P_Error", static_cast<int>(a.P_Error));
  return row;
}

// The tables a store writes and how a family's archive fills their rows:
// the NRV3 tables from the two-system records by default. A family on other
// tables (the NRV2 ones) gives its own:
//
//   struct MyColumns {
//     static constexpr const char* kDay = "NRV2_DAY", *kHour = ..., *kCurrent = ...;
//     static const VolumeTables& Volumes();
//     static void Day(Nrv3Row&, const day_record&);     // every column but the keys
//     static void Hour(Nrv3Row&, const hour_record&);
//     static Nrv3Row Current(const Archive&, int32_t hdr);
//     static int Version(const Archive&);               // Hdr_Ver of a new header
//   };
struct Nrv3Columns {
  static constexpr const char* kDay = "NRV3_DAY";
  static constexpr const char* kHour = "NRV3_HOUR";
  static constexpr const char* kCurrent = "NRV3_CUR";
  static const VolumeTables& Volumes() { return kNrv3Volumes; }
  template <class R>
  static void Day(Nrv3Row& row, const R& d) {
    AddNrv3Record(row, d);
    row.Add("Unfinished_Day", static_cast<int>(d.Unfinished_Day));
  }
  template <class R>
  static void Hour(Nrv3Row& row, const R& r) {
    AddNrv3Record(row, r);
  }
  template <class Archive>
  static Nrv3Row Current(const Archive& a, int32_t hdr) {
    return Nrv3CurrentRow(a, hdr);
  }
  template <class Archive>
  static int Version(const Archive& a) {
    return static_cast<int>(a.version);
  }
};

template <class Archive>
struct Nrv3TableStoreInput : dortex::plugin::StoreRequest {
  const Archive* archive = nullptr;
  std::string meter;  // "НРВ-Н3", "НРВ-Н5"
  // How a failure ends (the header and the rows: the calling step's own
  // failure unless the family says 1022).
  dortex::plugin::StoreFailures failures;
  // A family's own columns of its rows (none by default).
  std::function<void(Nrv3Row&, const typename Archive::day_record&)> dayColumns;
  std::function<void(Nrv3Row&, const typename Archive::hour_record&)> hourColumns;
  std::function<void(Nrv3Row&, const Archive&)> currentColumns;
};

// Any failure rolls `trn` back and ends as in.failures says.
template <class Archive, class Columns = Nrv3Columns>
Nrv3TableStoreResult SaveNrv3TableArchive(TIBTransaction& trn, const Nrv3TableStoreInput<Archive>& in) {
  using dortex::plugin::DeviceStore;
  const Archive& a = *in.archive;
  const std::string number = std::to_string(a.device_number);
  auto refuse = [&](const std::string& why) {
    if (trn.InTransaction()) trn.Rollback();
    Nrv3TableStoreResult r;
    r.refused = why;
    return r;
  };
  if (a.days.empty() && in.readDays && in.command != kCmdStoreArchive)
    return refuse("Архив прибора не содержит записей");
  return dortex::plugin::GuardStore(trn, in.failures, [&](DeviceStore& s) {
    Nrv3TableStoreResult res;
    const dortex::plugin::NewDeviceAsk ask = dortex::plugin::AskFor(in, in.meter, number, a.device_time);
    const DbParams header = {{"DEV", in.devId},
                             {"SHM", static_cast<int>(a.scheme_number)},
                             {"NET", static_cast<int>(a.net_address)},
                             {"VER", Columns::Version(a)},
                             {"GV", static_cast<int>(a.model_code)}};
    dortex::plugin::HeaderRow h = s.Header(
        in.devId, ask,
        "insert into NRV_HDR (Dev_Id, Hdr_Shm, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, :SHM, :NET, :VER, :GV)",
        header, dortex::plugin::kHeaderSelectWithScheme);
    if (h.declined) {
      res.declined = true;
      return res;
    }
    const DbValue hdr(h.hdrId);

    TIBSQL& q = s.Exec("select Hdr_Shm, Global_ver from NRV_HDR where Hdr_Id = :H", {{"H", hdr}});
    const bool sameScheme = !q.Eof() && !q.Field(0).IsNull() && q.Field(0).AsInteger() == a.scheme_number;
    const bool noModel = !q.Eof() && (q.Field(1).IsNull() || q.Field(1).AsInteger() == 0);
    const bool sameModel = !q.Eof() && !q.Field(1).IsNull() && q.Field(1).AsInteger() == a.model_code;
    q.Close();
    const DbParams update = {{"SHM", static_cast<int>(a.scheme_number)},
                             {"NET", static_cast<int>(a.net_address)},
                             {"GV", static_cast<int>(a.model_code)},
                             {"H", hdr}};
    const std::string updateSql =
        "update NRV_HDR set Hdr_Shm = :SHM, Hdr_Net = :NET, Global_ver = :GV where Hdr_Id = :H";
    if (sameScheme && noModel) {
      // An older header without a model code: filled in, nothing deleted.
      s.Exec(updateSql, update);
    } else if (!sameScheme || !sameModel) {
      // A meter of another scheme or model: its stored rows go when the
      // operator says so; a scheduled store takes the Yes without asking.
      if (!in.scheduled && !dortex::plugin::AskYesNo(kNrv3SchemeQuestion, in.ask)) {
        trn.Rollback();
        res.declined = true;
        return res;
      }
      s.Exec(updateSql, update);
      for (const char* table : {Columns::kDay, Columns::kHour, Columns::kCurrent})
        s.Exec(std::string("delete from ") + table + " where Hdr_Id = :H", {{"H", hdr}});
    }

    // Days, oldest first, each with its hours.
    const int total = static_cast<int>(a.days.size());
    for (int i = total - 1, done = 1; i >= 0; --i, ++done) {
      if (in.progress) in.progress(done, total);
      const auto& d = a.days[static_cast<size_t>(i)];
      const DbParams keys = {{"Hdr_Id", hdr}, {"CurDay", DbValue::Timestamp(std::floor(d.date))}};
      // A stored unfinished day is replaced by the day the archive brings.
      s.Exec(std::string("delete from ") + Columns::kDay +
                 " where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay) and (UNFINISHED_DAY <> 0)",
             keys);
      Nrv3Row row{Columns::kDay, keys};
      Columns::Day(row, d);
      if (in.dayColumns) in.dayColumns(row, d);
      const int32_t dayId =
          s.FindOrInsert(std::string("select Day_Id from ") + Columns::kDay +
                             " where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)",
                         row.Insert(),
                         "Day_Id", row.values);
      for (size_t j = a.hours.size(); j-- > 0;) {
        const auto& r = a.hours[j];
        if (std::floor(r.date) != std::floor(d.date)) continue;
        Nrv3Row hour{Columns::kHour,
                     {{"Hdr_Id", hdr},
                      {"Day_Id", dayId},
                      {"CurDay", DbValue::Timestamp(r.date)},
                      {"CurHour", DecodeDateTime(r.date + 1.0 / 86400).hour + 1}}};
        Columns::Hour(hour, r);
        if (in.hourColumns) in.hourColumns(hour, r);
        s.FindOrInsertRow(std::string("select Hour_Id from ") + Columns::kHour +
                              " where (Day_Id = :Day_Id) and (CurHour = :CurHour)",
                          hour.Insert(), "Hour_Id", hour.values);
      }
    }

    if (a.device_time != 0) {
      s.TrimCurrentRows(Columns::kCurrent, h.hdrId);
      Nrv3Row cur = Columns::Current(a, h.hdrId);
      if (in.currentColumns) in.currentColumns(cur, a);
      s.Exec(cur.Insert(), cur.values);
    }
    s.Release(in.devId);
    try {
      FillVolumesFromMass(s.Transaction(), Columns::Volumes(), h.hdrId);
    } catch (const EIBError& e) {
      throw dortex::plugin::StoreDbFailure(e.what());
    }
    s.Commit();
    res.stored = true;
    res.newDevice = h.created;
    res.journal = "Считан прибор " + in.meter + " №" + number;
    res.last = a.device_time;
    res.first = a.days.empty() ? a.device_time : a.days.back().date;
    return res;
  });
}

// The statements a device block of the NRV3 tables is read with.
inline dortex::plugin::DeviceFileSql Nrv3FileSql() {
  return dortex::plugin::DeviceFileSql::Of("NRV3_CUR", "NRV3_DAY", "NRV3_HOUR");
}

// The stored header of a device for its device block (`sql` the family's
// statements): the device number
// (a number the block's 16 bits cannot carry ends the command, 1003), the
// version code, network address and scheme from NRV_HDR. Returns the
// header id (0: the device has none) and its model code in *model (0 when
// none is stored).
template <class Archive>
int32_t LoadStoredHeader(TIBTransaction& t, const dortex::plugin::DeviceFileSql& sql, int32_t devId, Archive& a,
                         int* model) {
  TIBSQL q(t);
  auto whole = [&](const char* name) {
    return q.FieldByName(name).IsNull() ? int64_t{0} : q.FieldByName(name).AsInt64();
  };
  q.SetSQL(sql.Device(devId));
  q.ExecQuery();
  const DbValue device = q.Eof() ? DbValue::Null() : q.FieldByName("DEV_ID");
  if (!q.Eof()) {
    const int64_t number = whole("DEV_NUM");
    if (number < 0 || number > 0xFFFF)
      dortex::plugin::EndWith(jq::kCommandFailed, "Номер прибора не помещается в блок файла прибора");
    a.device_number = static_cast<uint16_t>(number);
  }
  q.Close();
  q.SetSQL(sql.header);
  q.ParamByName("DEV_ID") = device;
  q.ExecQuery();
  if (q.Eof()) return 0;
  const int32_t hdr = q.FieldByName("HDR_ID").AsInteger();
  a.version = static_cast<uint8_t>(whole("HDR_VER"));
  a.net_address = static_cast<uint8_t>(whole("HDR_NET"));
  a.scheme_number = static_cast<uint8_t>(whole("HDR_SHM"));
  if (model) *model = static_cast<int>(whole("GLOBAL_VER"));
  q.Close();
  return hdr;
}
