// The shared NRV2 tables as the Nrv2 family makes them (columns, procedures,
// models, the repair of unfinished days at every load) and the storing of an
// Nrv2 read, on a real embedded database holding the main schema (one
// database for the whole binary).

#include <gtest/gtest.h>

#include <string>

#include "app/db/MainSchema.h"
#include "devices/NrvByteStoreDb.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/Nrv2Store.h"
#include "devices/NrvTables/Nrv2Tables.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/JQException.h"

namespace {

// Checks schema loads and archive stores by comparing SQL counts and values with figures that
// follow from the inputs. The suite setup loads the Nrv2 schema into the database the fixture's
// tests share, and Load() runs the same schema check on it again. Store tests build a read with
// Archive(), pass it through Store() to SaveNrv2Archive and then query the rows. The tests outside
// the fixture look at version codes, export statements, or two schema loads on databases of their
// own. Within a test, later steps build on the rows that earlier ones left, so their order
// matters.
class Nrv2Db : public NrvByteStoreDb {
 protected:
  static void SetUpTestSuite() { OpenSuite(Nrv2Schema(&procedures_)); }
  // The tests count whole tables with no device filter, so rows left by an earlier test would
  // spoil their figures.
  void SetUp() override { Clear("NRV2"); }
  static dortex::plugin::FamilySchemaIds Load(uint32_t* procedures) {
    return dortex::plugin::CheckFamilySchema(*db_, Nrv2Schema(procedures));
  }
  // Firebird keeps unquoted names in upper case, so the table name must be passed in upper case to
  // match.
  static int Columns(const char* table) {
    return Int(std::string("select count(*) from rdb$relation_fields where rdb$relation_name = '") + table + "'");
  }
  // Adds up columns, procedures, triggers and models, so a repeated load that creates one more of
  // them raises the sum.
  static int Objects() {
    return Int("select count(*) from rdb$relation_fields") + Int("select count(*) from rdb$procedures") +
           Int("select count(*) from rdb$triggers") + Int("select count(*) from DEVMODELS");
  }
  static int32_t Header(int32_t dev) { return NrvByteStoreDb::Header(dev, 1, 8); }
  // The input is taken by value, so a test can change its own copy between stores and pass it
  // again.
  Nrv2StoreResult Store(const archive_nrv2& a, Nrv2StoreInput in) { return StoreWith(SaveNrv2Archive, a, in); }
};

// A read of a meter: days (newest first, the newest unfinished when asked)
// each with its 24 hours (the unfinished one with `hoursToday`).
archive_nrv2 Archive(int number, int scheme, TDateTime newestDay, int days, int hoursToday) {
  archive_nrv2 a;
  a.model_code = kNrv2Model;
  a.version = 249;
  a.device_number = static_cast<uint16_t>(number);
  a.scheme_number = static_cast<uint8_t>(scheme);
  a.net_address = 3;
  // 0.01 of a day puts the meter's clock about 14 minutes past the last complete hour.
  a.device_time = newestDay + hoursToday / 24.0 + 0.01;
  a.Q1 = 500;
  a.G[0] = 300;
  a.G[1] = 250;
  // V5 is stored in the V3 column; the zero-based C[2] and Stat[2] below go to C3 and STAT3.
  a.V5 = 40;
  a.W1 = 12.5;
  a.C[2] = 1.25;
  a.Stat[2] = 7;
  a.TAU[0] = 99999;
  a.T[0] = 70;
  for (int i = 0; i < days; ++i) {
    nrv2_layout::day_record d;
    d.date = newestDay - i;
    // Q1 differs by the day's place in the read: 10 for the newest day, 11 for the one before. A
    // date read again a day later therefore brings another value, which shows whether its row was
    // replaced.
    d.Q1 = 10 + i;
    d.G[0] = 24;
    d.G[1] = 20;
    d.V5 = 2;
    d.T[0] = 70;
    d.T[1] = 50;
    d.TAU1 = 1440;
    // Only the newest day can be unfinished, and with hoursToday = 24 it is complete as well.
    d.Unfinished_Day = i == 0 && hoursToday < 24;
    a.days.push_back(d);
    const int hours = i == 0 ? hoursToday : 24;
    // Hours run newest first, like the days. Three days with hoursToday = 10 give 10 + 24 + 24 =
    // 58 hour records.
    for (int h = hours - 1; h >= 0; --h) {
      nrv2_layout::hour_record r;
      r.date = d.date + h / 24.0;
      r.Q1 = 0.5;
      r.G[0] = 1;
      r.G[1] = 0.8;
      r.T[0] = 70;
      r.T[1] = 50;
      r.TAU1 = 60;
      // One hour a day, the one starting at 05:00, carries an error bit, so a test can tell that
      // flags land on the right row.
      r.Err[0] = h == 5 ? 2 : 0;
      a.hours.push_back(r);
    }
  }
  return a;
}

TEST_F(Nrv2Db, SchemaWithColumnsProceduresAndModelsOnce) {
  // As created, then C3, UNFINISHED_DAY, V1, V2 and the columns the repair
  // and the header need (P_ERROR, TAU3, ERR3, GG_ERROR, ZG_ERROR).
  EXPECT_EQ(Columns("NRV2_DAY"), 16 + 1 + 2 + 5);
  // Hours get neither C3 nor UNFINISHED_DAY, hence one late column fewer than the other two
  // tables.
  EXPECT_EQ(Columns("NRV2_HOUR"), 18 + 2 + 5);
  EXPECT_EQ(Columns("NRV2_CUR"), 23 + 1 + 2 + 5);
  EXPECT_EQ(Int("select count(*) from rdb$relation_fields where rdb$relation_name = 'NRV_HDR' and "
                "rdb$field_name = 'GLOBAL_VER'"),
            1);
  EXPECT_EQ(procedures_, kNrv2ProceduresPresent);
  EXPECT_EQ(Int("select count(*) from DEVMODELS where MODEL_NAME starting with 'НРВ-Н2-' and DLL_ID = 2 and "
                "NUM_MASK = '00000'"),
            6);
  ASSERT_EQ(ids_.modelIds.size(), 6u);
  // 251 is a list B code, yet it takes the last of the same six model rows: both lists share them.
  // A code of neither list gives -1.
  EXPECT_EQ(Nrv2ModelId(ids_, 251), ids_.modelIds[5]);
  EXPECT_EQ(Nrv2ModelId(ids_, 163), -1);
  // The next load creates nothing and finds the same rows.
  const int objects = Objects();
  uint32_t again = 0;
  EXPECT_EQ(Load(&again).modelIds, ids_.modelIds);
  EXPECT_EQ(again, kNrv2ProceduresPresent);
  EXPECT_EQ(Objects(), objects);
}

// The tables made first by the other family on them (its own models,
// procedures and columns): the Nrv2 load adds only its procedures and
// models; made first by the Nrv2 load, the other family adds its columns.
TEST(Nrv2SharedTables, EitherFamilyFirst) {
  Nrv2SchemaParts other;
  other.modelNames = {"НРВ-Н12-1.0"};
  other.dllId = 11;
  other.columns = Nrv2LateColumns();
  // These two columns belong to the other family alone, so they are what its load still has to add
  // when the Nrv2 load came first.
  for (const char* c : {"ST_ERR_AF", "ST_ERR_14"}) other.columns.push_back({"NRV2_CUR", c, "SMALLINT", c});
  other.procedures = Nrv2TotalsProcedures("NRV12_TOTAL_", {"TAU3"}, {"ERR3"});
  uint32_t procedures = 0;
  other.procedureFlags = &procedures;
  auto count = [](TIBDatabase& db, const std::string& sql) { return QueryValue(db, sql).AsInteger(); };
  auto objects = [&](TIBDatabase& db) {
    return std::vector<int>{count(db, "select count(*) from rdb$relation_fields"),
                            count(db, "select count(*) from rdb$procedures"),
                            count(db, "select count(*) from rdb$triggers"), count(db, "select count(*) from DEVMODELS")};
  };
  for (bool otherFirst : {true, false}) {
    SCOPED_TRACE(otherFirst);
    // Each order needs a fresh database, since objects left by the first pass would hide what a
    // load creates.
    TestDatabase tdb(otherFirst ? "first.fdb" : "second.fdb");
    auto db = tdb.Connect();
    dortex::app::CheckDatabaseSchema(*db);
    const auto loadOther = [&] { dortex::plugin::CheckFamilySchema(*db, Nrv2TablesSchema(other)); };
    const auto loadNrv2 = [&] { return dortex::plugin::CheckFamilySchema(*db, Nrv2Schema(nullptr)); };
    if (otherFirst) loadOther(); else loadNrv2();
    // Counted after the first load, so the differences below are what the second load added by
    // itself.
    const std::vector<int> before = objects(*db);
    if (otherFirst) loadNrv2(); else loadOther();
    const std::vector<int> after = objects(*db);
    EXPECT_EQ(procedures, 3u);
    EXPECT_EQ(after[0] - before[0], otherFirst ? 0 : 2);  // ST_ERR_AF, ST_ERR_14
    // Either way round, the second family adds its own two totals procedures beside those already
    // there.
    EXPECT_EQ(after[1] - before[1], 2);
    // The first load has already made the shared tables' triggers, so the second must not add
    // another set.
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(after[3] - before[3], otherFirst ? 6 : 1);
  }
}

TEST(Nrv2Versions, ListsAAndBOnly) {
  struct Case {
    // Both lists number their models from 0 to 5, so 254 of list 0 and 251 of list 1 give the same
    // index. A code outside both gives -1 from both functions.
    int code, list, index;
  } cases[] = {{248, 0, 0}, {254, 0, 5}, {227, 1, 0}, {243, 1, 3}, {251, 1, 5},
               {131, -1, -1}, {163, -1, -1}, {195, -1, -1}, {0, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Nrv2VersionList(c.code), c.list) << c.code;
    EXPECT_EQ(Nrv2ModelIndex(c.code), c.index) << c.code;
  }
}

// Each load repairs the unfinished days whose 24 hours are all stored:
// amounts and operating times summed, temperatures and pressures averaged,
// flags OR-ed; other days are left as they are.
TEST_F(Nrv2Db, ALoadRepairsOnlyUnfinishedDaysWithAllTheirHours) {
  const int32_t hdr = Header(Device(1));
  // The first day meets every condition of the repair. Each of the others misses one: an hour is
  // lacking, the flag is null, or the flag is 0.
  struct Case {
    const char* day;
    const char* unfinished;  // SQL value
    int hours;
    bool repaired;
  } cases[] = {{"2024-03-01", "1", 24, true},
               {"2024-03-02", "1", 23, false},
               {"2024-03-03", "null", 24, false},
               {"2024-03-04", "0", 24, false}};
  for (const Case& c : cases) {
    // The day starts with ones that its hours do not add up to, so a row the repair passed over is
    // easy to tell from a repaired one.
    Exec(std::string("insert into NRV2_DAY (HDR_ID, CURDAY, Q1, T1, TAU1, ERR1, KEYB, UNFINISHED_DAY) values "
                     "(:H, '") + c.day + "', 1, 1, 1, 0, 0, " + c.unfinished + ")",
         {{"H", hdr}});
    // Picks up the id of the day just inserted, which its hours need as their DAY_ID.
    const int day = Int("select max(DAY_ID) from NRV2_DAY");
    for (int h = 0; h < c.hours; ++h)
      Exec("insert into NRV2_HOUR (HDR_ID, DAY_ID, CURHOUR, Q1, T1, TAU1, ERR1, KEYB, P1) values "
           "(:H, :D, :N, :Q, :T, 60, :E, :K, null)",
           {{"H", hdr}, {"D", day}, {"N", h + 1}, {"Q", 0.5}, {"T", 40.0 + 2 * h}, {"E", h == 3 ? 5 : h == 9 ? 3 : 0},
            {"K", h == 0 ? 128 : 0}});
  }
  // The repair runs as part of the schema load; the procedure flags are not wanted here, so null
  // is passed.
  Load(nullptr);
  for (const Case& c : cases) {
    const std::string where = std::string(" from NRV2_DAY where CURDAY = '") + c.day + "'";
    if (c.repaired) {
      // 24 hours of 0.5 make 12. The sum replaces the day's earlier 1; adding to it would give 13.
      EXPECT_DOUBLE_EQ(Real("select Q1" + where), 12);
      // The hours hold 40, 42 and so on to 86, whose mean is 63.
      EXPECT_DOUBLE_EQ(Real("select T1" + where), 63);
      EXPECT_EQ(Int("select TAU1" + where), 1440);
      EXPECT_EQ(Int("select ERR1" + where), 7);  // 5 | 3, not 5 + 3
      EXPECT_EQ(Int("select KEYB" + where), 128);
      // P1 is null in all the hours, and the average of nulls must stay null rather than become 0.
      EXPECT_TRUE(Value("select P1" + where).IsNull());
      // Clearing the flag is what keeps later loads from summing this day again.
      EXPECT_EQ(Int("select UNFINISHED_DAY" + where), 0);
    } else {
      EXPECT_DOUBLE_EQ(Real("select Q1" + where), 1) << c.day;
      EXPECT_EQ(Int("select TAU1" + where), 1) << c.day;
    }
  }
  // A second load changes nothing.
  Exec("update NRV2_DAY set Q1 = 99 where CURDAY = '2024-03-01'");
  // The repair cleared the flag, so the 99 set by hand survives although all 24 hours are still
  // there.
  Load(nullptr);
  EXPECT_DOUBLE_EQ(Real("select Q1 from NRV2_DAY where CURDAY = '2024-03-01'"), 99);
}

TEST_F(Nrv2Db, AReadStoresOnceAndReplacesOnlyItsUnfinishedDay) {
  const int32_t dev = Device(4321);
  Nrv2StoreInput in;
  in.devId = dev;
  in.scheduled = true;
  const TDateTime today = EncodeDateTime(2024, 3, 15, 0, 0, 0);
  Nrv2StoreResult r = Store(Archive(4321, 2, today, 3, 10), in);
  ASSERT_TRUE(r.stored) << r.refused;
  EXPECT_TRUE(r.newDevice);
  EXPECT_EQ(r.journal, "Считан прибор НРВ-Н2 №4321");
  EXPECT_EQ(Int("select count(*) from NRV_HDR where HDR_SHM = 2 and HDR_NET = 3 and HDR_VER = 249 and "
                "GLOBAL_VER = 8"),
            1);
  EXPECT_EQ(Int("select count(*) from NRV2_DAY"), 3);
  EXPECT_EQ(Int("select count(*) from NRV2_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'"), 1);
  EXPECT_EQ(Int("select count(*) from NRV2_HOUR"), 58);
  // CURHOUR counts from 1, so the hour that starts at 23:00 is number 24 of its own day, not hour
  // 0 of the next.
  EXPECT_EQ(Int("select count(*) from NRV2_HOUR where CURDAY = '2024-03-14 23:00' and CURHOUR = 24"), 1);
  EXPECT_EQ(Int("select count(*) from NRV2_HOUR where CURDAY = '2024-03-14 05:00' and ERR1 = 2"), 1);
  EXPECT_EQ(Int("select count(*) from NRV2_CUR where W1 = 12.5 and C3 = 1.25 and V3 = 40 and STAT3 = 7 and "
                "TAU1 = 99999 and V1 is not null"),
            1);
  // Archive() sets neither V1 nor V2, yet the store must fill both columns.
  EXPECT_EQ(Int("select count(*) from NRV2_DAY where V1 is null or V2 is null"), 0);
  EXPECT_EQ(Int("select count(*) from NRV2_HOUR where V1 is null"), 0);
  // A finished store must not leave the device marked busy.
  EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);

