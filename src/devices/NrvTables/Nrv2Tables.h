#pragma once

// The NRV2 tables (day, hour, current values) that the one-system meters
// share (Nrv2 and Nrv12): their statements, the columns each family needs,
// the counter-total procedures, the repair of unfinished days, and how a
// family's archive fills their rows when stored.
//
// One description serves both families; each gives its models, its later
// columns, its procedures and whether its load repairs unfinished days:
//
//   Nrv2SchemaParts p;
//   p.modelNames = {...}; p.dllId = 2;
//   p.columns = Nrv2LateColumns();                 // + a family's own
//   p.procedures = Nrv2TotalsProcedures("NRV2_TOTAL_", {}, {});
//   p.repairUnfinishedDays = true;
//   p.procedureFlags = &flags;
//   FamilySchema s = Nrv2TablesSchema(p);
//
// Storing runs the shared store with a columns policy (see Nrv3Columns):
// Nrv2TableNames gives the tables and back-fill; AddNrv2Record and
// Nrv2CurrentRow fill the base columns, a family adds its own after them:
//
//   struct MyColumns : Nrv2TableNames {
//     static void Day(Nrv3Row& row, const my_day& d) {
//       AddNrv2Record(row, {...});
//       row.Add("Unfinished_Day", ...);
//       row.Add("TAU3", ...);                        // the family's own
//     }
//     ...
//   };
//   SaveNrv3TableArchive<my_archive, MyColumns>(trn, in);

#include <cstdint>
#include <string>
#include <vector>

#include "devices/NrvTables/Nrv3TableStore.h"
#include "devices/NrvTables/NrvTables.h"
#include "devices/NrvTables/Volumes.h"
#include "plugin/store/SchemaSteps.h"

// The three tables with their generators and triggers, in creation order.
std::vector<dortex::plugin::FamilyTable> Nrv2Tables();

// The columns the Nrv2 family added to the tables after their first
// version: C3, UNFINISHED_DAY, V1, V2.
std::vector<LateColumn> Nrv2BaseLateColumns();
// The columns of the Nrv12 records that the repair of unfinished days and
// the header's model code use (P_ERROR, TAU3, ERR3 of each table,
// NRV_HDR.GLOBAL_VER, GG_ERROR and ZG_ERROR of each table), in the order
// the Nrv12 family adds them.
std::vector<LateColumn> Nrv2SharedLateColumns();
// What a load of the Nrv2 family adds: its own columns, then the shared
// ones (a database the Nrv12 family never saw still gets them).
std::vector<LateColumn> Nrv2LateColumns();

// The counter-total pair <prefix>FIRST3 and <prefix>LAST3 over the NRV2
// tables: Q1, G1, G2, V1, V2, V3, then TAU1 and the extra operating times,
// ERR1, ERR2 and the extra error columns.
std::vector<TotalsProcedure> Nrv2TotalsProcedures(const std::string& prefix,
                                                  const std::vector<std::string>& extraTaus,
                                                  const std::vector<std::string>& extraErrors);

// The repair of unfinished days: every day row marked unfinished whose day
// holds exactly 24 hour rows gets its values from them (sums of amounts and
// operating times, means of temperatures and pressures, error and key
// flags OR-ed bit by bit) and loses its mark. Other rows keep their values.
std::string Nrv2RepairSql();
// Runs it; 1016 "Невозможно исправить неполные дни" on failure.
void RepairUnfinishedDays(TIBSQL& q);

struct Nrv2SchemaParts {
  std::vector<std::string> modelNames;  // one per model index
  int32_t dllId = 0;
  std::vector<LateColumn> columns;       // added after the tables, in order
  std::vector<TotalsProcedure> procedures;
  bool repairUnfinishedDays = false;     // after the models, at every load
  uint32_t* procedureFlags = nullptr;    // receives the procedures' flag word
};
dortex::plugin::FamilySchema Nrv2TablesSchema(const Nrv2SchemaParts& parts);

// ---- storing ----------------------------------------------------------------

inline const VolumeTables kNrv2Volumes{"NRV2_HOUR", "NRV2_DAY", "NRV2_CUR", 2, "UNFINISHED_DAY"};

