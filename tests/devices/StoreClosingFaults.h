#pragma once

// A failure of a store's closing (its current row, the release of the
// device) that leaves the transaction open: the read's storing step is tried
// again, five times in all. A passing fault stores the rows of a clean run,
// a lasting one ends the read with 1022 and stores nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "platform/db/DbTestEnv.h"

// `read`: one read of the device; `rows`: what the family's tables hold.
inline void ExpectAPassingClosingFaultIsTriedAgain(TestDatabase& tdb, const std::string& currentTable,
                                                   const std::function<Finished()>& read,
                                                   const std::function<std::vector<int>()>& rows) {
  // The database without the device.
  auto clear = [&] {
    auto db = tdb.Connect();
    for (const char* table : {"NRV_HDR", "DEVICES", "LOG"}) ExecSql(*db, std::string("delete from ") + table);
  };
  clear();
  Finished f = read();
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  const std::vector<int> clean = rows();
  {
    auto db = tdb.Connect();
    ExecSql(*db, "create exception E_PASSING 'passing fault'");
    ExecSql(*db, "create generator G_PASSING");
  }
  struct Case {
    const char* name;
    std::string trigger;  // fails while the generator is within the failures
    int failures;
    bool stored;
  };
  const Case cases[] = {
      {"current row, once", currentTable + " before insert", 1, true},
      {"release, four times", "DEVICES before update", 4, true},
      {"release, five times", "DEVICES before update", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    {
      auto db = tdb.Connect();
      ExecSql(*db, "set generator G_PASSING to 0");
      // The release is the update that clears the busy mark.
      const std::string when = c.trigger.rfind("DEVICES", 0) == 0 ? "new.DEV_BUSY = 0 and " : "";
      ExecSql(*db, "create trigger T_PASSING for " + c.trigger + " as begin if (" + when +
                       "gen_id(G_PASSING, 1) <= " + std::to_string(c.failures) + ") then exception E_PASSING; end");
    }
    f = read();
    if (c.stored) {
      EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
      EXPECT_EQ(rows(), clean);
    } else {
      EXPECT_EQ(f.code, uintptr_t{kCmdError});
      EXPECT_EQ(f.error, 1022) << f.text;
      EXPECT_EQ(rows(), std::vector<int>(clean.size(), 0));
    }
    EXPECT_EQ(QueryValue(*tdb.Connect(), "select count(*) from DEVICES where DEV_BUSY = 1").AsInteger(), 0);
    auto db = tdb.Connect();
    ExecSql(*db, "drop trigger T_PASSING");
  }
}