  // The next day: the 15th complete, the 16th unfinished; closed days stay.
  Exec("update NRV2_DAY set Q1 = 77 where CURDAY = '2024-03-13'");
  // This read holds the 16th with 4 hours, then the 15th and 14th in full. The 13th is not in it
  // and must stay stored, which makes four days.
  r = Store(Archive(4321, 2, today + 1, 3, 4), in);
  ASSERT_TRUE(r.stored) << r.refused;
  EXPECT_EQ(Int("select count(*) from NRV2_DAY"), 4);
  EXPECT_EQ(Int("select UNFINISHED_DAY from NRV2_DAY where CURDAY = '2024-03-15'"), 0);
  // The 10 hours stored while the 15th was unfinished give way to the full 24; keeping them would
  // make 34.
  EXPECT_EQ(Int("select count(*) from NRV2_HOUR where CURDAY >= '2024-03-15' and CURDAY < '2024-03-16'"), 24);
  EXPECT_EQ(Int("select count(*) from NRV2_DAY where UNFINISHED_DAY = 1"), 1);
  EXPECT_DOUBLE_EQ(Real("select Q1 from NRV2_DAY where CURDAY = '2024-03-13'"), 77);
  // Current rows add up, one for each read, while days are kept once per date.
  EXPECT_EQ(Int("select count(*) from NRV2_CUR"), 2);

