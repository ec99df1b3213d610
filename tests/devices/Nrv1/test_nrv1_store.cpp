// The Nrv1 tables and the storing of a read on a real embedded database that
// holds the main schema.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Nrv1Simulator.h"
#include "app/db/MainSchema.h"
#include "devices/Nrv1/Nrv1Family.h"
#include "devices/Nrv1/Nrv1Store.h"
#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/JQException.h"

namespace {

// Seconds are fixed at zero. The result counts in days, so adding a whole number i moves it i days
// on and adding n / 1440.0 moves it n minutes.
TDateTime At(int y, int m, int d, int h = 0, int mi = 0) { return EncodeDateTime(y, m, d, h, mi, 0); }

// Each test gets its own database with one registered device and one decoded read held in memory.
// Tests adjust in_, call Store() and then look at the tables through separate queries on the same
// connection.
class Nrv1Store : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tdb_.Connect();
    // The main schema comes first: the family check that follows adds its model rows to DEVMODELS,
    // and the device row below needs the ids it returns.
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = dortex::plugin::CheckFamilySchema(*db_, Nrv1Schema());
    // The device is registered but has no NRV_HDR row. The first store still reports it as new.
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (12345, " + std::to_string(ids_.typeId) +
         ", " + std::to_string(ids_.modelIds[0]) + ", 0)");
    devId_ = Int("select max(DEV_ID) from DEVICES");
    // A read: identification, current block, 5 days (4 with amounts), 38 hours.
    nrv1sim::Memory m = nrv1sim::SampleMemory(5, 38);
    nrv1sim::Simulator s(m);
    // Sends a one-byte request to the simulator. The answer is dereferenced unchecked, so this
    // serves only requests that the simulator answers.
    auto answer = [&](uint8_t b) {
      nrv1sim::Bytes r{b};
      return *s.Take(r);
    };
    EXPECT_EQ(archive_.add_time_ver(answer(6).data()), kDcdOk);
    EXPECT_EQ(archive_.add_current(answer(8).data()), kDcdOk);
    // Records go in newest first. The fifth and oldest day is accepted here too, although it later
    // serves only as the base for the differences.
    for (auto& r : m.days) EXPECT_EQ(archive_.add_day_record(r.data()), kDcdOk);
    archive_.reset_hours();
    for (auto& r : m.hours) EXPECT_EQ(archive_.add_hour_record(r.data()), kDcdOk);
    in_.archive = &archive_;
    // A scheduled store puts no question to an operator; the question test turns this off.
    in_.scheduled = true;
    // With the system time equal to the meter's clock, the 30-minute difference check stays quiet
    // unless a test shifts it.
    in_.now = archive_.device_time;
  }
  void Exec(const std::string& sql) { ExecSql(*db_, sql, {}, {"read_committed", "rec_version", "nowait"}); }
  DbValue Value(const std::string& sql) { return QueryValue(*db_, sql); }
  int Int(const std::string& sql) { return Value(sql).AsInteger(); }
  // As the reading procedure does: a transaction holding the busy mark.
  Nrv1StoreResult Store() {
    // A snapshot transaction with nowait: a row locked by another transaction raises an error at
    // once instead of blocking the test.
    TIBTransaction trn(*db_, {"concurrency", "nowait"});
    TIBSQL q(trn);
    // The mark is set inside the store's own transaction, so undoing that transaction also takes
    // the mark away.
    q.SetSQL("update DEVICES set Dev_Busy = 1 where Dev_Id = :D");
    q.ParamByName("D") = devId_;
    q.ExecQuery();
    // The device id goes into a copy, leaving the settings a test made in in_ as they were for the
    // next call.
    Nrv1StoreInput in = in_;
    in.devId = devId_;
    return SaveNrv1Archive(trn, in);
  }

  TestDatabase tdb_;
  // Declared after tdb_, so the connection is destroyed before the database it is open on.
  std::unique_ptr<TIBDatabase> db_;
  dortex::plugin::FamilySchemaIds ids_;
  int32_t devId_ = 0;
  archive_nrv1 archive_;
  // Holds a plain pointer to the archive, so a test that points it at a local archive must keep
  // that one alive through its Store() calls.
  Nrv1StoreInput in_;
};

