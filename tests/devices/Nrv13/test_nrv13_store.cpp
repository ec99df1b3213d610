// The shared NRV3 tables with the Nrv13's columns and procedures, the volume
// back-fill and the storing of an Nrv13 read, on a real embedded database
// holding the main schema (one database for the whole binary).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"
#include "devices/NrvByteStoreDb.h"
#include "app/db/MainSchema.h"
#include "devices/Nrv13/Nrv13DeviceBlock.h"
#include "devices/Nrv13/Nrv13Family.h"
#include "devices/Nrv13/Nrv13Store.h"
#include "devices/NrvTables/Volumes.h"
#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/JQException.h"

namespace {

// Checks the Nrv13 schema step, the device block format, the volume back-fill, the totals
// procedures and the storing of archives by the rows and bytes they leave behind. The fixture
// opens one database for the suite with the Nrv13 schema and clears the NRV3 data before each
// test, which is why most queries can count whole tables. Store tests build a simulated meter
// memory, let Read decode it into an archive, and hand that to Store, which runs SaveNrv13Archive
// through the base class. The device block and water volume tests need no database, and the
// failing schema step gets one of its own.
class Nrv13Db : public NrvByteStoreDb {
 protected:
  static void SetUpTestSuite() { OpenSuite(Nrv13Schema(&procedures_)); }
  void SetUp() override { Clear("NRV3"); }
  static int32_t Header(int32_t dev) { return NrvByteStoreDb::Header(dev, 5, 11); }
  // A read of the sample meter, decoded as the reading procedure does.
  static archive_nrv13 Read(const nrv1sim::Memory& m) {
    archive_nrv13 a;
    nrv1sim::Simulator s(m);
    // The clock and version come from the simulator's answer to a one-byte request, while the
    // current block is wrapped straight into a native answer. Both must decode, or the archive is
    // not a usable sample.
    nrv1sim::Bytes req{6};
    EXPECT_EQ(a.add_time_ver(s.Take(req)->data()), kDcdOk);
    EXPECT_EQ(a.add_current(nrv1sim::NativeAnswer(8, m.current).data()), kDcdOk);
    // The results of the day and hour records are not checked here, so a record the decoder
    // refuses shows up only in the row counts of the calling test. The records go in as the memory
    // holds them, newest first.
    for (const auto& r : m.days) a.add_day_record(r.data());
    for (const auto& r : m.hours) a.add_hour_record(r.data());
    return a;
  }
  Nrv13StoreResult Store(const archive_nrv13& a, Nrv13StoreInput in) {
    return StoreWith(SaveNrv13Archive, a, in);
  }
};

TEST_F(Nrv13Db, SchemaOnceWithColumnsProceduresAndModels) {
  auto columns = [](const char* t) {
    // The system table rdb$relation_fields has one row for each column of a table, so the count is
    // the table's width.
    return Int(std::string("select count(*) from rdb$relation_fields where rdb$relation_name = '") + t + "'");
  };
  // As created, then P_ERROR, TAU5, ERR5, (UNFINISHED_DAY), GG_ERROR,
  // ZG_ERROR, (ST_ERR_AF1, ST_ERR_AF2, ST_ERR_14), V1..V4.
  EXPECT_EQ(columns("NRV3_DAY"), 26 + 10);
  // Hours take the additions listed above without the bracketed ones: P_ERROR, TAU5, ERR5,
  // GG_ERROR, ZG_ERROR and V1 to V4, nine in all. Days have UNFINISHED_DAY as well, which makes
  // ten.
  EXPECT_EQ(columns("NRV3_HOUR"), 28 + 9);
  // The current table has no UNFINISHED_DAY but gets the three ST_ERR columns: 9 + 3 = 12.
  EXPECT_EQ(columns("NRV3_CUR"), 39 + 12);
  EXPECT_EQ(Int("select count(*) from rdb$relation_fields where rdb$relation_name = 'NRV_HDR' and "
                "rdb$field_name = 'GLOBAL_VER'"),
            1);
  EXPECT_EQ(procedures_, kNrv13ProceduresPresent);
  EXPECT_EQ(Int("select count(*) from DEVMODELS where MODEL_NAME starting with 'НРВ-Н13-' and DLL_ID = 10"), 6);
  ASSERT_EQ(ids_.modelIds.size(), 6u);
  // The second start creates nothing and finds the same rows.
  const int objects = Int("select count(*) from rdb$relation_fields") + Int("select count(*) from rdb$procedures") +
                      Int("select count(*) from rdb$triggers") + Int("select count(*) from DEVMODELS");
  // Starts at 0 so that the value checked below can only come from the second pass itself.
  uint32_t again = 0;
  dortex::plugin::FamilySchemaIds ids = dortex::plugin::CheckFamilySchema(*db_, Nrv13Schema(&again));
  EXPECT_EQ(ids.modelIds, ids_.modelIds);
  EXPECT_EQ(again, kNrv13ProceduresPresent);
  // One sum over columns, procedures, triggers and models, so a single object or model row added
  // by the second pass changes it.
  EXPECT_EQ(Int("select count(*) from rdb$relation_fields") + Int("select count(*) from rdb$procedures") +
                Int("select count(*) from rdb$triggers") + Int("select count(*) from DEVMODELS"),
            objects);
}

// The device block: its bytes field by field, read back whole; cut or
// garbled blocks are refused without touching the archive, and whatever a
// garbled block reads as holds whole records only.
// The procedures come before the device type and the models: when one
// cannot be made, the schema step ends there and registers no model.
TEST(Nrv13Schema, AProcedureThatCannotBeMadeEndsTheStepBeforeTheModels) {
  // Needs a database without the Nrv13 procedures. The suite's shared one already has them, and
  // the blocking table would spoil it for the other tests.
  TestDatabase tdb("nrv13_procedures.fdb");
  auto db = tdb.Connect();
  dortex::app::CheckDatabaseSchema(*db);
  // A table of the procedure's name stands in its way.
  ExecSql(*db, "create table NRV13_TOTAL_FIRST2 (X integer)");
  uint32_t procedures = 0;
  try {
    dortex::plugin::CheckFamilySchema(*db, Nrv13Schema(&procedures));
    // Reached only when nothing was thrown; without it a schema step that succeeds would pass the
    // try block unnoticed.
    ADD_FAILURE() << "the schema step went through";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1014);
    // A search limited to position 0 tests for a prefix, so whatever follows it in the message is
    // left open.
    EXPECT_EQ(e.text.rfind("Невозможно создать ХП", 0), 0u) << e.text;
  }
  EXPECT_EQ(QueryValue(*db, "select count(*) from DEVMODELS where MODEL_NAME starting with 'НРВ-Н13'").AsInteger(), 0);
  // The tables, their columns and the index are made and kept.
  EXPECT_EQ(QueryValue(*db, "select count(*) from rdb$relations where rdb$relation_name = 'NRV3_CUR'").AsInteger(), 1);
}

