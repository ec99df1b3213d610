// The schema check of every family, run by its plug-in's InitUBP on a real
// embedded database whose server refuses the last statement of one step:
// the step leaves none of its objects, and what an earlier step committed
// stays.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/JQException.h"

namespace {

// Where the server refuses.
enum class FailAt {
  LastIndex,       // the index IDX_DEV_NUM: the step of the tables (with their columns), generators, triggers
  LastTable,       // the last table, for a family whose tables are a step of their own
  LastModel,       // the last model row: the step of the type and model rows
};

struct Case {
  const char* plugin;
  FailAt at;
  const char* lastTable;             // FailAt::LastTable: its name
  std::vector<const char*> kept;     // tables an earlier step committed
  int32_t code;                      // the failure's code
};

const std::vector<const char*> kDoz7Tables = {"DOZ7_TOTAL", "DOZ7_MONTH", "DOZ7_DAY", "DOZ7_HOUR", "DOZ7_CUR"};
const std::vector<const char*> kSptTables = {"SPT_MONTH", "SPT_DAY", "SPT_HOUR", "SPT_CUR"};

const char* const kPlugins[] = {"Doz7_Dev",  "Nrv1_Dev",  "Nrv100_Dev", "Nrv130_Dev", "Nrv30_Dev", "Nrv20_Dev",
                                "Nrv120_Dev", "Nrv13_Dev", "Nrv3_Dev",   "Nrv12_Dev",  "Nrv2_Dev",  "Spt_Dev",
                                "Wz03_Dev",  "Jz2_Dev",   "Jz1_Dev",    "Wz02_Dev"};

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const char* p : kPlugins) {
    const std::string name = p;
    std::vector<const char*> kept;
    if (name == "Doz7_Dev") kept = kDoz7Tables;
    if (name == "Spt_Dev") kept = kSptTables;
    out.push_back({p, FailAt::LastIndex, "", kept, 1014});
    out.push_back({p, FailAt::LastModel, "", {}, 1016});
  }
  out.push_back({"Doz7_Dev", FailAt::LastTable, "DOZ7_CUR", {}, 1011});
  out.push_back({"Spt_Dev", FailAt::LastTable, "SPT_CUR", {}, 1011});
  return out;
}

class SchemaStep : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    setup_ = tdb_.Connect();
    dortex::app::CheckDatabaseSchema(*setup_);
    ExecSql(*setup_, "create exception E_STEP 'the server refuses'");
  }
  std::set<std::string> Names(const std::string& sql) {
    std::set<std::string> out;
    auto db = tdb_.Connect();
    TIBTransaction trn(*db, {"read", "read_committed", "rec_version"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
      std::string n = q.Field(0).AsString();
      while (!n.empty() && n.back() == ' ') n.pop_back();
      out.insert(n);
    }
    return out;
  }
  // The user objects of the database.
  struct Objects {
    std::set<std::string> tables, generators, triggers, indices, rows;
    bool operator==(const Objects&) const = default;
  };
  Objects Catalogue() {
    Objects o;
    o.tables = Names("select rdb$relation_name from rdb$relations where rdb$system_flag = 0");
    o.generators = Names("select rdb$generator_name from rdb$generators where coalesce(rdb$system_flag, 0) = 0");
    o.triggers = Names("select rdb$trigger_name from rdb$triggers where coalesce(rdb$system_flag, 0) = 0");
    o.indices = Names("select rdb$index_name from rdb$indices where coalesce(rdb$system_flag, 0) = 0");
    o.rows = Names("select 'T' || TYPE_NAME from DEVTYPES union all select 'M' || MODEL_NAME from DEVMODELS");
    return o;
  }
  // Runs the plug-in's InitUBP once; the failure it ends with (none: code 0).
  JQException InitOnce(TIBDatabase* db) {
    LoadedPlugin plugin(GetParam().plugin);
    EXPECT_TRUE(plugin.Loaded()) << GetParam().plugin;
    if (!plugin.Loaded()) return JQException(-1, "");
    try {
      if (plugin.init(db)) plugin.deinit();
    } catch (const JQException& e) {
      return e;
    }
    return JQException(0, "");
  }

  TestDatabase tdb_;
  std::unique_ptr<TIBDatabase> setup_;
};

