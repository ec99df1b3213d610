// Connection parameters in the database and the connection-table file: the
// bytes of the file, a round trip through an empty database, and the files
// that are refused.
#include <gtest/gtest.h>

#include "TestEnv.h"
#include "app/db/MainSchema.h"
#include "app/main/MainTestDb.h"
#include "app/sched/ConnectionTable.h"

using namespace dortex;
using namespace dortex::app;
using maintest::Connect;
using maintest::Exec;
using maintest::Scalar;

namespace {

stTableConnectParams Sample(int k) {
  stTableConnectParams p;
  p.METHOD = k % 2 ? "ЦЯС-485.02" : "Модем (TAPI)";
  p.DEVICE = "ВКТ-7";
  p.PORT = k % 2 ? "" : "COM3";
  p.ADAPTER = "Прямое подключение";
  p.IDQJ02 = "";
  p.PORTIX = 4001 + k;
  p.BAUDRATE = 9600;
  p.SOFTRXTX = 0;
  p.NETADDRXQ = 1;
  p.USERS232485 = 1;
  p.SERVER_PORT = 5100;
  p.NETADDRQJ02 = 4002;
  p.DEVPORTQJ02 = 966;
  p.MODEM_NAME = k % 2 ? "" : "Модем USB";
  p.NUMBER = "10.0.0." + std::to_string(k);
  p.USEBIF = 0;
  p.ATTEMPTSOFREAD = 3;
  p.READNECESSARYDATA = 1;
  p.READDAYDATA = 1;
  p.READHOURDATA = k % 2;
  p.EVERYDAY = 1;
  p.SAVEBROKENDATA = 1;
  p.READALLDEVICES = 1;
  p.times = {EncodeDateTime(1899, 12, 30, 9, 30, 0), EncodeDateTime(1899, 12, 30, 21, 0, 0)};
  return p;
}

class ConnectionTableDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    settings = new TestSettings;
    for (const char* name : {"a.fdb", "b.fdb"}) {
      const std::string path = settings->dir() / name;
      TIBDatabase::CreateDatabase(path);
      CheckDatabaseSchema(*Connect(path));
    }
  }
  static void TearDownTestSuite() { delete settings; }
  void SetUp() override {
    a = Connect(settings->dir() / "a.fdb");
    b = Connect(settings->dir() / "b.fdb");
    for (auto* db : {a.get(), b.get()}) {
      Exec(*db, "delete from CONNECTIONS");
      Exec(*db, "delete from MODEMS");
    }
    Exec(*a, "insert into MODEMS (ID, INSTALLED, NAME) values (3, 1, 'Модем USB')");
    Exec(*b, "insert into MODEMS (ID, INSTALLED, NAME) values (7, 1, 'модем usb')");
  }
  static TestSettings* settings;
  std::unique_ptr<TIBDatabase> a, b;
};
TestSettings* ConnectionTableDb::settings = nullptr;

TEST(ConnectionTableFile, BytesOfAnEmptyTableAndOfARow) {
  stAllTableConnectParams t;
  EXPECT_EQ(WriteConnectionTable(t), std::string("\x01\0\0\0\0\0\0\0", 8));
  t.rows.emplace_back();
  const std::string bytes = WriteConnectionTable(t);
  EXPECT_EQ(bytes.size(), 8u + 107u);
  EXPECT_EQ(ReadConnectionTable(bytes).rows, t.rows);
  // Texts travel in Windows-1251.
  t.rows[0].DEVICE = "ВКТ-7";
  const std::string named = WriteConnectionTable(t);
  EXPECT_NE(named.find("\xC2\xCA\xD2-7", 8), std::string::npos);
  EXPECT_EQ(ReadConnectionTable(named).rows[0].DEVICE, "ВКТ-7");
}

