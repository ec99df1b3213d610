// Storing VKT-7 archives on a real embedded database.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "app/db/MainSchema.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "devices/Doz7/Schema.h"
#include "devices/Doz7/Store.h"
#include "platform/db/DbTestEnv.h"

namespace {

// Checks on a live test database what SaveDoz7Archive writes, skips, asks and reports for a VKT-7
// archive. The fixture registers one device and fills an archive in memory. Tests alter that
// archive or the input options, call Store(), then compare table rows, result fields, exception
// text and the log. Store() opens its own transaction and marks the device busy before saving, so
// what the later queries see is what outlived that transaction. Several tests store repeatedly
// against the same rows, which makes the order of the steps inside them matter.
TDateTime At(int y, int m, int d, int h = 0, int mi = 0) { return EncodeDateTime(y, m, d, h, mi, 0); }

// The braces zero the whole page first, so fields not set here are 0 rather than garbage. The
// non-zero values give the tests something to find in the rows, such as 3600 in C1_BHP.
archive_doz7::arch_page Page(TDateTime when, double t1) {
  archive_doz7::arch_page p{};
  p.CURDAY = when;
  p.C1_T1 = t1;
  p.C1_T1_Q = 0;
  p.C1_BHP = 3600;
  p.C1_NSTIME5 = 7;
  return p;
}

// Each test gets a new fixture object and so its own TestDatabase. Rows, added constraints and
// changed archive values do not carry over from one test to the next.
class Doz7Store : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tdb_.Connect();
    // The main schema goes first because the device row below needs its DEVICES table.
    // CheckDoz7Schema then returns the type and model ids that the insert refers to.
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = CheckDoz7Schema(*db_);
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values ('12345', " +
         std::to_string(ids_.typeId) + ", " + std::to_string(ids_.modelIds[0]) + ", 0)");
    devId_ = Int("select max(DEV_ID) from DEVICES");

    // Copies exactly eight characters, with no terminating zero. The journal and the questions are
    // expected to show this number as 12345, without the leading zeros.
    std::memcpy(archive_.info.serial, "00012345", 8);
    archive_.info.version = 0x19;
    archive_.info.model = 1;
    archive_.info.scheme1 = 7;
    archive_.current.CURDATE = At(2024, 3, 15, 14, 5);
    archive_.current.C1_T1 = 70.25;
    archive_.current_total.C1_V1 = 1234.5;
    archive_.current_total.DI = 3.0f;
    archive_.months = {Page(At(2024, 3, 1, 23), 1), Page(At(2024, 2, 1, 23), 2)};
    archive_.totals.resize(2);
    archive_.totals[0].CURDAY = At(2024, 3, 1, 23);
    archive_.totals[1].CURDAY = At(2024, 2, 1, 23);
    archive_.totals[0].C1_QO = 10.75;
    // Today's page is flagged unfinished, which is why a second store is expected to replace its
    // row while the finished days stay.
    auto today = Page(At(2024, 3, 15), 12.5);
    today.UNFINISHED_DAY = 1;
    auto yesterday = Page(At(2024, 3, 14), 11.5);
    // A NaN stands for a value that is not a number and must reach the table as NULL, while C1_T1
    // of the same page is stored normally.
    yesterday.C1_T2 = std::numeric_limits<double>::quiet_NaN();
    // 0x10003 has a bit set above the low 16. The stored word must be 3, so that high bit has to
    // be dropped.
    yesterday.C1_NS_T = 0x10003;
    archive_.days = {today, yesterday, Page(At(2024, 3, 13), 10.5)};
    // The first two hours belong to 15 and 14 March, which have daily pages. The third, 1 January,
    // has none, so two of the three hours are expected in the table.
    archive_.hours = {Page(At(2024, 3, 15, 0), 1), Page(At(2024, 3, 14, 23), 2), Page(At(2024, 1, 1, 5), 3)};

