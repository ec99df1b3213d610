// The schema steps of the families on the NRV3 and NRV2 tables on a real
// embedded database holding the main schema: the texts a later column of
// the day table and a model row fail with, and the procedures made before
// the type and model rows.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/db/MainSchema.h"
#include "devices/Nrv12/Nrv12Family.h"
#include "devices/Nrv13/Nrv13Family.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv3/Nrv3Family.h"
#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/JQException.h"

namespace {

TEST(Nrv3Schema, ALaterDayColumnThatCannotBeAddedEndsTheRunWithItsText) {
  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> db = tdb.Connect();
  dortex::app::CheckDatabaseSchema(*db);
  auto exec = [&](const std::string& sql) { ExecSql(*db, sql, {}, {"read_committed", "rec_version", "nowait"}); };
  exec("create exception NO_COLUMN 'no column'");
  struct Case {
    const char* column;
    const char* text;
  };
  const Case cases[] = {
      {"P_ERROR", "Невозможно создать столбец P_ERROR в таблице суточных параметров"},
      {"TAU5", "Невозможно создать столбец TAU5 в таблице суточных параметров"},
      {"ERR5", "Невозможно создать столбец ERR5 в таблице суточных параметров"},
      {"UNFINISHED_DAY", "Невозможно создать столбец UNFINISHED_DAY в таблице суток"},
      {"V1", "Невозможно создать столбец NRV3_DAY.V1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // The server refuses this one column of the day table.
    exec(std::string("create trigger NO_DAY_COLUMN before alter table as begin if (rdb$get_context('DDL_TRIGGER', "
                     "'SQL_TEXT') containing 'NRV3_DAY add ") +
         c.column + " ') then exception NO_COLUMN; end");
    try {
      dortex::plugin::CheckFamilySchema(*db, Nrv3Schema(nullptr));
      ADD_FAILURE() << "no failure";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, 1011);
      EXPECT_EQ(e.text, c.text);  // the step's own text alone
    }
    exec("drop trigger NO_DAY_COLUMN");
  }
  dortex::plugin::CheckFamilySchema(*db, Nrv3Schema(nullptr));
}

TEST(Nrv3Schema, AModelRowThatCannotBeMadeEndsTheRunWithItsFamilysText) {
  struct Case {
    dortex::plugin::FamilySchema (*schema)(uint32_t*);
    const char* model;
    const char* text;
  };
  const Case cases[] = {
      {Nrv3Schema, "НРВ-Н3-2.2", "Невозможно создать модели приборов НРВ-Н3"},
      {Nrv3Schema, "НРВ-Н5-1.0", "Невозможно создать модели приборов НРВ-Н5"},
      {Nrv12Schema, "НРВ-Н12-1.1", "Невозможно создать модели приборов НРВ-Н12"},
      {Nrv13Schema, "НРВ-Н13-2.2", "Невозможно создать модели приборов НРВ-Н13"},
      {Nrv2Schema, "НРВ-Н2-1.0", "Невозможно создать обслуживаемые модели приборов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    TestDatabase tdb;
    std::unique_ptr<TIBDatabase> db = tdb.Connect();
    dortex::app::CheckDatabaseSchema(*db);
    auto exec = [&](const std::string& sql) { ExecSql(*db, sql, {}, {"read_committed", "rec_version", "nowait"}); };
    exec("create exception NO_MODEL 'no model'");
    // The server refuses this one model row.
    exec(std::string("create trigger NO_MODEL_ROW for DEVMODELS before insert as begin if (new.MODEL_NAME = '") +
         c.model + "') then exception NO_MODEL; end");
    try {
      dortex::plugin::CheckFamilySchema(*db, c.schema(nullptr));
      ADD_FAILURE() << "no failure";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, 1016);
      EXPECT_EQ(e.text, c.text);
    }
  }
}

TEST(Nrv3Schema, TheProceduresComeBeforeTheTypeAndModelRowsSoAFailureLeavesNoModelWithoutThem) {
  struct Case {
    const char* family;
    dortex::plugin::FamilySchema (*schema)(uint32_t*);
    const char* model;
  };
  const Case cases[] = {
      {"Nrv3", Nrv3Schema, "НРВ-Н3-1.0"},
      {"Nrv13", Nrv13Schema, "НРВ-Н13-1.0"},
      {"Nrv12", Nrv12Schema, "НРВ-Н12-1.0"},
      {"Nrv2", Nrv2Schema, "НРВ-Н2-1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    TestDatabase tdb;
    std::unique_ptr<TIBDatabase> db = tdb.Connect();
    dortex::app::CheckDatabaseSchema(*db);
    auto exec = [&](const std::string& sql) { ExecSql(*db, sql, {}, {"read_committed", "rec_version", "nowait"}); };
    auto count = [&](const std::string& sql) { return QueryValue(*db, sql).AsInteger(); };
    exec("create exception NO_PROCEDURE 'no procedure'");
    // The server refuses every stored procedure.
    exec("create trigger NO_PROCEDURES before create procedure as begin exception NO_PROCEDURE; end");
    uint32_t procedures = 0;
    try {
      dortex::plugin::CheckFamilySchema(*db, c.schema(&procedures));
      ADD_FAILURE() << "no failure";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, 1014);
      EXPECT_EQ(e.text, "Невозможно создать ХП");
    }
    // The tables, generators, triggers and index are kept; no type or model
    // row was registered without its procedures.
    EXPECT_EQ(count("select count(*) from rdb$procedures"), 0);
    EXPECT_EQ(count("select count(*) from DEVTYPES"), 0);
    EXPECT_EQ(count("select count(*) from DEVMODELS"), 0);
    EXPECT_EQ(count("select count(*) from rdb$indices where rdb$index_name = 'IDX_DEV_NUM'"), 1);
    // The next start makes what is missing, models included.
    exec("drop trigger NO_PROCEDURES");
    dortex::plugin::FamilySchemaIds ids = dortex::plugin::CheckFamilySchema(*db, c.schema(&procedures));
    EXPECT_EQ(procedures, 3u);
    EXPECT_EQ(count(std::string("select count(*) from DEVMODELS where MODEL_NAME = '") + c.model + "'"), 1);
    EXPECT_EQ(ids.modelIds.size(), static_cast<size_t>(count("select count(*) from DEVMODELS")));
  }
}

}  // namespace