TEST(Nrv13DeviceBlock, LayoutRoundTripAndGarbledBlocks) {
  archive_nrv13 a;
  // Times are day numbers with the time of day as the fraction, so .5 is noon.
  a.device_time = 45366.5;
  a.model_code = 11;
  a.device_number = 4321;
  a.version = 249;
  a.net_address = 7;
  a.scheme_number = 12;
  a.W1 = 1.5;
  a.C[4] = 2.5;
  a.P[0] = 6.5f;
  a.T[3] = 55.25f;
  // Larger than 65535, so a 16-bit field in the block could not carry it.
  a.TAU[2] = 70000;
  a.Stat[4] = 3;
  a.ST_ERR_14 = 9;
  nrv13_layout::day_record d;
  d.date = 45365;
  d.V5 = 3.5;
  d.TAU5 = 1440;
  d.Err5 = 0x80;
  d.Keyb = 1;
  d.Unfinished_Day = 1;
  a.days = {d, d};
  nrv13_layout::hour_record h;
  // The record is dated by the start of its hour: 23/24 of a day is 23:00, the beginning of hour
  // 24.
  h.date = 45365 + 23.0 / 24;
  h.TAU5 = 60;
  h.GG_Error = 0x11;
  h.Keyb = 1;
  a.hours = {h};
  const std::vector<uint8_t> b = Nrv13DeviceBlock(a);
  // The fixed part, type id included, takes 273 bytes. Each list follows as a four-byte length and
  // its records, 116 bytes to a day and 112 to an hour: 273 + 4 + 232 + 4 + 112 = 625.
  ASSERT_EQ(b.size(), 273u + 4 + 2 * 116 + 4 + 112);
  // The second argument only supplies the type to read and the space to copy into. Copying avoids
  // a misaligned access, since fields such as the double at 22 do not lie on their natural
  // boundary.
  auto at = [&](size_t offset, auto v) {
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
  };
  EXPECT_EQ(at(0, int32_t{}), 10);
  EXPECT_DOUBLE_EQ(at(4, double{}), 45366.5);
  EXPECT_EQ(b[20], 11);
  EXPECT_DOUBLE_EQ(at(22, double{}), 1.5);
  EXPECT_DOUBLE_EQ(at(70, double{}), 2.5);
  EXPECT_FLOAT_EQ(at(134, float{}), 6.5f);
  EXPECT_FLOAT_EQ(at(162, float{}), 55.25f);
  EXPECT_EQ(at(182, int32_t{}), 70000);
  EXPECT_EQ(at(186, uint16_t{}), 4321);
  EXPECT_EQ(b[188], 249);
  EXPECT_EQ(b[189], 7);
  EXPECT_EQ(b[190], 12);
  EXPECT_EQ(b[201], 3);
  EXPECT_EQ(b[207], 9);
  // The word holds the length of the list in bytes, 2 * 116, and not the number of records.
  EXPECT_EQ(at(273, int32_t{}), 232);
  // The first day record starts at 277, after the 273 fixed bytes and the length word. Its last
  // two bytes, 114 and 115, are checked below, which pins the record size as well.
  EXPECT_DOUBLE_EQ(at(277 + 56, double{}), 3.5);
  EXPECT_EQ(at(277 + 104, int16_t{}), 1440);
  EXPECT_EQ(b[277 + 110], 0x80);
  EXPECT_EQ(b[277 + 114], 1);
  EXPECT_EQ(b[277 + 115], 1);
  // Offset 509 holds the length word of the hours and 513 starts the only hour record. Its byte
  // 111 is byte 624, the last of the block.
  const size_t hours = 277 + 232;
  EXPECT_EQ(at(hours, int32_t{}), 112);
  EXPECT_EQ(b[hours + 4 + 102], 60);
  EXPECT_EQ(b[hours + 4 + 110], 0x11);
  EXPECT_EQ(b[hours + 4 + 111], 1);

  auto read = [](const std::vector<uint8_t>& bytes, archive_nrv13& out) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The reader expects the file to stand after the four-byte type id, which its caller has
    // already consumed.
    std::fseek(f, 4, SEEK_SET);
    const bool ok = ReadNrv13DeviceBlock(f, out);
    std::fclose(f);
    return ok;
  };
  archive_nrv13 back;
  ASSERT_TRUE(read(b, back));
  // Writing the block out again and comparing all bytes also covers the fields that have no check
  // of their own above.
  EXPECT_EQ(Nrv13DeviceBlock(back), b);

  // The fixed seed repeats the same sequence of damage on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(1308);
  std::uniform_int_distribution<size_t> pos(0, b.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> g = b;
    // Every second block is cut to between 4 and 624 bytes: always shorter than the whole 625, yet
    // never shorter than the type id the reader is placed behind.
    if (i % 2) g.resize(4 + pos(rng) % (b.size() - 4));
    // The four positions may coincide, fall into the skipped type id or receive the value already
    // there. A damaged block may therefore still read well, and the test accepts either outcome.
    for (int k = 0; k < 4; ++k) g[pos(rng) % g.size()] = static_cast<uint8_t>(byte(rng));
    archive_nrv13 out;
    // A marker different from the 4321 in the block, so a refused read that had already filled in
    // the archive would be noticed.
    out.device_number = 1;
    if (read(g, out)) {
      // The records accepted must fit into the bytes supplied, so a garbled length word cannot
      // produce records the file does not hold.
      EXPECT_LE(out.days.size() * 116 + out.hours.size() * 112, g.size());
    } else {
      EXPECT_EQ(out.device_number, 1);  // untouched
    }
  }
}

