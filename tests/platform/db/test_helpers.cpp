/*
 * Exercises the database helpers against a scratch database: finding or inserting an id, running a
 * statement conditionally, writing journal events, and asking about metadata and generators. The
 * fixture rebuilds the same tables, generators and triggers before each of its tests, so expected
 * ids count up from 1. Its tests work mainly through the shared transaction, and a second
 * connection is opened where committed data has to be seen from outside. Number formatting is
 * tested without a database.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"

namespace {

class HelpersTest : public ::testing::Test, protected TestConnection {
 protected:
  // Each generator is created before the trigger that calls it. The triggers fill an id only when
  // the insert leaves it NULL, which is why the inserts in these tests name no id.
  void SetUp() override {
    TIBQuery q(*trn);
    for (const char* sql : {
             "create table LOG (LOG_ID INTEGER NOT NULL UNIQUE, LOG_DATE TIMESTAMP, LOG_EVENT VARCHAR(256))",
             "create generator GNR_DEV",
             "create table DEVICES (DEV_ID INTEGER NOT NULL UNIQUE, DEV_NUM NUMERIC(10), TYPE_ID SMALLINT, "
             "DEV_BUSY SMALLINT)",
             "create trigger TRG_DEV FOR DEVICES BEFORE INSERT AS BEGIN IF (NEW.DEV_ID IS NULL) THEN "
             "NEW.DEV_ID = GEN_ID(GNR_DEV,1); END",
             "create generator GNR_LOG",
             "create trigger TRG_LOG FOR LOG BEFORE INSERT AS BEGIN IF (NEW.LOG_ID IS NULL) THEN "
             "NEW.LOG_ID = GEN_ID(GNR_LOG,1); END",
         })
      ExecQuerySql(q, sql);
    trn->Commit();
  }
  // Counts inside the shared transaction, so its own uncommitted rows are included. With no
  // transaction active, running the query starts one.
  int Count(const std::string& sql) {
    TIBSQL q(*trn);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Field(0).AsInteger();
  }
};

TEST_F(HelpersTest, FindOrInsertIdFindsOrCreatesTheRowThroughTheTrigger) {
  const char* sel = "select DEV_ID from DEVICES where DEV_NUM = :NUM and TYPE_ID = :TYPE";
  const char* ins = "insert into DEVICES (DEV_NUM, TYPE_ID, DEV_BUSY) values (:NUM, :TYPE, 1)";
  int32_t first = FindOrInsertId(*trn, sel, ins, "DEV_ID", {{"NUM", 123456}, {"TYPE", 3}});
  EXPECT_EQ(first, 1);
  int32_t again = FindOrInsertId(*trn, sel, ins, "DEV_ID", {{"NUM", 123456}, {"TYPE", 3}});
  EXPECT_EQ(again, first);
  // Both parameters take part in the match: the same number with type 4 is a new row. Its id is 2,
  // not 3, because the repeated lookup above found its row and drew no generator value.
  EXPECT_EQ(FindOrInsertId(*trn, sel, ins, "DEV_ID", {{"NUM", 123456}, {"TYPE", 4}}), 2);
  EXPECT_EQ(Count("select count(*) from DEVICES"), 2);
}

TEST_F(HelpersTest, FindOrInsertIdRollsBackAndFailsWithItsText) {
  TIBSQL w(*trn);
  // Left uncommitted on purpose, to show below what the helper's rollback takes with it.
  w.SetSQL("insert into LOG (LOG_EVENT) values ('pending')");
  w.ExecQuery();
  // The insert never produces a row the select finds.
  try {
    FindOrInsertId(*trn, "select DEV_ID from DEVICES where DEV_NUM = -1",
                   "insert into DEVICES (DEV_NUM) values (5)", "DEV_ID");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Невозможно сохранить прибор в базе данных");
  }
  // Has to come before the counts, since Count starts a transaction again.
  EXPECT_FALSE(trn->InTransaction());
  // The rollback covers the caller's whole transaction, so the pending LOG row is gone along with
  // the inserted device.
  EXPECT_EQ(Count("select count(*) from LOG"), 0);
  EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
  EXPECT_THROW(FindOrInsertId(*trn, "select X from NOWHERE", "insert into NOWHERE values (1)", "X"),
               std::runtime_error);
}

TEST_F(HelpersTest, ExecIfEmptyRunsTheStatementOnlyWhenTheSelectFindsNothing) {
  TIBQuery q(*trn);
  const char* test = "select rdb$field_name from rdb$relation_fields where (rdb$relation_name = 'DEVICES') and "
                     "(rdb$field_name = 'TEST_SCRIPT')";
  ExecIfEmpty(q, test, "alter table DEVICES add TEST_SCRIPT BLOB");
  trn->Commit();
  // Lower-case names match although the catalogue keeps unquoted names in upper case.
  EXPECT_TRUE(ColumnExists(*trn, "devices", "test_script"));
  ExecIfEmpty(q, test, "alter table DEVICES add TEST_SCRIPT BLOB");  // would fail if run again
  // One parameter list serves both statements. The first call finds nothing and inserts 77; the
  // second finds that row and leaves the count at 1.
  ExecIfEmpty(q, "select 1 from DEVICES where DEV_NUM = :N", "insert into DEVICES (DEV_NUM) values (:N)",
              {{"N", 77}});
  ExecIfEmpty(q, "select 1 from DEVICES where DEV_NUM = :N", "insert into DEVICES (DEV_NUM) values (:N)",
              {{"N", 77}});
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 77"), 1);
  // The select is empty by construction, so the statement does run, and its error reaches the
  // caller.
  EXPECT_THROW(ExecIfEmpty(q, "select 1 from RDB$DATABASE where 1 = 0", "alter table NOWHERE add X INTEGER"),
               EIBError);
}

TEST_F(HelpersTest, QueryHelpersIgnoreBlankTexts) {
  TIBQuery q(*trn);
  OpenQuerySql(q, "select count(*) from DEVICES");
  ASSERT_TRUE(q.Active());
  OpenQuerySql(q, "   \t ");
  EXPECT_TRUE(q.Active());  // left as it was
  ExecQuerySql(q, "  ");
  EXPECT_EQ(q.SQL(), "select count(*) from DEVICES");
  ExecQuerySql(q, "insert into DEVICES (DEV_NUM) values (1)");
  // committed (retaining): another connection sees it
  auto other = tdb.Connect();
  TIBTransaction t2(*other, {"read", "read_committed", "rec_version"});
  TIBSQL s(t2);
  s.SetSQL("select count(*) from DEVICES");
  s.ExecQuery();
  EXPECT_EQ(s.Field(0).AsInteger(), 1);
}

TEST_F(HelpersTest, JournalEventsAreStoredUnchangedAndFailuresWriteNoLogLine) {
  std::string text = "Прибор №5: ошибка 'связи' \"OK\"";
  EXPECT_TRUE(AddJournalEvent(db.get(), text));
  TIBSQL q(*trn);
  q.SetSQL("select LOG_ID, LOG_EVENT, LOG_DATE from LOG");
  q.ExecQuery();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.Field(0).AsInteger(), 1);
  EXPECT_EQ(q.Field(1).AsString(), text);
  // Date-times are counted in days, so 1.0 / 24 allows a difference of one hour.
  EXPECT_NEAR(q.Field(2).AsDateTime(), NowDateTime(), 1.0 / 24);
  trn->Commit();

  // A text longer than the column is cut, not lost.
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "ж";
  EXPECT_TRUE(AddJournalEvent(db.get(), longText));
  q.SetSQL("select LOG_EVENT from LOG where LOG_ID = 2");
  q.ExecQuery();
  // The column holds 256 characters and substr counts bytes. This letter takes two bytes in UTF-8,
  // so 256 of the 300 letters are 512 bytes.
  EXPECT_EQ(q.Field(0).AsString(), longText.substr(0, 512));
  trn->Commit();
  EXPECT_FALSE(AddJournalEvent(nullptr, "x"));

  // Logging on; a database without LOG makes the insert fail.
  auto& st = tdb.settings().store();
  st.WriteInteger(dortex::kSettingsKey, "Logging", 1);
  std::filesystem::create_directories(tdb.settings().docs() + "/Dortex");
  ResetLoggingState();
  std::string otherPath = tdb.settings().dir() / "other.fdb";
  TIBDatabase::CreateDatabase(otherPath);
  auto odb = std::make_unique<TIBDatabase>(otherPath);
  odb->Open();
  EXPECT_FALSE(AddJournalEvent(odb.get(), "x"));
  std::ifstream f(LogPath());
  std::stringstream ss;
  // If no log file exists, the stream stays empty and the check below holds as well.
  ss << f.rdbuf();
  // The failure is the caller's to show; the exchange log gets no line.
  EXPECT_EQ(ss.str().find("Событие не добавлено в журнал работы программы"), std::string::npos) << ss.str();
}

TEST(FloatToSqlTest, WritesAPointWhateverTheLocale) {
  // Returns null when the locale is not installed; the cases then run under the current one. Where
  // it is installed, its decimal separator is a comma.
  const char* loc = std::setlocale(LC_ALL, "ru_RU.UTF-8");
  struct Case {
    double x;
    const char* text;
  } cases[] = {{1.5, "1.5"}, {2, "2"}, {-0.001, "-0.001"}, {123456.789, "123456.789"}, {0.1 + 0.2, "0.3"}, {1e20, "1e+20"}};
  for (const auto& c : cases) EXPECT_EQ(FloatToSql(c.x), c.text) << c.x;
  EXPECT_THROW(FloatToSql(1.0 / 0.0), std::runtime_error);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  if (loc) std::setlocale(LC_ALL, "C");
}

TEST_F(HelpersTest, MetadataQuestionsAndGenerators) {
  EXPECT_TRUE(TableExists(*trn, "log"));
  EXPECT_FALSE(TableExists(*trn, "NOPE"));
  EXPECT_TRUE(GeneratorExists(*trn, "gnr_dev"));
  EXPECT_TRUE(TriggerExists(*trn, "TRG_LOG"));
  EXPECT_EQ(GenId(*trn, "GNR_LOG"), 1);
  // A step of 0 reads the current value without advancing it, so the answer is still 1.
  EXPECT_EQ(GenId(*trn, "GNR_LOG", 0), 1);
  EXPECT_THROW(GenId(*trn, "GNR_LOG; drop table LOG"), EIBError);
  std::string c = FindSingleColumnConstraint(*trn, "LOG", "LOG_ID");
  // Firebird names an unnamed constraint INTEG_ plus a number of its own choosing, so only the
  // prefix is compared.
  EXPECT_EQ(c.rfind("INTEG_", 0), 0u) << c;
  EXPECT_EQ(FindSingleColumnConstraint(*trn, "LOG", "LOG_EVENT"), "");
}

}  // namespace
