// The VKT-7 tables on a real embedded database that holds the main schema.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/db/MainSchema.h"
#include "runtime/JQException.h"
#include "devices/Doz7/Doz7Family.h"
#include "devices/Doz7/Schema.h"
#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"

namespace {

// Runs the Doz7 schema check against a real embedded database and reads the outcome back from the
// system tables and from rows inserted by hand. The fixture first lays down the main schema,
// because the tests also insert into its DEVICES and NRV_HDR tables. Each statement runs in its
// own short transaction, so a test sees what the check has committed. The tests cover an empty
// database, a repeated run, missing parts, repair of stored rows and a run that fails midway.
class Doz7Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tdb_.Connect();
    dortex::app::CheckDatabaseSchema(*db_);
  }
  // Returns the first column of the first row as an integer, so it serves max() queries as well as
  // counts.
  int Count(const std::string& sql) {
    TIBTransaction trn(*db_, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    int n = q.Field(0).AsInteger();
    q.Close();
    trn.Commit();
    return n;
  }
  void Exec(const std::string& sql) { ExecSql(*db_, sql, {}, {"read_committed", "rec_version", "nowait"}); }
  // Gives 0 when no such relation exists. The name must be in upper case, as the system tables
  // store unquoted names.
  int Columns(const char* table) {
    return Count(std::string("select count(*) from rdb$relation_fields where rdb$relation_name = '") + table + "'");
  }

  TestDatabase tdb_;
  // Declared after tdb_ so that it is destroyed first, closing the connection while the database
  // object still exists.
  std::unique_ptr<TIBDatabase> db_;
};

TEST_F(Doz7Schema, EmptyDatabaseGetsEverything) {
  Doz7SchemaIds ids = CheckDoz7Schema(*db_);
  // Exact counts catch a lost or an extra column. Totals hold 25 value, quality and situation
  // columns for each of two systems, 3 for DI, and the key, header and date: 50 + 3 + 3 = 56.
  EXPECT_EQ(Columns("DOZ7_TOTAL"), 56);
  EXPECT_EQ(Columns("DOZ7_MONTH"), 102);
  EXPECT_EQ(Columns("DOZ7_DAY"), 103);
  EXPECT_EQ(Columns("DOZ7_HOUR"), 104);
  EXPECT_EQ(Columns("DOZ7_CUR"), 113);
  {
    TIBTransaction trn(*db_, {"read_committed", "rec_version", "nowait"});
    for (const Doz7TableDecl& t : kDoz7Tables) {
      EXPECT_TRUE(GeneratorExists(trn, t.generator)) << t.generator;
      EXPECT_TRUE(TriggerExists(trn, t.trigger)) << t.trigger;
    }
  }
  EXPECT_EQ(Count("select count(*) from rdb$indices where rdb$index_name = 'IDX_DEV_NUM'"), 1);
  EXPECT_GT(ids.typeId, 0);
  for (int i = 0; i < 5; ++i) {
    TIBTransaction trn(*db_, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL("select MODEL_NAME, TYPE_ID, DLL_ID, NUM_MASK from DEVMODELS where MODEL_ID = :ID");
    // Looking up by id and then comparing the name ties the order of modelIds to that of
    // kDoz7Models.
    q.ParamByName("ID") = ids.modelIds[i];
    q.ExecQuery();
    ASSERT_FALSE(q.Eof()) << i;
    EXPECT_EQ(q.Field(0).AsString(), kDoz7Models[i].name);
    EXPECT_EQ(q.Field(1).AsInteger(), ids.typeId);
    EXPECT_EQ(q.Field(2).AsInteger(), 15);
    EXPECT_EQ(q.Field(3).AsString(), "00000000");
  }

  // The triggers give the keys.
  Exec("insert into DEVICES (DEV_NUM, TYPE_ID) values (1, " + std::to_string(ids.typeId) + ")");
  Exec("insert into NRV_HDR (DEV_ID) select max(DEV_ID) from DEVICES");
  // DAY_ID is left out on purpose: only the trigger can fill it.
  Exec("insert into DOZ7_DAY (Hdr_Id, CurDay) select max(HDR_ID), '2024-03-14' from NRV_HDR");
  EXPECT_EQ(Count("select count(*) from DOZ7_DAY where DAY_ID is not null"), 1);

  // A second run changes nothing.
  Doz7SchemaIds again = CheckDoz7Schema(*db_);
  EXPECT_EQ(again.typeId, ids.typeId);
  // Equal ids show the rows were found again; the counts below would expose duplicates.
  EXPECT_EQ(again.modelIds, ids.modelIds);
  EXPECT_EQ(Count("select count(*) from DEVMODELS"), 5);
  EXPECT_EQ(Count("select count(*) from DEVTYPES"), 1);
}

TEST_F(Doz7Schema, TheTablesCarryNoIndexBesidesTheirKeys) {
  // Keys, uniqueness and foreign keys make their own indices; the check
  // adds none of its own to the family's tables, on a new database or on
  // one checked before.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    CheckDoz7Schema(*db_);
    EXPECT_EQ(Count("select count(*) from rdb$indices i where i.rdb$relation_name starting with 'DOZ7_' "
                    "and not exists (select 1 from rdb$relation_constraints c where c.rdb$index_name = i.rdb$index_name)"),
              0);
  }
}