    // The input holds a pointer, so a test can change archive_ between stores without setting this
    // again. archive_ must outlive each use of in_.
    in_.archive = &archive_;
    in_.firmware = 0x19;
    in_.model = 1;
    in_.qdim = 1;
    in_.currentDb = 3;
    // The clock reads 14:25 against the device's 14:05. The 20 minutes stay below the 30 at which
    // the question about differing times appears.
    in_.now = At(2024, 3, 15, 14, 25);
  }

  void Exec(const std::string& sql) { ExecSql(*db_, sql, {}, {"read_committed", "rec_version", "nowait"}); }
  DbValue Value(const std::string& sql) { return QueryValue(*db_, sql); }
  int Int(const std::string& sql) { return Value(sql).AsInteger(); }

  // As the reading procedure does: a transaction holding the busy mark.
  Doz7StoreResult Store() {
    TIBTransaction trn(*db_, {"concurrency", "nowait"});
    TIBSQL q(trn);
    q.SetSQL("update DEVICES set Dev_Busy = 1 where Dev_Id = :D");
    q.ParamByName("D") = devId_;
    q.ExecQuery();
    // Works on a copy, so in_ keeps what the test set and the device id is filled in for this call
    // alone.
    Doz7StoreInput in = in_;
    in.devId = devId_;
    return SaveDoz7Archive(trn, in);
  }

  // Members are destroyed in reverse order, so db_ disconnects before tdb_ goes. Keep tdb_
  // declared above db_.
  TestDatabase tdb_;
  std::unique_ptr<TIBDatabase> db_;
  Doz7SchemaIds ids_;
  int32_t devId_ = 0;
  archive_doz7 archive_;
  Doz7StoreInput in_;
};

TEST_F(Doz7Store, ScheduledReadStoresEverythingOnceAndRegistersTheDevice) {
  in_.scheduled = true;
  bool asked = false;
  // Answers yes and leaves a trace, so a scheduled read that asked anyway would be caught by the
  // flag and not by a refusal.
  in_.ask = [&](const std::string&) { return asked = true; };
  Doz7StoreResult r = Store();
  EXPECT_FALSE(asked);
  EXPECT_TRUE(r.stored);
  EXPECT_TRUE(r.newDevice);
  EXPECT_EQ(r.hoursWithoutDay, 1);
  EXPECT_EQ(r.journal, "Считан прибор ВКТ-7 №12345");
  // The firmware 0x19 is 25 in decimal.
  EXPECT_EQ(Int("select HDR_VER from NRV_HDR"), 25);
  EXPECT_EQ(Int("select GLOBAL_VER from NRV_HDR"), 1);
  EXPECT_EQ(Int("select HDR_NET from NRV_HDR"), 0);
  EXPECT_EQ(Int("select count(*) from DOZ7_MONTH"), 2);
  EXPECT_EQ(Int("select count(*) from DOZ7_TOTAL"), 2);
  EXPECT_EQ(Int("select count(*) from DOZ7_DAY"), 3);
  EXPECT_EQ(Int("select count(*) from DOZ7_HOUR"), 2);
  EXPECT_EQ(Int("select count(*) from DOZ7_CUR"), 1);
  EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);
  EXPECT_FALSE(Value("select DEV_DATEREAD from DEVICES").IsNull());

  // Monthly rows are dated at midnight; values, NULL for a non-number, the
  // low bits of an abnormal-situation word.
  EXPECT_EQ(Int("select count(*) from DOZ7_MONTH where CURDAY = '2024-02-01'"), 1);
  EXPECT_DOUBLE_EQ(Value("select C1_T1 from DOZ7_DAY where CURDAY = '2024-03-14'").AsDouble(), 11.5);
  EXPECT_TRUE(Value("select C1_T2 from DOZ7_DAY where CURDAY = '2024-03-14'").IsNull());
  EXPECT_EQ(Int("select C1_NS_T from DOZ7_DAY where CURDAY = '2024-03-14'"), 3);
  EXPECT_EQ(Int("select C1_BHP from DOZ7_DAY where CURDAY = '2024-03-14'"), 3600);
  EXPECT_EQ(Int("select C1_NSTIME5 from DOZ7_MONTH where CURDAY = '2024-03-01'"), 7);
  EXPECT_EQ(Int("select UNFINISHED_DAY from DOZ7_DAY where CURDAY = '2024-03-15'"), 1);
  // The totals page is dated 1 March 23:00, yet the row is found by the bare date, so totals are
  // also dated at midnight.
  EXPECT_DOUBLE_EQ(Value("select C1_QO from DOZ7_TOTAL where CURDAY = '2024-03-01'").AsDouble(), 10.75);

  // 23:00 is hour 24 of its own day, 00:00 hour 1.
  EXPECT_EQ(Int("select h.CURHOUR from DOZ7_HOUR h join DOZ7_DAY d on d.DAY_ID = h.DAY_ID "
                "where d.CURDAY = '2024-03-14'"),
            24);
  EXPECT_EQ(Int("select h.CURHOUR from DOZ7_HOUR h join DOZ7_DAY d on d.DAY_ID = h.DAY_ID "
                "where d.CURDAY = '2024-03-15'"),
            1);

  // The current row: values, totals, unit, schemes, database number.
  EXPECT_DOUBLE_EQ(Value("select C1_T1 from DOZ7_CUR").AsDouble(), 70.25);
  EXPECT_DOUBLE_EQ(Value("select C1_V1 from DOZ7_CUR").AsDouble(), 1234.5);
  // The DI of the current totals lands in the column DI_SUM.
  EXPECT_DOUBLE_EQ(Value("select DI_SUM from DOZ7_CUR").AsDouble(), 3.0);
  EXPECT_EQ(Int("select QDIM from DOZ7_CUR"), 1);
  EXPECT_EQ(Int("select C1_SHM from DOZ7_CUR"), 7);
  EXPECT_EQ(Int("select CDB from DOZ7_CUR"), 3);
  EXPECT_EQ(Value("select CURDATE from DOZ7_CUR").AsString(), "15.03.2024 14:05:00");

  // Again: only a new current row, and the unfinished day with its hour
  // stored anew.
  int oldToday = Int("select DAY_ID from DOZ7_DAY where CURDAY = '2024-03-15'");
  archive_.current.CURDATE = At(2024, 3, 15, 15, 5);
  r = Store();
  EXPECT_FALSE(r.newDevice);
  EXPECT_EQ(Int("select count(*) from DOZ7_MONTH"), 2);
  EXPECT_EQ(Int("select count(*) from DOZ7_TOTAL"), 2);
  EXPECT_EQ(Int("select count(*) from DOZ7_DAY"), 3);
  EXPECT_EQ(Int("select count(*) from DOZ7_HOUR"), 2);
  EXPECT_EQ(Int("select count(*) from DOZ7_CUR"), 2);
  // The count of days stayed at 3, so a new DAY_ID proves the row was replaced and not merely
  // kept.
  EXPECT_NE(Int("select DAY_ID from DOZ7_DAY where CURDAY = '2024-03-15'"), oldToday);
}