TEST(Nrv13Volumes, WaterSpecificVolume) {
  struct Case {
    double t, g, v;
  };
  for (const Case c : {Case{20, 1, 1.036009}, Case{0, 1, 1.041489}, Case{50, 1, 1.038682}, Case{100, 1, 1.061235},
                       Case{70, 10, 10.45428}, Case{50, 2, 2.077365}}) {
    SCOPED_TRACE(c.t);
    // The result is the volume of the whole mass g and not of one unit: at 50, mass 1 gives
    // 1.038682 and mass 2 gives 2.077365. The tolerance therefore grows with g.
    EXPECT_NEAR(WaterSpecificVolume(c.t, c.g), c.v, c.g * 5e-7);
  }
}

TEST_F(Nrv13Db, VolumesFromMasses) {
  // The second header gets a day of its own but is not passed to the fill, to show that the fill
  // stays within one header.
  const int32_t hdr = Header(Device(1)), other = Header(Device(2));
  auto day = [&](int32_t h, const char* date, double g, double t, int unfinished = 0) {
    Exec("insert into NRV3_DAY (HDR_ID, CURDAY, G1, T1, G2, T2, UNFINISHED_DAY) values (:H, :D, :G, :T, :G, :T, :U)",
         {{"H", h}, {"D", std::string(date)}, {"G", g}, {"T", t}, {"U", unfinished}});
    // Finds the row just inserted by its highest id, which holds as long as ids grow with each
    // insert.
    return Int("select max(DAY_ID) from NRV3_DAY");
  };
  auto hours = [&](int32_t h, int32_t dayId, int n, double g, double t) {
    for (int i = 1; i <= n; ++i)
      Exec("insert into NRV3_HOUR (HDR_ID, DAY_ID, CURHOUR, G1, T1) values (:H, :D, :C, :G, :T)",
           {{"H", h}, {"D", dayId}, {"C", i}, {"G", g}, {"T", t}});
  };
  // The four days differ in the hours they will have: 24, an incomplete 6, none, and 3 of an
  // unfinished day. The partial and unfinished days carry masses and temperatures unlike their
  // hours', so the result tells which of the two it was computed from.
  const int full = day(hdr, "2024-03-10", 48, 50), partial = day(hdr, "2024-03-11", 10, 20),
            bare = day(hdr, "2024-03-12", 1, 20), today = day(hdr, "2024-03-13", 7, 20, 1);
  hours(hdr, full, 24, 2, 50);
  hours(hdr, partial, 5, 2, 50);
  hours(hdr, today, 3, 2, 50);
  // A sixth hour for the partial day with its volume already set. The 99 is far from any computed
  // value, so the checks can single this row out.
  Exec("insert into NRV3_HOUR (HDR_ID, DAY_ID, CURHOUR, G1, T1, V1) values (:H, :D, 9, 2, 50, 99)",
       {{"H", hdr}, {"D", partial}});
  const int otherDay = day(other, "2024-03-10", 5, 5);
  // The newest current row is the one of the latest clock, whatever its id.
  Exec("insert into NRV3_CUR (HDR_ID, CURDATE) values (:H, '2024-03-14 10:00')", {{"H", hdr}});
  Exec("insert into NRV3_CUR (HDR_ID, CURDATE) values (:H, '2024-03-13 10:00')", {{"H", hdr}});
  {
    TIBTransaction trn(*db_, kRead);
    // The fill works in the transaction it is given, and the caller commits before the checks
    // below query the rows.
    FillVolumesFromMass(trn, kNrv3Volumes, hdr);
    trn.Commit();
  }
  const double v = WaterSpecificVolume(50, 2);
  auto dayV1 = [&](int id) { return Real("select V1 from NRV3_DAY where DAY_ID = " + std::to_string(id)); };
  EXPECT_NEAR(Real("select max(V1) from NRV3_HOUR where V1 < 99"), 2.077365, 1e-6);
  EXPECT_EQ(Int("select count(*) from NRV3_HOUR where V1 = 99 and V2 is null"), 1);  // set before: kept
  EXPECT_NEAR(dayV1(full), 24 * v, 1e-9);                                            // its hours
  EXPECT_NEAR(dayV1(partial), WaterSpecificVolume(20, 10), 1e-9);                     // 6 hours: its own masses
  EXPECT_NEAR(dayV1(bare), WaterSpecificVolume(20, 1), 1e-9);
  EXPECT_NEAR(dayV1(today), 3 * v, 1e-9);  // the unfinished day: the hours it has
  EXPECT_TRUE(Value("select V1 from NRV3_DAY where DAY_ID = " + std::to_string(otherDay)).IsNull());
  // The current row receives the sum over all days of the header, the unfinished one included: 24
  // and 3 hours of v plus the volumes of masses 10 and 1 at 20.
  EXPECT_NEAR(Real("select V1 from NRV3_CUR where CURDATE = '2024-03-14 10:00'"),
              dayV1(full) + dayV1(partial) + dayV1(bare) + dayV1(today), 1e-9);
  EXPECT_TRUE(Value("select V1 from NRV3_CUR where CURDATE = '2024-03-13 10:00'").IsNull());
}

