// The scheduler's engine on a fake clock: the due times of each mode, and
// whole scheduled reads through the real loader, transports and VKT-7
// plug-in to VKT-7 simulators behind pseudo-terminals, into an embedded
// database; a test module stands in for the modem-adapter module whose
// meters are handed to the VKT-7 plug-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "SchedTestHost.h"
#include "TestEnv.h"
#include "Vkt7Simulator.h"
#include "app/db/MainSchema.h"
#include "app/loader/ModuleLoader.h"
#include "app/main/MainTestDb.h"
#include "app/reads/ReadStart.h"
#include "app/sched/SchedEngine.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "runtime/settings/SettingsStore.h"
#include "sim/StreamPeer.h"

namespace fs = std::filesystem;
using namespace dortex;
using namespace dortex::app;
using maintest::Connect;
using maintest::Exec;
using maintest::Scalar;

namespace {

TDateTime At(int day, int h, int m, int s = 0) { return EncodeDateTime(2026, 12, day, h, m, s); }  // 14th: Monday

// ---- due times -------------------------------------------------------------------

struct DueCase {
  const char* what;
  ReadSchedule schedule;
  TDateTime now, last;
  bool due;
};

ReadSchedule Interval(int e) {
  ReadSchedule s;
  s.everyHour = e;
  return s;
}
ReadSchedule Daily(std::vector<TDateTime> t) {
  ReadSchedule s;
  s.everyDay = true;
  s.times = std::move(t);
  return s;
}
ReadSchedule Weekly(int bits, std::vector<TDateTime> t) {
  ReadSchedule s;
  s.everyWeek = bits;
  s.times = std::move(t);
  return s;
}
TDateTime Tod(int h, int m) { return EncodeDateTime(1899, 12, 30, h, m, 0); }

TEST(ReadTimes, DueTimesOfEveryMode) {
  const DueCase cases[] = {
      {"interval 15 at :07, read at :00", Interval(15), At(14, 10, 7), At(14, 10, 0, 30), false},
      {"interval 15 at :07: :15 lies ahead", Interval(15), At(14, 10, 7), At(14, 9, 50), false},
      {"interval 15 at :15", Interval(15), At(14, 10, 15), At(14, 10, 0, 40), true},
      {"interval 15: the full hour is never due", Interval(15), At(14, 11, 0), At(14, 10, 45, 10), false},
      {"interval 15 at :50: the next full hour", Interval(15), At(14, 10, 50), 0, false},
      {"interval 7 at :56", Interval(7), At(14, 10, 56), At(14, 10, 50), true},
      {"interval 7 at :58, read at :57", Interval(7), At(14, 10, 58), At(14, 10, 57), true},
      {"interval 7 at :57, read at :57", Interval(7), At(14, 10, 57), At(14, 10, 57, 30), false},
      {"daily 10:30, read 10:30:40", Daily({Tod(10, 30)}), At(14, 10, 31), At(14, 10, 30, 40), false},
      {"daily 10:30, read yesterday", Daily({Tod(10, 30)}), At(14, 10, 31), At(13, 10, 30, 40), true},
      {"daily 10:30, not yet", Daily({Tod(10, 30)}), At(14, 10, 29), 0, false},
      {"weekly Monday 09:30 on Monday", Weekly(2, {Tod(9, 30)}), At(14, 10, 0), At(13, 9, 0), true},
      {"weekly Monday on Wednesday", Weekly(2, {Tod(9, 30)}), At(16, 10, 0), 0, false},
  };
  for (const auto& c : cases) {
    std::vector<TDateTime> times;
    ASSERT_TRUE(GetReadTimes(c.schedule, c.now, times)) << c.what;
    EXPECT_EQ(IsReadDue(times, c.now, c.last), c.due) << c.what;
  }
  std::vector<TDateTime> times;
  EXPECT_FALSE(GetReadTimes(Daily({}), At(14, 10, 0), times));
  EXPECT_FALSE(GetReadTimes(ReadSchedule{}, At(14, 10, 0), times));
  ReadSchedule q;
  q.queue = true;
  q.everyHour = 5;
  EXPECT_FALSE(GetReadTimes(q, At(14, 10, 0), times));
  // The due time of an interval: the first multiple at or after the minute.
  const struct {
    int every, minute;
    TDateTime due;
  } intervals[] = {{15, 0, At(14, 10, 15)},  {15, 7, At(14, 10, 15)}, {15, 15, At(14, 10, 15)},
                   {15, 50, At(14, 11, 0)},  {20, 45, At(14, 11, 0)}, {7, 57, At(14, 10, 57)},
                   {7, 59, At(14, 10, 59)},  {7, 50, At(14, 10, 56)}};
  for (const auto& c : intervals) {
    ASSERT_TRUE(GetReadTimes(Interval(c.every), At(14, 10, c.minute, 20), times));
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(WholeMinutes(times[0]), WholeMinutes(c.due)) << c.every << " at :" << c.minute;
  }
  ASSERT_TRUE(GetReadTimes(Weekly(2, {Tod(9, 30)}), At(16, 10, 0), times));
  EXPECT_EQ(WholeMinutes(times[0]), WholeMinutes(At(21, 9, 30)));  // five days ahead
}

TEST(ReadTimes, StatesAndWords) {
  for (int s : {0, 1, 9, 10, 11, 14, 16, 17, 18}) EXPECT_TRUE(IsAtRestState(s)) << s;
  for (int s : {2, 3, 4, 5, 6, 7, 8, 12, 13, 15}) EXPECT_FALSE(IsAtRestState(s)) << s;
  EXPECT_EQ(ConnectionStateText(2), "Ожидание линии");
  EXPECT_EQ(ConnectionStateText(17), "Не задан модем");
  EXPECT_EQ(ConnectionStateText(13), "");
  EXPECT_EQ(ConnectionWordEnding(1), " соединение");
  EXPECT_EQ(ConnectionWordEnding(3), " соединения");
  EXPECT_EQ(ConnectionWordEnding(11), " соединений");
  EXPECT_EQ(ConnectionWordEnding(21), " соединение");
  EXPECT_EQ(ConnectionWordEnding(25), " соединений");
}

// ---- the engine with real plug-ins ---------------------------------------------------


class Scheduler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    settings = new TestSettings;
    path = new std::string(settings->dir() / "sched.fdb");
    TIBDatabase::CreateDatabase(*path);
    CheckDatabaseSchema(*Connect(*path));
    const std::string bin = settings->dir() / "bin";
    schedtest::MakeProgramFolder(bin, {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so", "Doz7_Dev.so"});
    fs::create_symlink(std::string(DORTEX_TEST_DIR) + "/modules/read_test_qj02.so", bin + "/Qj02_Dev.so");
    // The first collector (DLL_ID 5), read on its own over a COM port.
    fs::create_symlink(std::string(DORTEX_TEST_DIR) + "/modules/read_test_zln.so", bin + "/Zln_Dev.so");
    // Two plug-ins of one family: the first hands its meter to the second.
    fs::create_symlink(std::string(DORTEX_TEST_DIR) + "/modules/read_test_foreign_a.so", bin + "/ForeignA_Dev.so");
    fs::create_symlink(std::string(DORTEX_TEST_DIR) + "/modules/read_test_foreign_b.so", bin + "/ForeignB_Dev.so");
    mainDb = Connect(*path).release();
    loader = new ModuleLoader(bin, nullptr);
    loader->LoadModules(mainDb);
  }
  static void TearDownTestSuite() {
    loader->UnloadModules();
    delete loader;
    delete mainDb;
    delete path;
    delete settings;
  }
  void SetUp() override {
    Exec(*mainDb, "delete from CONNECTIONS");
    Exec(*mainDb, "delete from MODEMS");
    for (int i = 0; i < 2; ++i) {
      pty[i].SetAnswer(vkt7sim::AnswerFunction(sim[i]));
      settings->store().WriteString(kPortsKey, "COM" + std::to_string(9 + i), pty[i].SlavePath());
    }
    host.loader = loader;
    host.db = mainDb;
    SchedOptions o;
    o.clock = [this] { return now; };
    o.maxReads = [this] { return maxReads; };
    engine = std::make_unique<SchedEngine>(host, *mainDb, &queue, o);
    engine->SetRunning(true);
  }
  void TearDown() override {
    engine.reset();
    ::unsetenv("DORTEX_READ_TEST_ITEMS");
    ::unsetenv("DORTEX_READ_TEST_LOG");
    ::unsetenv("DORTEX_READ_TEST_METERS");
  }

  struct Params {
    std::string method = "COM-порт (RS-232)", device = "ВКТ-7", adapter = "Прямое подключение", port = "COM9";
    int attempts = 1, everyHour = 0, everyDay = 1, allTimes = 0, disabled = 0;
    std::vector<TDateTime> times = {Tod(9, 30)};
    std::string number;
    int modemId = 0;
  };
  int32_t Add(const Params& p) {
    const int32_t id = Scalar(*mainDb, "select gen_id(GNR_CONNECTIONS, 1) from RDB$DATABASE").AsInteger();
    Exec(*mainDb, "insert into CONNECTIONS (ID, DEV_ID, STATE) values (:I, 0, 1)", {{"I", id}});
    Exec(*mainDb,
         "insert into CONNECTPARAMS (CON_ID, METHOD, DEVICE, ADAPTER, PORT, BAUDRATE, ATTEMPTSOFREAD, EVERYHOUR, "
         "EVERYDAY, EVERYWEEK, ALLTIMES, DISABLECONNECTION, READNECESSARYDATA, READDAYDATA, READHOURDATA, "
         "READALLDEVICES, NUMBER, MODEM_ID) values (:I, :M, :D, :A, :P, 9600, :T, :H, :E, 0, :Q, :X, 1, 1, 0, 1, :N, "
         ":MID)",
         {{"I", id},
          {"M", p.method},
          {"D", p.device},
          {"A", p.adapter},
          {"P", p.port},
          {"T", p.attempts},
          {"H", p.everyHour},
          {"E", p.everyDay},
          {"Q", p.allTimes},
          {"X", p.disabled},
          {"N", p.number},
          {"MID", p.modemId ? DbValue(p.modemId) : DbValue::Null()}});
    for (TDateTime t : p.times)
      Exec(*mainDb,
           "insert into TIMES (PARAM_ID, TIMETOREAD) select ID, :T from CONNECTPARAMS where CON_ID = :I",
           {{"I", id}, {"T", DbValue::Timestamp(t)}});
    return id;
  }
  // The stored columns, once the engine's writes are in.
  int State(int32_t id) {
    engine->FlushStates();
    return Scalar(*mainDb, "select STATE from CONNECTIONS where ID = :I", {{"I", id}}).AsInteger();
  }
  TDateTime LastRead(int32_t id) {
    engine->FlushStates();
    return Scalar(*mainDb, "select DATELASTREAD from CONNECTIONS where ID = :I", {{"I", id}}).AsDateTime();
  }
  int Rows(const std::string& sql) { return Scalar(*mainDb, sql).AsInteger(); }
  // Hands the plug-ins' messages to the engine until `done` (a minute at most).
  void Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Message m;
    while (!done() && std::chrono::steady_clock::now() < end)
      if (queue.GetFor(m, std::chrono::milliseconds(10))) engine->HandleMessage(m);
  }
  // What `run` writes to the exchange log, the log on meanwhile.
  std::string LogOf(const std::function<void()>& run) {
    settings->store().WriteInteger(kSettingsKey, "Logging", 1);
    std::filesystem::create_directories(settings->docs() + "/Dortex");
    ResetLoggingState();
    ClearLog();
    run();
    std::ifstream in(LogPath());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    settings->store().WriteInteger(kSettingsKey, "Logging", 0);
    ResetLoggingState();
    return text;
  }
  // Ticks with the clock standing until nothing runs.
  void RunDue() {
    engine->Tick();
    engine->Tick();
    Pump([&] { return engine->OpenTransfers() == 0; });
  }

