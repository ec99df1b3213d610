// The device row of a transfer on a real embedded database: the unique key
// the schema check adds to DEVICES, and the codes a command ends with when
// the row cannot be had (1021 held by another transfer; any other database
// failure is the calling step's own 1003, the server's message under it).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "PluginTestKit.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/LastStoredDay.h"
#include "plugin/store/SchemaSteps.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Logging.h"
#include "runtime/settings/SettingsStore.h"

using namespace dortex::plugin;

namespace {

// The smallest family that can be registered: one type and one model, with no tables of its own. A
// test that needs tables adds them to its copy.
FamilySchema TinySchema() {
  FamilySchema s;
  s.deviceType = "Тепловычислители";
  s.modelNames = {"ТЕСТ-1"};
  s.numMask = "00000";
  s.dllId = 99;
  return s;
}

class DeviceRow : public ::testing::Test {
 protected:
  void SetUp() override {
    setup = tdb.Connect();
    dortex::app::CheckDatabaseSchema(*setup);
  }
  // DeInitUBP pairs with the InitUBP in Transfer and is left out when a test never asked for one.
  // It runs before the members, and with them the connection the library was given, are destroyed.
  void TearDown() override {
    if (started) lib.DeInitUBP();
  }
  // With nowait a conflict with another transaction raises an error at once, where a waiting
  // transaction could hang the test.
  void Exec(const std::string& sql) { ExecSql(*setup, sql, {}, {"read_committed", "rec_version", "nowait"}); }
  int Int(const std::string& sql) { return QueryValue(*setup, sql).AsInteger(); }
  int KeyIndices() {
    return Int("select count(*) from rdb$indices where rdb$relation_name = 'DEVICES' and "
               "rdb$index_name = 'IDX_DEV_KEY' and rdb$unique_flag = 1");
  }
  // A transfer on its own connection; the test calls its steps while the
  // worker is idle.
  ExchangeThread& Transfer() {
    // The transfer gets a connection apart from setup, so the two can conflict as separate clients
    // do. The flag is set only once InitUBP has returned, so TearDown does not close a library
    // that never opened.
    db = tdb.Connect();
    lib.InitUBP(db.get());
    started = true;
    stTransferParams p;
    p.Database = db.get();
    p.Window = &window.queue;
    return *lib.FindTransfer(lib.InitTransfer(&p));
  }
  // The code a step that runs FindDeviceAndMarkBusy ends the command with
  // (0: none).
  int32_t MarkCode(ExchangeThread& t, const DeviceKey& key, std::string* text = nullptr) {
    // OnceStep is given the step's text, and the JQException that leaves it carries the code and
    // text the command ends with. Other exceptions are not caught here and fail the test.
    try {
      OnceStep(
          [&] {
            FindDeviceAndMarkBusy(t, key);
            return Step::Done;
          },
          kStepText);
      return 0;
    } catch (const JQException& e) {
      if (text) *text = e.text;
      return e.code;
    }
  }
  static constexpr const char* kStepText = "Невозможно выполнить команду GetDayArch_u()";

