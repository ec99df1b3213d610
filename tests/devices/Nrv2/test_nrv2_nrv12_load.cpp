// Nrv2_Dev and Nrv12_Dev share the NRV2 tables: either loaded first into an
// empty database, the other adds only what is its own, and a second load of
// both changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"

namespace {

// The database's objects by name: table columns with their types,
// procedures, triggers, generators, indices and device models.
std::vector<std::string> Objects(TIBDatabase& db) {
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  std::vector<std::string> out;
  const char* selects[] = {
      "select trim(f.rdb$relation_name) || '.' || trim(f.rdb$field_name) || ':' || d.rdb$field_type || ',' || "
      "coalesce(d.rdb$field_length, 0) || ',' || coalesce(d.rdb$field_scale, 0) "
      "from rdb$relation_fields f join rdb$relations r on r.rdb$relation_name = f.rdb$relation_name "
      "join rdb$fields d on d.rdb$field_name = f.rdb$field_source where coalesce(r.rdb$system_flag, 0) = 0",
      "select 'procedure ' || trim(rdb$procedure_name) from rdb$procedures where coalesce(rdb$system_flag, 0) = 0",
      "select 'trigger ' || trim(rdb$trigger_name) from rdb$triggers where coalesce(rdb$system_flag, 0) = 0",
      "select 'generator ' || trim(rdb$generator_name) from rdb$generators where coalesce(rdb$system_flag, 0) = 0",
      "select 'index ' || trim(rdb$index_name) from rdb$indices where coalesce(rdb$system_flag, 0) = 0",
      "select 'model ' || TYPE_ID || ' ' || MODEL_NAME from DEVMODELS",
  };
  for (const char* sql : selects) {
    q.SetSQL(sql);
    for (q.ExecQuery(); !q.Eof(); q.Next()) out.push_back(q.Field(0).AsString());
    q.Close();
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Has(const std::vector<std::string>& objects, const std::string& prefix) {
  return std::any_of(objects.begin(), objects.end(), [&](const std::string& o) { return o.rfind(prefix, 0) == 0; });
}

// What does not depend on the order of creation: the objects the database
// names itself (constraint indices) left out.
std::vector<std::string> Named(const std::vector<std::string>& objects) {
  std::vector<std::string> out;
  for (const std::string& o : objects)
    if (o.find("RDB$") == std::string::npos) out.push_back(o);
  return out;
}

struct Plugins {
  LoadedPlugin nrv2{"Nrv2_Dev"};
  LoadedPlugin nrv12{"Nrv12_Dev"};
};

// Both plug-ins initialised on the database in the order given, then ended.
void LoadBoth(Plugins& p, const TestDatabase& tdb, bool nrv2First) {
  auto db = tdb.Connect();
  LoadedPlugin& first = nrv2First ? p.nrv2 : p.nrv12;
  LoadedPlugin& second = nrv2First ? p.nrv12 : p.nrv2;
  ASSERT_TRUE(first.init(db.get()));
  ASSERT_TRUE(second.init(db.get()));
  second.deinit();
  first.deinit();
}

TEST(Nrv2Nrv12Load, EitherOrderMakesOneSchemaThatASecondLoadLeavesAlone) {
  Plugins p;
  ASSERT_TRUE(p.nrv2.Loaded());
  ASSERT_TRUE(p.nrv12.Loaded());
  std::vector<std::string> made[2];
  for (bool nrv2First : {true, false}) {
    SCOPED_TRACE(nrv2First ? "Nrv2 first" : "Nrv12 first");
    TestDatabase tdb(nrv2First ? "nrv2-first.fdb" : "nrv12-first.fdb");
    dortex::app::CheckDatabaseSchema(*tdb.Connect());
    LoadBoth(p, tdb, nrv2First);
    const std::vector<std::string> once = Objects(*tdb.Connect());
    for (const char* o : {"NRV2_DAY.UNFINISHED_DAY", "NRV2_CUR.ST_ERR_AF", "NRV2_CUR.C3", "NRV_HDR.GLOBAL_VER",
                          "procedure NRV2_TOTAL_FIRST3", "procedure NRV12_TOTAL_FIRST3", "model "})
      EXPECT_TRUE(Has(once, o)) << o;
    LoadBoth(p, tdb, !nrv2First);
    LoadBoth(p, tdb, nrv2First);
    EXPECT_EQ(Objects(*tdb.Connect()), once);
    made[nrv2First ? 0 : 1] = Named(once);
  }
  EXPECT_EQ(made[0], made[1]);
}

}  // namespace