TEST_P(SchemaStep, AFailureAtItsLastStatementLeavesNoneOfItsObjects) {
  const Case& c = GetParam();
  if (c.at == FailAt::LastModel) {
    // The model row the step inserts last, as a first run on another
    // database registers it.
    TestDatabase scratch("scratch.fdb");
    auto other = scratch.Connect();
    dortex::app::CheckDatabaseSchema(*other);
    ASSERT_EQ(InitOnce(other.get()).code, 0);
    const std::string last =
        QueryValue(*other, "select MODEL_NAME from DEVMODELS where MODEL_ID = (select max(MODEL_ID) from DEVMODELS)")
            .AsString();
    ExecSql(*setup_,
            "create trigger T_STEP for DEVMODELS before insert as begin "
            "if (new.MODEL_NAME = '" + last + "') then exception E_STEP; end");
  } else {
    const bool index = c.at == FailAt::LastIndex;
    ExecSql(*setup_, std::string("create trigger T_STEP before create ") + (index ? "index" : "table") +
                         " as begin if (rdb$get_context('DDL_TRIGGER', 'OBJECT_NAME') = '" +
                         (index ? "IDX_DEV_NUM" : c.lastTable) + "') then exception E_STEP; end");
  }
  Objects before = Catalogue();
  auto db = tdb_.Connect();
  const JQException e = InitOnce(db.get());
  EXPECT_EQ(e.code, c.code) << e.text;

  Objects after = Catalogue();
  Objects expected = before;
  for (const char* t : c.kept) expected.tables.insert(t);
  if (c.at == FailAt::LastModel) {
    // The step before it (tables, generators, triggers, index) is kept:
    // only the rows are left out.
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_GT(after.tables.size(), before.tables.size());
  } else {
    EXPECT_EQ(after.tables, expected.tables);
    EXPECT_EQ(after.generators, expected.generators);
    EXPECT_EQ(after.triggers, expected.triggers);
    EXPECT_EQ(after.rows, expected.rows);
    // The indices the kept tables' keys brought are theirs.
    if (c.kept.empty()) EXPECT_EQ(after.indices, expected.indices);
    else EXPECT_EQ(after.indices.count("IDX_DEV_NUM"), 0u);
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* const at[] = {"Index", "Table", "Model"};
  return std::string(info.param.plugin) + "_" + at[static_cast<int>(info.param.at)];
}

INSTANTIATE_TEST_SUITE_P(Families, SchemaStep, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace

namespace {

// A column the server refuses: the text of its family, followed (where the
// family's text asks for it) by a line feed and the server's message.
struct ColumnCase {
  const char* plugin;
  const char* table;  // the table the first added column goes to
  const char* text;   // the failure's text, up to the server's message
  bool withServer;
};

const ColumnCase kColumnCases[] = {
    {"Doz7_Dev", "DOZ7_CUR", "Невозможно создать столбец DOZ7_CUR.C1_V1", true},
    {"Nrv3_Dev", "NRV3_CUR", "Невозможно создать столбец P_ERROR в таблице текущих параметров", false},
    {"Nrv2_Dev", "NRV2_CUR", "Невозможно создать столбец NRV2_CUR.C3", false},
    {"Jz2_Dev", "JZ1_CUR", "Невозможно создать столбец TAU_WORK в таблице текущих параметров", false},
    {"Wz02_Dev", "WZ02_DAY", "Невозможно создать столбец UNFINISHED_DAY в таблице суток", false},
};

class ColumnStep : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnStep, AFailureGivesTheFamilysText) {
  const ColumnCase& c = GetParam();
  TestDatabase tdb;
  auto setup = tdb.Connect();
  dortex::app::CheckDatabaseSchema(*setup);
  ExecSql(*setup, "create exception E_STEP 'the server refuses'");
  ExecSql(*setup, std::string("create trigger T_STEP before alter table as begin "
                              "if (rdb$get_context('DDL_TRIGGER', 'OBJECT_NAME') = '") +
                      c.table + "') then exception E_STEP; end");
  auto db = tdb.Connect();
  LoadedPlugin plugin(c.plugin);
  ASSERT_TRUE(plugin.Loaded()) << c.plugin;
  try {
    if (plugin.init(db.get())) plugin.deinit();
    FAIL() << "no failure";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1011);
    if (c.withServer) {
      EXPECT_EQ(e.text.rfind(std::string(c.text) + "\n", 0), 0u) << e.text;
      EXPECT_NE(e.text.find("the server refuses"), std::string::npos) << e.text;
    } else {
      EXPECT_EQ(e.text, c.text);
    }
  }
}

std::string ColumnCaseName(const ::testing::TestParamInfo<ColumnCase>& info) { return info.param.plugin; }

INSTANTIATE_TEST_SUITE_P(Families, ColumnStep, ::testing::ValuesIn(kColumnCases), ColumnCaseName);

}  // namespace
