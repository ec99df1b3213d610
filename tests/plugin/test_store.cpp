// The database work of a transfer on a real embedded database: the store
// transaction of a command, FindOrInsertId, the journal, and a break that
// comes while an archive is being saved.
#include <gtest/gtest.h>

#include <vector>

#include "PluginTestKit.h"
#include "platform/db/DbHelpers.h"
#include "plugin/store/StoreSteps.h"
#include "platform/db/DbTestEnv.h"

using namespace dortex::plugin;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setup = tdb.Connect();
    TIBTransaction trn(*setup);
    TIBSQL sql(trn);
    sql.SetSQL("create table T (ID integer, NUM integer)");
    sql.ExecQuery();
    sql.SetSQL("create table LOG (LOG_ID integer, LOG_DATE timestamp, LOG_EVENT varchar(1024))");
    sql.ExecQuery();
    trn.Commit();
    db = tdb.Connect();
    lib.InitUBP(db.get());
  }
  void TearDown() override { lib.DeInitUBP(); }
  TransferHandle Open() {
    stTransferParams p;
    p.Database = db.get();
    p.Window = &window.queue;
    return lib.InitTransfer(&p);
  }
  Message Finished() {
    Message m;
    EXPECT_TRUE(window.WaitFor(kMsgFinished, m));
    return m;
  }
  int64_t Count(const std::string& where) {
    TIBTransaction trn(*setup, {"read_committed", "rec_version"});
    TIBSQL sql(trn);
    sql.SetSQL("select count(*) from T where " + where);
    sql.ExecQuery();
    return sql.Field(0).AsInt64();
  }

  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> setup, db;
  StepTrace trace;
  PluginLibrary lib{TraceDescriptor(&trace)};
  Window window;
};

TEST_F(StoreTest, BreakDuringTheSaveDoesNotReportACommittedArchiveAsBroken) {
  TransferHandle t = Open();
  stFunctionParams cmd;
  cmd.CommandCode = kCmdImportDevice;
  cmd.Values[3] = 1;
  cmd.Values[4] = 10;
  lib.ExecuteFunctionUBP(t, &cmd);
  for (int i = 0; i < 1000 && !trace.inSave; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(trace.inSave);
  stFunctionParams brk;
  brk.CommandCode = kCmdBreak;
  lib.ExecuteFunctionUBP(t, &brk);
  trace.release = true;
  Message m = Finished();
  EXPECT_EQ(m.wparam, uintptr_t{kCmdImportDevice});
  EXPECT_EQ(Count("ID = 1"), 1);
}

TEST_F(StoreTest, UncommittedWorkIsRolledBackWhenTheCommandEnds) {
  TransferHandle t = Open();
  trace.release = true;
  stFunctionParams cmd;
  cmd.CommandCode = kCmdImportDevice;
  cmd.Values[2] = 1;  // no commit
  cmd.Values[3] = 2;
  lib.ExecuteFunctionUBP(t, &cmd);
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdImportDevice});
  EXPECT_EQ(Count("ID = 2"), 0);
  // Nothing of the command holds the connection any more: the caller may
  // free it before ending the transfer.
  db.reset();
  EXPECT_EQ(lib.DeInitTransfer(t), 0);
}

TEST_F(StoreTest, FindOrInsertIdAndJournal) {
  TransferHandle t = Open();
  ExchangeThread* th = lib.FindTransfer(t);
  // Used from this thread here while the worker is idle.
  const std::string select = "select ID from T where NUM = :NUM";
  const std::string insert = "insert into T (ID, NUM) values (:NUM + 1000, :NUM)";
  EXPECT_EQ(th->FindOrInsertId(select, insert, "ID", {{"NUM", 5}}), 1005);
  EXPECT_EQ(th->FindOrInsertId(select, insert, "ID", {{"NUM", 5}}), 1005);
  th->CommitStore();
  EXPECT_EQ(Count("NUM = 5"), 1);
  try {
    th->FindOrInsertId("select ID from T where NUM = :NUM", "insert into T (ID) values (1)", "ID", {{"NUM", 6}});
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Невозможно сохранить прибор в базе данных");
  }

  th->AddJournalEvent("Прибор \"№5\" считан");
  TIBTransaction trn(*setup, {"read_committed", "rec_version"});
  TIBSQL sql(trn);
  sql.SetSQL("select LOG_EVENT from LOG");
  sql.ExecQuery();
  ASSERT_FALSE(sql.Eof());
  EXPECT_EQ(sql.Field(0).AsString(), "Прибор \"№5\" считан");
}