TEST_F(Nrv13Db, TotalsProcedures) {
  const int32_t hdr = Header(Device(1));
  Exec("insert into NRV3_CUR (HDR_ID, CURDATE, Q1, TAU1, V5) values (:H, '2024-03-15 10:00', 100, 5000, 7)",
       {{"H", hdr}});
  // An older clock stored later does not count as the newest.
  Exec("insert into NRV3_CUR (HDR_ID, CURDATE, Q1, TAU1, V5) values (:H, '2024-03-01 10:00', 1, 1, 1)", {{"H", hdr}});
  for (const char* d : {"2024-03-13", "2024-03-14"})
    Exec("insert into NRV3_DAY (HDR_ID, CURDAY, Q1, TAU1, V5, ERR1) values (:H, :D, 5, 1440, 1, 2)",
         {{"H", hdr}, {"D", std::string(d)}});
  struct Case {
    const char* proc;
    const char* date;
    double q1, v5;
    int tau, tauHc, err1;
  };
  // Totals start from the newest current row and lose the days from the given date on, while ERR1
  // is summed over the days before it. For the 14th, Q1 is 100 - 5 = 95, TAU1 5000 - 1440 and ERR1
  // the 13th's 2. For the 16th nothing is taken off and ERR1 is 2 + 2. TAU_HC1 stays at 5000
  // throughout.
  const Case cases[] = {
      {"NRV13_TOTAL_FIRST2", "2024-03-16", 100, 7, 5000, 5000, 4},
      {"NRV13_TOTAL_LAST2", "2024-03-13", 90, 5, 5000 - 2880, 5000, 0},
      {"NRV13_TOTAL_FIRST2", "2024-03-14", 95, 6, 5000 - 1440, 5000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proc) + " " + c.date);
    const std::string sel = std::string("select Q1, V5, TAU1, TAU_HC1, ERR1 from ") + c.proc + "(" +
                            std::to_string(hdr) + ", '" + c.date + "')";
    TIBTransaction trn(*db_, kRead);
    TIBSQL q(trn);
    q.SetSQL(sel);
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    EXPECT_DOUBLE_EQ(q.Field(0).AsDouble(), c.q1);
    EXPECT_DOUBLE_EQ(q.Field(1).AsDouble(), c.v5);
    EXPECT_EQ(q.Field(2).AsInteger(), c.tau);
    EXPECT_EQ(q.Field(3).AsInteger(), c.tauHc);
    // A 0 in the table stands for null: with no day before the date there is nothing to sum.
    if (c.err1 == 0)
      EXPECT_TRUE(q.Field(4).IsNull());
    else
      EXPECT_EQ(q.Field(4).AsInteger(), c.err1);
  }
}

