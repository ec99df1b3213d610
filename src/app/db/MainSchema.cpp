/*
 * Brings a Firebird database to the layout the program expects, and keeps the name stored in its
 * INFOBASE table. The check compares the server's system tables with the static lists below and
 * creates only what is absent, so a complete database has nothing created in it. Its steps depend
 * on their order: tables, added columns, generators, triggers, then indexes, each using objects
 * from the steps before. One transaction and one query object are shared by the whole check, and a
 * helper commits each new object as it is made. Opening a database runs the check before the
 * connection is handed to the caller.
 */
#include "app/db/MainSchema.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "runtime/JQException.h"
#include "runtime/TextUtil.h"
#include "platform/db/DbHelpers.h"

namespace dortex::app {

// Each row gives table, key column, generator and trigger. The index ties a row to its create
// statement, so a new table needs an entry at the same position in both arrays and a larger bound
// in the table loop. Referenced tables come first: DEVTYPES before DEVMODELS, CONNECTIONS before
// CONNECTPARAMS before TIMES. Row 0 must stay PTRPST, because the code that sets its first id
// recognises it by position.
const MainTable kMainTables[10] = {
    {"PTRPST", "PTRPST_ID", "GNR_PTRPST", "TRG_PTRPST"},
    {"DEVTYPES", "TYPE_ID", "GNR_TPS", "TRG_TYPE"},
    {"DEVMODELS", "MODEL_ID", "GNR_MDL", "TRG_MDL"},
    {"DEVICES", "DEV_ID", "GNR_DEV", "TRG_DEV"},
    {"NRV_HDR", "HDR_ID", "GNR_NRV_HDR", "TRG_NRV_HDR"},
    {"LOG", "LOG_ID", "GNR_LOG", "TRG_LOG"},
    {"CONNECTIONS", "ID", "GNR_CONNECTIONS", "TRG_CONNECTIONS"},
    {"CONNECTPARAMS", "ID", "GNR_CONNECTPARAMS", "TRG_CONNECTPARAMS"},
    {"TIMES", "ID", "GNR_TIMES", "TRG_TIMES"},
    {"MODEMS", "ID", "GNR_MODEMS", "TRG_MODEMS"},
};

namespace {

// The create statements, in the order of kMainTables.
const char* const kCreateTable[10] = {
    "create table PTRPST (PTRPST_ID SMALLINT NOT NULL UNIQUE,PTRPST_FLAG SMALLINT NOT NULL,PTRPST_NAME "
    "VARCHAR(128) COLLATE PXW_CYRL)",
    "create table DEVTYPES (TYPE_ID SMALLINT NOT NULL UNIQUE,TYPE_NAME VARCHAR(32) COLLATE PXW_CYRL)",
    "create table DEVMODELS (MODEL_ID SMALLINT NOT NULL UNIQUE,TYPE_ID SMALLINT,MODEL_NAME VARCHAR(32) NOT NULL "
    "UNIQUE COLLATE PXW_CYRL,NUM_MASK VARCHAR(16),DLL_ID SMALLINT,foreign key (TYPE_ID) references "
    "DEVTYPES(TYPE_ID) on update cascade on delete cascade)",
    "create table DEVICES (DEV_ID INTEGER NOT NULL UNIQUE,DEV_BUSY SMALLINT DEFAULT 0,TYPE_ID SMALLINT,MODEL_ID "
    "SMALLINT,DEV_DATEREAD TIMESTAMP,DEV_NUM NUMERIC(10),PTR_ID SMALLINT,PST_ID SMALLINT,DEV_NOTES "
    "VARCHAR(128),foreign key (TYPE_ID) references DEVTYPES(TYPE_ID) on update cascade on delete "
    "cascade,foreign key (MODEL_ID) references DEVMODELS(MODEL_ID) on update cascade on delete cascade)",
    "create table NRV_HDR (HDR_ID SMALLINT NOT NULL UNIQUE,DEV_ID INTEGER,HDR_SHM SMALLINT,HDR_NET "
    "SMALLINT,HDR_VER SMALLINT,foreign key (DEV_ID) references DEVICES(DEV_ID) on update cascade on delete "
    "cascade)",
    "create table LOG (LOG_ID INTEGER NOT NULL UNIQUE,LOG_DATE TIMESTAMP,LOG_EVENT VARCHAR(256) COLLATE PXW_CYRL)",
    "create table CONNECTIONS (ID INTEGER NOT NULL UNIQUE,SORT_ID DOUBLE PRECISION,DEV_ID INTEGER,STATE "
    "SMALLINT,DATELASTREAD TIMESTAMP)",
    "create table CONNECTPARAMS (ID INTEGER NOT NULL UNIQUE,CON_ID INTEGER,MODEM_ID SMALLINT,METHOD "
    "VARCHAR(128),DEVICE VARCHAR(128),PORT VARCHAR(8),BAUDRATE INTEGER,NUMBER VARCHAR(32) COLLATE "
    "PXW_CYRL,USEBIF SMALLINT,ATTEMPTSOFREAD SMALLINT,DISABLECONNECTION SMALLINT,READFULLDATA "
    "SMALLINT,READNECESSARYDATA SMALLINT,READTOLAST SMALLINT,READTODATE TIMESTAMP,SAVEBROKENDATA "
    "SMALLINT,READALLDEVICES SMALLINT,READDAYDATA SMALLINT,READHOURDATA SMALLINT,ALLTIMES SMALLINT,EVERYHOUR "
    "SMALLINT,EVERYDAY SMALLINT,EVERYWEEK SMALLINT,foreign key (CON_ID) references CONNECTIONS(ID) on update "
    "cascade on delete cascade)",
    "create table TIMES (ID INTEGER NOT NULL UNIQUE,PARAM_ID INTEGER,TIMETOREAD TIMESTAMP,foreign key "
    "(PARAM_ID) references CONNECTPARAMS(Id) on update cascade on delete cascade)",
    "create table MODEMS ( ID SMALLINT NOT NULL UNIQUE,INSTALLED SMALLINT,NAME VARCHAR(256))",
};

// A column added after the table's create statement was fixed. The table and column names are what
// the check looks up, while the statement is what it runs, so the two must agree: with a mismatch
// the lookup would keep missing and the statement would be tried at every start.
struct LaterColumn {
  const char* table;
  const char* column;
  const char* statement;
  const char* failure;
};

// New databases take these columns from here too, since the create statements leave them out:
// CONNECTPARAMS is first created without PORTIX and gets it in the column step.
const LaterColumn kLaterColumns[] = {
    {"CONNECTPARAMS", "PORTIX", "alter table CONNECTPARAMS add PORTIX INTEGER", "Невозможно создать CONNECTPARAMS.PORTIX"},
    {"CONNECTPARAMS", "SOFTRXTX", "alter table CONNECTPARAMS add SOFTRXTX SMALLINT",
     "Невозможно создать CONNECTPARAMS.SOFTRXTX"},
    {"CONNECTPARAMS", "NETADDRXQ", "alter table CONNECTPARAMS add NETADDRXQ SMALLINT",
     "Невозможно создать CONNECTPARAMS.NETADDRXQ"},
    {"CONNECTPARAMS", "USERS232485", "alter table CONNECTPARAMS add USERS232485 SMALLINT",
     "Невозможно создать CONNECTPARAMS.USERS232485"},
    {"DEVICES", "TEST_SCRIPT", "alter table DEVICES add TEST_SCRIPT BLOB", "Невозможно создать DEVICES.TEST_SCRIPT"},
    {"CONNECTPARAMS", "ADAPTER", "alter table CONNECTPARAMS add ADAPTER VARCHAR(128)",
     "Невозможно создать CONNECTPARAMS.ADAPTER"},
    {"CONNECTPARAMS", "SERVER_PORT", "alter table CONNECTPARAMS add SERVER_PORT INTEGER",
     "Невозможно создать CONNECTPARAMS.SERVER_PORT"},
    {"CONNECTPARAMS", "NETADDRQJ02", "alter table CONNECTPARAMS add NETADDRQJ02 SMALLINT",
     "Невозможно создать CONNECTPARAMS.NETADDRQJ02"},
    {"CONNECTPARAMS", "IDQJ02", "alter table CONNECTPARAMS add IDQJ02 VARCHAR(128) COLLATE PXW_CYRL",
     "Невозможно создать CONNECTPARAMS.IDQJ02"},
    {"CONNECTPARAMS", "DEVPORTQJ02", "alter table CONNECTPARAMS add DEVPORTQJ02 SMALLINT",
     "Невозможно создать CONNECTPARAMS.DEVPORTQJ02"},
    {"LOG", "LOG_DEVICE", "alter table LOG add LOG_DEVICE VARCHAR(64)", "Невозможно создать LOG.LOG_DEVICE"},
    {"LOG", "ARCH_CODE", "alter table LOG add ARCH_CODE CHAR(5)", "Невозможно создать LOG.ARCH_CODE"},
    {"LOG", "CURDAY", "alter table LOG add CURDAY TIMESTAMP", "Невозможно создать LOG.TIMESTAMP"},
    {"LOG", "DEV_ID", "alter table LOG add DEV_ID INTEGER", "Невозможно создать LOG.DEV_ID"},
    // The header's version column: several device plug-ins store into it
    // while only some of them add it, so the main check adds it too.
    {"NRV_HDR", "GLOBAL_VER", "alter table NRV_HDR add GLOBAL_VER SMALLINT", "Невозможно создать NRV_HDR.GLOBAL_VER"},
};

// Indexes of columns that rows are looked up by, beyond the keys: the
// device of a connection (the device list joins the connections on it, once
// per device row) and the journal's rows of a device since a key (the
// analyser's findings of a read). They change no stored layout.
struct MainIndex {
  // Has to equal the name inside the statement, because the presence test compares only this name
  // with the server's list of indexes.
  const char* name;
  const char* statement;
};
const MainIndex kMainIndexes[] = {
    {"IDX_CONNECTIONS_DEV_ID", "create index IDX_CONNECTIONS_DEV_ID on CONNECTIONS (DEV_ID)"},
    {"IDX_LOG_DEV_ID", "create index IDX_LOG_DEV_ID on LOG (DEV_ID, LOG_ID)"},
};

// Returns the first column of each row. System table names are blank-padded to a fixed width, so
// trailing spaces are cut; otherwise "LOG" padded with blanks would not match "LOG" and the object
// would be taken as missing. The query is closed again so that the caller can reuse it for the
// next list.
std::vector<std::string> ReadNames(TIBQuery& q, const std::string& sql) {
  OpenQuerySql(q, sql);
  std::vector<std::string> names;
  for (q.First(); !q.Eof(); q.Next()) {
    std::string n = q.Fields(0).AsString();
    while (!n.empty() && n.back() == ' ') n.pop_back();
    names.push_back(n);
  }
  q.Close();
  return names;
}

// Ignores ASCII case. An empty list gives false, which is how a new database gets every object
// created.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualsNoCaseAscii(n, name); });
}

}  // namespace

