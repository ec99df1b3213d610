/*
 * Runs the database layer against a real embedded Firebird file: parameter binding, transactions
 * and locks, error text, threads, and attachments shared between connections. Each fixture test
 * starts with a fresh file and one no-wait transaction, trn. Executing a statement starts the
 * transaction when none is running, so a test can commit or roll back and go straight on with the
 * same TIBSQL objects. The later tests add a keeper connection whose attachment others share and
 * which keeps freed prepared statements for reuse. Those tests look at the result from outside, by
 * counting attachments through db, which never shares the keeper's.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/db/DbTestEnv.h"
#include "platform/db/Database.h"

namespace {

// Protected inheritance puts tdb, db, trn and Exec within direct reach of the test bodies. Exec
// commits trn itself, so calling it also ends whatever the test's own statements have pending
// there.
class DatabaseTest : public ::testing::Test, protected TestConnection {};

TEST_F(DatabaseTest, RussianTextSurvivesTheRoundTripAndIsStoredAsWin1251) {
  Exec("create table T (ID INTEGER, NAME VARCHAR(64) COLLATE PXW_CYRL, NOTE VARCHAR(64))");
  const std::string text = "Тепловычислитель «ВКТ-7» Ёё 'кавычка'";
  TIBSQL ins(*trn);
  // :NAME stands twice but is set once, so one assignment has to fill both places. The lower-case
  // "id" below must find :ID, as parameter names are matched without regard to case.
  ins.SetSQL("insert into T (ID, NAME, NOTE) values (:ID, :NAME, :NAME)");
  ins.ParamByName("id") = 1;
  ins.ParamByName("NAME") = text;
  ins.ExecQuery();
  EXPECT_EQ(ins.RowsAffected(), 1);
  trn->Commit();

  TIBSQL sel(*trn);
  sel.SetSQL("select NAME, NOTE, octet_length(cast(NAME as VARCHAR(64) character set WIN1251)) from T where NAME = :N");
  sel.ParamByName("N") = text;
  sel.ExecQuery();
  ASSERT_FALSE(sel.Eof());
  EXPECT_EQ(sel.FieldByName("NAME").AsString(), text);
  EXPECT_EQ(sel.FieldByName("NOTE").AsString(), text);
  // 16 + 1 + 7 + 1 + 2 + 1 + 9 characters make 37. The same text takes 67 bytes in UTF-8, so 37
  // shows that the conversion lost nothing and left one byte each.
  EXPECT_EQ(sel.Field(2).AsInteger(), 37);  // one byte per character in the database
  sel.Next();
  EXPECT_TRUE(sel.Eof());
  trn->Commit();
  trn.reset();
  db.reset();

  // Another client sees the same text.
  std::string out = tdb.Isql("select NAME from T;\n");
  EXPECT_NE(out.find("Тепловычислитель «ВКТ-7» Ёё"), std::string::npos) << out;
}

TEST_F(DatabaseTest, ValuesOfEveryKindAreBoundAsParameters) {
  Exec("create table V (TS TIMESTAMP, D DATE, TM TIME, N NUMERIC(10), M NUMERIC(12,3), F DOUBLE PRECISION, "
       "S SMALLINT, C CHAR(5), B BLOB, BT BLOB SUB_TYPE TEXT)");
  TDateTime ts = EncodeDateTime(2024, 2, 29, 23, 59, 58, 500);
  // 100000 bytes are more than the 65535 a single blob segment can hold, so writing and reading
  // must work in pieces. The six Cyrillic letters take 12 bytes and replace 12, which keeps the
  // length unchanged.
  std::string big(100000, 'x');
  big.replace(0, 12, "Начало");  // multi-byte start
  TIBSQL ins(*trn);
  ins.SetSQL("insert into V values (:TS, :D, :TM, :N, :M, :F, :S, :C, :B, :BT)");
  ins.ParamByName("TS") = DbValue::Timestamp(ts);
  // ts carries a time of 23:59:58.5, yet the select further down finds the row by the plain date,
  // so binding as a date must drop the time part.
  ins.ParamByName("D") = DbValue::Date(ts);
  ins.ParamByName("TM") = DbValue::Time(ts);
  ins.ParamByName("N") = 1234567890LL;
  ins.ParamByName("M") = 12.345;
  ins.ParamByName("F") = -0.125;
  ins.ParamByName("S") = DbValue::Null();
  ins.ParamByName("C") = "ab";
  ins.ParamByName("B") = big;
  ins.ParamByName("BT") = "Текст скрипта";
  ins.ExecQuery();
  // The same prepared statement with other kinds in the same slots.
  ins.ParamByName("TS") = DbValue::Timestamp(ts + 1);
  // Slots that held null, text and a blob now get an integer, an integer and null. A buffer type
  // fixed by the first execution would fail here or store the wrong thing.
  ins.ParamByName("S") = 5;
  ins.ParamByName("C") = 7;
  ins.ParamByName("B") = DbValue::Null();
  ins.ParamByName("BT") = 12;
  ins.ExecQuery();
  // Only TS and B are set anew. Parameters keep their values between executions, so the third row
  // repeats the others from the second, while B goes from null back to text.
  ins.ParamByName("TS") = DbValue::Timestamp(ts + 2);
  ins.ParamByName("B") = "снова текст";
  ins.ExecQuery();
  trn->Commit();
  {
    TIBSQL chk(*trn);
    // The first row has exactly ts and is left out by the strict comparison. The rows at ts + 1
    // and ts + 2 come back in that order.
    chk.SetSQL("select S, C, B, BT from V where TS > :TS order by TS");
    chk.ParamByName("TS") = DbValue::Timestamp(ts);
    chk.ExecQuery();
    ASSERT_FALSE(chk.Eof());
    EXPECT_EQ(chk.Field(0).AsInteger(), 5);
    EXPECT_EQ(chk.Field(1).AsString(), "7");
    EXPECT_TRUE(chk.Field(2).IsNull());
    EXPECT_EQ(chk.Field(3).AsString(), "12");
    ASSERT_TRUE(chk.Next());
    EXPECT_EQ(chk.Field(2).AsString(), "снова текст");
    trn->Commit();
  }

  TIBSQL sel(*trn);
  sel.SetSQL("select * from V where TS = :TS and D = :D");
  // Equality works because the value is converted here just as it was for the insert. Reading it
  // back goes through a floating-point day count, hence the tolerance of 1e-8 days, a little under
  // a millisecond.
  sel.ParamByName("TS") = DbValue::Timestamp(ts);
  sel.ParamByName("D") = DbValue::Date(EncodeDate(2024, 2, 29));
  sel.ExecQuery();
  ASSERT_FALSE(sel.Eof());
  EXPECT_NEAR(sel.FieldByName("TS").AsDateTime(), ts, 1e-8);
  EXPECT_EQ(sel.FieldByName("TS").kind(), DbValue::Kind::Timestamp);
  EXPECT_DOUBLE_EQ(sel.FieldByName("D").AsDateTime(), EncodeDate(2024, 2, 29));
  EXPECT_EQ(FormatTime(sel.FieldByName("TM").AsDateTime()), "23:59:58");
  EXPECT_EQ(sel.FieldByName("N").AsInt64(), 1234567890LL);
  EXPECT_DOUBLE_EQ(sel.FieldByName("M").AsDouble(), 12.345);
  EXPECT_DOUBLE_EQ(sel.FieldByName("F").AsDouble(), -0.125);
  EXPECT_TRUE(sel.FieldByName("S").IsNull());
  // The column is CHAR(5), which the server pads with blanks; the text is expected back without
  // them.
  EXPECT_EQ(sel.FieldByName("C").AsString(), "ab");
  EXPECT_EQ(sel.FieldByName("B").AsString(), big);
  EXPECT_EQ(sel.FieldByName("BT").AsString(), "Текст скрипта");
}

// Integers into the small integer types at and past their edges, a date
// into a timestamp, and a scaled column: what is stored, or the server's
// overflow error.
TEST_F(DatabaseTest, IntegersAndDatesAreStoredWhateverTheColumnsType) {
  Exec("create table T (S SMALLINT, I INTEGER, N NUMERIC(4,2), TS TIMESTAMP)");
  struct Case {
    const char* column;
    DbValue value;
    const char* stored;  // as text; null: refused as out of range
  };
  const TDateTime day = EncodeDate(2024, 2, 29);
  // The pairs sit on both sides of a type's limit: 32767 fits a SMALLINT and 32768 must be
  // refused, not wrapped to -32768. 99.994 is rounded to the column's two decimals, and a date
  // built from day + 0.75 (18:00) must arrive as midnight.
  const Case cases[] = {
      {"S", 32767, "32767"},           {"S", -32768, "-32768"},
      {"S", 32768, nullptr},           {"S", -32769, nullptr},
      {"I", 2147483647LL, "2147483647"}, {"I", -2147483648LL, "-2147483648"},
      {"I", 2147483648LL, nullptr},    {"N", 12, "12.00"},
      {"N", 99.994, "99.99"},          {"TS", DbValue::Date(day + 0.75), "2024-02-29 00:00:00.0000"},
  };
  TIBSQL ins(*trn), sel(*trn);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.value.AsString());
    // Leaves the table empty, so the select below can only return this case's row. The delete is
    // committed at once and is not undone by the rollback of a refused insert.
    Exec("delete from T");
    ins.SetSQL(std::string("insert into T (") + c.column + ") values (:V)");
    ins.ParamByName("V") = c.value;
    if (!c.stored) {
      // Caught by hand because the message matters too: another database error must not pass for
      // an overflow.
      try {
        ins.ExecQuery();
        ADD_FAILURE() << "stored";
      } catch (const EIBError& e) {
        EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
      }
      trn->Rollback();
      continue;
    }
    ins.ExecQuery();
    // The server makes the text, so the comparison shows the stored value with the column's own
    // scale, such as 12.00 for 12, and not a conversion done on the client.
    sel.SetSQL(std::string("select cast(") + c.column + " as varchar(30)) from T");
    sel.ExecQuery();
    ASSERT_FALSE(sel.Eof());
    EXPECT_EQ(sel.Field(0).AsString(), c.stored);
    sel.Close();
    trn->Commit();
  }
}

// Values set row after row in the text's order, as given by name in another
// spelling, out of order, or with a name left out (null then).
TEST_F(DatabaseTest, ResetParamsSetsEveryParameterAndNullsTheOnesNotGiven) {
  Exec("create table R (A INTEGER, B VARCHAR(10), C INTEGER)");
  TIBSQL ins(*trn);
  ins.SetSQL("insert into R (A, B, C) values (:A, :B, :C)");
  const DbParams rows[] = {
      {{"A", 1}, {"B", "один"}, {"C", 10}},
      {{"A", 2}, {"B", "два"}, {"C", 20}},  // the names spelled as before
      {{"a", 3}, {"b", "три"}, {"c", 30}},  // another spelling
      {{"C", 40}, {"A", 4}, {"B", "x"}},    // out of order
      {{"A", 5}, {"C", 50}},                // B left out
      {{"A", 6}, {"B", "шесть"}, {"C", 60}},
  };
  for (const DbParams& row : rows) {
    // Unlike single assignments through ParamByName, this must not let a value from the previous
    // row survive: the fifth row gives no B and has to store null, not the "x" of the fourth.
    ins.ResetParams(row);
    ins.ExecQuery();
  }
  trn->Commit();
  TIBSQL sel(*trn);
  // The coalesce is needed because concatenating a null gives null, and list skips nulls, so the
  // fifth row would vanish from the result. The inner order by fixes the order of the entries.
  sel.SetSQL("select list(A || '=' || coalesce(B, '-') || '=' || C, ' ') from (select * from R order by A)");
  sel.ExecQuery();
  EXPECT_EQ(sel.Field(0).AsString(), "1=один=10 2=два=20 3=три=30 4=x=40 5=-=50 6=шесть=60");
}

TEST_F(DatabaseTest, ColonsInsideLiteralsCommentsAndProcedureBodiesAreNoParameters) {
  Exec("create table P (A VARCHAR(20), B INTEGER)");
  // :X and :R belong to the procedure's own language. The text must reach the server untouched,
  // with no parameters to fill.
  Exec("create procedure PROC_SUM (X INTEGER) returns (R INTEGER) as begin "
       "select count(*) from P where B = :X into :R; suspend; end");
  TIBSQL q(*trn);
  q.SetSQL("insert into P values ('12:30 :NOT', :B) -- :C\n");
  EXPECT_EQ(q.ParamNames(), std::vector<std::string>{"B"});
  q.ParamByName("b") = 7;
  q.ExecQuery();
  q.SetSQL("select R from PROC_SUM(:X)");
  q.ParamByName("X") = 7;
  q.ExecQuery();
  // The procedure counts rows with B = 7 and finds the one just inserted, though it is
  // uncommitted, because both statements run in trn.
  EXPECT_EQ(q.Field(0).AsInteger(), 1);
  q.SetSQL("select A from P");
  q.ExecQuery();
  EXPECT_EQ(q.Field(0).AsString(), "12:30 :NOT");
  // A is a column of this select and not a parameter; asking for an unknown parameter name is an
  // error and does not create one.
  EXPECT_THROW(q.ParamByName("A"), EIBError);
}

TEST_F(DatabaseTest, AnUncommittedChangeMakesANowaitWriterFailWithALockConflict) {
  Exec("create table DEV (ID INTEGER, BUSY SMALLINT)");
  Exec("insert into DEV values (1, 0)");
  TIBSQL mark(*trn);
  mark.SetSQL("update DEV set BUSY = 1 where ID = :ID");
  mark.ParamByName("ID") = 1;
  mark.ExecQuery();  // stays uncommitted

  // The conflict needs a second connection with its own transaction. Its nowait matters: the lock
  // is held by this same thread, so a waiting update would never return.
  auto other = tdb.Connect();
  TIBTransaction t2(*other, {"read_committed", "rec_version", "nowait"});
  TIBSQL upd(t2);
  upd.SetSQL("update DEV set BUSY = 2 where ID = 1");
  EXPECT_THROW(upd.ExecQuery(), EIBLockConflict);
  t2.Rollback();

  // Readers are not blocked and see the committed value.
  TIBTransaction rd(*other, {"read", "read_committed", "rec_version"});
  TIBSQL sel(rd);
  sel.SetSQL("select BUSY from DEV");
  sel.ExecQuery();
  EXPECT_EQ(sel.Field(0).AsInteger(), 0);
  // Makes the update visible while trn stays active. The reader is read-committed, so running its
  // select again inside the same transaction is enough to see 1.
  trn->CommitRetaining();
  sel.ExecQuery();
  EXPECT_EQ(sel.Field(0).AsInteger(), 1);
}

TEST_F(DatabaseTest, RollbackUndoesAndCommitRetainingKeepsTheCursor) {
  Exec("create table R (ID INTEGER)");
  TIBSQL q(*trn);
  q.SetSQL("insert into R values (:ID)");
  for (int i = 1; i <= 3; ++i) {
    q.ParamByName("ID") = i;
    q.ExecQuery();
  }
  trn->Rollback();
  EXPECT_FALSE(trn->InTransaction());
  // The rollback ended the transaction, and this statement starts a new one. The three inserts are
  // gone, but the table stays because Exec had committed it.
  q.SetSQL("select count(*) from R");
  q.ExecQuery();
  EXPECT_EQ(q.Field(0).AsInteger(), 0);

  Exec("insert into R values (1)");
  Exec("insert into R values (2)");
  TIBSQL cur(*trn);
  cur.SetSQL("select ID from R order by ID");
  cur.ExecQuery();
  TIBSQL w(*trn);
  w.SetSQL("insert into R values (3)");
  w.ExecQuery();
  trn->CommitRetaining();
  EXPECT_TRUE(cur.Open());
  // ExecQuery already stands on the first row, so this step moves to ID 2. It proves that the
  // cursor can still fetch after CommitRetaining, whereas the plain Commit below closes it.
  EXPECT_TRUE(cur.Next());
  EXPECT_EQ(cur.Field(0).AsInteger(), 2);
  trn->Commit();
  EXPECT_FALSE(cur.Open());
}

TEST_F(DatabaseTest, FailuresCarryTheServersText) {
  TIBSQL q(*trn);
  // Setting the text does not fail even for an unknown table; the server's error comes at
  // ExecQuery, which is why only that call is inside the try.
  q.SetSQL("select * from NO_SUCH_TABLE");
  try {
    q.ExecQuery();
    FAIL();
  } catch (const EIBError& e) {
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos);
    EXPECT_EQ(e.SQLCode(), -204);
  }
  // An unknown parameter word is refused by the constructor, before any statement runs. The word
  // the read-only transactions here use is "read".
  EXPECT_THROW(TIBTransaction(*db, {"readonly"}), EIBError);

  TIBDatabase bad(tdb.settings().dir() / "missing.fdb");
  EXPECT_THROW(bad.Open(), EIBError);
  // The stream is a temporary, destroyed at the end of this statement, so the text is written and
  // the file closed before the open is tried.
  std::ofstream(tdb.settings().dir() / "junk.fdb") << "not a database";
  TIBDatabase junk(tdb.settings().dir() / "junk.fdb");
  EXPECT_THROW(junk.Open(), EIBError);
}

TEST(DbCredentialsTest, UserAndPasswordComeFromTheSettings) {
  TestSettings s;
  DbCredentials def = ReadDbCredentials();
  EXPECT_EQ(def.user, "SYSDBA");
  EXPECT_FALSE(def.password.empty());
  s.store().WriteString(dortex::kSettingsKey, kDbUserValue, "OPERATOR");
  s.store().WriteString(dortex::kSettingsKey, kDbPasswordValue, "secret");
  // The settings are read again at each call, so values written after the first call take effect
  // without a restart.
  DbCredentials c = ReadDbCredentials();
  EXPECT_EQ(c.user, "OPERATOR");
  EXPECT_EQ(c.password, "secret");
}

TEST_F(DatabaseTest, ConnectionsOfSeveralThreadsWorkAtOnce) {
  Exec("create table W (T INTEGER, I INTEGER)");
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own connection, transaction and statement; only tdb is shared. The
      // thread number is captured by value, since the loop variable changes while the threads run.
      auto c = tdb.Connect();
      TIBTransaction tr(*c, {"read_committed", "rec_version", "nowait"});
      TIBSQL q(tr);
      q.SetSQL("insert into W values (:T, :I)");
      for (int i = 0; i < 50; ++i) {
        q.ParamByName("T") = t;
        q.ParamByName("I") = i;
        q.ExecQuery();
      }
      tr.Commit();
    });
  for (auto& th : threads) th.join();
  TIBSQL q(*trn);
  q.SetSQL("select count(*) from W");
  q.ExecQuery();
  // Three threads with 50 rows each; joining them first means that their commits are done before
  // the count.
  EXPECT_EQ(q.Field(0).AsInteger(), 150);
}

// A thread's statements stopped on a flag: the next statement of that thread
// does not run; what it committed stays, and other threads go on.
TEST_F(DatabaseTest, AThreadsStatementsStopOnItsFlagAndNoOtherThreads) {
  Exec("create table S (I INTEGER)");
  std::atomic<bool> stop{false};
  {
    // Ties the flag to the current thread for the life of this object. The other thread is started
    // inside the same block, with the flag already set, to show that it is not affected.
    StopStatementsOn stopOn(stop);
    Exec("insert into S values (1)");
    stop = true;
    EXPECT_THROW(Exec("insert into S values (2)"), EStatementsStopped);
    std::thread other([this] {
      auto c = tdb.Connect();
      TIBTransaction t(*c, {"read_committed", "rec_version", "nowait"});
      TIBSQL q(t);
      q.SetSQL("insert into S values (3)");
      q.ExecQuery();
      t.Commit();
    });
    other.join();
  }
  // Once the stop is taken away, the thread's statements run again.
  TIBSQL q(*trn);
  q.SetSQL("select list(I) from (select I from S order by I)");
  q.ExecQuery();
  EXPECT_EQ(q.Field(0).AsString(), "1,3");
}

// ---- shared attachments and kept statements --------------------------------------

class SharedAttachmentTest : public DatabaseTest {
 protected:
  // The keeper opens an attachment of its own, apart from db. Its statement cache is given room
  // for 4 before opening, a limit the tests below rely on.
  void SetUp() override {
    Exec("create table K (ID INTEGER, NAME VARCHAR(20))");
    Exec("insert into K values (1, 'один')");
    Exec("insert into K values (2, 'два')");
    keeper.SetDatabaseName(tdb.path());
    keeper.EnableStatementCache(4);
    keeper.Open();
  }
  // User attachments to the file other than the asking one.
  int OtherAttachments() {
    // The system flag leaves out the engine's own background attachments, and db excludes itself
    // by asking. Monitoring tables are frozen at their first read in a transaction, so each count
    // needs the new transaction QueryValue opens.
    return QueryValue(*db, "select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG = 0 and "
                           "MON$ATTACHMENT_ID <> CURRENT_CONNECTION").AsInteger();
  }
  // Looks up one name with a statement that lives only for this call. On return the statement is
  // freed with its cursor possibly still open, which is how the tests fill the cache. An empty
  // string means no row.
  static std::string Name(TIBDatabase& c, int id, const std::string& sql = "select NAME from K where ID = :ID") {
    TIBTransaction t(c, {"read", "read_committed", "rec_version"});
    TIBSQL q(t);
    q.SetSQL(sql);
    q.ParamByName("ID") = id;
    q.ExecQuery();
    return q.Eof() ? std::string() : q.FieldByName("NAME").AsString();
  }
  TIBDatabase keeper;
};

TEST_F(SharedAttachmentTest, SharingConnectionsUseOneAttachmentUntilTheLastCloses) {
  TIBDatabase a, b;
  a.Share(keeper);
  b.Share(keeper);
  // Compares the handles themselves: sharing must reuse the keeper's attachment, not open another
  // to the same file.
  EXPECT_EQ(*a.Handle(), *keeper.Handle());
  EXPECT_TRUE(a.Shared());
  EXPECT_EQ(OtherAttachments(), 1);
  EXPECT_EQ(Name(a, 1), "один");
  a.Close();  // one window closes: the other goes on
  EXPECT_EQ(Name(b, 2), "два");
  keeper.Close();  // the keeper lets go: b still holds the attachment
  EXPECT_TRUE(b.Connected());
  EXPECT_EQ(Name(b, 1), "один");
  EXPECT_EQ(OtherAttachments(), 1);
  b.Close();
  EXPECT_EQ(OtherAttachments(), 0);
}

TEST_F(SharedAttachmentTest, AFreedStatementWaitsPreparedAndServesAfterItsTransactionEnded) {
  TIBDatabase a;
  a.Share(keeper);
  {
    TIBTransaction t(a, {"read", "read_committed", "rec_version"});
    TIBSQL q(t);
    q.SetSQL("select NAME from K where ID = :ID");
    q.ParamByName("ID") = 1;
    q.ExecQuery();
    EXPECT_EQ(q.Field(0).AsString(), "один");
    t.Commit();  // the prepared statement outlives the transaction
    q.ParamByName("ID") = 2;
    q.ExecQuery();
    EXPECT_EQ(q.Field(0).AsString(), "два");
    // A statement in use does not count as kept; it enters the cache only when its TIBSQL is
    // destroyed.
    EXPECT_EQ(keeper.CachedStatements(), 0u);
  }  // the statement, its cursor open, is kept
  EXPECT_EQ(keeper.CachedStatements(), 1u);
  TIBDatabase b;
  b.Share(keeper);
  EXPECT_EQ(Name(b, 2), "два");  // taken, run, and kept again
  EXPECT_EQ(keeper.CachedStatements(), 1u);
  // No row has ID 7, so the name comes from the second half of the condition. The different text
  // cannot use the kept statement and adds a second one.
  EXPECT_EQ(Name(b, 7, "select NAME from K where ID = :ID or ID = 1"), "один");
  EXPECT_EQ(keeper.CachedStatements(), 2u);
  // Beyond its capacity the oldest go.
  for (int i = 0; i < 5; ++i) Name(b, 1, "select NAME from K where ID = :ID and " + std::to_string(i) + " = " + std::to_string(i));
  // Five more distinct texts on top of two would make seven, but the capacity set in SetUp holds
  // the cache at 4.
  EXPECT_EQ(keeper.CachedStatements(), 4u);
  keeper.Close();
  a.Close();
  EXPECT_EQ(OtherAttachments(), 1);  // b's
  b.Close();
  EXPECT_EQ(OtherAttachments(), 0);
}

TEST_F(SharedAttachmentTest, ChangedColumnsAreNotServedFromAKeptStatement) {
  EXPECT_EQ(Name(keeper, 1, "select * from K where ID = :ID"), "один");
  ASSERT_EQ(keeper.CachedStatements(), 1u);
  // The keeper's cached select was prepared when K had two columns. Reusing it would still
  // describe two, so a change made through db must keep it from being served to the keeper.
  Exec("alter table K add EXTRA INTEGER");  // DDL through this layer, on another connection
  TIBTransaction t(keeper, {"read", "read_committed", "rec_version"});
  TIBSQL q(t);
  q.SetSQL("select * from K where ID = :ID");
  q.ParamByName("ID") = 1;
  q.ExecQuery();
  EXPECT_EQ(q.FieldCount(), 3);
  EXPECT_EQ(q.FieldByName("NAME").AsString(), "один");
}

TEST_F(SharedAttachmentTest, ALostAttachmentFailsClearlyAndClosesQuietly) {
  TIBDatabase a;
  a.Share(keeper);
  EXPECT_EQ(Name(a, 1), "один");
  ASSERT_EQ(keeper.CachedStatements(), 1u);
  EXPECT_TRUE(keeper.Ping());
  // The server ends the attachment (as an administrator or a shutdown would).
  const int id = QueryValue(keeper, "select CURRENT_CONNECTION from RDB$DATABASE").AsInteger();
  // Sent through db, because the attachment being ended is the keeper's, which a shares. The
  // deletion takes effect with the commit in Exec.
  Exec("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = " + std::to_string(id));
  EXPECT_FALSE(keeper.Ping());
  EXPECT_THROW(Name(a, 1), EIBError);
  EXPECT_NO_THROW(a.Close());
  EXPECT_NO_THROW(keeper.Close());
  // On a closed connection the check answers false and does not throw.
  EXPECT_FALSE(keeper.Ping());
  keeper.Open();  // a new one works
  EXPECT_EQ(Name(keeper, 2), "два");
}

TEST_F(SharedAttachmentTest, CloseObserversHearTheConnectionGo) {
  int heard = 0;
  const int id = keeper.AddCloseObserver([&] { ++heard; });
  keeper.Close();
  EXPECT_EQ(heard, 1);
  keeper.Open();
  // The observer refers to the local heard, while keeper is a fixture member and outlives it, so
  // it must be removed before the test ends. The unchanged count after the second close shows that
  // the removal worked.
  keeper.RemoveCloseObserver(id);
  keeper.Close();
  EXPECT_EQ(heard, 1);
  {
    TIBDatabase gone(tdb.path());
    gone.AddCloseObserver([&] { ++heard; });
  }  // never opened: told at destruction
  EXPECT_EQ(heard, 2);
}

}  // namespace
