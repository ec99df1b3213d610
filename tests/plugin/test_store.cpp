// The database work of a transfer on a real embedded database: the store
// transaction of a command, FindOrInsertId, the journal, and a break that
// comes while an archive is being saved.
#include <gtest/gtest.h>

#include <optional>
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
    GuardStore(th->Trn(), StoreFailures{}, [&](DeviceStore& s) {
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
  GuardStore(th->Trn(), StoreFailures{}, [&](DeviceStore& s) {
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

// A period stored in part before, then stored again: the rows found stay as
// they are, those missing are inserted once, unfinished days are replaced,
// and a re-read of the same period adds nothing. The finds look in the keys
// of each scope read once (days of a header, hours of a day), so the test
// also covers what the store itself changes between finds: a delete, an
// insert of its own, a key given as a date against a timestamp column,
// null keys and a select of another form (found row by row).
TEST_F(StoreTest, AStoredPeriodReadAgainIsNeitherDoubledNorChanged) {
  ExecSql(*setup, "create table DAYS (DAY_ID integer not null unique, HDR_ID smallint, CURDAY timestamp, "
                  "UNFINISHED smallint, V double precision)");
  ExecSql(*setup, "create table HOURS (HOUR_ID integer not null unique, DAY_ID integer, CURDAY timestamp, "
                  "CURHOUR smallint, V double precision, "
                  "foreign key (DAY_ID) references DAYS (DAY_ID) on update cascade on delete cascade)");
  ExecSql(*setup, "create generator G_ROWS");
  ExecSql(*setup, "create trigger TRG_DAYS for DAYS before insert as begin "
                  "if (new.DAY_ID is null) then new.DAY_ID = gen_id(G_ROWS, 1); end");
  ExecSql(*setup, "create trigger TRG_HOURS for HOURS before insert as begin "
                  "if (new.HOUR_ID is null) then new.HOUR_ID = gen_id(G_ROWS, 1); end");
  const TDateTime first = EncodeDate(2024, 3, 1);
  // Stored before: days 1 to 3 of header 7 (day 2 unfinished), hours 1..12
  // of day 1, and day 1 of header 8 (another scope).
  ExecSql(*setup, "insert into DAYS (HDR_ID, CURDAY, UNFINISHED, V) values (7, '2024-03-01', 0, -1)");
  ExecSql(*setup, "insert into DAYS (HDR_ID, CURDAY, UNFINISHED, V) values (7, '2024-03-02', 1, -2)");
  ExecSql(*setup, "insert into DAYS (HDR_ID, CURDAY, UNFINISHED, V) values (7, '2024-03-03', 0, -3)");
  ExecSql(*setup, "insert into DAYS (HDR_ID, CURDAY, UNFINISHED, V) values (8, '2024-03-01', 0, -8)");
  for (int h = 1; h <= 12; ++h)
    ExecSql(*setup, "insert into HOURS (DAY_ID, CURDAY, CURHOUR, V) select DAY_ID, '2024-03-01', " +
                        std::to_string(h) + ", -1 from DAYS where HDR_ID = 7 and CURDAY = '2024-03-01'");

  const std::string daySelect = "select Day_Id from DAYS where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)";
  const std::string dayLookup = "select DAY_ID from DAYS where HDR_ID = :H and CURDAY = :D";
  const std::string dayInsert = "insert into DAYS (Hdr_Id, CurDay, Unfinished, V) values (:Hdr_Id, :CurDay, 0, :V)";
  const std::string hourSelect = "select Hour_Id from HOURS where (Day_Id = :Day_Id) and (CurHour = :CurHour)";
  const std::string hourInsert =
      "insert into HOURS (Day_Id, CurDay, CurHour, V) values (:Day_Id, :CurDay, :CurHour, :V)";
  // A read of days 1..5 with their 24 hours (values 10 * day + hour / 100).
  auto read = [&](DeviceStore& s) {
    s.Exec("delete from DAYS where (HDR_ID = :H) and (UNFINISHED <> 0)", {{"H", 7}});
    for (int d = 1; d <= 5; ++d) {
      const TDateTime date = first + d - 1;
      const int32_t dayId =
          s.FindOrInsert(daySelect, dayInsert, "Day_Id", {{"Hdr_Id", 7}, {"CurDay", DbValue::Date(date)}, {"V", 10 * d}});
      for (int h = 1; h <= 24; ++h) {
        const std::optional<int32_t> day = s.Find(dayLookup, "DAY_ID", {{"H", 7}, {"D", DbValue::Timestamp(date)}});
        ASSERT_EQ(day, dayId) << d;
        const DbParams hour = {{"Day_Id", *day},
                               {"CurDay", DbValue::Timestamp(date + (h - 1) / 24.0)},
                               {"CurHour", h},
                               {"V", 10 * d + h / 100.0}};
        if (h % 2) {
          EXPECT_EQ(s.FindOrInsert(hourSelect, hourInsert, "Hour_Id", hour),
                    s.FindOrInsert(hourSelect, hourInsert, "Hour_Id", hour));
          continue;
        }
        // An hour stored without its id: found again, and its id, asked
        // for, is the stored row's.
        s.FindOrInsertRow(hourSelect, hourInsert, "Hour_Id", hour);
        s.FindOrInsertRow(hourSelect, hourInsert, "Hour_Id", hour);
        const std::optional<int32_t> id = s.Find(hourSelect, "Hour_Id", hour);
        TIBSQL& row = s.Exec("select HOUR_ID from HOURS where DAY_ID = :D and CURHOUR = :H", {{"D", *day}, {"H", h}});
        ASSERT_FALSE(row.Eof());
        EXPECT_EQ(id, row.Field(0).AsInteger());
        EXPECT_EQ(s.FindOrInsert(hourSelect, hourInsert, "Hour_Id", hour), row.Field(0).AsInteger());
      }
    }
  };
  // Per day: header, date, value, and its hours: count, first, last and
  // the sum of their values in hundredths.
  auto content = [&] {
    TIBTransaction trn(*setup, {"read_committed", "rec_version"});
    TIBSQL q(trn);
    q.SetSQL("select d.HDR_ID, cast(d.CURDAY as date), cast(d.V as integer), count(h.HOUR_ID), min(h.CURHOUR), "
             "max(h.CURHOUR), cast(round(sum(h.V) * 100) as integer) from DAYS d left join HOURS h on h.DAY_ID = d.DAY_ID "
             "group by d.DAY_ID, d.HDR_ID, d.CURDAY, d.V order by d.HDR_ID, d.CURDAY");
    std::vector<std::string> rows;
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) row += (i ? " " : "") + q.Field(i).AsString();
      rows.push_back(row);
    }
    return rows;
  };
  // Day 1 keeps its value and its 12 hours, gaining the other 12; day 2 is
  // stored anew; day 3 keeps its value; days 4 and 5 are new.
  const std::vector<std::string> expected = {
      "7 01.03.2024 -1 24 1 24 11022",  // 12 * -100 + (1013 + ... + 1024)
      "7 02.03.2024 20 24 1 24 48300",  // 2013 + ... + 2024 and 2001 + ... + 2012
      "7 03.03.2024 -3 24 1 24 72300",
      "7 04.03.2024 40 24 1 24 96300",
      "7 05.03.2024 50 24 1 24 120300",
      "8 01.03.2024 -8 0   ",
  };
  for (int pass = 0; pass < 2; ++pass) {
    TIBTransaction trn(*db, {"concurrency", "nowait"});
    trn.StartTransaction();
    DeviceStore s(trn);
    read(s);
    s.Commit();
    EXPECT_EQ(content(), expected) << "pass " << pass;
  }

  // Within one store: a row the store deletes is inserted again, a row the
  // store inserts on its own is found, a null key is never found (inserted
  // each time, as the select of the row does) and a select of another form
  // finds row by row.
  TIBTransaction trn(*db, {"concurrency", "nowait"});
  trn.StartTransaction();
  DeviceStore s(trn);
  const DbParams day5 = {{"Hdr_Id", 7}, {"CurDay", DbValue::Date(first + 4)}, {"V", 55}};
  const int32_t id5 = s.FindOrInsert(daySelect, dayInsert, "Day_Id", day5);
  s.Exec("delete from DAYS where DAY_ID = :ID", {{"ID", id5}});
  EXPECT_EQ(s.Find(dayLookup, "DAY_ID", {{"H", 7}, {"D", DbValue::Date(first + 4)}}), std::nullopt);
  const int32_t again5 = s.FindOrInsert(daySelect, dayInsert, "Day_Id", day5);
  EXPECT_NE(again5, id5);
  EXPECT_EQ(s.FindOrInsert(daySelect, dayInsert, "Day_Id", day5), again5);
  s.Exec("insert into DAYS (HDR_ID, CURDAY, UNFINISHED, V) values (7, '2024-03-06', 0, 60)");
  const int32_t id6 = s.FindOrInsert(daySelect, dayInsert, "Day_Id", {{"Hdr_Id", 7}, {"CurDay", DbValue::Date(first + 5)}, {"V", 66}});
  TIBSQL& six = s.Exec("select DAY_ID from DAYS where HDR_ID = 7 and CURDAY = '2024-03-06'");
  ASSERT_FALSE(six.Eof());
  EXPECT_EQ(six.Field(0).AsInteger(), id6);
  six.Next();
  EXPECT_TRUE(six.Eof()) << "the day the store inserted on its own was inserted again";
  const DbParams nullDay = {{"Hdr_Id", 7}, {"CurDay", DbValue::Null()}, {"V", 0}};
  EXPECT_NE(s.FindOrInsert(daySelect, dayInsert, "Day_Id", nullDay),
            s.FindOrInsert(daySelect, dayInsert, "Day_Id", nullDay));  // never found

  TIBTransaction trn2(*db, {"concurrency", "nowait"});
  trn2.StartTransaction();
  DeviceStore s2(trn2);
  const DbParams day3 = {{"Hdr_Id", 7}, {"CurDay", DbValue::Date(first + 2)}, {"V", -3}};
  EXPECT_EQ(s2.FindOrInsert(daySelect + " and (V = :V)", dayInsert, "Day_Id", day3),
            s2.Find(dayLookup, "DAY_ID", {{"H", 7}, {"D", DbValue::Date(first + 2)}}));
  trn2.Rollback();
  EXPECT_EQ(content(), expected);
}

// A row stored without its id fails as a find-or-insert fails: the cause
// and the server's words, the store's transaction rolled back.
TEST_F(StoreTest, ARowStoredWithoutItsIdFailsAsAFindOrInsertFails) {
  ExecSql(*setup, "create table K2 (K2_ID integer, S integer, K integer)");
  ExecSql(*setup, "create unique index IDX_K2 on K2 (S, K)");
  ExecSql(*setup, "create generator G_K2");
  ExecSql(*setup, "create exception E_K2 'no room'");
  ExecSql(*setup, "create trigger TRG_K2 for K2 before insert as begin new.K2_ID = gen_id(G_K2, 1); "
                  "if (new.K = 13) then exception E_K2; end");
  const std::string find = "select K2_ID from K2 where (S = :S) and (K = :K)";
  const std::string insert = "insert into K2 (S, K) values (:S, :K)";
  struct Case {
    int key;
    bool otherStoresItFirst;  // another workstation commits the same row after the store read its keys
    EFindOrInsertFailed::Cause cause;
    const char* server;
  };
  const Case cases[] = {
      {13, false, EFindOrInsertFailed::Cause::Database, "no room"},
      {2, true, EFindOrInsertFailed::Cause::KeyClash, "IDX_K2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TIBTransaction trn(*db, {"concurrency", "nowait"});
    trn.StartTransaction();
    DeviceStore s(trn);
    s.FindOrInsertRow(find, insert, "K2_ID", {{"S", c.key}, {"K", 1}});
    if (c.otherStoresItFirst) ExecSql(*setup, "insert into K2 (S, K) values (" + std::to_string(c.key) + ", 2)");
    try {
      s.FindOrInsertRow(find, insert, "K2_ID", {{"S", c.key}, {"K", c.otherStoresItFirst ? 2 : c.key}});
      ADD_FAILURE() << "stored";
    } catch (const EFindOrInsertFailed& e) {
      EXPECT_EQ(e.cause(), c.cause);
      EXPECT_NE(e.serverMessage().find(c.server), std::string::npos) << e.serverMessage();
    }
    EXPECT_FALSE(trn.InTransaction());
  }
  TIBTransaction check(*setup, {"read_committed", "rec_version"});
  TIBSQL q(check);
  q.SetSQL("select list(S || ':' || K) from K2");
  q.ExecQuery();
  EXPECT_EQ(q.Field(0).AsString(), "2:2");  // only the other workstation's row
}

TEST(StoreErrorTest, CodeAndText) {
  JQException e = StoreError(std::runtime_error("lock conflict"));
  EXPECT_EQ(e.code, jq::kStoreFailed);
  EXPECT_EQ(e.text, "Невозможно сохранить прибор в базе данных\nlock conflict");
  EXPECT_EQ(StoreError(std::runtime_error("Невозможно сохранить прибор в базе данных")).text,
            "Невозможно сохранить прибор в базе данных");
}

}  // namespace