namespace {

// The counter-total procedures of every family on these tables give one row
// for a header without a current row: the values it would give null, the
// error sums of the days before the date as they are.
TEST(Nrv3Schema, TheTotalsProceduresGiveOneRowWithoutACurrentRow) {
  struct Case {
    const char* family;
    dortex::plugin::FamilySchema (*schema)(uint32_t*);
    const char* dayTable;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"Nrv3", Nrv3Schema, "NRV3_DAY", "NRV3_TOTAL_FIRST3", "NRV3_TOTAL_LAST3"},
      {"Nrv13", Nrv13Schema, "NRV3_DAY", "NRV13_TOTAL_FIRST2", "NRV13_TOTAL_LAST2"},
      {"Nrv2", Nrv2Schema, "NRV2_DAY", "NRV2_TOTAL_FIRST3", "NRV2_TOTAL_LAST3"},
      {"Nrv12", Nrv12Schema, "NRV2_DAY", "NRV12_TOTAL_FIRST3", "NRV12_TOTAL_LAST3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    TestDatabase tdb;
    std::unique_ptr<TIBDatabase> db = tdb.Connect();
    dortex::app::CheckDatabaseSchema(*db);
    uint32_t procedures = 0;
    dortex::plugin::CheckFamilySchema(*db, c.schema(&procedures));
    ASSERT_EQ(procedures, 3u);
    auto exec = [&](const std::string& sql) { ExecSql(*db, sql, {}, {"read_committed", "rec_version", "nowait"}); };
    auto count = [&](const std::string& sql) { return QueryValue(*db, sql).AsInteger(); };
    exec("insert into NRV_HDR (HDR_ID, HDR_SHM, HDR_NET, HDR_VER) values (1, 1, 1, 248)");
    exec(std::string("insert into ") + c.dayTable + " (HDR_ID, CURDAY, TAU1, ERR1) values (1, '2024-03-10', 1440, 2)");
    exec(std::string("insert into ") + c.dayTable + " (HDR_ID, CURDAY, TAU1, ERR1) values (1, '2024-03-11', 1440, 3)");
    for (const char* proc : {c.first, c.last}) {
      SCOPED_TRACE(proc);
      // After the days (no day from the date on), and between them.
      EXPECT_EQ(count(std::string("select count(*) from ") + proc + "(1, '2024-03-20')"), 1);
      EXPECT_EQ(count(std::string("select count(*) from ") + proc +
                      "(1, '2024-03-20') where Q1 is null and TAU1 is null and TAU_HC1 is null and ERR1 = 5"),
                1);
      EXPECT_EQ(count(std::string("select count(*) from ") + proc +
                      "(1, '2024-03-11') where Q1 is null and TAU_HC1 is null and ERR1 = 2"),
                1);
    }
  }
}

}  // namespace
