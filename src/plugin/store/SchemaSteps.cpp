#include "plugin/store/SchemaSteps.h"

#include <cctype>
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <stdexcept>

#include "platform/db/DbHelpers.h"
#include "runtime/JQException.h"

namespace dortex::plugin {

namespace {

constexpr const char* kDeviceKeyIndex = "IDX_DEV_KEY";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// The trimmed, upper-case names a select returns.
std::set<std::string> Names(TIBSQL& q, const std::string& sql) {
  std::set<std::string> out;
  q.SetSQL(sql);
  for (q.ExecQuery(); !q.Eof(); q.Next()) out.insert(Upper(Trim(q.Field(0).AsString())));
  q.Close();
  return out;
}

// A failed step ends with its own text alone; only a damaged database
// names the server's message and what is left to do (StepFailureText).
[[noreturn]] void ThrowSchemaFailure(int32_t code, const std::string& text, const std::exception_ptr& cause) {
  try {
    std::rethrow_exception(cause);
  } catch (const EIBError& e) {
    throw JQException(code, StepFailureText(text, e));
  } catch (...) {
    throw JQException(code, text);
  }
}

void Commit(TIBTransaction& trn) {
  try {
    if (trn.InTransaction()) trn.Commit();
  } catch (...) {
    ThrowSchemaFailure(jq::kCommitSchema, "Невозможно зафиксировать изменения в БД", std::current_exception());
  }
}

// One object a step makes, and the failure it gives.
struct Change {
  std::string sql;
  SchemaObject object;
  int32_t code;
  std::string text;
  // Made only when the step's own transaction does not hold it yet (a
  // column: the table may be made by the same step).
  bool whenMissing = false;
  // The failure's text names the server's message under it.
  bool namesServer = false;
};

// The failure of a change, with the server's message where its text wants it.
std::string ChangeFailureText(const Change& c, const EIBError& server) {
  return c.namesServer ? ServerFailureText(c.text, server, "\n") : StepFailureText(c.text, server);
}

// The columns a family's afterTables step asks for while a check runs: they
// join the check's step rather than being made on their own.
thread_local std::vector<Change>* t_stepColumns = nullptr;

constexpr const char* kColumnSelect =
    "select rdb$field_name from rdb$relation_fields where (rdb$relation_name = :T) and (rdb$field_name = :F)";

// Whether the table has the column, as its step's transaction sees it.
bool ColumnListed(TIBSQL& q, const std::string& table, const std::string& column) {
  q.SetSQL(kColumnSelect);
  q.ParamByName("T") = table;
  q.ParamByName("F") = column;
  q.ExecQuery();
  const bool present = !q.Eof();
  q.Close();
  return present;
}

// Makes the objects and commits them together: a step is done whole or not
// at all. When a statement or the commit fails, the lot is rolled back and
// the catalogue read again: objects another start made meanwhile (a second
// workstation opening the same new database) are taken as made and the
// rest is tried again, waiting while another start holds them uncommitted
// (IsConcurrentChange). A real failure becomes the failing object's
// JQException (a failed commit: 1017).
void MakeAll(TIBTransaction& trn, std::vector<Change> todo) {
  // Kept beyond "nowait": a step that meets another start's uncommitted
  // objects waits up to 20 s for that start to end. Workstations started
  // together on a new server database would otherwise each fail at once on
  // the others' objects and unload the plug-in (all but one of them).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int staleIds = 0;
  while (!todo.empty()) {
    size_t failedAt = 0;
    try {
      TIBSQL q(trn);
      for (failedAt = 0; failedAt < todo.size(); ++failedAt) {
        const Change& c = todo[failedAt];
        if (c.whenMissing && ColumnListed(q, c.object.table, c.object.name)) continue;
        q.SetSQL(todo[failedAt].sql);
        q.ExecQuery();
      }
      q.Close();
      trn.Commit();
      return;
    } catch (const EIBError& e) {
      const bool concurrent = IsConcurrentChange(e);
      const EIBError server = e;
      const std::optional<Change> failed =
          failedAt < todo.size() ? std::optional<Change>(todo[failedAt]) : std::nullopt;
      try {
        if (trn.InTransaction()) trn.Rollback();
      } catch (...) {
      }
      const size_t before = todo.size();
      try {
        std::erase_if(todo, [&](const Change& c) { return SchemaObjectExists(trn, c.object); });
        if (trn.InTransaction()) trn.Commit();
      } catch (const EIBError&) {
      }
      if (todo.size() < before) continue;  // another start made some: the rest again
      // A table on an id a killed start left half made (ClearStaleRelationId).
      const bool table = std::any_of(todo.begin(), todo.end(),
                                     [](const Change& c) { return c.object.kind == SchemaObjectKind::Table; });
      if (table && IsStaleRelationId(server) && staleIds < 8) {
        ++staleIds;
        try {
          ClearStaleRelationId(trn);
          continue;
        } catch (const EIBError&) {
        }
      }
      if (concurrent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (!failed) throw JQException(jq::kCommitSchema, StepFailureText("Невозможно зафиксировать изменения в БД", server));
      throw JQException(failed->code, ChangeFailureText(*failed, server));
    }
  }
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

// A unique key over number, type and model: two transfers of one new meter
// cannot register it twice. A database that already holds such twins keeps
// working without the key (nothing stored is changed); a failure leaves the
// database as it was.
void AddDeviceKey(TIBTransaction& trn, TIBSQL& q) {
  try {
    q.SetSQL(
        "select first 1 Dev_Num from DEVICES\n"
        "group by Dev_Num, Type_Id, Model_Id having count(*) > 1");
    q.ExecQuery();
    const bool twins = !q.Eof();
    q.Close();
    if (twins) {
      Commit(trn);
      return;
    }
    CreateSchemaObject(trn, "CREATE UNIQUE INDEX " + std::string(kDeviceKeyIndex) + " ON DEVICES (DEV_NUM, TYPE_ID, MODEL_ID)",
                       {SchemaObjectKind::Index, kDeviceKeyIndex});
    trn.Commit();
  } catch (const std::exception&) {
    try {
      q.Close();
      if (trn.InTransaction()) trn.Rollback();
    } catch (...) {
    }
  }
}

// The device type of each model index.
std::vector<std::string> ModelTypes(const FamilySchema& s) {
  if (!s.modelTypes.empty()) return s.modelTypes;
  return std::vector<std::string>(std::max<size_t>(s.modelNames.size(), 1), s.deviceType);
}

// The device type rows (in model order, each once), then the model rows,
// found or inserted.
FamilySchemaIds Register(TIBTransaction& trn, const FamilySchema& s) {
  FamilySchemaIds ids;
  TIBSQL q(trn);
  const std::vector<std::string> types = ModelTypes(s);
  std::map<std::string, int32_t> typeIds;
  for (const std::string& type : types) {
    if (typeIds.count(type)) continue;
    try {
      typeIds[type] = FindOrInsert(q, "select Type_Id from DEVTYPES where Type_Name = :NAME",
                                   "insert into DEVTYPES (Type_Name) values (:NAME)", {{"NAME", type}});
    } catch (...) {
      ThrowSchemaFailure(jq::kCreateDeviceType, "Невозможно создать тип прибора '" + type + "'", std::current_exception());
    }
  }
  for (const std::string& type : types) ids.typeIds.push_back(typeIds[type]);
  ids.typeId = ids.typeIds.at(0);
  for (size_t i = 0; i < s.modelNames.size(); ++i) {
    try {
      ids.modelIds.push_back(FindOrInsert(
          q, "select Model_Id from DEVMODELS where Model_Name = :NAME",
          "insert into DEVMODELS (Type_Id, Model_Name, Num_Mask, Dll_Id) values (:TYPE, :NAME, :MASK, :DLL)",
          {{"NAME", s.modelNames[i]}, {"TYPE", ids.typeIds.at(std::min(i, ids.typeIds.size() - 1))}, {"MASK", s.numMask},
           {"DLL", s.dllId}}));
    } catch (...) {
      const bool own = i < s.modelFailTexts.size() && !s.modelFailTexts[i].empty();
      ThrowSchemaFailure(jq::kCreateModels, own ? s.modelFailTexts[i] : "Невозможно создать обслуживаемые модели приборов",
                       std::current_exception());
    }
  }
  return ids;
}

// The ids of the type and model rows when every one of them is there
// already (the start of a database in use), read on the check's own
// transaction.
bool FindRegistered(TIBSQL& q, const FamilySchema& s, FamilySchemaIds& ids) {
  auto find = [&q](const std::string& sql, const std::string& name, int32_t& id) {
    q.SetSQL(sql);
    q.ParamByName("NAME") = name;
    q.ExecQuery();
    const bool found = !q.Eof();
    if (found) id = q.Field(0).AsInteger();
    q.Close();
    return found;
  };
  ids = FamilySchemaIds();
  for (const std::string& type : ModelTypes(s)) {
    int32_t id = 0;
    if (!find("select Type_Id from DEVTYPES where Type_Name = :NAME", type, id)) return false;
    ids.typeIds.push_back(id);
  }
  ids.typeId = ids.typeIds.at(0);
  for (const std::string& name : s.modelNames) {
    int32_t id = 0;
    if (!find("select Model_Id from DEVMODELS where Model_Name = :NAME", name, id)) return false;
    ids.modelIds.push_back(id);
  }
  return true;
}

// Registers the rows in a transaction that alone writes DEVTYPES and
// DEVMODELS while it runs: two plug-ins of two workstations starting at the
// same moment never both find a type missing and insert it twice (the type
// name has no unique key), and a model row another one inserts is found,
// not inserted again. A start that cannot have the tables for itself within
// the lock timeout (a long edit elsewhere) registers without them.
FamilySchemaIds RegisterAlone(TIBDatabase& db, const FamilySchema& s) {
  TIBTransaction alone(db, {"read_committed", "rec_version", "wait", "lock_timeout=20", "lock_write=DEVTYPES",
                            "protected", "lock_write=DEVMODELS", "protected"});
  bool started = false;
  try {
    alone.StartTransaction();
    started = true;
  } catch (const EIBError&) {
  }
  if (!started) alone.SetParams({"read_committed", "rec_version", "nowait"});
  FamilySchemaIds ids = Register(alone, s);
  if (s.afterModels) {
    TIBSQL q(alone);
    s.afterModels(q);
  }
  Commit(alone);
  return ids;
}

FamilySchemaIds RunCheck(TIBTransaction& trn, TIBSQL& q, const FamilySchema& s) {
  FamilySchemaIds ids;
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
    if (!s.indices.empty())
      for (const std::string& n : Names(q, "select RDB$INDEX_NAME from rdb$indices where RDB$INDEX_NAME not starting with 'RDB$'"))
        indices.insert(n);
  } catch (...) {
    ThrowSchemaFailure(jq::kSystemTable, "Невозможно открыть системную таблицу", std::current_exception());
  }

  // The tables, their late columns, the generators, the triggers and the
  // indices are one step, made on the one transaction and committed once: a
  // failure leaves none of them. A family whose tables are committed before
  // the rest (tablesCommittedAlone) makes them as a step of their own.
  std::vector<Change> changes;
  for (const FamilyTable& t : s.tables)
    if (!tables.count(Upper(t.name)))
      changes.push_back({t.createSql, {SchemaObjectKind::Table, t.name}, jq::kCreateTable, "Невозможно создать Таблицу " + t.name});
  if (s.tablesCommittedAlone) {
    MakeAll(trn, changes);
    changes.clear();
  }
  if (s.afterTables) {
    t_stepColumns = &changes;
    try {
      s.afterTables(q);
    } catch (...) {
      t_stepColumns = nullptr;
      throw;
    }
    t_stepColumns = nullptr;
  }

  std::set<std::string> made;
  for (const FamilyTable& t : s.tables) {
    const std::string g = Upper(t.generator);
    if (generators.count(g) || made.count(g)) continue;
    changes.push_back({"CREATE GENERATOR " + t.generator, {SchemaObjectKind::Generator, t.generator}, 1012,
                       "Невозможно создать генератор " + t.generator});
    made.insert(g);
  }
  for (const FamilyTable& t : s.tables)
    if (!triggers.count(Upper(t.trigger)))
      changes.push_back({KeyTriggerSql(t), {SchemaObjectKind::Trigger, t.trigger}, 1013, "Невозможно создать триггер " + t.trigger});
  if (!indices.count("IDX_DEV_NUM"))
    // The column stands without parentheses, a form the server takes.
    changes.push_back({"CREATE INDEX IDX_DEV_NUM ON DEVICES DEV_NUM", {SchemaObjectKind::Index, "IDX_DEV_NUM"},
                       jq::kCreateIndex, "Невозможно создать индекс IDX_DEV_NUM"});
  for (const FamilyIndex& i : s.indices)
    if (!indices.count(Upper(i.name)))
      changes.push_back({"CREATE INDEX " + i.name + " ON " + i.table + " (" + i.columns + ")",
                         {SchemaObjectKind::Index, i.name}, jq::kCreateIndex, "Невозможно создать индекс " + i.name});
  MakeAll(trn, changes);
  Commit(trn);
  if (!indices.count(kDeviceKeyIndex)) AddDeviceKey(trn, q);
  if (s.afterIndices) {
    s.afterIndices(q);
    Commit(trn);
  }

  bool registered = false;
  try {
    registered = FindRegistered(q, s, ids);
  } catch (const EIBError&) {
  }
  // The type and model rows and the family's repairs are one step.
  if (!registered) return RegisterAlone(trn.Database(), s);
  if (s.afterModels) s.afterModels(q);
  Commit(trn);
  return ids;
}

}  // namespace

std::string KeyTriggerSql(const FamilyTable& t) {
  return "CREATE TRIGGER " + t.trigger + " FOR " + t.name + " BEFORE INSERT AS BEGIN IF (NEW." + t.key +
         " IS NULL) THEN NEW." + t.key + " = GEN_ID(" + t.generator + ",1); END";
}

FamilySchemaIds CheckFamilySchema(TIBDatabase& db, const FamilySchema& schema) {
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  try {
    return RunCheck(trn, q, schema);
  } catch (...) {
    // The failed step's statements are undone; earlier commits stay.
    try {
      q.Close();
      if (trn.InTransaction()) trn.Rollback();
    } catch (...) {
    }
    throw;
  }
}

void AddMissingColumns(TIBSQL& q, const std::vector<FamilyColumn>& columns) {
  if (t_stepColumns) {
    // Inside a check: each is made with the check's step, when the step's
    // transaction (its new tables included) does not hold it.
    for (const FamilyColumn& c : columns)
      t_stepColumns->push_back({"alter table " + c.table + " add " + c.column + " " + c.sqlType,
                                {SchemaObjectKind::Column, c.column, c.table}, jq::kCreateTable, c.failText, true,
                                c.namesServerMessage});
    return;
  }
  std::vector<Change> missing;
  for (const FamilyColumn& c : columns) {
    try {
      if (!ColumnListed(q, c.table, c.column))
        missing.push_back({"alter table " + c.table + " add " + c.column + " " + c.sqlType,
                           {SchemaObjectKind::Column, c.column, c.table}, jq::kCreateTable, c.failText, false,
                            c.namesServerMessage});
    } catch (...) {
      if (c.namesServerMessage) ThrowStepFailure(jq::kCreateTable, c.failText, std::current_exception(), "\n");
      ThrowSchemaFailure(jq::kCreateTable, c.failText, std::current_exception());
    }
  }
  MakeAll(q.Transaction(), missing);
}

}  // namespace dortex::plugin