// The question depends on both the clock difference and the command: 31 minutes brings the time
// question with command 17, but the ordinary one with 24.
TEST_F(Doz7Store, NewDeviceQuestionAndTheOperatorsNo) {
  struct Case {
    int clockMinutesBehind;
    int command;
    const char* question;
  };
  const Case cases[] = {
      {20, 17, "Прибор ВКТ-7 №12345 не определен. Занести его в базу?"},
      {31, 17, "Время в приборе отличается от системного времени более чем на 30 мин. Занести прибор в базу?"},
      {31, 24, "Прибор ВКТ-7 №12345 не определен. Занести его в базу?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clockMinutesBehind);
    // Dates count in days, and a day has 1440 minutes, so 31 / 1440.0 puts the system clock 31
    // minutes ahead of the device.
    in_.now = archive_.current.CURDATE + c.clockMinutesBehind / 1440.0;
    in_.command = c.command;
    std::string asked;
    in_.ask = [&](const std::string& q) {
      asked = q;
      return false;
    };
    Doz7StoreResult r = Store();
    EXPECT_FALSE(r.stored);
    EXPECT_EQ(asked, c.question);
    // A refusal must leave no header. Otherwise the next case would find the device known and its
    // question would not come.
    EXPECT_EQ(Int("select count(*) from NRV_HDR"), 0);
    EXPECT_EQ(Int("select count(*) from DOZ7_DAY"), 0);
  }
  // The clock and command of the last case still hold here; the answer alone changes, and the
  // device is now stored as new.
  in_.ask = [](const std::string&) { return true; };
  EXPECT_TRUE(Store().newDevice);
}

TEST_F(Doz7Store, CurrentRowsKeepTheNewest59AndTheNewOne) {
  in_.scheduled = true;
  Store();
  int hdr = Int("select HDR_ID from NRV_HDR");
  // The 74 rows run from 1 January to 15 March 2023, a day apart, so they are all older than the
  // row just stored. Together they make 75.
  for (int i = 0; i < 74; ++i)
    Exec("insert into DOZ7_CUR (HDR_ID, CURDATE) values (" + std::to_string(hdr) + ", cast('2023-01-01 00:00:00' as timestamp) + " +
         std::to_string(i) + ")");
  ASSERT_EQ(Int("select count(*) from DOZ7_CUR"), 75);
  archive_.current.CURDATE = At(2024, 3, 16);
  Store();
  // Of the 75 old rows 59 stay, and the new one makes 60, so 16 go. The row of 15 March 2024 is
  // the newest of the old ones and must survive.
  EXPECT_EQ(Int("select count(*) from DOZ7_CUR"), 60);
  EXPECT_EQ(Int("select count(*) from DOZ7_CUR where CURDATE = '2024-03-16'"), 1);
  EXPECT_EQ(Int("select count(*) from DOZ7_CUR where CURDATE = '2024-03-15 14:05:00'"), 1);
}

TEST_F(Doz7Store, AFailureStoresNothingAndSaysWhy) {
  TestSettings& env = tdb_.settings();
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(env.docs() + "/Dortex");
  ResetLoggingState();
  in_.scheduled = true;

  // A daily row the database refuses: the server's message follows (it
  // says why), no line of the store's own, nothing kept.
  ClearLog();
  // The named constraint makes the server refuse one chosen page. Its name in the exception text
  // proves that the server's own message was passed on.
  Exec("alter table DOZ7_DAY add constraint CHK_TEST_DAY check (C1_T1 < 1000)");
  archive_.days[2].C1_T1 = 2000;
  try {
    Store();
    ADD_FAILURE() << "stored";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1022);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the general message.
    EXPECT_EQ(e.text.rfind("Невозможно сохранить прибор в базе данных\n", 0), 0u) << e.text;
    EXPECT_NE(e.text.find("CHK_TEST_DAY"), std::string::npos) << e.text;
  }
  // The refused row is a daily one, yet the header and the months must be missing too: the archive
  // is stored whole or not at all.
  EXPECT_EQ(Int("select count(*) from NRV_HDR"), 0);
  EXPECT_EQ(Int("select count(*) from DOZ7_MONTH"), 0);
  {
    std::ifstream log(LogPath());
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("[ExchangeThread::SaveInDB]"), std::string::npos) << all;
  }
  // The daily constraint is still in place, so this page must satisfy it again for the failure
  // below to come from the current row.
  archive_.days[2].C1_T1 = 10;

  // The current row refused: the server's message follows, and the log has it.
  ClearLog();
  Exec("alter table DOZ7_CUR add constraint CHK_TEST_CUR check (C1_T1 < 1000)");
  archive_.current.C1_T1 = 2000;
  try {
    Store();
    ADD_FAILURE() << "stored";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1022);
    EXPECT_EQ(e.text.rfind("Невозможно сохранить прибор в базе данных\n", 0), 0u) << e.text;
    EXPECT_NE(e.text.find("CHK_TEST_CUR"), std::string::npos) << e.text;
  }
  EXPECT_EQ(Int("select count(*) from DOZ7_DAY"), 0);
  // Store() set the mark to 1 inside its transaction, so a failed save must not leave the device
  // busy.
  EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);
  std::ifstream log(LogPath());
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("[ERROR] [ExchangeThread::SaveInDB] [ВКТ-7] "), std::string::npos) << all;
}

