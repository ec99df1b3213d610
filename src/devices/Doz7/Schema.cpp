#include "devices/Doz7/Schema.h"

#include <set>
#include <string>
#include <vector>

#include "runtime/JQException.h"
#include "runtime/TextUtil.h"
#include "devices/Doz7/Doz7Family.h"

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// The trimmed names a select returns, upper case for comparison.
std::set<std::string> Names(TIBSQL& q, const std::string& sql) {
  std::set<std::string> out;
  q.SetSQL(sql);
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    std::string n = Trim(q.Field(0).AsString());
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.insert(n);
  }
  q.Close();
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void CommitIfActive(TIBTransaction& trn) {
  try {
    if (trn.InTransaction()) trn.Commit();
  } catch (...) {
    throw JQException(jq::kCommitSchema, "Невозможно зафиксировать изменения в БД");
  }
}

std::string CreateTableSql(const Doz7TableDecl& t) {
  std::string sql = std::string("CREATE TABLE ") + t.name + " (";
  for (const Doz7Column& c : Doz7TableColumns(t.table)) {
    if (c.late) continue;
    sql += c.name + " " + c.sqlType + ", ";
  }
  if (t.table == Doz7Table::Hour)
    sql += "FOREIGN KEY (Day_Id) REFERENCES Doz7_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)";
  else
    sql += "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";
  return sql;
}

std::string TriggerSql(const Doz7TableDecl& t) {
  return std::string("CREATE TRIGGER ") + t.trigger + " FOR " + t.name + " BEFORE INSERT AS BEGIN IF (NEW." + t.key +
         " IS NULL) THEN NEW." + t.key + " = GEN_ID(" + t.generator + ",1); END";
}

// The id a select returns, inserting the row first when it is missing.
int32_t FindOrInsert(TIBSQL& q, const std::string& select, const std::string& insert, const DbParams& params) {
  for (int pass = 0; pass < 2; ++pass) {
    q.SetSQL(select);
    q.SetParams(params);
    q.ExecQuery();
    if (!q.Eof()) {
      int32_t id = q.Field(0).AsInteger();
      q.Close();
      return id;
    }
    q.Close();
    if (pass == 0) {
      q.SetSQL(insert);
      q.SetParams(params);
      q.ExecQuery();
    }
  }
  throw std::runtime_error("no row");
}

}  // namespace