TEST_F(StoreTest, AStoreOfManyRowsPreparesEachStatementOnce) {
  TransferHandle t = Open();
  ExchangeThread* th = lib.FindTransfer(t);
  // The steps every family's store takes per row: find or insert the row,
  // then update it, each statement of its own text.
  const std::string select = "select ID from T where NUM = :NUM";
  const std::string insert = "insert into T (ID, NUM) values (:NUM + 1000, :NUM)";
  const std::string update = "update T set NUM = NUM where ID = :ID";
  auto storeRows = [&](int from, int to) {
    GuardStore(th->Trn(), "[test]", [&](DeviceStore& s) {
      for (int n = from; n <= to; ++n) {
        const int32_t id = s.FindOrInsert(select, insert, "ID", {{"NUM", n}});
        EXPECT_EQ(id, 1000 + n);
        s.Exec(update, {{"ID", id}});
      }
      return 0;
    });
  };
  storeRows(0, 0);  // the first row prepares them
  const uint64_t before = PreparedStatements();
  storeRows(1, 200);
  th->CommitStore();
  EXPECT_EQ(PreparedStatements() - before, 0u);
  EXPECT_EQ(Count("NUM > 0"), 200);
}

TEST_F(StoreTest, AStoreFindsStoredRowsOnceAndTakesTheIdsTheTriggerGives) {
  ExecSql(*setup, "create table R (R_ID integer, K integer, V integer)");
  ExecSql(*setup, "create generator G_R");
  ExecSql(*setup, "set generator G_R to 500");
  ExecSql(*setup,
          "create trigger TRG_R for R before insert as begin if (new.R_ID is null) then new.R_ID = gen_id(G_R, 1); end");
  TransferHandle t = Open();
  ExchangeThread* th = lib.FindTransfer(t);
  const std::string find = "select R_ID from R where K = :K";
  struct Case {
    const char* insert;  // a plain insert returns its id; other forms are selected again
    int k;
  };
  const Case cases[] = {
      {"insert into R (K, V) values (:K, :V)", 1},
      {"insert into R (K, V) select :K, :V from RDB$DATABASE", 2},
      {"insert into R (K, V) values (:K, :V) returning K", 3},
  };
  std::vector<int32_t> ids;
  GuardStore(th->Trn(), "[test]", [&](DeviceStore& s) {
    for (const Case& c : cases) {
      const int32_t id = s.FindOrInsert(find, c.insert, "R_ID", {{"K", c.k}, {"V", 10 * c.k}});
      EXPECT_EQ(s.FindOrInsert(find, c.insert, "R_ID", {{"K", c.k}, {"V", 99}}), id) << c.insert;
      ids.push_back(id);
    }
    // A value not given is null, whatever the statement of the same text had before.
    s.Exec("update R set V = :V where K = :K", {{"K", 1}, {"V", 5}});
    s.Exec("update R set V = :V where K = :K", {{"K", 2}});
    s.Commit();
    return 0;
  });
  EXPECT_EQ(ids, (std::vector<int32_t>{501, 502, 503}));
  TIBTransaction trn(*setup, {"read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL("select R_ID, K, V from R order by R_ID");
  std::vector<std::vector<DbValue>> rows;
  for (q.ExecQuery(); !q.Eof(); q.Next()) rows.push_back({q.Field(0), q.Field(1), q.Field(2)});
  const std::vector<std::vector<DbValue>> expected = {
      {501, 1, 5}, {502, 2, DbValue::Null()}, {503, 3, 30}};
  EXPECT_EQ(rows, expected);
}

TEST(StoreErrorTest, CodeAndText) {
  JQException e = StoreError(std::runtime_error("lock conflict"));
  EXPECT_EQ(e.code, jq::kStoreFailed);
  EXPECT_EQ(e.text, "Невозможно сохранить прибор в базе данных\nlock conflict");
  EXPECT_EQ(StoreError(std::runtime_error("Невозможно сохранить прибор в базе данных")).text,
            "Невозможно сохранить прибор в базе данных");
}

}  // namespace