TEST_F(Nrv13Db, AReadStoresOnceAndReplacesOnlyItsUnfinishedDay) {
  const int32_t dev = Device(4321);
  Nrv13StoreInput in;
  in.devId = dev;
  in.scheduled = true;
  archive_nrv13 a = Read(nrv1sim::Nrv13Memory(5, 38));
  Nrv13StoreResult r = Store(a, in);
  ASSERT_TRUE(r.stored) << r.refused;
  EXPECT_TRUE(r.newDevice);
  EXPECT_EQ(r.journal, "Считан прибор НРВ-Н13 №4321");
  EXPECT_EQ(Int("select count(*) from NRV_HDR where HDR_SHM = 5 and HDR_VER = 248 and GLOBAL_VER = 11"), 1);
  // Five day records plus the unfinished 15th.
  EXPECT_EQ(Int("select count(*) from NRV3_DAY"), 6);
  EXPECT_EQ(Int("select count(*) from NRV3_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'"), 1);
  EXPECT_EQ(Int("select count(*) from NRV3_HOUR"), 38);
  EXPECT_EQ(Int("select count(*) from NRV3_HOUR where CURDAY = '2024-03-14 23:00' and CURHOUR = 24"), 1);
  // An hour row is dated by the start of its hour, so hour 1 of the 14th stands at 00:00 and hour
  // 24 above at 23:00.
  EXPECT_EQ(Int("select count(*) from NRV3_HOUR where CURDAY = '2024-03-14 00:00' and CURHOUR = 1"), 1);
  EXPECT_EQ(Int("select count(*) from NRV3_CUR where W1 > 12.3 and STAT1 = 9 and V1 is not null"), 1);
  EXPECT_EQ(Int("select count(*) from NRV3_DAY where V1 is null"), 0);
  EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);

  // Again the next day: the 15th is complete now, the 16th unfinished.
  nrv1sim::Memory m = nrv1sim::Nrv13Memory(6, 0);
  m.clock = {5, 3, 16, 3, 24};
  // Records run from newest to oldest, so the completed 15th goes in front, and dropping the last
  // keeps the count at six.
  m.days.insert(m.days.begin(), nrv1sim::Nrv13Day(2024, 3, 15, 2000));
  m.days.pop_back();
  for (int h = 3; h >= 1; --h) m.hours.push_back(nrv1sim::Nrv13Hour(16, h));
  // A record's hour is the one it ends with, so hour 0 of the 16th closes the 15th and comes last,
  // as the oldest.
  m.hours.push_back(nrv1sim::Nrv13Hour(16, 0));
  Nrv13StoreResult again = Store(Read(m), in);
  ASSERT_TRUE(again.stored) << again.refused;
  EXPECT_EQ(Int("select count(*) from NRV3_DAY where UNFINISHED_DAY = 1"), 1);
  EXPECT_EQ(Int("select count(*) from NRV3_DAY where CURDAY = '2024-03-15'"), 1);
  EXPECT_EQ(Int("select UNFINISHED_DAY from NRV3_DAY where CURDAY = '2024-03-15'"), 0);
  // The 10th to the 15th and the unfinished 16th: the completed 15th took the place of its
  // unfinished row instead of joining it.
  EXPECT_EQ(Int("select count(*) from NRV3_DAY"), 7);
  EXPECT_EQ(Int("select count(*) from NRV3_CUR"), 2);

  // A store of days alone keeps the unfinished day nothing replaces.
  archive_nrv13 daysOnly = Read(nrv1sim::Nrv13Memory(2, 0));
  // This archive has no hour records and so brings no unfinished day of its own; in the scheme
  // test below, two such day records give exactly two rows.
  ASSERT_TRUE(Store(daysOnly, in).stored);
  EXPECT_EQ(Int("select count(*) from NRV3_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-16'"), 1);
}