  // The totals from the start of the 15th: the newest current values less
  // the days from then on.
  TIBTransaction trn(*db_, kRead);
  TIBSQL q(trn);
  q.SetSQL("select * from NRV2_TOTAL_FIRST3(:HDR_ID, :FIRSTDATE)");
  q.ParamByName("HDR_ID") = Int("select HDR_ID from NRV_HDR");
  q.ParamByName("FIRSTDATE") = DbValue::Timestamp(today);
  q.ExecQuery();
  ASSERT_FALSE(q.Eof());
  // The 16th holds 10 and the 15th, as replaced by the second read, holds 11, so 500 - 21 = 479.
  // The old row of the 15th held 10 and would give 480.
  EXPECT_DOUBLE_EQ(q.FieldByName("Q1").AsDouble(), 500 - 10 - 11);
  // The operating time comes back as the counter stands, with no days taken off.
  EXPECT_EQ(q.FieldByName("TAU_HC1").AsInteger(), 99999);
}

TEST_F(Nrv2Db, AnotherSchemeReplacesWhenTheOperatorAgreesAndInAScheduledStore) {
  const int32_t dev = Device(4321);
  Nrv2StoreInput in;
  in.devId = dev;
  in.scheduled = true;
  const TDateTime today = EncodeDateTime(2024, 3, 15, 0, 0, 0);
  ASSERT_TRUE(Store(Archive(4321, 2, today, 3, 10), in).stored);
  // Scheme 6 instead of 2, with a single day of two hours, so the counts show at once whether the
  // old rows are gone.
  const archive_nrv2 changed = Archive(4321, 6, today + 1, 1, 2);

  // The operator's No: nothing deleted.
  in.scheduled = false;
  int asked = 0;
  in.ask = [&](const std::string&) {
    ++asked;
    return false;
  };
  Nrv2StoreResult r = Store(changed, in);
  EXPECT_FALSE(r.stored);
  // A No is reported as declined, which the caller can tell from a refused store.
  EXPECT_TRUE(r.declined);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Int("select count(*) from NRV2_DAY"), 3);
  EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);

  in.ask = [](const std::string&) { return true; };
  r = Store(changed, in);
  ASSERT_TRUE(r.stored) << r.refused;
  // After a Yes the three days of the old scheme are gone, and only the new read's day, its two
  // hours and one current row remain.
  EXPECT_EQ(Int("select count(*) from NRV2_DAY"), 1);
  EXPECT_EQ(Int("select count(*) from NRV2_HOUR"), 2);
  EXPECT_EQ(Int("select count(*) from NRV2_CUR"), 1);
  EXPECT_EQ(Int("select HDR_SHM from NRV_HDR"), 6);

  // Scheduled: the stored rows are replaced without a question.
  in.scheduled = true;
  asked = 0;
  // This answers No on purpose: if a scheduled store did ask, it would be declined and the check
  // on stored would fail too.
  in.ask = [&](const std::string&) {
    ++asked;
    return false;
  };
  r = Store(Archive(4321, 2, today + 2, 2, 2), in);
  ASSERT_TRUE(r.stored) << r.refused;
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Int("select count(*) from NRV2_DAY"), 2);
  EXPECT_EQ(Int("select count(*) from NRV2_CUR"), 1);
  EXPECT_EQ(Int("select HDR_SHM from NRV_HDR"), 2);
  // Goes back to scheme 6, so the next step stores a read whose scheme matches the header and only
  // the model code is lacking.
  r = Store(changed, in);
  ASSERT_TRUE(r.stored) << r.refused;

  // An older header without a model code is filled in, nothing deleted.
  Exec("update NRV_HDR set GLOBAL_VER = null");
  in.scheduled = true;
  r = Store(changed, in);
  ASSERT_TRUE(r.stored) << r.refused;
  EXPECT_EQ(Int("select GLOBAL_VER from NRV_HDR"), 8);
  // The same archive again: its unfinished day replaces the stored one of that date, so there is
  // still one day.
  EXPECT_EQ(Int("select count(*) from NRV2_DAY"), 1);
}

}  // namespace

