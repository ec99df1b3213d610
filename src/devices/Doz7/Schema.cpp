/*
 * Builds a description of the VKT-7 tables, late columns, device type and models from the family's
 * declarations and hands it to the shared CheckFamilySchema. Two local steps travel with it as
 * callbacks: one adds the late columns, the other repairs stored differences. The ids that come
 * back are copied into the family's own result.
 */
#include "devices/Doz7/Schema.h"

#include <string>
#include <vector>

#include "devices/Doz7/Doz7Family.h"
#include "plugin/store/SchemaSteps.h"
#include "runtime/JQException.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string CreateTableSql(const Doz7TableDecl& t) {
  std::string sql = std::string("CREATE TABLE ") + t.name + " (";
  for (const Doz7Column& c : Doz7TableColumns(t.table)) {
    // Left out here because AddLateColumns supplies them, so new and existing databases get them
    // the same way.
    if (c.late) continue;
    sql += c.name + " " + c.sqlType + ", ";
  }
  // Hours hang on their day, so deleting an unfinished day in the store also removes its hours.
  if (t.table == Doz7Table::Hour)
    sql += "FOREIGN KEY (Day_Id) REFERENCES Doz7_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)";
  else
    sql += "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";
  return sql;
}

// The columns later versions added to the current-values table.
void AddLateColumns(TIBSQL& q) {
  std::vector<dortex::plugin::FamilyColumn> late;
  for (const Doz7Column& c : Doz7TableColumns(Doz7Table::Cur))
    if (c.late) late.push_back({"DOZ7_CUR", Upper(c.name), c.sqlType, "Невозможно создать столбец DOZ7_CUR." + c.name, true});
  dortex::plugin::AddMissingColumns(q, late);
}

// Repair of daily temperature differences stored from a bad sensor.
void RepairDifferences(TIBSQL& q) {
  try {
    // Safe to repeat: with C1_T1 = 90, C1_T2 = 50 and C1_DT = 700 the row gets 40 and no longer
    // matches.
    q.SetSQL("UPDATE DOZ7_DAY SET C1_DT = C1_T1 - C1_T2 WHERE C1_DT > 600 AND C1_T3_Q = 4");
    q.ExecQuery();
    q.SetSQL("UPDATE DOZ7_DAY SET C2_DT = C2_T1 - C2_T2 WHERE C2_DT > 600 AND C2_T3_Q = 4");
    q.ExecQuery();
  } catch (...) {
    throw JQException(jq::kCommitSchema, "Невозможно зафиксировать изменения в БД");
  }
}

}  // namespace

Doz7SchemaIds CheckDoz7Schema(TIBDatabase& db) {
  dortex::plugin::FamilySchema s;
  for (const Doz7TableDecl& t : kDoz7Tables) s.tables.push_back({t.name, CreateTableSql(t), t.key, t.generator, t.trigger});
  s.deviceType = kDoz7DeviceType;
  for (const Doz7Model& m : kDoz7Models) s.modelNames.push_back(m.name);
  s.numMask = "00000000";
  s.dllId = kDoz7DllId;
  s.tablesCommittedAlone = true;
  s.afterTables = AddLateColumns;
  s.afterModels = RepairDifferences;
  dortex::plugin::FamilySchemaIds found = dortex::plugin::CheckFamilySchema(db, s);
  Doz7SchemaIds ids;
  ids.typeId = found.typeId;
  // Bounded by both sizes; a slot without a found id keeps its default.
  for (size_t i = 0; i < ids.modelIds.size() && i < found.modelIds.size(); ++i) ids.modelIds[i] = found.modelIds[i];
  return ids;
}