TEST_F(Doz7Store, AnHourWithoutItsDayIsLeftOutQuietly) {
  TestSettings& env = tdb_.settings();
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(env.docs() + "/Dortex");
  ResetLoggingState();
  ClearLog();
  in_.scheduled = true;
  // The hour of 1 January has no daily row among the pages.
  Doz7StoreResult r = Store();
  EXPECT_TRUE(r.stored);
  EXPECT_EQ(Int("select count(*) from DOZ7_HOUR"), 2);
  EXPECT_EQ(Int("select count(*) from DOZ7_HOUR where CURDAY = '2024-01-01 05:00:00'"), 0);
  std::ifstream log(LogPath());
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("[ExchangeThread::SaveInDB]"), std::string::npos) << all;
}

TEST_F(Doz7Store, AnHourPageWithADayNumberOutOfRangeIsNeverStored) {
  // As an imported hour page may carry it: the page finds no day and is
  // left out, the rest of the archive is stored.
  in_.scheduled = true;
  // The values are too large, infinite, and far in the past. The last would fit a 32-bit integer,
  // so a check for integer overflow alone would let it through.
  for (double bad : {1e300, std::numeric_limits<double>::infinity(), -1e9}) {
    archive_.hours[1].CURDAY = bad;
    Doz7StoreResult r = Store();
    EXPECT_TRUE(r.stored) << bad;
    // The page spoilt is the one for 14 March 23:00, and 1 January still has no day. That leaves
    // the midnight hour of 15 March, and repeated stores must not double it.
    EXPECT_EQ(Int("select count(*) from DOZ7_HOUR"), 1) << bad;
    EXPECT_EQ(Int("select count(*) from DOZ7_HOUR where CURDAY < '2024-03-15' or CURDAY > '2024-03-16'"), 0);
  }
}

}  // namespace