TEST(ConnectionTableFile, OtherVersionsAndCutFilesAreRefused) {
  stAllTableConnectParams t;
  t.rows = {Sample(1), Sample(2), Sample(3)};
  std::string bytes = WriteConnectionTable(t);
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {std::string("\x02\0\0\0\0\0\0\0", 8), "Версия файла не поддерживается программой"},
      {bytes.substr(0, bytes.size() - 5), "Файл таблицы соединений повреждён"},
      {bytes.substr(0, 6), "Файл таблицы соединений повреждён"},
      {std::string(), "Файл таблицы соединений повреждён"},
  };
  for (const auto& c : cases) {
    try {
      ReadConnectionTable(c.bytes);
      ADD_FAILURE() << c.text;
    } catch (const ConnectionTableError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

TEST_F(ConnectionTableDb, AnExportReimportsIntoAnEmptyDatabaseAsTheSameRows) {
  std::vector<int32_t> ids;
  for (int k = 0; k < 3; ++k) ids.push_back(AddConnection(*a, Sample(k)));
  const std::string file = WriteConnectionTable(ExportConnections(*a, {ids[2], ids[0], ids[1]}));
  const auto table = ReadConnectionTable(file);
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0], Sample(2));
  int calls = 0;
  const auto res = ImportConnections(*b, table, [&](int, int) { return ++calls > 0; });
  EXPECT_EQ(res.imported, 3);
  EXPECT_EQ(res.skipped, 0);
  EXPECT_EQ(Scalar(*b, "select count(*) from CONNECTIONS where STATE = 1 and DEV_ID = 0 and DATELASTREAD is null")
                .AsInteger(),
            3);
  // The modem is found by its name, letter case aside.
  EXPECT_EQ(Scalar(*b, "select count(*) from CONNECTPARAMS where MODEM_ID = 7").AsInteger(), 2);
  stTableConnectParams there = Sample(2);
  there.MODEM_NAME = "модем usb";  // the name it has in this database
  EXPECT_EQ(ReadConnectionTable(WriteConnectionTable(ExportConnections(
                                    *b, {Scalar(*b, "select min(ID) from CONNECTIONS").AsInteger()})))
                .rows[0],
            there);
  // The same rows again: each is in the table already.
  const auto again = ImportConnections(*b, table);
  EXPECT_EQ(again.imported, 0);
  EXPECT_EQ(again.skipped, 3);
  // Cancelled before the second row.
  Exec(*b, "delete from CONNECTIONS");
  const auto part = ImportConnections(*b, table, [](int done, int) { return done < 1; });
  EXPECT_TRUE(part.cancelled);
  EXPECT_EQ(part.imported, 1);
}

TEST_F(ConnectionTableDb, TwoComConnectionsWithoutNumberAreNoDuplicates) {
  stTableConnectParams com = Sample(0);
  com.METHOD = "COM-порт (RS-232)";
  com.NUMBER = "";
  stTableConnectParams other = com;
  other.PORT = "COM4";
  AddConnection(*a, com);
  stAllTableConnectParams t;
  t.rows = {com, other};
  const auto res = ImportConnections(*a, t);
  EXPECT_EQ(res.skipped, 1);
  EXPECT_EQ(res.imported, 1);
}

TEST_F(ConnectionTableDb, SavingKeepsReadsAndTimesWhole) {
  const int32_t id = AddConnection(*a, Sample(0));
  stTableConnectParams p;
  ASSERT_TRUE(LoadConnectParams(*a, id, p));
  EXPECT_EQ(p, Sample(0));
  // Several connections share only their schedule and options.
  stTableConnectParams shared = Sample(1);
  shared.ATTEMPTSOFREAD = 5;
  shared.times = {EncodeDateTime(1899, 12, 30, 6, 0, 0)};
  ASSERT_TRUE(SaveConnectParams(*a, id, shared, true));
  ASSERT_TRUE(LoadConnectParams(*a, id, p));
  EXPECT_EQ(p.ATTEMPTSOFREAD, 5);
  EXPECT_EQ(p.METHOD, Sample(0).METHOD);
  EXPECT_EQ(p.times, shared.times);
  // A connection being read is left alone.
  Exec(*a, "update CONNECTIONS set STATE = 3 where ID = :I", {{"I", id}});
  EXPECT_FALSE(SaveConnectParams(*a, id, Sample(1)));
  ASSERT_TRUE(LoadConnectParams(*a, id, p));
  EXPECT_EQ(p.ATTEMPTSOFREAD, 5);
  // A refused save changes nothing, the old times included.
  Exec(*a, "update CONNECTIONS set STATE = 9 where ID = :I", {{"I", id}});
  // Values their columns cannot hold: a port above the small-integer
  // range, a text longer than its column.
  stTableConnectParams bad = Sample(1);
  bad.NETADDRQJ02 = 40000;
  EXPECT_ANY_THROW(SaveConnectParams(*a, id, bad));
  bad = Sample(1);
  bad.DEVPORTQJ02 = 70000;
  EXPECT_ANY_THROW(SaveConnectParams(*a, id, bad));
  bad = Sample(1);
  bad.METHOD = std::string(200, 'x');
  EXPECT_ANY_THROW(SaveConnectParams(*a, id, bad));
  ASSERT_TRUE(LoadConnectParams(*a, id, p));
  EXPECT_EQ(p.times, shared.times);
  EXPECT_EQ(p.METHOD, Sample(0).METHOD);
}