Doz7SchemaIds CheckDoz7Schema(TIBDatabase& db) {
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  Doz7SchemaIds ids;

  // 1. What exists.
  std::set<std::string> tables, generators, triggers, indices;
  try {
    tables = Names(q,
                   "select rdb$relation_name from rdb$relations\n"
                   "where (rdb$system_flag = 0) and (rdb$view_source is null)\n"
                   "order by rdb$relation_name asc");
    generators = Names(q,
                       "select rdb$generator_name from rdb$generators\n"
                       "where ((rdb$system_flag = 0) or (rdb$system_flag is null))");
    triggers = Names(q,
                     "select RDB$TRIGGER_NAME from RDB$TRIGGERS\n"
                     "where ((RDB$SYSTEM_FLAG = 0) or (RDB$SYSTEM_FLAG is NULL)) and\n"
                     "(RDB$TRIGGER_NAME not in\n"
                     "(select RDB$TRIGGER_NAME from RDB$CHECK_CONSTRAINTS))");
    indices = Names(q,
                    "select RDB$INDEX_NAME from rdb$indices\n"
                    "where (rdb$relation_name = 'DEVICES')\n"
                    "AND NOT (RDB$INDEX_NAME STARTING WITH 'RDB$')");
  } catch (...) {
    throw JQException(jq::kSystemTable, "Невозможно открыть системную таблицу");
  }

  // 2. Tables (the day table before the hour table that refers to it).
  for (const Doz7TableDecl& t : kDoz7Tables) {
    if (tables.count(Upper(t.name))) continue;
    try {
      q.SetSQL(CreateTableSql(t));
      q.ExecQuery();
    } catch (...) {
      throw JQException(jq::kCreateTable, std::string("Невозможно создать Таблицу ") + t.name);
    }
  }
  CommitIfActive(trn);

  // 3. The columns later versions added to the current-values table.
  for (const Doz7Column& c : Doz7TableColumns(Doz7Table::Cur)) {
    if (!c.late) continue;
    try {
      q.SetSQL(
          "select rdb$field_name from rdb$relation_fields where (rdb$relation_name = 'DOZ7_CUR') and "
          "(rdb$field_name = :F)");
      q.ParamByName("F") = Upper(c.name);
      q.ExecQuery();
      bool present = !q.Eof();
      q.Close();
      if (!present) {
        q.SetSQL("alter table DOZ7_CUR add " + c.name + " " + c.sqlType);
        q.ExecQuery();
      }
    } catch (const EIBError& e) {
      throw JQException(jq::kCreateTable, "Невозможно создать столбец DOZ7_CUR." + c.name + "\n" + e.what());
    }
  }

  // 4. Generators (shared with the other families: an existing one is used).
  for (const Doz7TableDecl& t : kDoz7Tables) {
    if (generators.count(t.generator)) continue;
    try {
      q.SetSQL(std::string("CREATE GENERATOR ") + t.generator);
      q.ExecQuery();
    } catch (...) {
      throw JQException(1012, std::string("Невозможно создать генератор ") + t.generator);
    }
  }

  // 5. Triggers. Their generators must be committed first.
  CommitIfActive(trn);
  for (const Doz7TableDecl& t : kDoz7Tables) {
    if (triggers.count(t.trigger)) continue;
    try {
      q.SetSQL(TriggerSql(t));
      q.ExecQuery();
    } catch (...) {
      throw JQException(1013, std::string("Невозможно создать триггер ") + t.trigger);
    }
  }

  // 6. The index on the device number.
  if (!indices.count("IDX_DEV_NUM")) {
    try {
      q.SetSQL("CREATE INDEX IDX_DEV_NUM ON DEVICES (DEV_NUM)");
      q.ExecQuery();
    } catch (...) {
      throw JQException(jq::kCreateIndex, "Невозможно создать индекс IDX_DEV_NUM");
    }
  }
  CommitIfActive(trn);

  // 7. The device type.
  try {
    ids.typeId = FindOrInsert(q, "select Type_Id from DEVTYPES where Type_Name = :NAME",
                              "insert into DEVTYPES (Type_Name) values (:NAME)", {{"NAME", kDoz7DeviceType}});
  } catch (...) {
    throw JQException(jq::kCreateDeviceType, "Невозможно создать тип прибора 'Тепловычислители'");
  }

  // 8. The models, in model-code order.
  try {
    for (size_t i = 0; i < 5; ++i) {
      ids.modelIds[i] = FindOrInsert(
          q, "select Model_Id from DEVMODELS where Model_Name = :NAME",
          "insert into DEVMODELS (Type_Id, Model_Name, Num_Mask, Dll_Id) values (:TYPE, :NAME, '00000000', :DLL)",
          {{"NAME", kDoz7Models[i].name}, {"TYPE", ids.typeId}, {"DLL", kDoz7DllId}});
    }
  } catch (...) {
    throw JQException(jq::kCreateModels, "Невозможно создать обслуживаемые модели приборов");
  }

  // 9. Repair of daily temperature differences stored from a bad sensor.
  try {
    q.SetSQL("UPDATE DOZ7_DAY SET C1_DT = C1_T1 - C1_T2 WHERE C1_DT > 600 AND C1_T3_Q = 4");
    q.ExecQuery();
    q.SetSQL("UPDATE DOZ7_DAY SET C2_DT = C2_T1 - C2_T2 WHERE C2_DT > 600 AND C2_T3_Q = 4");
    q.ExecQuery();
    if (trn.InTransaction()) trn.Commit();
  } catch (...) {
    throw JQException(jq::kCommitSchema, "Невозможно зафиксировать изменения в БД");
  }
  return ids;
}