  static TestSettings* settings;
  static std::string* path;
  static TIBDatabase* mainDb;
  static ModuleLoader* loader;
  vkt7sim::Simulator sim[2];
  sim::PtyPeer pty[2];
  schedtest::Host host;
  MessageQueue queue;
  TDateTime now = At(14, 10, 0);
  int maxReads = 5;
  std::unique_ptr<SchedEngine> engine;
};

TestSettings* Scheduler::settings = nullptr;
std::string* Scheduler::path = nullptr;
TIBDatabase* Scheduler::mainDb = nullptr;
ModuleLoader* Scheduler::loader = nullptr;

TEST_F(Scheduler, ADueVkt7IsReadStoredAndNotReadAgainForTheSameTime) {
  const int32_t id = Add({});
  engine->Tick();
  EXPECT_EQ(State(id), 2);  // due: queued
  EXPECT_EQ(engine->RunningCount(), 0u);
  engine->Tick();
  EXPECT_EQ(State(id), 3);  // started by the next pass, opening off this thread
  EXPECT_EQ(engine->ResourcesInUse(), std::vector<std::string>{"COM9"});
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(id), 9);
  EXPECT_EQ(WholeMinutes(LastRead(id)), WholeMinutes(now));
  EXPECT_GT(Rows("select count(*) from DOZ7_DAY"), 0);
  EXPECT_GT(Scalar(*mainDb, "select DEV_ID from CONNECTIONS where ID = :I", {{"I", id}}).AsInteger(), 0);
  EXPECT_EQ(engine->ActiveCount(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
  EXPECT_GE(host.refreshes, 1);
  // Read after 09:30 today: not due again until tomorrow.
  now = At(14, 10, 5);
  engine->Tick();
  EXPECT_EQ(State(id), 9);
  now = At(15, 9, 30);
  engine->Tick();
  EXPECT_EQ(State(id), 2);
}

// The window's tick: the rows are read on a worker, and the pass over them
// runs when its message comes, as a tick of its own would.
TEST_F(Scheduler, TheWindowsTickWalksTheRowsAWorkerRead) {
  const int32_t id = Add({});
  engine->TickInBackground();
  engine->TickInBackground();  // still reading: nothing more
  EXPECT_EQ(engine->RunningCount(), 0u);
  Pump([&] { return State(id) == 2; });
  engine->TickInBackground();
  Pump([&] { return engine->RunningCount() > 0; });
  EXPECT_EQ(engine->RunningCount(), 1u);
  EXPECT_EQ(State(id), 3);
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(id), 9);
}