  // The order of these members matters, as they are destroyed from the last to the first: the
  // library goes before the connections it uses and before the trace it points to, and the
  // database goes last.
  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> setup, db;
  StepTrace trace;
  PluginLibrary lib{TraceDescriptor(&trace)};
  Window window;
  bool started = false;
};

TEST_F(DeviceRow, TheCheckAddsTheUniqueKeyOnceAndASecondCheckChangesNothing) {
  FamilySchemaIds ids = CheckFamilySchema(*setup, TinySchema());
  EXPECT_EQ(KeyIndices(), 1);
  // Counts the indices of the table under whatever name, so a second copy of the key under another
  // name would be noticed too.
  const int indices = Int("select count(*) from rdb$indices where rdb$relation_name = 'DEVICES'");
  FamilySchemaIds again = CheckFamilySchema(*setup, TinySchema());
  EXPECT_EQ(again.modelIds, ids.modelIds);
  EXPECT_EQ(Int("select count(*) from rdb$indices where rdb$relation_name = 'DEVICES'"), indices);
  const std::string row = "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID) values (7, " +
                          std::to_string(ids.typeId) + ", " + std::to_string(ids.modelIds[0]) + ")";
  Exec(row);
  // The same number, type and model again: the key turns the second row away.
  EXPECT_THROW(Exec(row), EIBError);
}

TEST_F(DeviceRow, TwoStartsAtOnceRegisterTheTypeAndTheModelOnce) {
  // Another workstation's plug-in is registering the same type and model
  // right now: its rows are not committed yet.
  auto other = tdb.Connect();
  TIBTransaction held(*other, {"read_committed", "rec_version", "nowait"});
  const int32_t type = FindOrInsertId(held, "select Type_Id from DEVTYPES where Type_Name = :NAME",
                                      "insert into DEVTYPES (Type_Name) values (:NAME)", "Type_Id",
                                      {{"NAME", "Тепловычислители"}});
  const int32_t model = FindOrInsertId(
      held, "select Model_Id from DEVMODELS where Model_Name = :NAME",
      "insert into DEVMODELS (Type_Id, Model_Name, Num_Mask, Dll_Id) values (:TYPE, :NAME, '00000', 99)", "Model_Id",
      {{"NAME", "ТЕСТ-1"}, {"TYPE", type}});
  // Runs on a thread of its own because it has to block on the rows held here, which this thread
  // commits later.
  auto check = std::async(std::launch::async, [&] { return CheckFamilySchema(*setup, TinySchema()); });
  // Still running after half a second means the check waits for the other start and neither fails
  // nor adds rows. This must not be an ASSERT: leaving the test here would destroy the future
  // first, which waits for the check, while the rows it waits for are still held.
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  held.Commit();
  FamilySchemaIds ids;
  ASSERT_NO_THROW(ids = check.get());
  // The ids are those the other start was given, so the check looked the rows up again after its
  // wait.
  EXPECT_EQ(ids.typeId, type);
  EXPECT_EQ(ids.modelIds, std::vector<int32_t>{model});
  EXPECT_EQ(Int("select count(*) from DEVTYPES"), 1);
  EXPECT_EQ(Int("select count(*) from DEVMODELS"), 1);
}

TEST_F(DeviceRow, ATableAnotherStartHoldsIsWaitedForAndTakenAsMade) {
  FamilySchema s = TinySchema();
  const std::string create = "CREATE TABLE TINY_DAY (Day_Id INTEGER NOT NULL UNIQUE, Hdr_Id SMALLINT)";
  // The other start makes only the first table. The second shows that the check goes on with its
  // list after the wait.
  s.tables = {{"TINY_DAY", create, "Day_Id", "GNR_NRV_DAY", "TRG_TINY_DAY"},
              {"TINY_CUR", "CREATE TABLE TINY_CUR (Cur_Id INTEGER NOT NULL UNIQUE)", "Cur_Id", "GNR_NRV_CUR",
               "TRG_TINY_CUR"}};
  auto other = tdb.Connect();
  TIBTransaction held(*other, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(held);
  q.SetSQL(create);
  q.ExecQuery();  // the other start's table, not committed yet
  auto check = std::async(std::launch::async, [&] { return CheckFamilySchema(*setup, s); });
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  held.Commit();
  EXPECT_NO_THROW(check.get());
  EXPECT_EQ(Int("select count(*) from rdb$relations where rdb$relation_name in ('TINY_DAY', 'TINY_CUR')"), 2);
  // The other start made no trigger, so finding both proves that a table taken as made still gets
  // its own.
  EXPECT_EQ(Int("select count(*) from rdb$triggers where rdb$trigger_name in ('TRG_TINY_DAY', 'TRG_TINY_CUR')"), 2);
}

TEST_F(DeviceRow, InAReadOnlyDatabaseThePlugInStartsAndAStoreSaysWhyItFails) {
  FamilySchemaIds ids = CheckFamilySchema(*setup, TinySchema());
  // gfix needs the database to itself to change the mode, so the only open connection is closed
  // first.
  setup->Close();
  ASSERT_EQ(CommandOutput("gfix -mode read_only -user SYSDBA '" + tdb.path() + "' 2>&1"), "");
  setup->Open();
  FamilySchemaIds again;
  // The type, the model and the key are there from the first check, so starting again has nothing
  // to write.
  ASSERT_NO_THROW(again = CheckFamilySchema(*setup, TinySchema()));
  EXPECT_EQ(again.modelIds, ids.modelIds);
  ExchangeThread& t = Transfer();
  std::string text;
  // Number 100 is not stored, so the step has to insert a row, which a read-only database refuses.
  // That is no lock conflict and must not read as busy.
  EXPECT_EQ(MarkCode(t, {DbValue(100), ids.typeId, ids.modelIds[0], ""}, &text), jq::kCommandFailed);
  // The step's own text, the server's message under it.
  const std::string head = std::string(kStepText) + "\n";
  // A result of 0 from rfind with start 0 means that the text begins with the head.
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_GT(text.size(), head.size()) << text;
}

TEST_F(DeviceRow, ADatabaseWithTwinRowsKeepsThemAndWorksWithoutTheKey) {
  FamilySchemaIds ids = CheckFamilySchema(*setup, TinySchema());
  // The key has to go before two equal rows can be put in.
  Exec("drop index IDX_DEV_KEY");
  const std::string row = "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID) values (7, " +
                          std::to_string(ids.typeId) + ", " + std::to_string(ids.modelIds[0]) + ")";
  Exec(row);
  Exec(row);
  // The second round shows that the failed attempt to add the key left nothing behind that would
  // stop a later start.
  for (int load = 0; load < 2; ++load) {
    EXPECT_NO_THROW(CheckFamilySchema(*setup, TinySchema()));
    EXPECT_EQ(KeyIndices(), 0);
    EXPECT_EQ(Int("select count(*) from DEVICES where DEV_NUM = 7"), 2);
  }
}

TEST_F(DeviceRow, OnlyALockConflictReadsAsBusy) {
  FamilySchemaIds ids = CheckFamilySchema(*setup, TinySchema());
  const int32_t type = ids.typeId, model = ids.modelIds[0];
  Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (100, " + std::to_string(type) + ", " +
       std::to_string(model) + ", 0)");
  const int held = Int("select DEV_ID from DEVICES where DEV_NUM = 100");
  ExchangeThread& t = Transfer();

  // A free known meter, then a new one: found or registered, marked busy in
  // the transfer's transaction only.
  EXPECT_EQ(MarkCode(t, {DbValue(100), type, model, ""}), 0);
  EXPECT_EQ(t.devId, held);
  EXPECT_EQ(MarkCode(t, {DbValue(101), type, model, ""}), 0);
  EXPECT_NE(t.devId, held);
  // Ends the transfer's transaction, which drops the busy mark and the row of meter 101 together.
  // The count of 1 proves that neither had been committed, and the cases below start without
  // locks.
  t.Trn().Rollback();
  EXPECT_EQ(Int("select count(*) from DEVICES"), 1);

  auto other = tdb.Connect();
  struct Case {
    const char* what;
    std::string otherSql;  // run uncommitted on a second connection first
    DeviceKey key;
    int32_t code;
  };
  // The third case has nothing running beside it: model 9999 is refused by the database itself, so
  // the code is 1003 and not 1021.
  const Case cases[] = {
      {"another transfer holds the row", "update DEVICES set DEV_BUSY = 1 where DEV_NUM = 100", {DbValue(100), type, model, ""},
       1021},
      {"another transfer registers the same new meter",
       "insert into DEVICES (DEV_BUSY, DEV_NUM, TYPE_ID, MODEL_ID) values (1, 102, " + std::to_string(type) + ", " +
           std::to_string(model) + ")",
       {DbValue(102), type, model, ""}, 1021},
      {"a model the database does not know", "", {DbValue(103), type, 9999, ""}, 1003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays open while the transfer tries its step, so the change made in it is held but not
    // committed. Its rollback at the end of the round frees the row for the next case.
    TIBTransaction otherTrn(*other, {"concurrency", "nowait"});
    if (!c.otherSql.empty()) {
      TIBSQL q(otherTrn);
      q.SetSQL(c.otherSql);
      q.ExecQuery();
    }
    std::string text;
    EXPECT_EQ(MarkCode(t, c.key, &text), c.code);
    if (c.code == 1021) EXPECT_EQ(text, "Прибор обрабатывается другим потоком обмена");
    if (c.code == 1003) EXPECT_EQ(text.rfind(std::string(kStepText) + "\n", 0), 0u) << text;
    // A failed step must leave no transaction open, or its locks would outlast the command.
    EXPECT_FALSE(t.Trn().InTransaction());
    otherTrn.Rollback();
  }
  EXPECT_EQ(Int("select count(*) from DEVICES"), 1);
  EXPECT_EQ(Int("select DEV_BUSY from DEVICES"), 0);
}

}  // namespace

namespace {

// The newest stored day of a device found by its type name, model name and
// number: 0 when a name or the device is unknown, and 0 without a word in
// the exchange log when the day query fails.
TEST_F(DeviceRow, TheLastStoredDayOfADevice) {
  FamilySchemaIds ids = CheckFamilySchema(*setup, TinySchema());
  Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID) values (7, " + std::to_string(ids.typeId) + ", " +
       std::to_string(ids.modelIds[0]) + ")");
  dortex::SettingsStore& settings = dortex::SettingsStore::Instance();
  // Logging is switched on so that the silence checked at the end means something: with it off,
  // the log would stay empty whatever the look-ups did.
  settings.WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(settings.ReadString(dortex::kSettingsKey, "DocumentsFolder", "") + "/Dortex");
  ResetLoggingState();
  ClearLog();
  // A line known to be written proves that the log works.
  LogWarning("проба журнала");
  // The date is fixed, but the row comes only for a Dev_Id that exists, so the day is found only
  // if the look-up reached the right device.
  const std::string days = "select cast('2024-03-14' as timestamp) as CurDay from DEVICES where Dev_Id = :Dev_Id";
  struct Case {
    const char* what;
    const char* type;
    const char* model;
    int32_t number;
    std::string select;
    TDateTime day;
  };
  const Case cases[] = {
      {"the device", "Тепловычислители", "ТЕСТ-1", 7, days, EncodeDate(2024, 3, 14)},
      {"another number", "Тепловычислители", "ТЕСТ-1", 8, days, 0},
      {"an unknown model", "Тепловычислители", "ТЕСТ-2", 7, days, 0},
      {"an unknown type", "Расходомеры", "ТЕСТ-1", 7, days, 0},
      {"a day query that fails", "Тепловычислители", "ТЕСТ-1", 7,
       "select CurDay from NO_SUCH_DAYS where Dev_Id = :Dev_Id", 0},
  };
  ExchangeThread& t = Transfer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LookUpLastStoredDay(t, c.type, c.model, c.select, c.number), c.day);
    EXPECT_FALSE(t.Trn().InTransaction());
  }
  std::ifstream log(LogPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // Only the probe line is there, so not even the query on the missing table wrote to the log.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("проба журнала"), std::string::npos);
}

}  // namespace