TEST_F(Nrv1Store, SchemaOnceAndSharedModelRows) {
  EXPECT_EQ(Int("select count(*) from rdb$relation_fields where rdb$relation_name = 'NRV1_DAY'"), 26);
  EXPECT_EQ(Int("select count(*) from rdb$relation_fields where rdb$relation_name = 'NRV1_HOUR'"), 28);
  EXPECT_EQ(Int("select count(*) from rdb$relation_fields where rdb$relation_name = 'NRV1_CUR'"), 30);
  EXPECT_EQ(Int("select count(*) from DEVMODELS where MODEL_NAME starting with 'НРВ-Н1-'"), 4);
  ASSERT_EQ(ids_.modelIds.size(), 8u);
  // Eight entries share four rows: entries 1 and 5, for example, hold the same id.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ids_.modelIds[i], ids_.modelIds[i + 4]);
  EXPECT_EQ(Value("select NUM_MASK from DEVMODELS where MODEL_NAME = 'НРВ-Н1-1.1'").AsString(), "00000");
  // Again: nothing new, the same ids.
  dortex::plugin::FamilySchemaIds again = dortex::plugin::CheckFamilySchema(*db_, Nrv1Schema());
  EXPECT_EQ(again.typeId, ids_.typeId);
  EXPECT_EQ(again.modelIds, ids_.modelIds);
}

TEST_F(Nrv1Store, AReadStoresOnceAndTheOldestDayIsOnlyTheBase) {
  Nrv1StoreResult r = Store();
  ASSERT_TRUE(r.stored);
  EXPECT_TRUE(r.newDevice);
  EXPECT_EQ(r.journal, "Считан прибор НРВ-Н1 №12345");
  // HDR_SHM is the meter's scheme index plus one, so 1 here means index 0.
  EXPECT_EQ(Int("select count(*) from NRV_HDR where HDR_VER = 0 and HDR_SHM = 1 and HDR_NET = 7"), 1);
  // Five records cover the 10th to the 14th. Each stored day is its totals less those of the day
  // before, which leaves the 11th to the 14th.
  EXPECT_EQ(Int("select count(*) from NRV1_DAY"), 4);  // the oldest day holds totals only
  EXPECT_EQ(Int("select count(*) from NRV1_DAY where CURDAY = '2024-03-10'"), 0);
  // The 38 hours are 24 of the 14th and 14 of the 15th, the last one ending at 14:00.
  EXPECT_EQ(Int("select count(*) from NRV1_HOUR"), 24);  // the 14th; the 15th has no day yet
  EXPECT_EQ(Int("select count(*) from NRV1_CUR"), 1);
  EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);
  EXPECT_FALSE(Value("select DEV_DATEREAD from DEVICES").IsNull());
  // The totals of the two neighbouring days differ by 100 units of 0.0001, which gives 0.01.
  EXPECT_NEAR(Value("select G1 from NRV1_DAY where CURDAY = '2024-03-14'").AsDouble(), 100 / 1e4, 1e-9);
  EXPECT_EQ(Int("select TAU1 from NRV1_DAY where CURDAY = '2024-03-14'"), 1440);
  EXPECT_DOUBLE_EQ(Value("select T1 from NRV1_DAY where CURDAY = '2024-03-14'").AsDouble(), static_cast<double>(65.0f));
  // 00:00 is hour 1 of its date, 23:00 hour 24.
  EXPECT_EQ(Int("select count(*) from NRV1_HOUR h join NRV1_DAY d on d.DAY_ID = h.DAY_ID "
                "where d.CURDAY = '2024-03-14' and h.CURHOUR = 24 and h.CURDAY = '2024-03-14 23:00'"),
            1);
  EXPECT_EQ(Int("select count(*) from NRV1_HOUR h join NRV1_DAY d on d.DAY_ID = h.DAY_ID "
                "where d.CURDAY = '2024-03-15' and h.CURHOUR = 1"),
            0);  // the 15th is no day of the archive yet: its hours wait
  EXPECT_EQ(Value("select CURDATE from NRV1_CUR").AsString(), "15.03.2024 14:05:00");
  EXPECT_DOUBLE_EQ(Value("select T_CW from NRV1_CUR").AsDouble(), static_cast<double>(5.5f));
  EXPECT_EQ(Int("select GERK from NRV1_CUR"), 1);

  // Again: only a current row.
  r = Store();
  // Days and hours already stored are skipped, but a current row is added even when its time
  // equals that of the stored one.
  EXPECT_FALSE(r.newDevice);
  EXPECT_EQ(Int("select count(*) from NRV1_DAY"), 4);
  EXPECT_EQ(Int("select count(*) from NRV1_HOUR"), 24);
  EXPECT_EQ(Int("select count(*) from NRV1_CUR"), 2);
}