// An archive without day records, where the command asked for days, stores
// nothing, whatever brought it (a read, a decoded image, a device file);
// only an archive the host relays is stored as it is.
TEST_F(Nrv13Db, AnArchiveWithoutDaysWhereDaysWereAskedIsStoredOnlyWhenRelayed) {
  struct Case {
    int32_t command;
    bool readDays;
    bool stored;
  };
  const Case cases[] = {{kCmdReadArchives, true, false}, {kCmdStoreImage, true, false},
                        {kCmdImportDevice, true, false}, {kCmdStoreArchive, true, true},
                        {kCmdReadArchives, false, true}, {kCmdStoreImage, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + (c.readDays ? " with days asked" : " without days asked"));
    // SetUp runs once for the whole test, so each case has to clear the rows of the one before.
    Clear("NRV3");
    const int32_t dev = Device(4321);
    Nrv13StoreInput in;
    in.devId = dev;
    in.scheduled = true;
    in.command = c.command;
    in.readDays = c.readDays;
    // No day or hour records, but the clock and the current block are still there, which is why a
    // case that is stored gains a header and a current row.
    archive_nrv13 a = Read(nrv1sim::Nrv13Memory(0, 0));
    ASSERT_TRUE(a.days.empty());
    const Nrv13StoreResult r = Store(a, in);
    EXPECT_EQ(r.stored, c.stored);
    EXPECT_EQ(r.refused, c.stored ? "" : "Архив прибора не содержит записей");
    EXPECT_EQ(Int("select count(*) from NRV_HDR"), c.stored ? 1 : 0);
    EXPECT_EQ(Int("select count(*) from NRV3_CUR"), c.stored ? 1 : 0);
    // A refused archive must not mark the device as read either.
    EXPECT_EQ(Int("select count(*) from DEVICES where DEV_DATEREAD is not null"), c.stored ? 1 : 0);
  }
}