// The tables of a columns policy (the families add Day, Hour, Current and
// Version).
struct Nrv2TableNames {
  static constexpr const char* kDay = "NRV2_DAY";
  static constexpr const char* kHour = "NRV2_HOUR";
  static constexpr const char* kCurrent = "NRV2_CUR";
  static const VolumeTables& Volumes() { return kNrv2Volumes; }
};

// The base columns of a day or hour row.
struct Nrv2RecordValues {
  double Q1 = 0, G1 = 0, G2 = 0, V3 = 0;
  float T1 = 0, T2 = 0, T_CW = 0;
  int32_t TAU1 = 0;
  float P1 = 0, P2 = 0;
  uint8_t Err1 = 0, Err2 = 0, Keyb = 0;
};
void AddNrv2Record(Nrv3Row& row, const Nrv2RecordValues& v);

// The base columns of a current row.
struct Nrv2CurrentValues {
  double W1 = 0, C1 = 0, C2 = 0, C3 = 0, Q1 = 0, G1 = 0, G2 = 0, V3 = 0;
  float T1 = 0, T2 = 0, T_CW = 0;
  int64_t TAU1 = 0;
  float P1 = 0, P2 = 0, P_CW = 0;
  uint8_t Err1 = 0, Err2 = 0, Stat1 = 0, Stat2 = 0, Stat3 = 0, StatTP = 0;
};
// The current row (keys and base columns) of the header at the meter's time.
Nrv3Row Nrv2CurrentRow(int32_t hdr, TDateTime deviceTime, const Nrv2CurrentValues& v);

// A stored row's columns by name; NULL reads as 0.
struct Nrv2StoredRow {
  TIBSQL& q;
  double Real(const std::string& name) const {
    return q.FieldByName(name).IsNull() ? 0.0 : q.FieldByName(name).AsDouble();
  }
  int64_t Whole(const std::string& name) const {
    return q.FieldByName(name).IsNull() ? int64_t{0} : q.FieldByName(name).AsInt64();
  }
  uint8_t Byte(const std::string& name) const { return static_cast<uint8_t>(Whole(name)); }
  uint8_t Flag(const std::string& name) const { return Whole(name) != 0 ? 1 : 0; }
  TDateTime Date(const std::string& name) const { return q.FieldByName(name).AsDateTime(); }
};

// The statements a device block of the NRV2 tables is read with.
inline dortex::plugin::DeviceFileSql Nrv2FileSql() {
  return dortex::plugin::DeviceFileSql::Of("NRV2_CUR", "NRV2_DAY", "NRV2_HOUR");
}

// A device's archive as stored in the NRV2 tables, for its device block:
// the header (see LoadStoredHeader; its model code in *model), then
// current(row) with the newest NRV2_CUR row, day(row) for each day row
// newest first and hour(row) for each of that day's hours newest first.
// Returns false when the device has no header.
template <class Archive, class Current, class Day, class Hour>
bool LoadNrv2Stored(TIBTransaction& t, int32_t devId, Archive& a, int* model, Current current, Day day, Hour hour) {
  const dortex::plugin::DeviceFileSql sql = Nrv2FileSql();
  const int32_t hdr = LoadStoredHeader(t, sql, devId, a, model);
  if (hdr == 0) return false;
  TIBSQL q(t), days(t), hours(t);
  q.SetSQL(sql.current);
  q.ParamByName("HDR_ID") = hdr;
  q.ExecQuery();
  if (!q.Eof()) current(Nrv2StoredRow{q});
  q.Close();
  days.SetSQL(sql.day);
  days.ParamByName("HDR_ID") = hdr;
  hours.SetSQL(sql.hour);
  for (days.ExecQuery(); !days.Eof(); days.Next()) {
    day(Nrv2StoredRow{days});
    hours.ParamByName("DAY_ID") = days.FieldByName("DAY_ID").AsInteger();
    for (hours.ExecQuery(); !hours.Eof(); hours.Next()) hour(Nrv2StoredRow{hours});
    hours.Close();
  }
  days.Close();
  return true;
}