namespace {

// The device-file export reads a device of the NRV2 and of the NRV3 tables
// with these statements.
TEST(NrvTablesFileSql, TheExportReadsTheRowsInTheFamiliesWords) {
  struct Case {
    const char* tables;
    dortex::plugin::DeviceFileSql sql;
    const char* current;
    const char* day;
    const char* hour;
  };
  const Case cases[] = {
      {"NRV2", Nrv2FileSql(), "select * from NRV2_CUR where HDR_ID=:HDR_ID order by CURDATE DESC",
       "select * from NRV2_DAY where (HDR_ID=:HDR_ID) order by CURDAY DESC",
       "select * from NRV2_HOUR where DAY_ID=:DAY_ID order by CURHOUR DESC"},
      {"NRV3", Nrv3FileSql(), "select * from NRV3_CUR where HDR_ID=:HDR_ID order by CURDATE DESC",
       "select * from NRV3_DAY where (HDR_ID=:HDR_ID) order by CURDAY DESC",
       "select * from NRV3_HOUR where DAY_ID=:DAY_ID order by CURHOUR DESC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tables);
    // The device id is written into the statement text, while the other statements take theirs as
    // a parameter.
    EXPECT_EQ(c.sql.Device(42), "select * from DEVICES where DEV_ID=42");
    EXPECT_EQ(c.sql.header, "select * from NRV_HDR where DEV_ID=:DEV_ID");
    // The texts are compared character by character, spaces and brackets included. Current rows
    // and days are found by HDR_ID and hours by DAY_ID, each newest first, the order in which
    // Archive() lists days and hours.
    EXPECT_EQ(c.sql.current, c.current);
    EXPECT_EQ(c.sql.day, c.day);
    EXPECT_EQ(c.sql.hour, c.hour);
  }
}

}  // namespace
