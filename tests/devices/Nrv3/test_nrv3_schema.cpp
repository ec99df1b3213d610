// The Nrv3 family's schema step on a real embedded database holding the
// main schema: the text each later column of the day table fails with.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/db/MainSchema.h"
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
      EXPECT_EQ(e.text.rfind(c.text, 0), 0u) << e.text;
    }
    exec("drop trigger NO_DAY_COLUMN");
  }
  dortex::plugin::CheckFamilySchema(*db, Nrv3Schema(nullptr));
}

}  // namespace