void CheckDatabaseSchema(TIBDatabase& db, std::vector<std::string>* executed) {
  // Read committed lets later reads see objects that other workstations have committed in the
  // meantime. With nowait a locked row raises an error at once instead of blocking, and the retry
  // loop of step 5 relies on that.
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBQuery q(trn);
  // The statement is recorded only after it succeeded, so the caller's list holds what was really
  // executed; a failure leaves through the exception before the push.
  auto run = [&](const std::string& sql, const DbParams& params = {}) {
    ExecQuerySql(q, sql, params);
    if (executed) executed->push_back(sql);
  };

  // 1. Journal key of older databases: SMALLINT becomes INTEGER. The unique
  // constraint on the key carries a name the server chose; it is looked up.
  {
    bool smallKey = false;
    try {
      OpenQuerySql(q,
                   "select RDB$FIELD_TYPE from RDB$FIELDS, RDB$RELATION_FIELDS where "
                   "(RDB$RELATION_FIELDS.RDB$FIELD_SOURCE = RDB$FIELDS.RDB$FIELD_NAME) and "
                   "(RDB$RELATION_FIELDS.RDB$RELATION_NAME = 'LOG') and (RDB$RELATION_FIELDS.RDB$FIELD_NAME = "
                   "'LOG_ID')");
      // Type code 7 in the system tables is SMALLINT. In a new database LOG does not exist yet,
      // the query returns no row, and the fix is skipped.
      smallKey = !q.IsEmpty() && q.Fields(0).AsInteger() == 7;
      q.Close();
    } catch (const EIBError& e) {
      throw JQException(jq::kSystemTable, ServerFailureText("Невозможно изменить тип данных для LOG.LOG_ID", e, "\n"));
    }
    if (smallKey) {
      std::string constraint;
      try {
        // A failed lookup is tolerated: the name stays empty and the fix goes on without it.
        constraint = FindSingleColumnConstraint(trn, "LOG", "LOG_ID");
      } catch (const EIBError&) {
      }
      // The trigger refers to the key column and the constraint covers it, so both are removed
      // before the type changes. The constraint comes back under its old name: for INTEG_12 the
      // steps are drop INTEG_12, alter the type, add INTEG_12 UNIQUE (LOG_ID). The trigger is not
      // restored here; the inventory is read after this step, finds TRG_LOG gone, and step 7
      // creates it again.
      std::vector<std::string> fix = {"drop trigger TRG_LOG"};
      // The name is pasted into the statement text, as identifiers cannot be passed as parameters,
      // so only a plain identifier is used.
      if (IsPlainIdentifier(constraint)) fix.push_back("alter table LOG drop constraint " + constraint);
      fix.push_back("alter table LOG alter LOG_ID type INTEGER");
      fix.push_back(IsPlainIdentifier(constraint) ? "alter table LOG add constraint " + constraint + " UNIQUE (LOG_ID)"
                                                  : "alter table LOG add UNIQUE (LOG_ID)");
      for (const auto& sql : fix) {
        try {
          run(sql);
        } catch (const EIBError&) {
          // each step of the fix may fail on its own; the check goes on
        }
      }
    }
  }

  // 2. Inventory.
  std::vector<std::string> tables, generators, triggers, indexes;
  try {
    // Views share this system table with real tables and are left out by the test on their source.
    tables = ReadNames(q,
                       "select RDB$RELATION_NAME from RDB$RELATIONS where (RDB$SYSTEM_FLAG = 0) and "
                       "(RDB$VIEW_SOURCE is null) order by RDB$RELATION_NAME asc");
    generators = ReadNames(q,
                           "select RDB$GENERATOR_NAME from RDB$GENERATORS where (RDB$SYSTEM_FLAG = 0) or "
                           "(RDB$SYSTEM_FLAG is null)");
    // Triggers that the server generated for check constraints are excluded; they are not among
    // those created here.
    triggers = ReadNames(q,
                         "select RDB$TRIGGER_NAME from RDB$TRIGGERS where ((RDB$SYSTEM_FLAG = 0) or "
                         "(RDB$SYSTEM_FLAG is NULL)) and (RDB$TRIGGER_NAME not in (select RDB$TRIGGER_NAME from "
                         "RDB$CHECK_CONSTRAINTS))");
    indexes = ReadNames(q,
                        "select RDB$INDEX_NAME from RDB$INDICES where (RDB$SYSTEM_FLAG = 0) or (RDB$SYSTEM_FLAG is "
                        "null)");
  } catch (...) {
    ThrowStepFailure(jq::kSystemTable, "Невозможно открыть системную таблицу", std::current_exception());
  }

  // Each object is made on its own and committed at once. Another
  // workstation opening the same new database may make it at the same
  // moment: then its object is taken as made here.
  auto make = [&](const std::string& sql, const SchemaObject& object) {
    // False means another start had already made the object. The caller's list then stays
    // unchanged, and the flags for a new PTRPST table or generator are not set by this start.
    const bool made = CreateSchemaObject(trn, sql, object);
    if (made && executed) executed->push_back(sql);
    return made;
  };

  // 3. Tables, in an order in which every foreign key finds its table.
  bool newPtrPst = false;
  for (int i = 0; i < 10; ++i) {
    // The inventory is a snapshot from before any creation. An object that appears later is still
    // missing from it, and the creation helper settles that case.
    if (Contains(tables, kMainTables[i].table)) continue;
    try {
      if (make(kCreateTable[i], {SchemaObjectKind::Table, kMainTables[i].table}) && i == 0) newPtrPst = true;
    } catch (...) {
      ThrowStepFailure(jq::kCreateTable, std::string("Невозможно создать таблицу ") + kMainTables[i].table,
                       std::current_exception());
    }
  }

  // 4. Later columns.
  for (const auto& c : kLaterColumns) {
    try {
      // The names are compared exactly here, unlike in the inventory test. The server stores
      // unquoted identifiers in upper case, so the entries of the column list must be upper case
      // as well.
      std::string test = std::string("select rdb$field_name from rdb$relation_fields where (rdb$relation_name = '") +
                         c.table + "') and (rdb$field_name = '" + c.column + "')";
      bool missing = false;
      OpenQuerySql(q, test);
      missing = q.IsEmpty();
      q.Close();
      if (missing) make(c.statement, {SchemaObjectKind::Column, c.column, c.table});  // committed at once
    } catch (const EIBError& e) {
      throw JQException(jq::kCreateTable, StepFailureText(c.failure, e));
    } catch (...) {
      throw JQException(jq::kCreateTable, c.failure);
    }
  }

  // 5. The old name of the modem link method. Another start changing the
  // same rows at the same moment holds them until it commits: then the
  // rows are read again.
  for (int attempt = 1;; ++attempt) {
    try {
      TIBSQL probe(trn);
      probe.SetSQL("select first 1 1 from CONNECTPARAMS where METHOD = :OLD");
      probe.ParamByName("OLD") = "Удаленный";
      probe.ExecQuery();
      bool old = !probe.Eof();
      probe.Close();
      // Recorded only when it has rows to change.
      ExecQuerySql(q, "update CONNECTPARAMS set METHOD = :NEW where METHOD = :OLD",
                   {{"NEW", "Модем"}, {"OLD", "Удаленный"}});
      if (old && executed) executed->push_back("update CONNECTPARAMS set METHOD = 'Модем' where METHOD = 'Удаленный'");
      break;
    } catch (const EIBLockConflict&) {
      // The 50th conflict is passed on to the caller as it is. Before that there are at most 49
      // pauses of 200 ms, about 9.8 seconds of waiting in all.
      if (attempt >= 50) throw;
      q.Close();
      // The failed attempt's transaction is ended so that the next pass reads the rows as the
      // other start left them. The probe was destroyed on leaving the try block, so only the
      // shared query needs closing first.
      if (trn.InTransaction()) trn.Rollback();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // 6. Generators.
  bool newPtrPstGenerator = false;
  for (const auto& t : kMainTables) {
    if (Contains(generators, t.generator)) continue;
    try {
      if (make(std::string("create generator ") + t.generator, {SchemaObjectKind::Generator, t.generator}) &&
          t.table == kMainTables[0].table)
        newPtrPstGenerator = true;
    } catch (...) {
      ThrowStepFailure(jq::kCreateTable, std::string("Невозможно создать генератор ") + t.generator, std::current_exception());
    }
  }
  // A new consumer/supplier table starts its ids at 2: the lists show the
  // entries above id 1. The start that made the table moves the generator
  // on, whichever start made the generator; so does the start that made the
  // generator of a table still empty (a first start that stopped between
  // the two).
  if (newPtrPst || newPtrPstGenerator) {
    try {
      bool empty = true;
      // A table this start has just made counts as empty without a query. If only the generator is
      // new, the table may hold rows from earlier, and then the generator is left alone.
      if (!newPtrPst) {
        TIBSQL probe(trn);
        probe.SetSQL("select first 1 1 from PTRPST");
        probe.ExecQuery();
        empty = probe.Eof();
        probe.Close();
      }
      // Adding 0 reads the generator without moving it. At 0 it is set to 1, and the trigger's
      // step of 1 gives the first row id 2. A generator already at 5 is not pulled back, which
      // would hand out used ids again.
      if (empty && GenId(trn, "GNR_PTRPST", 0) == 0) run("set generator GNR_PTRPST to 1");
    } catch (...) {
      ThrowStepFailure(jq::kCreateTable, std::string("Невозможно создать генератор ") + kMainTables[0].generator,
                       std::current_exception());
    }
  }

  // 7. Triggers.
  for (const auto& t : kMainTables) {
    if (Contains(triggers, t.trigger)) continue;
    // The key is filled only when the insert leaves it NULL; an explicit id is kept and does not
    // advance the generator. The body names both table and generator, so both must exist by now.
    std::string body = std::string(t.trigger) + " FOR " + t.table + " BEFORE INSERT AS BEGIN IF (NEW." + t.key +
                       " IS NULL) THEN NEW." + t.key + " = GEN_ID(" + t.generator + ",1); END";
    try {
      make("create trigger " + body, {SchemaObjectKind::Trigger, t.trigger});
    } catch (...) {
      ThrowStepFailure(jq::kCreateTable, std::string("Невозможно создать триггер ") + t.trigger, std::current_exception());
    }
  }

  // 8. Indexes.
  for (const auto& ix : kMainIndexes) {
    // This step has to follow the added columns: IDX_LOG_DEV_ID covers LOG.DEV_ID, which the
    // create statement of LOG does not contain.
    if (Contains(indexes, ix.name)) continue;
    try {
      make(ix.statement, {SchemaObjectKind::Index, ix.name, ""});
    } catch (...) {
      ThrowStepFailure(jq::kCreateTable, std::string("Невозможно создать индекс ") + ix.name, std::current_exception());
    }
  }

  // 9. Commit.
  try {
    // New objects were committed one by one, so this mainly ends the transaction with what is
    // still open, such as the renamed link methods of step 5.
    trn.Commit();
  } catch (const EIBError& e) {
    throw JQException(jq::kCommitSchema, StepFailureText("Невозможно зафиксировать изменения в БД", e));
  } catch (...) {
    throw JQException(jq::kCommitSchema, "Невозможно зафиксировать изменения в БД");
  }
}

// The optional callback runs once the connection is open but before the check starts. If opening,
// the callback or the check throws, the connection object is destroyed and the caller receives
// nothing.
std::unique_ptr<TIBDatabase> OpenCheckedDatabase(const std::string& path, const std::function<void()>& attached) {
  auto db = std::make_unique<TIBDatabase>(path);
  db->Open();
  if (attached) attached();
  CheckDatabaseSchema(*db);
  return db;
}

// A missing table and a table without rows both give an empty string, so the caller cannot tell
// them apart. The read runs in the caller's transaction, which is neither committed nor rolled
// back here.
std::string ReadInfoBaseName(TIBTransaction& trn) {
  if (!TableExists(trn, "INFOBASE")) return std::string();
  TIBSQL q(trn);
  q.SetSQL("select * from INFOBASE");
  q.ExecQuery();
  std::string name = q.Eof() ? std::string() : q.Field(0).AsString();
  q.Close();
  return name;
}

void WriteInfoBaseName(TIBDatabase& db, const std::string& name) {
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'INFOBASE'");
  q.ExecQuery();
  bool exists = q.Field(0).AsInteger() > 0;
  q.Close();
  if (!exists) {
    q.SetSQL("create table INFOBASE (NAME VARCHAR(256))");
    q.ExecQuery();
    // A new table can be used by other statements only after its creation is committed. The
    // retaining commit does that and keeps the transaction going for the row. If a later statement
    // fails, the empty table remains, and reading the name then gives an empty string.
    trn.CommitRetaining();
  }
  q.SetSQL("select count(*) from INFOBASE");
  q.ExecQuery();
  bool hasRow = q.Field(0).AsInteger() > 0;
  q.Close();
  if (!hasRow) {
    // An empty row is put in first so that the update below serves both the first and later
    // writes. The update has no where clause, so it relies on the table holding a single row.
    q.SetSQL("insert into INFOBASE values (NULL)");
    q.ExecQuery();
  }
  q.SetSQL("update INFOBASE set NAME = :NAME");
  q.ParamByName("NAME") = name;
  q.ExecQuery();
  trn.Commit();
}

}  // namespace dortex::app
