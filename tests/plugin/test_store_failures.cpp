// How a store that fails ends, on a real embedded database: each kind of
// failure the database layer throws, met while the device row is found or
// registered, while a page is stored, and while the store closes, keeps its
// cause under the text (within the result's 127 characters), goes to the
// exchange log whole when the result cuts it, is reported once, and leaves
// nothing stored. Which code it ends with is the family's choice
// (StoreFailures): the calling step's own 1003 by default, 1022 where the
// family says so, and 1022 always once the store closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "BoxRecorder.h"
#include "PluginTestKit.h"
#include "app/db/MainSchema.h"
#include "common/analyser/DataAnalizer.h"
#include "common/analyser/TestScript.h"
#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/store/SchemaSteps.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Logging.h"
#include "runtime/TextUtil.h"

using namespace dortex::plugin;

namespace {

FamilySchema TinySchema() {
  FamilySchema s;
  s.deviceType = "Тепловычислители";
  s.modelNames = {"ТЕСТ-1"};
  s.numMask = "00000";
  s.dllId = 99;
  return s;
}

// What the server says when the disk is full: a message whose path pushes
// the last word past the result's 127 characters.
const char* const kFullDisk =
    "I/O error during \"write\" operation for file "
    "\"/home/operator/Документы/Дортекс/Базы данных/Котельная 12/read.fdb\"\n"
    "Error while trying to write to file\nNo space left on device";

constexpr const char* kStepText = "Невозможно выполнить команду GetHourArch_u()";
constexpr const char* kStoreText = "Невозможно сохранить прибор в базе данных";

// Where the failure is met.
enum class Where { DeviceRow, Header, Page, Closing };

struct Case {
  const char* what;
  Where where;
  int number;             // the device number (DEVICES) or page number (PAGE) that fails
  const char* otherSql;   // run uncommitted on a second attachment first
  bool rowsEnd1022;       // the family's choice for the header and the rows
  int32_t code;
  const char* head;       // the text's first line
  const char* cause;      // found in the text after the head ("" none: the head alone)
  bool storeLine;         // "[ExchangeThread::SaveInDB] [ТЕСТ-1] ..." in the log
  // The family's choice for a device row it cannot find or insert.
  DeviceRowFailure rowFailure = DeviceRowFailure::StepsOwn;
};

class StoreDb : public ::testing::Test {
 protected:
  void SetUp() override {
    setup = tdb.Connect();
    dortex::app::CheckDatabaseSchema(*setup);
    ids = CheckFamilySchema(*setup, TinySchema());
    for (const char* sql : {
             "create table PAGE (PAGE_ID integer, HDR_ID integer, N integer)",
             "create unique index IDX_PAGE_N on PAGE (N)",
             "create table CURV (HDR_ID integer, V double precision)",
             "create generator G_PAGE",
             "create exception E_FULL 'full'",
             "create trigger T_PAGE for PAGE before insert as begin "
             "new.PAGE_ID = gen_id(G_PAGE, 1); "
             "if (new.N = 13) then exception E_FULL '<full>'; "
             "end",
             "create trigger T_DEV_FULL for DEVICES before insert as begin "
             "if (new.DEV_NUM = 13) then exception E_FULL '<full>'; end",
             "create trigger T_DEV_MARK for DEVICES before update as begin "
             "if (new.DEV_NUM = 113 and new.DEV_BUSY = 1) then exception E_FULL '<full>'; end",
             "create trigger T_CURV for CURV before insert as begin "
             "if (new.V < 0) then exception E_FULL '<full>'; end",
             "insert into PAGE (PAGE_ID, HDR_ID, N) values (0, 0, 77)",
             "create trigger T_HDR_FULL for NRV_HDR before insert as begin "
             "if (exists(select 1 from DEVICES where DEV_ID = new.DEV_ID and DEV_NUM = 213)) then "
             "exception E_FULL '<full>'; end",
         }) {
      std::string text = sql;
      // The server's message of a full disk, line feeds and all.
      for (size_t at; (at = text.find("'<full>'")) != std::string::npos;)
        text.replace(at, 8, "'" + std::string(kFullDisk) + "'");
      ExecSql(*setup, text);
    }
    TestSettings& env = tdb.settings();
    env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
    std::filesystem::create_directories(env.docs() + "/Dortex");
    ResetLoggingState();
    ClearLog();
    db = tdb.Connect();
    lib.InitUBP(db.get());
    started = true;
    stTransferParams p;
    p.Database = db.get();
    p.Window = &window.queue;
    t = lib.FindTransfer(lib.InitTransfer(&p));
  }
  void TearDown() override {
    if (started) lib.DeInitUBP();
    ResetLoggingState();
  }
  int Int(const std::string& sql) { return QueryValue(*setup, sql).AsInteger(); }
  std::string Log() {
    std::ifstream in(LogPath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Runs the case's step under the attempt rule; the failure it ends with.
  JQException RunStep(const Case& c) {
    StoreFailures failures;
    failures.headerEnds1022 = c.rowsEnd1022;
    failures.rowsEnd1022 = c.rowsEnd1022;
    failures.logTag = "[ТЕСТ-1]";
    const int number = c.where == Where::DeviceRow ? c.number : c.where == Where::Header ? 213 : 100;
    auto body = [&] {
      FindDeviceAndMarkBusy(*t, {DbValue(number), ids.typeId, ids.modelIds[0], "", c.rowFailure});
      // As a family's step does: a store's 1022 ends the command at once.
      try {
      GuardStore(t->Trn(), failures, [&](DeviceStore& s) {
        NewDeviceAsk ask;
        ask.scheduled = true;
        const HeaderRow h =
            s.Header(t->devId, ask, "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver) values (:DEV, 0, 1)",
                     {{"DEV", t->devId}});
        for (int n : {1, 2, c.where == Where::Page ? c.number : 3})
          s.FindOrInsert("select PAGE_ID from PAGE where N = :N", "insert into PAGE (HDR_ID, N) values (:HDR, :N)",
                         "PAGE_ID", {{"HDR", h.hdrId}, {"N", n}});
        if (c.where == Where::Page && c.number == 0) throw std::runtime_error("Невозможно преобразовать дробное число");
        if (c.where == Where::Page && c.number == 77) s.Exec("update PAGE set HDR_ID = 1 where N = 77");
        s.Release(t->devId);
        s.Exec("insert into CURV (HDR_ID, V) values (:HDR, :V)",
               {{"HDR", h.hdrId}, {"V", c.where == Where::Closing ? -1.0 : 1.0}});
        s.Commit();
        return true;
      });
      } catch (const JQException& e) {
        throw EndCommand{e};
      }
      return Step::Done;
    };
    t->retryCount = 1;
    try {
      AttemptStep(*t, body, kStepText);
    } catch (const JQException& e) {
      return e;
    }
    ADD_FAILURE() << "the step did not end the command";
    return JQException(0, "");
  }

  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> setup, db;
  FamilySchemaIds ids;
  StepTrace trace;
  PluginLibrary lib{TraceDescriptor(&trace)};
  Window window;
  ExchangeThread* t = nullptr;
  bool started = false;
};

class StoreFailure : public StoreDb, public ::testing::WithParamInterface<Case> {};

TEST_P(StoreFailure, KeepsItsCauseInTheTextAndTheLogAndIsReportedOnce) {
  const Case& c = GetParam();
  auto other = tdb.Connect();
  TIBTransaction otherTrn(*other, {"concurrency", "nowait"});
  if (*c.otherSql) {
    TIBSQL q(otherTrn);
    q.SetSQL(c.otherSql);
    q.ExecQuery();
  }
  const JQException e = RunStep(c);
  if (otherTrn.InTransaction()) otherTrn.Rollback();

  EXPECT_EQ(e.code, c.code) << e.text;
  const std::string head = c.head;
  if (*c.cause) {
    EXPECT_EQ(e.text.rfind(head + "\n", 0), 0u) << e.text;
    EXPECT_NE(e.text.find(c.cause, head.size()), std::string::npos) << e.text;
  } else {
    EXPECT_EQ(e.text, head);
  }
  // Reported once: the step is not tried again.
  EXPECT_EQ(t->retryCount, 1);
  // Nothing stored, nothing left busy or open.
  EXPECT_FALSE(t->Trn().InTransaction());
  EXPECT_EQ(Int("select count(*) from PAGE where N <> 77"), 0);
  EXPECT_EQ(Int("select count(*) from CURV"), 0);
  EXPECT_EQ(Int("select count(*) from NRV_HDR"), 0);
  EXPECT_EQ(Int("select count(*) from DEVICES"), 0);

  // The result keeps the cause's last word within its 127 characters; a
  // text it cuts goes to the exchange log whole.
  t->ReportError(e);
  const std::string shown = t->result.ErrorText;
  EXPECT_LE(Utf8Length(shown), 127u);
  const std::string log = Log();
  if (*c.cause) {
    // The server's last word (the last line) is within them.
    const std::string last = e.text.substr(e.text.rfind('\n') + 1);
    EXPECT_NE(shown.find(last), std::string::npos) << shown;
  }
  if (Utf8Length(e.text) > 127) EXPECT_NE(log.find(e.text), std::string::npos) << log;
  EXPECT_EQ(log.find("[ExchangeThread::SaveInDB] [ТЕСТ-1] ") != std::string::npos, c.storeLine) << log;
  // No other line: the text whole at most, and the store's own line.
  int lines = 0;
  for (size_t at = 0; (at = log.find("[ERROR]", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, (Utf8Length(e.text) > 127 ? 1 : 0) + (c.storeLine ? 1 : 0)) << log;
}

const Case kCases[] = {
    // The device row: the step's own failure, the server's message under it.
    {"device row, the server refuses the insert", Where::DeviceRow, 13, "", false, 1003, kStepText, kFullDisk, false},
    {"device row, another transfer holds it", Where::DeviceRow, 100,
     "insert into DEVICES (DEV_BUSY, DEV_NUM, TYPE_ID, MODEL_ID) select 1, 100, TYPE_ID, MODEL_ID from DEVMODELS "
     "where MODEL_NAME = 'ТЕСТ-1'",
     false, 1021, "Прибор обрабатывается другим потоком обмена", "", false},
    {"device row, the server refuses the busy mark", Where::DeviceRow, 113, "", false, 1021,
     "Прибор обрабатывается другим потоком обмена", "", false},
    {"device row of a family that ends it with 1022", Where::DeviceRow, 13, "", false, 1022, kStoreText, kFullDisk,
     false, DeviceRowFailure::Store1022},
    {"device row of a family that ends it as busy", Where::DeviceRow, 13, "", false, 1021,
     "Прибор обрабатывается другим потоком обмена", "", false, DeviceRowFailure::Busy1021},
    // The header row.
    {"header, the server refuses the insert", Where::Header, 0, "", false, 1003, kStepText, kFullDisk, false},
    {"header of a family that ends it with 1022", Where::Header, 0, "", true, 1022, kStoreText, kFullDisk, true},
    // A page.
    {"page, the server refuses the insert", Where::Page, 13, "", false, 1003, kStepText, kFullDisk, false},
    {"page, another transfer stores the same page", Where::Page, 14, "insert into PAGE (HDR_ID, N) values (0, 14)",
     false, 1003, kStepText, "IDX_PAGE_N", false},
    {"page, another transfer holds a row the store changes", Where::Page, 77,
     "update PAGE set HDR_ID = 2 where N = 77", false, 1003, kStepText, "update conflicts with concurrent update",
     false},
    {"page, a value that cannot be stored", Where::Page, 0, "", false, 1003, kStepText,
     "Невозможно преобразовать дробное число", false},
    {"page of a family that ends it with 1022", Where::Page, 13, "", true, 1022, kStoreText, kFullDisk, false},
    // The closing: 1022 for every family.
    {"closing, the server refuses the current row", Where::Closing, 0, "", false, 1022, kStoreText, kFullDisk, true},
    {"closing of a family that ends its rows with 1022", Where::Closing, 0, "", true, 1022, kStoreText, kFullDisk,
     true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, StoreFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// An analyser that fails leaves the journal line without its remark and
// writes nothing to the exchange log: the store has succeeded.
TEST_F(StoreDb, AFailingAnalyserIsIgnoredWithoutALogLine) {
  // A device with a script, of a model whose tables the analyser does not
  // know: it fails.
  ExecSql(*setup, "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY, TEST_SCRIPT) values (500, :T, :M, 0, :S)",
          {{"T", ids.typeId}, {"M", ids.modelIds[0]}, {"S", dortex::analyser::JoinTestScript({"log(\"x\");", "", ""})}});
  const int32_t dev = Int("select DEV_ID from DEVICES where DEV_NUM = 500");
  {
    DataAnalizer analyser(db.get());
    EXPECT_THROW(analyser.RunAnalysis(dev, 0, 0), EIBError);
  }
  ClearLog();
  for (bool unattended : {false, true}) EXPECT_EQ(AnalyserRemark(db.get(), dev, 0, 0, unattended), "");
  EXPECT_EQ(Log(), "");
}

// A scheduled read whose journal row the server refuses (the disk filled
// after the archive was committed): the read stays stored and the row it
// lost goes to the exchange log with the server's reason; nobody is asked.
TEST_F(StoreDb, AJournalRowAScheduledReadLosesGoesToTheLogWithTheReason) {
  std::string trigger =
      "create trigger T_LOG_FULL for LOG before insert as begin "
      "if (new.LOG_EVENT starting with 'Считан') then exception E_FULL '<full>'; end";
  trigger.replace(trigger.find("'<full>'"), 8, "'" + std::string(kFullDisk) + "'");
  ExecSql(*setup, trigger);
  ExecSql(*setup, "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (501, :T, :M, 0)",
          {{"T", ids.typeId}, {"M", ids.modelIds[0]}});
  t->devId = Int("select DEV_ID from DEVICES where DEV_NUM = 501");
  t->command.CommandCode = kCmdReadArchives;
  t->command.Scheduled = 1;
  ClearLog();
  BoxRecorder boxes;
  FinishStore(*t, false, "Считан прибор ТЕСТ-1 №501", 0, 0);
  EXPECT_TRUE(t->Stored());
  EXPECT_EQ(Int("select count(*) from LOG where LOG_EVENT starting with 'Считан'"), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("[ERROR] Событие не добавлено в журнал работы программы: Считан прибор ТЕСТ-1 №501\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
  EXPECT_TRUE(BoxRecorder::Shown().empty());
}

// A store on a disk that is really full (a small memory file system, where
// the test may mount one): the page that no longer fits fails with the
// server's own message, whose last word "No space left on device" stays
// within the result's 127 characters while the exchange log gets the whole
// text; nothing is stored.
TEST(FullDisk, TheServersReasonReachesTheOperatorAndTheLog) {
  TestSettings settings;
  settings.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(settings.docs() + "/Dortex");
  ResetLoggingState();
  const std::string disk = settings.dir() / "disk";
  std::filesystem::create_directories(disk);
  if (CommandOutput("mount -t tmpfs -o size=6m tmpfs '" + disk + "' 2>&1; echo $?") != "0\n")
    GTEST_SKIP() << "no small file system can be mounted here";
  struct Unmount {
    std::string at;
    ~Unmount() { CommandOutput("umount '" + at + "' 2>/dev/null || umount -l '" + at + "'"); }
  } unmount{disk};
  // The database's own folder path makes the message longer than 127.
  const std::string folder = disk + "/operator/Documents/Dortex/Databases/Boiler house 12";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/read.fdb";
  TIBDatabase::CreateDatabase(path);
  ExchangeThread* t = nullptr;
  {
    auto setup = std::make_unique<TIBDatabase>(path);
    setup->Open();
    dortex::app::CheckDatabaseSchema(*setup);
    const FamilySchemaIds ids = CheckFamilySchema(*setup, TinySchema());
    ExecSql(*setup, "create table PAGE (PAGE_ID integer, N integer, FILLER varchar(8000))");
    auto db = std::make_unique<TIBDatabase>(path);
    db->Open();
    StepTrace trace;
    PluginLibrary lib{TraceDescriptor(&trace)};
    Window window;
    lib.InitUBP(db.get());
    stTransferParams p;
    p.Database = db.get();
    p.Window = &window.queue;
    t = lib.FindTransfer(lib.InitTransfer(&p));
    // Whatever room is left goes to a file beside the database.
    CommandOutput("dd if=/dev/zero of='" + disk + "/filler' bs=4k 2>/dev/null");
    JQException failure(0, "");
    try {
      AttemptStep(
          *t,
          [&] {
            FindDeviceAndMarkBusy(*t, {DbValue(100), ids.typeId, ids.modelIds[0], ""});
            try {
              GuardStore(t->Trn(), StoreFailures{}, [&](DeviceStore& s) {
                for (int n = 0; n < 2000; ++n)
                  s.FindOrInsert("select PAGE_ID from PAGE where N = :N",
                                 "insert into PAGE (PAGE_ID, N, FILLER) values (:N, :N, :F)", "PAGE_ID",
                                 {{"N", n}, {"F", std::string(8000, static_cast<char>('a' + n % 26))}});
                s.Release(t->devId);
                s.Commit();
                return true;
              });
            } catch (const JQException& e) {
              throw EndCommand{e};
            }
            return Step::Done;
          },
          kStepText);
      ADD_FAILURE() << "stored on a full disk";
    } catch (const JQException& e) {
      failure = e;
    }
    // The full disk is met at a page (the step's own failure) or at the
    // commit (the store's); either way the server's message follows.
    EXPECT_TRUE(failure.code == 1003 || failure.code == 1022) << failure.code << " " << failure.text;
    EXPECT_NE(failure.text.find("No space left on device"), std::string::npos) << failure.text;
    EXPECT_NE(failure.text.find("Boiler house 12/read.fdb"), std::string::npos) << failure.text;
    t->ReportError(failure);
    const std::string shown = t->result.ErrorText;
    EXPECT_LE(Utf8Length(shown), 127u);
    EXPECT_NE(shown.find("No space left on device"), std::string::npos) << shown;
    std::ifstream in(LogPath());
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(failure.text), std::string::npos) << log;
    std::filesystem::remove(disk + "/filler");
    EXPECT_EQ(QueryValue(*setup, "select count(*) from PAGE").AsInteger(), 0);
    EXPECT_EQ(QueryValue(*setup, "select count(*) from DEVICES").AsInteger(), 0);
    lib.DeInitUBP();
  }
  ResetLoggingState();
}

// A real is stored with the 15 significant digits of its text, whichever
// way the store binds it.
// Every real is stored as the value of its 15-significant-digit text,
// whether or not the store needs to write that text: values that are
// decimals of few digits already (integers, quarters) and values that are
// not, around the limits of 15 digits and of the exponent.
TEST(StoredRealTest, EveryValueIsItsFifteenDigitText) {
  auto text = [](double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    return std::strtod(buf, nullptr);
  };
  std::vector<double> values = {0.25, -1.5, 1e15 - 1, 1e15, 1e15 + 2, 999999999999999.5, 99999999999999.25,
                                1.0 / 1024, 0.1, 1.0 / 3, 123456789012345.6, 5e-324, 2.2250738585072014e-308,
                                9007199254740993.0, 0.000030517578125, 12345.6789};
  for (int row = 0; row < 2000; ++row)
    for (int i = 0; i < 12; ++i) {
      values.push_back(row * 0.25 + i * 1.5);
      values.push_back(static_cast<double>(static_cast<float>(row * 0.37 + i)));
      values.push_back((row + 1) / static_cast<double>(1 << (i + 1)) * 1e-3);
      values.push_back(-std::ldexp(row + 0.5, 40 + i));
    }
  for (double v : values) {
    EXPECT_EQ(StoredReal(v), text(v)) << std::hexfloat << v;
    EXPECT_EQ(StoredReal(-v), text(-v)) << std::hexfloat << -v;
  }
}

TEST(StoredRealTest, FifteenSignificantDigits) {
  struct Case {
    double value;
    double stored;
  };
  const Case cases[] = {
      {static_cast<double>(12.3f), 12.3000001907349},
      {0.1 + 0.2, 0.3},
      {static_cast<double>(23.45f), 23.4500007629395},
      {1234 + static_cast<double>(0.1f), 1234.10000000149},
      {4294967295.0, 4294967295.0},
      {-0.0000123456789012345678, -0.0000123456789012346},
      {0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredReal(c.value), c.stored) << c.value;
    EXPECT_EQ(RealOrNull(c.value).AsDouble(), c.stored) << c.value;
  }
  EXPECT_TRUE(RealOrNull(std::numeric_limits<double>::quiet_NaN()).IsNull());
}

}  // namespace

// ---- the header stage and the store's progress -------------------------------

namespace {

// The device's NRV_HDR row of a device registered now (scheduled: no question).
struct HeaderRun {
  bool found = false;
  std::string failure;  // the store's text when the header stage failed
};

}  // namespace

// Every family selects its header row with the model code (and the families
// on the NRV3 tables with the scheme too), but Nrv1, whose header has none:
// on a database whose NRV_HDR lacks GLOBAL_VER the header stage fails, as
// the store's own failure, for all but Nrv1's select.
TEST_F(StoreDb, TheHeaderIsSelectedWithTheColumnsTheFamilyReads) {
  ExecSql(*setup, "alter table NRV_HDR drop GLOBAL_VER");
  struct SelectCase {
    const char* what;
    const char* select;  // nullptr: the default
    bool found;
  };
  const SelectCase cases[] = {
      {"the default", nullptr, false},
      {"with the model code", kHeaderSelect, false},
      {"with the scheme and the model code", kHeaderSelectWithScheme, false},
      {"the id alone", kHeaderSelectIdOnly, true},
  };
  EXPECT_STREQ(kHeaderSelect, "select Hdr_Id, Global_ver from NRV_HDR where Dev_Id = :DEV");
  EXPECT_STREQ(kHeaderSelectWithScheme, "select Hdr_Id, Hdr_Shm, Global_ver from NRV_HDR where Dev_Id = :DEV");
  EXPECT_STREQ(kHeaderSelectIdOnly, "select Hdr_Id from NRV_HDR where Dev_Id = :DEV");
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.what);
    FindDeviceAndMarkBusy(*t, {DbValue(500), ids.typeId, ids.modelIds[0], ""});
    HeaderRun run;
    try {
      GuardStore(t->Trn(), StoreFailures{}, [&](DeviceStore& s) {
        NewDeviceAsk ask;
        ask.scheduled = true;
        const std::string insert = "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver) values (:DEV, 0, 1)";
        // The device's header, stored before.
        s.Exec(insert, {{"DEV", t->devId}});
        const HeaderRow h = c.select ? s.Header(t->devId, ask, insert, {{"DEV", t->devId}}, c.select)
                                     : s.Header(t->devId, ask, insert, {{"DEV", t->devId}});
        run.found = h.hdrId != 0 && !h.created;
        s.Transaction().Rollback();
        return true;
      });
    } catch (const StoreStepFailure& e) {
      run.failure = e.what();
    }
    EXPECT_EQ(run.found, c.found);
    if (!c.found) EXPECT_EQ(run.failure.rfind(kStoreText, 0), 0u) << run.failure;
  }
}

// The progress window steps aside for the new-device question (hidden, and
// the caller told at once) and comes back after a Yes; after a No it stays
// away. A scheduled store asks nothing and leaves the window as it is.
TEST_F(StoreDb, TheProgressWindowStepsAsideForTheNewDeviceQuestion) {
  struct AskCase {
    const char* what;
    bool scheduled;
    bool yes;
    int shownWhileAsked;   // -1: no question
    int shownAfter;
    size_t refreshes;      // 1127 posted by the header stage
    bool created;
  };
  const AskCase cases[] = {
      {"Yes", false, true, 0, 1, 2, true},
      {"No", false, false, 0, 0, 1, false},
      {"scheduled", true, true, -1, 1, 0, true},
  };
  for (const AskCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExecSql(*setup, "delete from NRV_HDR");
    t->command.Scheduled = 0;
    FindDeviceAndMarkBusy(*t, {DbValue(500), ids.typeId, ids.modelIds[0], ""});
    t->showProgress = 1;
    Message m;
    while (window.queue.GetFor(m, std::chrono::milliseconds(0))) {
    }
    t->command.Scheduled = c.scheduled ? 1 : 0;
    int shownWhileAsked = -1;
    HeaderRow h;
    GuardStore(t->Trn(), StoreFailures{}, [&](DeviceStore& s) {
      NewDeviceAsk ask;
      ask.family = "ТЕСТ-1";
      ask.number = "500";
      ask.scheduled = c.scheduled;
      ask.deviceTime = NowDateTime();
      ask.window = StoreWindow(*t);
      ask.ask = [&](const std::string&) {
        shownWhileAsked = t->showProgress;
        return c.yes;
      };
      h = s.Header(t->devId, ask, "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver) values (:DEV, 0, 1)",
                   {{"DEV", t->devId}});
      if (s.Transaction().InTransaction()) s.Transaction().Rollback();
      return true;
    });
    EXPECT_EQ(shownWhileAsked, c.shownWhileAsked);
    EXPECT_EQ(static_cast<int>(t->showProgress), c.shownAfter);
    EXPECT_EQ(h.created, c.created);
    size_t refreshes = 0;
    while (window.queue.GetFor(m, std::chrono::milliseconds(0))) refreshes += m.msg == kMsgProgress;
    EXPECT_EQ(refreshes, c.refreshes);
  }
}

namespace {

// A transfer whose family's store posts its progress in a scheduled read.
class PostingThread : public TraceThread {
 public:
  PostingThread() : TraceThread(nullptr) {}
  bool PostsScheduledStoreProgress() const override { return true; }
};

}  // namespace

// The store's progress: the start at 0 of 0, then each page of a section.
// An interactive command posts 1127 for each; a scheduled one fills its
// progress block (connection, state 12, the percent of the pages stored)
// and posts nothing, but for a family whose store posts it (1131).
TEST(StoreProgress, AScheduledStoreFillsItsBlockAndPostsOnlyWhereItsFamilySays) {
  struct ProgressCase {
    const char* what;
    bool scheduled;
    bool posting;
    uint32_t message;  // what each report posts (0: nothing)
  };
  const ProgressCase cases[] = {
      {"interactive", false, false, kMsgProgress},
      {"scheduled", true, false, 0},
      {"scheduled, a family that posts", true, true, kMsgReadProgress},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ExchangeThread> t;
    if (c.posting)
      t = std::make_unique<PostingThread>();
    else
      t = std::make_unique<TraceThread>(nullptr);
    MessageQueue queue;
    t->params.Window = &queue;
    t->command.Scheduled = c.scheduled ? 1 : 0;
    t->command.ConnectionId = 77;
    t->progressState = kStateReadHours;
    std::vector<std::vector<int32_t>> blocks;  // {percent, state} after each report
    std::vector<uint32_t> posted;
    auto look = [&] {
      blocks.push_back({t->readProgress.Percent, t->readProgress.State});
      Message m;
      while (queue.GetFor(m, std::chrono::milliseconds(0))) posted.push_back(m.msg);
    };
    ShowStoreProgress(*t);
    look();
    for (int done = 1; done <= 3; ++done) {
      StepStoreProgress(*t, done, 3);
      look();
    }
    EXPECT_EQ(static_cast<int>(t->progressState), kStateSaving);
    EXPECT_EQ(static_cast<int>(t->cancelEnabled), 0);
    EXPECT_EQ(t->ProgressText(), "Сохранение в базе данных");
    if (c.message == 0)
      EXPECT_TRUE(posted.empty());
    else
      EXPECT_EQ(posted, std::vector<uint32_t>(4, c.message));
    if (c.scheduled) {
      EXPECT_EQ(t->readProgress.ConnectionId, 77);
      EXPECT_EQ(blocks, (std::vector<std::vector<int32_t>>{{0, 12}, {33, 12}, {66, 12}, {100, 12}}));
    }
  }
}