TEST_F(Doz7Schema, MissingPartsAreAddedAndSharedGeneratorsKept) {
  Exec("CREATE GENERATOR GNR_NRV_DAY");
  // Set before the first check, so a check that recreated or reset the generator would lose the
  // 500. The first day row must then get 500 + 1 = 501.
  Exec("SET GENERATOR GNR_NRV_DAY TO 500");
  CheckDoz7Schema(*db_);
  Exec("alter table DOZ7_CUR drop CDB");
  EXPECT_EQ(Columns("DOZ7_CUR"), 112);
  CheckDoz7Schema(*db_);
  EXPECT_EQ(Columns("DOZ7_CUR"), 113);

  Exec("insert into DEVICES (DEV_NUM) values (2)");
  Exec("insert into NRV_HDR (DEV_ID) select max(DEV_ID) from DEVICES");
  Exec("insert into DOZ7_DAY (Hdr_Id, CurDay) select max(HDR_ID), '2024-03-14' from NRV_HDR");
  EXPECT_EQ(Count("select max(DAY_ID) from DOZ7_DAY"), 501);
}

TEST_F(Doz7Schema, RepairOfStoredTemperatureDifferences) {
  CheckDoz7Schema(*db_);
  Exec("insert into DEVICES (DEV_NUM) values (3)");
  Exec("insert into NRV_HDR (DEV_ID) select max(DEV_ID) from DEVICES");
  struct Row {
    const char* day;
    double dt, t1, t2;
    int t3q;
    double expected;
  };
  // Only the first row changes: 700 with a third-temperature quality of 4 becomes 70 - 50 = 20.
  // Quality 3 in the second row, or 600 in the third, leaves the stored difference alone.
  const Row rows[] = {
      {"2024-03-01", 700, 70, 50, 4, 20},
      {"2024-03-02", 700, 70, 50, 3, 700},
      {"2024-03-03", 600, 70, 50, 4, 600},
  };
  for (const Row& r : rows) {
    TIBTransaction trn(*db_, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL(
        "insert into DOZ7_DAY (Hdr_Id, CurDay, C1_DT, C1_T1, C1_T2, C1_T3_Q, C2_DT, C2_T1, C2_T2, C2_T3_Q) "
        "select max(HDR_ID), :D, :DT, :T1, :T2, :Q, :DT, :T1, :T2, :Q from NRV_HDR");
    q.ParamByName("D") = DbValue(r.day);
    q.ParamByName("DT") = r.dt;
    q.ParamByName("T1") = r.t1;
    q.ParamByName("T2") = r.t2;
    q.ParamByName("Q") = r.t3q;
    q.ExecQuery();
    trn.Commit();
  }
  // The first check met empty tables; this one finds the committed rows and repairs them.
  CheckDoz7Schema(*db_);
  for (const Row& r : rows) {
    // Both systems were given the same values, so one expected number serves both columns.
    for (const char* c : {"C1_DT", "C2_DT"}) {
      TIBTransaction trn(*db_, {"read_committed", "rec_version", "nowait"});
      TIBSQL q(trn);
      q.SetSQL(std::string("select ") + c + " from DOZ7_DAY where CurDay = :D");
      q.ParamByName("D") = DbValue(r.day);
      q.ExecQuery();
      EXPECT_DOUBLE_EQ(q.Field(0).AsDouble(), r.expected) << r.day << " " << c;
    }
  }
}

TEST_F(Doz7Schema, AFailingStepEndsTheRunAndTheNextRunGoesOn) {
  // A view of the same name is no table: creating the table fails.
  Exec("create view DOZ7_HOUR (X) as select 1 from rdb$database");
  try {
    CheckDoz7Schema(*db_);
    ADD_FAILURE() << "no failure";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1011);
    // The step's own text alone.
    EXPECT_EQ(e.text, "Невозможно создать Таблицу DOZ7_HOUR");
  }
  // The tables of the failed step were not committed; no later step ran.
  EXPECT_EQ(Columns("DOZ7_DAY"), 0);
  {
    TIBTransaction trn(*db_, {"read_committed", "rec_version", "nowait"});
    EXPECT_FALSE(GeneratorExists(trn, "GNR_NRV_TOTAL"));
  }
  // Frees the name, so the next run can complete over whatever the failed one left committed.
  Exec("drop view DOZ7_HOUR");
  CheckDoz7Schema(*db_);
  EXPECT_EQ(Columns("DOZ7_HOUR"), 104);
}

}  // namespace
