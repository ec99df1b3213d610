#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "app/db/MainSchema.h"
#include "runtime/JQException.h"
#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"
#include "TestEnv.h"

using namespace dortex::app;

namespace {

class MainSchemaTest : public ::testing::Test, protected TestConnection {
 protected:
  void SetUp() override { WriteInfoBaseName(*db, "Котельная №1"); }
  DbValue Scalar(const std::string& sql) {
    TIBSQL q(*trn);
    q.SetSQL(sql);
    q.ExecQuery();
    DbValue v = q.Eof() ? DbValue() : q.Field(0);
    trn->Commit();
    return v;
  }
  int FieldType(const std::string& table, const std::string& column) {
    return Scalar("select f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS r join RDB$FIELDS f on f.RDB$FIELD_NAME = "
                  "r.RDB$FIELD_SOURCE where r.RDB$RELATION_NAME = '" + table + "' and r.RDB$FIELD_NAME = '" + column + "'")
        .AsInteger();
  }
};

TEST_F(MainSchemaTest, ANewDatabaseGetsTheWholeSchemaAndASecondRunChangesNothing) {
  std::vector<std::string> done;
  CheckDatabaseSchema(*db, &done);
  // 10 tables, 15 later columns, 10 generators (+ the consumer id start), 10 triggers, 2 indexes
  EXPECT_EQ(done.size(), 10u + 15u + 10u + 1u + 10u + 2u);
  EXPECT_EQ(done.front().rfind("create table PTRPST", 0), 0u);
  for (const auto& t : kMainTables) {
    EXPECT_TRUE(TableExists(*trn, t.table)) << t.table;
    EXPECT_TRUE(GeneratorExists(*trn, t.generator)) << t.generator;
    EXPECT_TRUE(TriggerExists(*trn, t.trigger)) << t.trigger;
  }
  for (auto [t, c] : {std::pair{"CONNECTPARAMS", "DEVPORTQJ02"}, {"DEVICES", "TEST_SCRIPT"}, {"LOG", "CURDAY"},
                      {"NRV_HDR", "GLOBAL_VER"}})
    EXPECT_TRUE(ColumnExists(*trn, t, c)) << t << "." << c;
  EXPECT_EQ(FieldType("NRV_HDR", "GLOBAL_VER"), 7);
  trn->Commit();
  EXPECT_FALSE(trn->InTransaction());
  EXPECT_EQ(db->Transactions().size(), 1u);  // the check's own transaction is gone

  std::vector<std::string> again;
  CheckDatabaseSchema(*db, &again);
  EXPECT_TRUE(again.empty()) << again.front();
  EXPECT_EQ(ReadInfoBaseName(*trn), "Котельная №1");
}

// The device list joins the connections on their device, and a read asks
// the journal for a device's rows since a key: both through an index, on a
// new database and on one made before the indexes were.
TEST_F(MainSchemaTest, ConnectionsAndJournalAreIndexedByDevice) {
  auto segments = [&](const std::string& table) {
    TIBSQL q(*trn);
    q.SetSQL(
        "select trim(s.RDB$FIELD_NAME) from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = "
        "i.RDB$INDEX_NAME where i.RDB$RELATION_NAME = :T and (i.RDB$SYSTEM_FLAG = 0 or i.RDB$SYSTEM_FLAG is null) "
        "and i.RDB$INDEX_INACTIVE is distinct from 1 order by i.RDB$INDEX_NAME, s.RDB$FIELD_POSITION");
    q.SetParams({{"T", table}});
    q.ExecQuery();
    std::string fields;
    for (; !q.Eof(); q.Next()) fields += q.Field(0).AsString() + ";";
    trn->Commit();
    return fields;
  };
  // Made before: the tables without the indexes.
  Exec("create table LOG (LOG_ID INTEGER NOT NULL UNIQUE,LOG_DATE TIMESTAMP,LOG_EVENT VARCHAR(256) COLLATE PXW_CYRL)");
  Exec("create table CONNECTIONS (ID INTEGER NOT NULL UNIQUE,SORT_ID DOUBLE PRECISION,DEV_ID INTEGER,STATE "
       "SMALLINT,DATELASTREAD TIMESTAMP)");
  trn->Commit();
  ASSERT_EQ(segments("CONNECTIONS").find("DEV_ID"), std::string::npos);
  CheckDatabaseSchema(*db);
  EXPECT_NE(segments("CONNECTIONS").find("DEV_ID;"), std::string::npos) << segments("CONNECTIONS");
  EXPECT_NE(segments("LOG").find("DEV_ID;LOG_ID;"), std::string::npos) << segments("LOG");
}

TEST_F(MainSchemaTest, AnObjectAnotherStartHoldsIsWaitedForAndTakenAsMade) {
  // Another workstation opening the same database made an object this
  // start finds missing, and has not committed it yet: the journal's later
  // column of an older database, the first table of a new one.
  CheckDatabaseSchema(*db);
  Exec("alter table LOG drop CURDAY");
  auto other = tdb.Connect();
  TIBTransaction held(*other, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(held);
  q.SetSQL("alter table LOG add CURDAY TIMESTAMP");
  q.ExecQuery();
  auto fresh = std::make_unique<TestDatabase>("fresh.fdb");
  auto freshDb = fresh->Connect();
  auto freshOther = fresh->Connect();
  TIBTransaction freshHeld(*freshOther, {"read_committed", "rec_version", "nowait"});
  TIBSQL fq(freshHeld);
  fq.SetSQL("create table PTRPST (PTRPST_ID SMALLINT NOT NULL UNIQUE,PTRPST_FLAG SMALLINT NOT NULL,PTRPST_NAME "
            "VARCHAR(128) COLLATE PXW_CYRL)");
  fq.ExecQuery();

  std::vector<std::string> doneHere, doneFresh;
  auto upgrade = std::async(std::launch::async, [&] { CheckDatabaseSchema(*db, &doneHere); });
  auto create = std::async(std::launch::async, [&] { CheckDatabaseSchema(*freshDb, &doneFresh); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  held.Commit();
  freshHeld.Commit();
  EXPECT_NO_THROW(upgrade.get());
  EXPECT_NO_THROW(create.get());
  // The other start's objects are taken as made; the rest is made here.
  EXPECT_TRUE(doneHere.empty()) << doneHere.front();
  ASSERT_FALSE(doneFresh.empty());
  EXPECT_EQ(doneFresh.front().rfind("create table DEVTYPES", 0), 0u) << doneFresh.front();
  TIBTransaction check(*freshDb, {"read_committed", "rec_version", "nowait"});
  for (const auto& t : kMainTables) {
    EXPECT_TRUE(TableExists(check, t.table)) << t.table;
    EXPECT_TRUE(TriggerExists(check, t.trigger)) << t.trigger;
  }
  EXPECT_TRUE(ColumnExists(*trn, "LOG", "CURDAY"));
}

TEST_F(MainSchemaTest, TriggersGiveIdsFromOneAndTheFirstConsumerIsListed) {
  CheckDatabaseSchema(*db);
  Exec("insert into DEVTYPES (TYPE_NAME) values (:N)", {{"N", "Тепловычислители"}});
  Exec("insert into LOG (LOG_DATE, LOG_EVENT) values ('now', 'x')");
  Exec("insert into MODEMS (INSTALLED, NAME) values (1, 'm')");
  EXPECT_EQ(Scalar("select TYPE_ID from DEVTYPES").AsInteger(), 1);
  EXPECT_EQ(Scalar("select LOG_ID from LOG").AsInteger(), 1);
  EXPECT_EQ(Scalar("select ID from MODEMS").AsInteger(), 1);
  Exec("insert into PTRPST (PTRPST_FLAG, PTRPST_NAME) values (0, :N)", {{"N", "ООО «Теплосеть»"}});
  // the consumer list shows entries above id 1
  EXPECT_EQ(Scalar("select PTRPST_NAME from PTRPST where (PTRPST_ID > 1) and (PTRPST_FLAG = 0)").AsString(),
            "ООО «Теплосеть»");
}

// A first start that stopped part-way (ended, or out of disk space) after
// its first tables: what it committed stays, and the next start makes the
// rest, the consumer ids starting as in a database made at one go.
TEST_F(MainSchemaTest, AFirstStartThatStoppedPartWayIsCompletedByTheNext) {
  Exec("create table PTRPST (PTRPST_ID SMALLINT NOT NULL UNIQUE,PTRPST_FLAG SMALLINT NOT NULL,PTRPST_NAME "
       "VARCHAR(128) COLLATE PXW_CYRL)");
  Exec("create table DEVTYPES (TYPE_ID SMALLINT NOT NULL UNIQUE,TYPE_NAME VARCHAR(32) COLLATE PXW_CYRL)");
  CheckDatabaseSchema(*db);
  for (const auto& t : kMainTables) {
    EXPECT_TRUE(TableExists(*trn, t.table)) << t.table;
    EXPECT_TRUE(GeneratorExists(*trn, t.generator)) << t.generator;
    EXPECT_TRUE(TriggerExists(*trn, t.trigger)) << t.trigger;
  }
  trn->Commit();
  Exec("insert into PTRPST (PTRPST_FLAG, PTRPST_NAME) values (1, :N)", {{"N", "ТЭЦ-2"}});
  EXPECT_EQ(Scalar("select PTRPST_NAME from PTRPST where (PTRPST_ID > 1) and (PTRPST_FLAG = 1)").AsString(), "ТЭЦ-2");
  // A table with rows keeps its generator as it is.
  Exec("drop trigger TRG_PTRPST");
  Exec("drop generator GNR_PTRPST");
  CheckDatabaseSchema(*db);
  EXPECT_EQ(Scalar("select gen_id(GNR_PTRPST, 0) from RDB$DATABASE").AsInteger(), 0);
}

// A first start killed while it committed a new table (made here: the
// commit's first phase done, the process gone, its transaction rolled
// back) leaves the table's relation id half made. The next start finishes
// the schema: the main tables on a new database, the plug-ins' tables on
// one whose main tables stand. No table is left behind for the cure.
TEST(KilledFirstStart, TheNextStartFinishesTheSchema) {
  for (const bool mainTablesStand : {false, true}) {
    SCOPED_TRACE(mainTablesStand ? "plug-ins' tables" : "main tables");
    TestDatabase tdb("killed.fdb");
    if (mainTablesStand) CheckDatabaseSchema(*tdb.Connect());
    const std::string path = tdb.path();
    ASSERT_EQ(CommandOutput(std::string(KILLED_COMMIT) + " '" + path +
                            "' 'create table KILLED (ID SMALLINT NOT NULL UNIQUE)' 2>&1; echo rc=$?"),
              "rc=0\n");
    ASSERT_EQ(CommandOutput("gfix -rollback all -user SYSDBA '" + path + "' 2>&1; echo rc=$?"), "rc=0\n");
    // What the kill left: a table with a unique key cannot be made.
    EXPECT_NE(CommandOutput("echo 'create table PROBE (A integer not null unique);' | isql-fb -q -user SYSDBA '" +
                            path + "' 2>&1"),
              "");
    // The probe's failure changed nothing; the start comes through.
    if (!mainTablesStand) {
      auto db = tdb.Connect();
      ASSERT_NO_THROW(CheckDatabaseSchema(*db));
      TIBTransaction trn(*db);
      for (const auto& t : kMainTables) EXPECT_TRUE(TableExists(trn, t.table)) << t.table;
      EXPECT_FALSE(TableExists(trn, kStaleIdTable));
      EXPECT_FALSE(TableExists(trn, "PROBE"));
    } else {
      // Every plug-in of the program folder makes its tables.
      const std::string errors = path + ".err";
      EXPECT_EQ(CommandOutput("QT_QPA_PLATFORM=offscreen " + std::string(SCHEMA_RACE) + " '" + path + "' 0 >/dev/null 2>'" +
                              errors + "'; echo rc=$?"),
                "rc=0\n")
          << CommandOutput("cat '" + errors + "'");
      auto db = tdb.Connect();
      TIBTransaction trn(*db);
      EXPECT_TRUE(TableExists(trn, "JZ1_DAY"));
      EXPECT_FALSE(TableExists(trn, kStaleIdTable));
    }
  }
}

TEST_F(MainSchemaTest, AnOlderDatabaseIsUpgraded) {
  // The older form: journal key SMALLINT with its unique constraint, the
  // connection table without its later columns and with the old method text.
  Exec("create table LOG (LOG_ID SMALLINT NOT NULL UNIQUE,LOG_DATE TIMESTAMP,LOG_EVENT VARCHAR(256) COLLATE PXW_CYRL)");
  Exec("create generator GNR_LOG");
  Exec("create trigger TRG_LOG FOR LOG BEFORE INSERT AS BEGIN IF (NEW.LOG_ID IS NULL) THEN NEW.LOG_ID = "
       "GEN_ID(GNR_LOG,1); END");
  Exec("insert into LOG (LOG_DATE, LOG_EVENT) values ('now', 'старое событие')");
  Exec("create table CONNECTIONS (ID INTEGER NOT NULL UNIQUE,SORT_ID DOUBLE PRECISION,DEV_ID INTEGER,STATE "
       "SMALLINT,DATELASTREAD TIMESTAMP)");
  Exec("create table CONNECTPARAMS (ID INTEGER NOT NULL UNIQUE,CON_ID INTEGER,MODEM_ID SMALLINT,METHOD VARCHAR(128))");
  Exec("insert into CONNECTPARAMS (ID, METHOD) values (1, :M)", {{"M", "Удаленный"}});
  Exec("insert into CONNECTPARAMS (ID, METHOD) values (2, :M)", {{"M", "Прямое"}});
  std::string oldConstraint = FindSingleColumnConstraint(*trn, "LOG", "LOG_ID");
  trn->Commit();
  ASSERT_FALSE(oldConstraint.empty());

  CheckDatabaseSchema(*db);
  EXPECT_EQ(FieldType("LOG", "LOG_ID"), 8);  // INTEGER
  EXPECT_EQ(FindSingleColumnConstraint(*trn, "LOG", "LOG_ID"), oldConstraint);
  EXPECT_TRUE(TriggerExists(*trn, "TRG_LOG"));
  EXPECT_TRUE(ColumnExists(*trn, "CONNECTPARAMS", "PORTIX"));
  trn->Commit();
  EXPECT_EQ(Scalar("select METHOD from CONNECTPARAMS where ID = 1").AsString(), "Модем");
  EXPECT_EQ(Scalar("select METHOD from CONNECTPARAMS where ID = 2").AsString(), "Прямое");
  EXPECT_EQ(Scalar("select LOG_EVENT from LOG where LOG_ID = 1").AsString(), "старое событие");
  Exec("insert into LOG (LOG_DATE, LOG_EVENT) values ('now', 'новое')");
  EXPECT_EQ(Scalar("select max(LOG_ID) from LOG").AsInteger(), 2);
  EXPECT_THROW(Exec("insert into LOG (LOG_ID) values (2)"), EIBError);  // still unique
  std::vector<std::string> again;
  CheckDatabaseSchema(*db, &again);
  EXPECT_TRUE(again.empty());
}

TEST_F(MainSchemaTest, FailuresCarryTheStepsText) {
  // A view where a table belongs: the table cannot be created.
  Exec("create view DEVTYPES (TYPE_ID) as select 1 from RDB$DATABASE");
  try {
    CheckDatabaseSchema(*db);
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.text.rfind("Невозможно создать таблицу DEVTYPES:\n", 0), 0u) << e.text;
    EXPECT_GT(e.text.size(), std::string("Невозможно создать таблицу DEVTYPES:\n").size());
  }
  EXPECT_TRUE(TableExists(*trn, "PTRPST"));  // what came before stays
}

TEST_F(MainSchemaTest, ATableNamedInLowerCaseIsFoundAndAColumnThatCannotBeAddedNamesTheColumn) {
  // The connection tables exist under lower-case names: the check creates
  // no second table, and adding a later column to CONNECTPARAMS fails.
  Exec("create table \"connectparams\" (ID INTEGER NOT NULL UNIQUE, METHOD VARCHAR(128))");
  Exec("create table \"times\" (ID INTEGER NOT NULL UNIQUE, PARAM_ID INTEGER references \"connectparams\"(ID))");
  std::vector<std::string> done;
  try {
    CheckDatabaseSchema(*db, &done);
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.text, "Невозможно создать CONNECTPARAMS.PORTIX");
  }
  for (const auto& sql : done) {
    EXPECT_EQ(sql.find("create table CONNECTPARAMS"), std::string::npos);
    EXPECT_EQ(sql.find("create table TIMES"), std::string::npos);
  }
  EXPECT_TRUE(TableExists(*trn, "MODEMS"));  // created before the failure, and kept
}

TEST(StartUpDatabaseTest, OpeningFailsWithADatabaseErrorOrTheSchemaText) {
  TestDatabase tdb;
  std::string junk = tdb.settings().dir() / "junk.fdb";
  std::ofstream(junk) << "это не база данных";
  EXPECT_THROW(OpenCheckedDatabase(junk), EIBError);
  auto db = OpenCheckedDatabase(tdb.path());
  ASSERT_TRUE(db->Connected());
  TIBTransaction trn(*db);
  EXPECT_EQ(ReadInfoBaseName(trn), "");  // no INFOBASE: no name, no failure
  EXPECT_TRUE(TableExists(trn, "MODEMS"));
}

// A database set read-only (gfix -mode read_only) that is current opens;
// one whose schema would have to change fails with the step's own text.
TEST(StartUpDatabaseTest, AReadOnlyDatabaseOpensWhenCurrentAndFailsWithTheStepsText) {
  TestDatabase current("current.fdb"), fresh("fresh.fdb");
  OpenCheckedDatabase(current.path());
  for (const TestDatabase* t : {&current, &fresh})
    ASSERT_EQ(CommandOutput("gfix -mode read_only -user SYSDBA '" + t->path() + "' 2>&1"), "");
  EXPECT_NO_THROW(OpenCheckedDatabase(current.path()));
  try {
    OpenCheckedDatabase(fresh.path());
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.text.rfind("Невозможно создать таблицу PTRPST:\n", 0), 0u) << e.text;
  }
}

}  // namespace