TEST_F(Scheduler, TwoConnectionsOnOnePortReadOneAfterTheOther) {
  const int32_t a = Add({}), b = Add({});
  engine->Tick();
  engine->Tick();
  EXPECT_EQ(engine->RunningCount(), 1u);
  EXPECT_EQ(State(a) == 3 ? State(b) : State(a), 2);
  // The second waits for the port, and stays queued after the first has
  // ended: only a tick starts a queued connection.
  const int32_t first = State(a) == 3 ? a : b, second = first == a ? b : a;
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(first), 9);
  EXPECT_EQ(State(second), 2);
  EXPECT_EQ(engine->RunningCount(), 0u);
  engine->Tick();
  EXPECT_EQ(engine->RunningCount(), 1u);
  EXPECT_EQ(State(second), 3);
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(a), 9);
  EXPECT_EQ(State(b), 9);
}

TEST_F(Scheduler, EveryQueuedConnectionTheLimitAllowsStartsInOnePass) {
  maxReads = 6;
  std::vector<int32_t> ids;
  for (int i = 0; i < 8; ++i) {
    Params p;
    p.port = "COM" + std::to_string(20 + i);  // no such port: the opening fails later
    ids.push_back(Add(p));
  }
  engine->Tick();
  EXPECT_EQ(engine->RunningCount(), 0u);  // all due: queued
  for (int32_t id : ids) EXPECT_EQ(State(id), 2) << id;
  engine->Tick();
  EXPECT_EQ(engine->RunningCount(), 6u);
  int opening = 0, queued = 0;
  for (int32_t id : ids) (State(id) == 3 ? opening : queued) += 1;
  EXPECT_EQ(opening, 6);
  EXPECT_EQ(queued, 2);  // state 2: waiting for a place
  // A failed start frees its place; the queued ones take it at the next tick.
  Pump([&] { return engine->OpenTransfers() == 0; });
  opening = queued = 0;
  for (int32_t id : ids) (State(id) == 2 ? queued : opening) += 1;
  EXPECT_EQ(queued, 2);
  engine->Tick();
  EXPECT_EQ(engine->RunningCount(), 2u);
  Pump([&] { return engine->OpenTransfers() == 0; });
  for (int32_t id : ids) EXPECT_EQ(State(id), 11) << id;
}