// An import stores the values of the file as they are, none checked: an
// interval over an hour, days beyond the week's seven bits, read times with
// their date part; date-times keep whole seconds.
TEST_F(ConnectionTableDb, AnImportStoresTheFilesValuesAsTheyAre) {
  stTableConnectParams r = Sample(0);
  r.NUMBER = "10.9.9.9";
  r.EVERYDAY = 0;
  r.EVERYHOUR = 75;
  r.EVERYWEEK = 200;
  r.READTODATE = EncodeDateTime(2026, 3, 1, 12, 0, 7) + 0.6 / 86400;
  r.times = {EncodeDateTime(2025, 5, 6, 7, 8, 9) + 0.4 / 86400, EncodeDateTime(1899, 12, 30, 9, 30, 0)};
  stAllTableConnectParams t;
  t.rows = {r};
  const auto res = ImportConnections(*b, ReadConnectionTable(WriteConnectionTable(t)));
  ASSERT_EQ(res.imported, 1);
  const int32_t id = Scalar(*b, "select max(ID) from CONNECTIONS").AsInteger();
  stTableConnectParams p;
  ASSERT_TRUE(LoadConnectParams(*b, id, p));
  EXPECT_EQ(p.EVERYHOUR, 75);
  EXPECT_EQ(p.EVERYWEEK, 200);
  EXPECT_EQ(Scalar(*b, "select count(*) from CONNECTPARAMS where READTODATE = '2026-03-01 12:00:07'").AsInteger(), 1);
  EXPECT_EQ(Scalar(*b, "select count(*) from TIMES where TIMETOREAD = '2025-05-06 07:08:09'").AsInteger(), 1);
  EXPECT_EQ(Scalar(*b, "select count(*) from TIMES where TIMETOREAD = '1899-12-30 09:30:00'").AsInteger(), 1);
}

// A connection without a parameter row is exported as a row of empty texts
// and zeros.
TEST_F(ConnectionTableDb, AConnectionWithoutParametersIsExportedEmpty) {
  const int32_t with = AddConnection(*a, Sample(0));
  Exec(*a, "insert into CONNECTIONS (DEV_ID, STATE) values (0, 1)");
  const int32_t without = Scalar(*a, "select max(ID) from CONNECTIONS").AsInteger();
  ASSERT_NE(with, without);
  const auto table = ReadConnectionTable(WriteConnectionTable(ExportConnections(*a, {without, with})));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0], stTableConnectParams{});
  EXPECT_EQ(table.rows[1], Sample(0));
}

// Several connections edited at once are saved together: when one of them
// cannot be written, none of them is changed, their old times included.
TEST_F(ConnectionTableDb, SeveralConnectionsAreSavedAllOrNone) {
  const std::vector<int32_t> ids = {AddConnection(*a, Sample(0)), AddConnection(*a, Sample(0)),
                                    AddConnection(*a, Sample(0))};
  stTableConnectParams shared = Sample(1);
  shared.ATTEMPTSOFREAD = 5;
  shared.times = {EncodeDateTime(1899, 12, 30, 6, 0, 0)};
  {
    // Another user holds the last connection's parameter row.
    auto other = Connect(settings->dir() / "a.fdb");
    TIBTransaction holder(*other);
    TIBSQL q(holder);
    q.SetSQL("update CONNECTPARAMS set ATTEMPTSOFREAD = 7 where CON_ID = :I");
    q.SetParams({{"I", ids.back()}});
    q.ExecQuery();
    EXPECT_ANY_THROW(SaveConnectParams(*a, ids, shared, true));
    holder.Rollback();
  }
  for (int32_t id : ids) {
    stTableConnectParams p;
    ASSERT_TRUE(LoadConnectParams(*a, id, p));
    EXPECT_EQ(p, Sample(0)) << id;
  }
  // Free again: all are saved but the one being read.
  Exec(*a, "update CONNECTIONS set STATE = 8 where ID = :I", {{"I", ids[1]}});
  EXPECT_EQ(SaveConnectParams(*a, ids, shared, true), 1u);
  for (int32_t id : ids) {
    stTableConnectParams p;
    ASSERT_TRUE(LoadConnectParams(*a, id, p));
    EXPECT_EQ(p.ATTEMPTSOFREAD, id == ids[1] ? 3 : 5) << id;
    EXPECT_EQ(p.times, id == ids[1] ? Sample(0).times : shared.times) << id;
  }
}

}  // namespace