TEST_F(Nrv13Db, AnotherSchemeReplacesWhenTheOperatorAgreesAndInAScheduledStore) {
  const int32_t dev = Device(4321);
  Nrv13StoreInput in;
  in.devId = dev;
  in.scheduled = true;
  const archive_nrv13 first = Read(nrv1sim::Nrv13Memory(5, 38));
  ASSERT_TRUE(Store(first, in).stored);
  nrv1sim::Memory m = nrv1sim::Nrv13Memory(2, 0);
  m.current = nrv1sim::Nrv13Current(4321, 7);
  const archive_nrv13 changed = Read(m);

  // Scheduled: the stored rows are replaced without a question.
  std::string asked;
  // Answers no and notes the question. A scheduled store that asked would be declined and leave
  // its text in asked, so both checks below would catch it.
  in.ask = [&](const std::string& q) {
    asked = q;
    return false;
  };
  Nrv13StoreResult r = Store(changed, in);
  ASSERT_TRUE(r.stored) << r.refused;
  EXPECT_EQ(asked, "");
  EXPECT_EQ(Int("select count(*) from NRV3_DAY"), 2);
  // The header keeps the scheme number counted from 1, so the 7 in the current block becomes 8.
  EXPECT_EQ(Int("select HDR_SHM from NRV_HDR"), 8);
  // Going back to the first scheme replaces the rows again and leaves the six days the unscheduled
  // part starts from.
  ASSERT_TRUE(Store(first, in).stored);
  EXPECT_EQ(Int("select count(*) from NRV3_DAY"), 6);

  in.scheduled = false;
  r = Store(changed, in);
  EXPECT_FALSE(r.stored);
  // The operator's no is reported apart from a refusal: declined is set and the refusal text stays
  // empty.
  EXPECT_TRUE(r.declined);
  EXPECT_EQ(r.refused, "");
  EXPECT_EQ(asked, kNrv13SchemeQuestion);
  EXPECT_EQ(Int("select count(*) from NRV3_DAY"), 6);

  in.ask = [](const std::string&) { return true; };
  r = Store(changed, in);
  ASSERT_TRUE(r.stored) << r.refused;
  EXPECT_EQ(Int("select count(*) from NRV3_DAY"), 2);
  // The new archive has no hours, so 0 shows that the 38 of the former scheme went with their
  // days. The single current row below shows the same for the current table.
  EXPECT_EQ(Int("select count(*) from NRV3_HOUR"), 0);
  EXPECT_EQ(Int("select count(*) from NRV3_CUR"), 1);
  EXPECT_EQ(Int("select HDR_SHM from NRV_HDR"), 8);

  // A header without a model code (made before the tables had the column)
  // is the same meter's: filled in, nothing deleted, nobody asked.
  Exec("update NRV_HDR set GLOBAL_VER = null");
  in.scheduled = true;
  r = Store(changed, in);
  ASSERT_TRUE(r.stored) << r.refused;
  EXPECT_EQ(Int("select GLOBAL_VER from NRV_HDR"), 11);
  // The same two days were matched with the stored ones; a second header would have doubled them.
  EXPECT_EQ(Int("select count(*) from NRV3_DAY"), 2);
}

}  // namespace