TEST_F(Nrv1Store, NewDeviceQuestionAndTheOperatorsNo) {
  in_.scheduled = false;
  struct Case {
    int minutesOff;
    int command;
    const char* question;
  };
  // The clock question replaces the ordinary one only for commands 17 and 19, and only beyond 30
  // minutes: 20 minutes off still gets the ordinary one, as do commands 20 and 24 at 31 minutes.
  const Case cases[] = {
      {20, 17, "Прибор НРВ-Н1 №12345 не определен. Занести его в базу?"},
      {31, 17, "Время в приборе отличается от системного времени более чем на 30 мин. Занести прибор в базу?"},
      {31, 19, "Время в приборе отличается от системного времени более чем на 30 мин. Занести прибор в базу?"},
      {31, 20, "Прибор НРВ-Н1 №12345 не определен. Занести его в базу?"},
      {31, 24, "Прибор НРВ-Н1 №12345 не определен. Занести его в базу?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    in_.now = archive_.device_time + c.minutesOff / 1440.0;
    in_.command = c.command;
    std::string asked;
    in_.ask = [&](const std::string& q) {
      asked = q;
      return false;
    };
    EXPECT_FALSE(Store().stored);
    EXPECT_EQ(asked, c.question);
    EXPECT_EQ(Int("select count(*) from NRV_HDR"), 0);
    EXPECT_EQ(Int("select count(*) from NRV1_DAY"), 0);
    // A refusal must not leave the device marked busy, or later reads would be turned away.
    EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);
  }
}

TEST_F(Nrv1Store, CurrentRowsKeepTheNewest59AndTheNewOne) {
  ASSERT_TRUE(Store().stored);
  const int hdr = Int("select HDR_ID from NRV_HDR");
  // Adds 64 rows dated 2 January to 5 March 2020, all older than the stored one, which makes 65.
  // The next store keeps the newest 59 of them and adds its own, giving 60.
  for (int i = 1; i < 65; ++i)
    ExecSql(*db_, "insert into NRV1_CUR (HDR_ID, CURDATE) values (:H, :D)",
            {{"H", hdr}, {"D", DbValue::Timestamp(At(2020, 1, 1) + i)}}, {"read_committed", "rec_version", "nowait"});
  ASSERT_TRUE(Store().stored);
  EXPECT_EQ(Int("select count(*) from NRV1_CUR"), 60);
}

TEST_F(Nrv1Store, NothingToStoreAndAFailureStoreNothing) {
  // Days asked, none held: nothing is written.
  archive_nrv1 empty = archive_;
  empty.days.clear();
  in_.archive = &empty;
  EXPECT_FALSE(Store().stored);
  EXPECT_EQ(Int("select count(*) from NRV_HDR"), 0);
  // Without days asked, the header and the current row.
  in_.readDays = false;
  EXPECT_TRUE(Store().stored);
  EXPECT_EQ(Int("select count(*) from NRV1_CUR"), 1);

  // A failing statement: nothing of the store is committed.
  in_.archive = &archive_;
  in_.readDays = true;
  // The sample's current T1 breaks this check, so the insert into NRV1_CUR is what fails; the zero
  // day count below shows that no day rows outlive it.
  Exec("alter table NRV1_CUR add constraint CHK_TEST_CUR check (T1 < 10)");
  try {
    Store();
    ADD_FAILURE() << "no failure";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1022);
    // Only the beginning is compared, since further text may follow it.
    EXPECT_EQ(e.text.rfind("Невозможно сохранить прибор в базе данных", 0), 0u);
  }
  EXPECT_EQ(Int("select count(*) from NRV1_DAY"), 0);
  EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);
}

TEST_F(Nrv1Store, ANeverReadDeviceHasNoCurrentRow) {
  archive_nrv1 blank;
  blank.device_number = 12345;
  in_.archive = &blank;
  // The blank archive has no days, and asking for them would end the store with nothing written,
  // as the test above shows.
  in_.readDays = false;
  in_.command = 24;
  ASSERT_TRUE(Store().stored);
  EXPECT_EQ(Int("select count(*) from NRV_HDR"), 1);
  EXPECT_EQ(Int("select count(*) from NRV1_CUR"), 0);
}

}  // namespace