TEST_F(Scheduler, ASilentMeterIsBrokenByTheWatchdogRetriedAndFails) {
  pty[0].SetAnswer(sim::SilentAnswer());
  Params p;
  p.attempts = 2;
  const int32_t id = Add(p);
  int tries = 0;
  // The scheduler writes no log line of its own about it.
  const std::string log = LogOf([&] {
    for (int round = 0; round < 2; ++round) {
      engine->Tick();  // queued, or the retry's start
      if (State(id) == 2) engine->Tick();
      ASSERT_EQ(State(id), 3);
      ++tries;
      Pump([&] { return engine->OpeningCount() == 0; });
      engine->Tick();  // the watch starts
      now += 61.0 / 86400;
      engine->Tick();  // 61 s without a word: broken
      Pump([&] { return engine->OpenTransfers() == 0; });
      if (round == 0) {
        EXPECT_EQ(State(id), 2);
        ASSERT_NE(engine->Entry(id), nullptr);
        EXPECT_EQ(engine->Entry(id)->attempt, 2);
      }
    }
  });
  EXPECT_EQ(log.find("Планировщик"), std::string::npos) << log;
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(State(id), 11);
  EXPECT_EQ(engine->ActiveCount(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

TEST_F(Scheduler, AnOperatorsBreakIsNotRetried) {
  pty[0].SetAnswer(sim::SilentAnswer());
  Params p;
  p.attempts = 3;
  const int32_t id = Add(p);
  engine->Tick();
  engine->Tick();
  Pump([&] { return engine->OpeningCount() == 0; });
  engine->Break(id, true);
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(id), 11);
  EXPECT_EQ(engine->ActiveCount(), 0u);
}

TEST_F(Scheduler, RefusedStartsEndAtRest) {
  Params modem;
  modem.method = "Модем (TAPI)";
  modem.number = "123";
  const int32_t noModem = Add(modem);
  Params unknown;
  unknown.device = "Нет такого прибора";
  unknown.port = "COM10";
  const int32_t noPlugin = Add(unknown);
  // Refused without a log line of the scheduler's.
  const std::string log = LogOf([&] {
    engine->Tick();
    engine->Tick();
  });
  EXPECT_EQ(log.find("Планировщик"), std::string::npos) << log;
  EXPECT_EQ(State(noModem), 17);
  EXPECT_EQ(ConnectionStateText(State(noModem)), "Не задан модем");
  EXPECT_EQ(State(noPlugin), 16);
  EXPECT_GT(LastRead(noModem), 0);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
  EXPECT_EQ(engine->OpenTransfers(), 0u);
}

// A collector read on its own ends as read, at rest, so that it is queued
// again at its next due time; its result block names no device, so the
// connection's device stays as it was.
TEST_F(Scheduler, ACollectorReadOnItsOwnComesToRestAndKeepsItsDevice) {
  ::setenv("DORTEX_READ_TEST_METERS", "2", 1);
  Params p;
  p.device = "ЮЩ-Н1";
  const int32_t id = Add(p);
  RunDue();
  EXPECT_EQ(State(id), 9);
  EXPECT_EQ(WholeMinutes(LastRead(id)), WholeMinutes(now));
  EXPECT_EQ(Scalar(*mainDb, "select DEV_ID from CONNECTIONS where ID = :I", {{"I", id}}).AsInteger(), 0);
  EXPECT_EQ(engine->ActiveCount(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
  now = At(15, 9, 30);
  engine->Tick();
  EXPECT_EQ(State(id), 2);
}

// "Считать" on a connection without parameters queues it and starts it,
// and the start refuses it at once: it comes to rest as one whose
// parameters are not found.
TEST_F(Scheduler, AReadNowOfAConnectionWithoutParametersIsStartedAndRefused) {
  const int32_t id = Scalar(*mainDb, "select gen_id(GNR_CONNECTIONS, 1) from RDB$DATABASE").AsInteger();
  Exec(*mainDb, "insert into CONNECTIONS (ID, DEV_ID, STATE) values (:I, 0, 1)", {{"I", id}});
  engine->ReadNow({id});
  EXPECT_EQ(State(id), 16);
  EXPECT_EQ(engine->FailureReason(id), "Параметры не найдены");
  EXPECT_EQ(engine->OpenTransfers(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

// A connection without its parameter row has no schedule: a tick fails it
// at rest for want of a due time, with the time of the tick, as any
// connection without a due time.
TEST_F(Scheduler, ATickFailsAConnectionWithoutParametersForWantOfADueTime) {
  struct Case {
    int state;
    int after;
  } cases[] = {{0, 11}, {1, 11}, {9, 11}, {10, 11}, {16, 11}, {17, 11}, {18, 11}};
  std::vector<int32_t> ids;
  for (const auto& c : cases) {
    ids.push_back(Scalar(*mainDb, "select gen_id(GNR_CONNECTIONS, 1) from RDB$DATABASE").AsInteger());
    Exec(*mainDb, "insert into CONNECTIONS (ID, DEV_ID, STATE, DATELASTREAD) values (:I, 0, :S, :D)",
         {{"I", ids.back()}, {"S", c.state}, {"D", DbValue::Timestamp(At(13, 8, 0))}});
  }
  engine->Tick();
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].state);
    EXPECT_EQ(State(ids[i]), cases[i].after);
    EXPECT_EQ(WholeMinutes(LastRead(ids[i])), WholeMinutes(now));
  }
  EXPECT_EQ(engine->OpenTransfers(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

// A connection without a due time is failed at rest (or queued without a
// read), not while its read runs; with no read running every queue-mode row
// is queued, a disabled one too, which then stays queued and is never
// started.
TEST_F(Scheduler, NoDueTimeKeepsRunningReadsAndQueueModeQueuesDisabledRows) {
  Params none;
  none.times.clear();
  const int32_t noTimes = Add(none);
  Params queue;
  queue.everyDay = 0;
  queue.allTimes = 1;
  queue.times.clear();
  queue.disabled = 1;
  const int32_t disabled = Add(queue);
  Exec(*mainDb, "update CONNECTIONS set STATE = 5 where ID = :I", {{"I", noTimes}});
  engine->Tick();
  EXPECT_EQ(State(noTimes), 5);  // a read runs: left alone
  EXPECT_EQ(State(disabled), 2);
  Exec(*mainDb, "update CONNECTIONS set STATE = 9 where ID = :I", {{"I", noTimes}});
  engine->Tick();
  EXPECT_EQ(State(noTimes), 11);
  EXPECT_EQ(State(disabled), 2);
  EXPECT_EQ(engine->RunningCount(), 0u);
}

TEST_F(Scheduler, AModulesMetersAreStoredByTheirPlugin) {
  Params p;
  p.device = kQj02Family;
  p.adapter = "Адаптер модема (ЯЖ-02)";
  const int32_t id = Add(p);
  const int before = Rows("select count(*) from DOZ7_DAY where C1_T1 in (40, 41)");
  RunDue();
  EXPECT_EQ(State(id), 9);
  EXPECT_EQ(Rows("select count(*) from DOZ7_DAY where C1_T1 in (40, 41)"), before + 2);
  EXPECT_EQ(engine->OpenTransfers(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

// Meters 1 and 3 are VKT-7s, meter 2 a model no family knows, meter 4 passed
// over: two relay records in the VKT-7 list, each store with its own copy;
// the relay counter counts meter 2 as well. The module is finished as soon
// as its meters are handed on and spoils its own archives then: the stores
// read the copies. The records are freed with their stores.
TEST_F(Scheduler, AModulesMetersAreStoredFromRelayRecords) {
  const std::string log = settings->dir() / "modules.log";
  ::setenv("DORTEX_READ_TEST_LOG", log.c_str(), 1);
  ::setenv("DORTEX_READ_TEST_ITEMS", "doz7710,model13,doz7711,skip", 1);
  Params p;
  p.device = kQj02Family;
  p.adapter = "Адаптер модема (ЯЖ-02)";
  const int32_t id = Add(p);
  auto rows = [&](const char* value) {
    return Rows(std::string("select count(*) from DOZ7_DAY where C1_T1 = ") + value);
  };
  const int first = rows("40"), third = rows("42");
  const int32_t counter = engine->RelayCounter();
  engine->Tick();
  engine->Tick();
  Pump([&] { return engine->Relays().Count() > 0 || engine->OpenTransfers() == 0; });
  EXPECT_EQ(engine->Relays().Count(RelayFamily::Doz7), 2u);
  EXPECT_EQ(engine->Relays().Count(), 2u);
  EXPECT_EQ(engine->RelayCounter(), counter + 3);
  EXPECT_EQ(State(id), 12);
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(engine->Relays().Count(), 0u);
  EXPECT_EQ(rows("40"), first + 1);
  EXPECT_EQ(rows("42"), third + 1);
  EXPECT_EQ(rows("-1"), 0);
  EXPECT_EQ(State(id), 9);  // the stores' results come last: meter 2's 11 is written over
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("21"), std::string::npos) << text;
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

TEST_F(Scheduler, AModuleWithNothingToStoreEndsWithItsFinish) {
  ::setenv("DORTEX_READ_TEST_ITEMS", "skip,skip", 1);
  Params p;
  p.device = kQj02Family;
  p.adapter = "Адаптер модема (ЯЖ-02)";
  const int32_t id = Add(p);
  const int32_t counter = engine->RelayCounter();
  RunDue();
  EXPECT_EQ(State(id), 10);
  EXPECT_EQ(engine->RelayCounter(), counter);
  EXPECT_EQ(engine->Relays().Count(), 0u);
  EXPECT_EQ(engine->ActiveCount(), 0u);
}

// A module's meters write the connection's state in their order, and the
// stores' results write theirs when they come, after the module's walk:
// the state left is the last one written.
TEST_F(Scheduler, AModulesStateIsTheLastItsMetersAndStoresWrote) {
  const struct {
    const char* items;
    int32_t state;
  } cases[] = {
      {"doz7710,skip", 9}, {"skip,doz7710", 9}, {"skip,skip", 10}, {"doz7710,fail", 9}, {"fail,skip", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    ::setenv("DORTEX_READ_TEST_ITEMS", c.items, 1);
    Params p;
    p.device = kQj02Family;
    p.adapter = "Адаптер модема (ЯЖ-02)";
    const int32_t id = Add(p);
    RunDue();
    EXPECT_EQ(State(id), c.state);
    EXPECT_EQ(engine->ActiveCount(), 0u);
    Exec(*mainDb, "delete from CONNECTIONS");
  }
}

// A module whose meters all failed is queued again while attempts are
// left, also with the scheduler stopped (it reads once started again).
TEST_F(Scheduler, AModuleWhoseMetersFailedIsQueuedAgainWhileAttemptsAreLeft) {
  ::setenv("DORTEX_READ_TEST_ITEMS", "fail,fail", 1);
  for (bool running : {true, false}) {
    engine->SetRunning(running);
    Params p;
    p.device = kQj02Family;
    p.adapter = "Адаптер модема (ЯЖ-02)";
    p.attempts = 2;
    const int32_t id = Add(p);
    RunDue();
    EXPECT_EQ(State(id), 2) << running;
    ASSERT_NE(engine->Entry(id), nullptr) << running;
    EXPECT_EQ(engine->Entry(id)->attempt, 2) << running;
    RunDue();  // the second attempt: none left after it
    EXPECT_EQ(State(id), 11) << running;
    EXPECT_EQ(engine->Entry(id), nullptr) << running;
    Exec(*mainDb, "delete from CONNECTIONS");
  }
}

// Why a read failed stays with its row (the window shows it); the journal
// gets no row of it; a read that stores its data forgets it.
TEST_F(Scheduler, AFailedReadKeepsItsReasonForTheRowAndWritesNoJournalRow) {
  Exec(*mainDb, "delete from LOG");
  auto journalRows = [&](int32_t) {
    engine->FlushStates();
    return Scalar(*mainDb, "select count(*) from LOG where DEV_ID is null").AsInteger();
  };
  struct Case {
    const char* what;
    Params params;
    std::function<void(int32_t)> run;
    std::string reason;  // empty: any text but an empty one
  };
  Params missing;
  missing.port = "COM20";  // no such port: the channel does not open
  Params silent;
  silent.port = "COM10";
  Params noTimes;
  noTimes.times.clear();
  const Case cases[] = {
      {"the channel does not open", missing, [&](int32_t) { RunDue(); }, ""},
      {"the operator breaks the read", silent,
       [&](int32_t id) {
         engine->Tick();
         engine->Tick();
         Pump([&] { return engine->OpeningCount() == 0; });
         engine->Break(id, true);
         Pump([&] { return engine->OpenTransfers() == 0; });
       },
       "Считывание прервано оператором"},
      {"no time to read at", noTimes, [&](int32_t) { RunDue(); }, "Не задано время опроса"},
  };
  pty[1].SetAnswer(sim::SilentAnswer());
  for (const Case& c : cases) {
    const int32_t id = Add(c.params);
    c.run(id);
    EXPECT_EQ(State(id), 11) << c.what;
    const std::string reason = engine->FailureReason(id);
    if (c.reason.empty()) {
      EXPECT_FALSE(reason.empty()) << c.what;
      EXPECT_EQ(reason.find("Ошибка считывания"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(reason, c.reason) << c.what;
    }
    EXPECT_EQ(journalRows(id), 0) << c.what << ": " << reason;
    engine->Tick();
    EXPECT_EQ(journalRows(id), 0) << c.what;
  }
  // The port is mended: the read stores and the reason is gone.
  const int32_t id = Add(missing);
  RunDue();
  ASSERT_EQ(State(id), 11);
  Exec(*mainDb, "update CONNECTPARAMS set PORT = 'COM9' where CON_ID = :I", {{"I", id}});
  now = At(15, 9, 30);
  RunDue();
  EXPECT_EQ(State(id), 9);
  EXPECT_EQ(engine->FailureReason(id), "");
}

// A progress message shows the read's phase in the row at once; the
// database gets it with the next pass, not once per message.
TEST_F(Scheduler, ProgressIsShownWithoutAWritePerMessage) {
  const int32_t id = Add({});
  engine->Tick();  // queued
  engine->Tick();  // started
  std::set<int> shownUnwritten;
  Message m;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (engine->OpenTransfers() > 0 && std::chrono::steady_clock::now() < end) {
    if (!queue.GetFor(m, std::chrono::milliseconds(10))) continue;
    engine->HandleMessage(m);
    if (m.msg != kMsgReadProgress || engine->OpenTransfers() == 0) continue;
    const ConnectionRow* row = engine->RowOf(id);
    ASSERT_NE(row, nullptr);
    const auto unwritten = engine->UnwrittenStates();
    if (!unwritten.count(id)) continue;
    const int32_t shown = unwritten.at(id);
    EXPECT_EQ(shown, row->state);
    if (State(id) == shown) continue;
    shownUnwritten.insert(shown);
    if (shownUnwritten.size() == 1) {
      // The next tick writes it.
      engine->Tick();
      EXPECT_EQ(State(id), shown);
    }
  }
  EXPECT_FALSE(shownUnwritten.empty()) << "every phase was written at once";
  EXPECT_EQ(State(id), 9);
}

TEST_F(Scheduler, AReadsTransferHasEndedBeforeItsChannelIsClosed) {
  stKS* ks = loader->GetTransport(0);
  schedtest::Restore<stKS> keep(*ks);
  schedtest::LinkWatch::real = *ks;
  schedtest::LinkWatch::plugin = loader->FindModuleByDllId(15);
  ASSERT_NE(schedtest::LinkWatch::plugin, nullptr);
  ks->OpenChannel = schedtest::LinkWatch::Open;
  ks->CloseChannel = schedtest::LinkWatch::Close;
  schedtest::LinkWatch::closes = schedtest::LinkWatch::closedUnderTransfer = schedtest::LinkWatch::openedUnderTransfer = 0;
  pty[1].SetAnswer(sim::SilentAnswer());
  const int32_t read = Add({});
  Params p;
  p.port = "COM10";
  const int32_t broken = Add(p);
  engine->Tick();
  engine->Tick();
  Pump([&] { return engine->OpeningCount() == 0; });
  Pump([&] { return State(read) == 9; });
  engine->Break(broken, true);
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(read), 9);
  EXPECT_EQ(State(broken), 11);
  EXPECT_EQ(schedtest::LinkWatch::closes, 2);
  EXPECT_EQ(schedtest::LinkWatch::closedUnderTransfer, 0);
  EXPECT_EQ(schedtest::LinkWatch::openedUnderTransfer, 0);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

// A plug-in whose transfers report only when the test says so. Ending the
// transfer of connection `stale` leaves its result block as freed memory
// may be left - naming another live transfer - and its break's 1126 still
// on the way.
struct HeldPlugin {
  struct Transfer {
    stTransferResult result;
    IMessageSink* window = nullptr;
    int32_t id = 0;
  };
  static inline std::vector<std::unique_ptr<Transfer>> made;
  static inline std::map<int32_t, Transfer*> byId;
  static inline int32_t stale = 0, other = 0;
  static TransferHandle Init(stTransferParams* p) {
    made.push_back(std::make_unique<Transfer>());
    Transfer* t = made.back().get();
    t->window = p->Window;
    t->result.Transfer = t;
    return t;
  }
  static intptr_t Execute(TransferHandle h, stFunctionParams* cmd) {
    auto* t = static_cast<Transfer*>(h);
    if (cmd->CommandCode == kCmdReadArchives) {
      t->id = cmd->ConnectionId;
      byId[t->id] = t;
    }
    return 1;
  }
  static intptr_t DeInit(TransferHandle h) {
    auto* t = static_cast<Transfer*>(h);
    if (t->id == stale && byId.count(other)) {
      t->result.Transfer = byId[other];
      t->window->Post(kMsgFinished, kCmdBreak, reinterpret_cast<intptr_t>(&t->result));
    }
    return 0;
  }
  static void Finish(int32_t id) {
    Transfer* t = byId.at(id);
    t->window->Post(kMsgFinished, kCmdReadArchives, reinterpret_cast<intptr_t>(&t->result));
  }
};

// The watchdog breaks a read whose result is already on the way: the
// result ends it, and the break's own 1126, which comes after the transfer
// was ended, is not read (its block went with the transfer); the other
// read goes on and stores.
TEST_F(Scheduler, AResultOfATransferEndedIsNotRead) {
  stUBP* plugin = loader->FindModuleByDllId(15);
  ASSERT_NE(plugin, nullptr);
  schedtest::Restore<stUBP> keep(*plugin);
  plugin->InitTransfer = HeldPlugin::Init;
  plugin->ExecuteFunctionUBP = HeldPlugin::Execute;
  plugin->DeInitTransfer = HeldPlugin::DeInit;
  HeldPlugin::made.clear();
  HeldPlugin::byId.clear();
  const int32_t broken = Add({});
  Params p;
  p.port = "COM10";
  const int32_t going = Add(p);
  HeldPlugin::stale = broken;
  HeldPlugin::other = going;
  engine->Tick();
  engine->Tick();
  Pump([&] { return engine->OpeningCount() == 0 && HeldPlugin::byId.size() == 2; });
  ASSERT_EQ(HeldPlugin::byId.size(), 2u);
  HeldPlugin::Finish(broken);  // on its way when the watchdog breaks the read
  engine->Break(broken, false);
  Pump([&] { return State(broken) == 11 && engine->OpenTransfers() == 1; });
  EXPECT_EQ(State(broken), 11);
  ASSERT_EQ(engine->RunningCount(), 1u);
  EXPECT_EQ(State(going), 3);
  HeldPlugin::Finish(going);
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(going), 9);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
  HeldPlugin::byId.clear();
  HeldPlugin::made.clear();
}

intptr_t TakesNoCommand(TransferHandle, stFunctionParams*) { return 0; }

// A transfer that does not take the read's command never reports: the start
// has failed, with its reason, at once.
TEST_F(Scheduler, AStartTheTransferDoesNotTakeFails) {
  stUBP* plugin = loader->FindModuleByDllId(15);
  ASSERT_NE(plugin, nullptr);
  schedtest::Restore<TExecuteFunctionUBP> keep(plugin->ExecuteFunctionUBP);
  plugin->ExecuteFunctionUBP = TakesNoCommand;
  const int32_t id = Add({});
  engine->Tick();
  engine->Tick();
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(id), 11);
  EXPECT_EQ(engine->FailureReason(id), "Библиотека прибора не приняла команду.");
  EXPECT_TRUE(engine->ResourcesInUse().empty());
  EXPECT_EQ(engine->ActiveCount(), 0u);
}

// Where plug-ins' transfers are made and ended: on the owner's thread or
// off it (the counts are shared by the plug-ins watched).
struct ThreadCount {
  static inline std::thread::id owner;
  static inline std::atomic<int> calls{0}, onOwner{0};
  static inline std::mutex lock;
  static inline std::vector<const TIBDatabase*> connections;  // of the transfers made, in order
  static void Count() {
    ++calls;
    if (std::this_thread::get_id() == owner) ++onOwner;
  }
  static void Start() {
    owner = std::this_thread::get_id();
    calls = onOwner = 0;
    std::lock_guard<std::mutex> hold(lock);
    connections.clear();
  }
};
template <int N>
struct ThreadWatch : ThreadCount {
  static inline stUBP real;
  // Watches the plug-in's transfers (the test puts its entry back).
  static void Watch(stUBP& plugin) {
    real = plugin;
    plugin.InitTransfer = Init;
    plugin.DeInitTransfer = DeInit;
  }
  static TransferHandle Init(stTransferParams* p) {
    Count();
    {
      std::lock_guard<std::mutex> hold(lock);
      connections.push_back(p ? p->Database : nullptr);
    }
    return real.InitTransfer(p);
  }
  static intptr_t DeInit(TransferHandle t) {
    Count();
    return real.DeInitTransfer(t);
  }
};

// The stores of a module's meters are made and ended as a device's read
// is: off the window's thread, which a store's end would hold otherwise.
// They run side by side, each on a connection of its own: threads that
// share one connection object corrupt its lists of statements.
TEST_F(Scheduler, AModulesStoresAreMadeAndEndedOffTheOwnersThread) {
  stUBP* plugin = loader->FindModuleByDllId(15);
  ASSERT_NE(plugin, nullptr);
  ThreadCount::Start();
  schedtest::Restore<stUBP> keep(*plugin);
  ThreadWatch<0>::Watch(*plugin);
  Params p;
  p.device = kQj02Family;
  p.adapter = "Адаптер модема (ЯЖ-02)";
  const int32_t id = Add(p);
  RunDue();
  EXPECT_EQ(State(id), 9);
  EXPECT_EQ(ThreadCount::calls, 4);  // two meters: two transfers made and ended
  EXPECT_EQ(ThreadCount::onOwner, 0);
  ASSERT_EQ(ThreadCount::connections.size(), 2u);
  EXPECT_NE(ThreadCount::connections[0], nullptr);
  EXPECT_NE(ThreadCount::connections[0], ThreadCount::connections[1]);
  EXPECT_EQ(engine->OpenTransfers(), 0u);
}

// A meter another plug-in of the family reads: the first transfer is ended
// and the other's made off the window's thread, as a start's, and the read
// goes on over the same link with the other plug-in.
TEST_F(Scheduler, AReadHandedToAnotherPlugInChangesTransfersOffTheOwnersThread) {
  stUBP* a = loader->FindModuleByDllId(2);
  stUBP* b = loader->FindModuleByDllId(3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::string log = settings->dir() / "foreign.log";
  ::setenv("DORTEX_READ_TEST_LOG", log.c_str(), 1);
  ThreadCount::Start();
  schedtest::Restore<stUBP> keepA(*a), keepB(*b);
  ThreadWatch<1>::Watch(*a);
  ThreadWatch<2>::Watch(*b);
  Params p;
  p.device = "Тест-семья";
  const int32_t id = Add(p);
  RunDue();
  EXPECT_EQ(State(id), 9);
  std::ifstream in(log);
  const std::string lines{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(lines, "17 A line=1 bif=0 days=1\n17 B line=0 bif=0 days=1\n");
  EXPECT_EQ(ThreadCount::calls, 4);  // A's transfer made and ended, then B's
  EXPECT_EQ(ThreadCount::onOwner, 0);
  EXPECT_EQ(engine->OpenTransfers(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

// A meter that belongs to another plug-in which does not take it, or that
// the other plug-in hands back: the read ends with the plug-in's error,
// shown in an error box, and is not tried again, attempts left or not.
TEST_F(Scheduler, AMeterNoPlugInTakesEndsTheReadWithoutARetry) {
  stUBP* b = loader->FindModuleByDllId(3);
  ASSERT_NE(b, nullptr);
  const std::string log = settings->dir() / "foreign-none.log";
  ::setenv("DORTEX_READ_TEST_LOG", log.c_str(), 1);
  const struct {
    const char* what;
    bool bTakes, bounce;
    const char* lines;
  } cases[] = {
      {"the other plug-in takes no transfer", false, false, "17 A line=1 bif=0 days=1\n"},
      {"the other plug-in hands it back", true, true, "17 A line=1 bif=0 days=1\n17 B line=0 bif=0 days=1\n"},
  };
  for (const auto& c : cases) {
    fs::remove(log);
    schedtest::Restore<stUBP> keepB(*b);
    if (!c.bTakes) b->InitTransfer = nullptr;
    if (c.bounce) ::setenv("DORTEX_READ_TEST_BOUNCE", "1", 1);
    std::vector<std::string> boxes;
    engine->onErrorBox = [&](const std::string& t) { boxes.push_back(t); };
    Params p;
    p.device = "Тест-семья";
    p.attempts = 3;
    const int32_t id = Add(p);
    RunDue();
    EXPECT_EQ(boxes, std::vector<std::string>{"Подключен прибор другой модели"}) << c.what;
    ::unsetenv("DORTEX_READ_TEST_BOUNCE");
    EXPECT_EQ(State(id), 11) << c.what;
    EXPECT_EQ(engine->Entry(id), nullptr) << c.what;
    EXPECT_EQ(engine->FailureReason(id), "Подключен прибор другой модели") << c.what;
    std::ifstream in(log);
    const std::string lines{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_TRUE(engine->ResourcesInUse().empty()) << c.what;
    Exec(*mainDb, "delete from CONNECTIONS");
  }
}

// A plug-in whose stores' transfers are made once the test lets them.
struct HeldStores {
  static inline stUBP real;
  static inline std::atomic<bool> go{false};
  static TransferHandle Init(stTransferParams* p) {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return real.InitTransfer(p);
  }
};

// Once the module has finished, its link is free although the stores of its
// meters still run; the connection's state is written when they are done.
TEST_F(Scheduler, AModulesLinkIsFreedWhenTheModuleHasFinished) {
  stUBP* plugin = loader->FindModuleByDllId(15);
  ASSERT_NE(plugin, nullptr);
  schedtest::Restore<stUBP> keep(*plugin);
  HeldStores::real = *plugin;
  HeldStores::go = false;
  plugin->InitTransfer = HeldStores::Init;
  Params p;
  p.device = kQj02Family;
  p.adapter = "Адаптер модема (ЯЖ-02)";
  const int32_t id = Add(p);
  engine->Tick();
  engine->Tick();
  Pump([&] { return engine->Relays().Count() == 2 && engine->ResourcesInUse().empty(); });
  const bool freed = engine->ResourcesInUse().empty();
  const size_t relays = engine->Relays().Count();
  HeldStores::go = true;
  EXPECT_TRUE(freed);
  EXPECT_EQ(relays, 2u);
  Pump([&] { return engine->OpenTransfers() == 0; });
  EXPECT_EQ(State(id), 9);
  EXPECT_EQ(engine->Relays().Count(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

TransferHandle BusyStore(stTransferParams*) {
  throw JQException(1021, "Прибор обрабатывается другим потоком обмена");
}

// A module's meter whose plug-in fails to make the store's transfer: the
// plug-in's error is shown, once per meter, and the read ends failed.
TEST_F(Scheduler, AStoreThePlugInDoesNotTakeIsShown) {
  stUBP* plugin = loader->FindModuleByDllId(15);
  ASSERT_NE(plugin, nullptr);
  std::vector<std::string> boxes;
  engine->onErrorBox = [&](const std::string& t) { boxes.push_back(t); };
  {
    schedtest::Restore<TInitTransfer> keep(plugin->InitTransfer);
    plugin->InitTransfer = BusyStore;
    Params p;
    p.device = kQj02Family;
    p.adapter = "Адаптер модема (ЯЖ-02)";
    const int32_t id = Add(p);
    RunDue();
    EXPECT_EQ(State(id), 11);
  }
  const std::vector<std::string> expected(2, "Прибор обрабатывается другим потоком обмена");
  EXPECT_EQ(boxes, expected);
  EXPECT_EQ(engine->OpenTransfers(), 0u);
  EXPECT_TRUE(engine->ResourcesInUse().empty());
}

// A device read and stored while the journal holds a row of it shows
// "Обнаружены некор. параметры", an old row as well; once the operator has
// cleared the device's journal a read shows "Прибор считан" again.
TEST_F(Scheduler, ADeviceWhoseJournalHoldsARowIsReadWithFindings) {
  Exec(*mainDb, "delete from LOG");
  const int32_t id = Add({});
  RunDue();
  ASSERT_EQ(State(id), 9);
  const int32_t dev = Scalar(*mainDb, "select DEV_ID from CONNECTIONS where ID = :I", {{"I", id}}).AsInteger();
  ASSERT_GT(dev, 0);
  Exec(*mainDb,
       "insert into LOG (LOG_ID, LOG_DATE, LOG_EVENT, DEV_ID) values (gen_id(GNR_LOG, 1), :T, 'Найдено', :D)",
       {{"T", DbValue::Timestamp(At(13, 8, 0))}, {"D", dev}});
  const struct {
    int day;
    bool clear;
    int state;
  } reads[] = {{15, false, 18}, {16, false, 18}, {17, true, 9}};
  for (const auto& r : reads) {
    if (r.clear) Exec(*mainDb, "delete from LOG where DEV_ID = :D", {{"D", dev}});
    now = At(r.day, 9, 30);
    RunDue();
    EXPECT_EQ(State(id), r.state) << r.day;
    EXPECT_EQ(LastRead(id) >= now - 1.0 / 86400, true) << r.day;
  }
}

// A queued connection that finds no free place and has no due time is
// failed; one whose read runs is left to it.
TEST_F(Scheduler, AQueuedConnectionWithoutADueTimeFailsWhileNoPlaceIsFree) {
  maxReads = 1;
  pty[0].SetAnswer(sim::SilentAnswer());
  const int32_t running = Add({});
  engine->Tick();
  engine->Tick();
  Pump([&] { return engine->OpeningCount() == 0; });
  ASSERT_EQ(engine->RunningCount(), 1u);
  Params none;
  none.port = "COM10";
  none.times.clear();
  const int32_t queued = Add(none);
  Exec(*mainDb, "update CONNECTIONS set STATE = 2 where ID = :I", {{"I", queued}});
  engine->Tick();
  EXPECT_EQ(State(queued), 11);
  EXPECT_GT(LastRead(queued), 0);
  EXPECT_EQ(State(running), 3);
  engine->Break(running, true);
  Pump([&] { return engine->OpenTransfers() == 0; });
}

TEST_F(Scheduler, StartUpResetAndRestart) {
  std::vector<int32_t> ids;
  for (int s : {3, 7, 12, 16, 9, 10, 11, 17, 18}) {
    ids.push_back(Add({}));
    Exec(*mainDb, "update CONNECTIONS set STATE = :S, DATELASTREAD = :D where ID = :I",
         {{"S", s}, {"I", ids.back()}, {"D", DbValue::Timestamp(At(13, 8, 0))}});
  }
  // A row without a state keeps it (none of the codes is compared true).
  const int32_t none = Add({});
  Exec(*mainDb, "update CONNECTIONS set STATE = NULL where ID = :I", {{"I", none}});
  engine->ResetUnfinishedStates();
  const int expect[] = {1, 1, 1, 1, 9, 10, 11, 17, 18};
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(State(ids[i]), expect[i]) << i;
  EXPECT_TRUE(Scalar(*mainDb, "select STATE from CONNECTIONS where ID = :I", {{"I", none}}).IsNull());
  engine->RestartPolling();
  for (int32_t id : ids) {
    EXPECT_EQ(State(id), 1);
    EXPECT_EQ(LastRead(id), 0);
  }
}

}  // namespace
