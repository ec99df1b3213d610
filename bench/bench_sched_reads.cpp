// The scheduler while it reads, hosted by the real main window: the main
// window on an embedded database with 1,000 connections, its device list
// sorted by "Номер тел-на (IP)", the transports and the VKT-7 plug-in loaded
// by the window from its program folder, 100 VKT-7 simulators on loopback
// addresses of their own behind "ЦЯС-485.02" (TCP) links, answering at 9600
// baud, the read limit at 100. The 100 fall due at the first tick and are
// read at once; the other 900 were read today. Each read that stores has
// the main window refresh its device list.
// Every event the window's thread handles is timed, and the benchmark prints
// the longest tick (its two halves: asking a worker for the rows, and the
// pass over them when they are there), the longest handling of each
// message (1131 progress, 1126 end, the engine's own), of the scheduler
// grid's refreshes and of any other event, with the machine's load. Goal:
// none longer than 100 ms. Each event's time is split by the thread's own
// schedule statistics into its CPU, its wait for a CPU and the rest, the
// time the thread was blocked (waiting for another thread, a lock, the
// disk or the database server); the longest blocked event is printed too,
// and the grid refreshes' total against the time of the reads. With
// BENCH_BLOCKED_LOG set, each event blocked over 10 ms is listed on stderr
// with its start on the steady clock (CLOCK_MONOTONIC, as `perf record -k
// CLOCK_MONOTONIC` stamps its samples), to find where the thread waited.
// The table's size is the first argument (1,000 connections without one).
// Then module reads on their own: a ЦЯ-01 line adapter (Xq_Dev) behind a
// "ЦЯС-485.02" link, its five НРВ-Н1 meters on the line answering at 9600
// baud, each stored by the Nrv1 plug-in through the scheduler's stores;
// the same table of the window's longest holds during those reads. A
// scheduled read asks for the one meter whose address its connection
// names, so the line has a connection per meter, as an operator sets it
// up. The benchmark fails (exit code 1) when the meters stored are fewer
// than the five, or than the reads that say they stored.
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "Vkt7Simulator.h"
#include "app/reads/ReadStart.h"
#include "app/db/MainSchema.h"
#include "app/loader/ModuleLoader.h"
#include "app/main/FormDevices.h"
#include "app/main/MainTestDb.h"
#include "app/main/Messages.h"
#include "app/sched/FormConnections.h"
#include "app/sched/SchedEngine.h"
#include "app/sched/SchedTestHost.h"
#include "platform/gui/GuiEvents.h"
#include "sim/StreamPeer.h"
#include "sim/nrv1/Nrv1Simulator.h"
#include "sim/qjxq/QjXqAdapter.h"

using namespace dortex;
using namespace dortex::app;
using Clock = std::chrono::steady_clock;

namespace {

int kRows = 1000;
constexpr int kReads = 100;
constexpr double kGoalMs = 100;
int kModuleRow = kRows + 1;  // the first of the line's connections, one per meter
constexpr int kLineAddress = 7;        // the ЦЯ-01's address
constexpr int kMeters = 5;             // the meters behind it, at 5..9

// The longest handling of an event of each kind, outermost events only.
class TimingApp : public QApplication {
 public:
  using QApplication::QApplication;
  QObject* ticker = nullptr;  // the window's timer
  bool tickNow = false;       // a tick called by hand runs
  std::map<std::string, double> longest;
  std::map<std::string, int> counts;

  QObject* grid = nullptr;    // the scheduler window: its queued calls refresh the grid
  std::map<std::string, double> longestBlocked;  // ms blocked (neither running nor runnable)
  std::string worstBlockedKind;
  double worstBlocked = 0, worstBlockedWall = 0, worstBlockedCpu = 0, worstBlockedQueue = 0;
  double refreshTotal = 0;  // ms of the window's thread spent on grid refreshes

  bool notify(QObject* receiver, QEvent* e) override {
    if (depth_ > 0) return QApplication::notify(receiver, e);
    ++depth_;
    // Named first: the event may delete its receiver.
    const std::string kind = Kind(receiver, e);
    const Sched before = ReadSched();
    const auto start = Clock::now();
    const bool result = QApplication::notify(receiver, e);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const Sched after = ReadSched();
    --depth_;
    Record(kind, ms);
    const double cpu = (after.run - before.run) / 1e6, queued = (after.wait - before.wait) / 1e6;
    const double blocked = std::max(0.0, ms - cpu - queued);
    longestBlocked[kind] = std::max(longestBlocked[kind], blocked);
    if (std::getenv("BENCH_BLOCKED_LOG") && blocked > 10)
      std::fprintf(stderr, "blocked %.1f ms of %.1f ms at %.6f: %s\n", blocked, ms,
                   std::chrono::duration<double>(start.time_since_epoch()).count(), kind.c_str());
    if (blocked > worstBlocked) {
      worstBlocked = blocked;
      worstBlockedKind = kind;
      worstBlockedWall = ms;
      worstBlockedCpu = cpu;
      worstBlockedQueue = queued;
    }
    if (kind == kRefresh || kind == kRefreshFill) refreshTotal += ms;
    tickNow = false;
    return result;
  }
  void Record(const std::string& kind, double ms) {
    longest[kind] = std::max(longest[kind], ms);
    ++counts[kind];
  }
  void Clear() {
    longest.clear();
    counts.clear();
    longestBlocked.clear();
    worstBlockedKind.clear();
    worstBlocked = worstBlockedWall = worstBlockedCpu = worstBlockedQueue = 0;
    refreshTotal = 0;
  }
  static constexpr const char* kRefresh = "grid refresh";
  static constexpr const char* kRefreshFill = "grid refresh: rows read in";

 private:
  // The thread's time on a CPU and waiting for one (ns), from its own
  // schedule statistics; the file is opened on the window's thread.
  struct Sched {
    long long run = 0, wait = 0;
  };
  Sched ReadSched() const {
    Sched s;
    if (schedFd_ < 0) return s;
    char buf[128];
    const ssize_t n = ::pread(schedFd_, buf, sizeof buf - 1, 0);
    if (n <= 0) return s;
    buf[n] = 0;
    std::sscanf(buf, "%lld %lld", &s.run, &s.wait);
    return s;
  }
  std::string Kind(QObject* receiver, QEvent* e) const {
    if (e->type() == MessageEvent::EventType()) {
      const uint32_t msg = static_cast<MessageEvent*>(e)->message.msg;
      if (msg == kMsgReadProgress) return "message 1131 (progress)";
      if (msg == kMsgFinished) return "message 1126 (read ended)";
      if (msg == kMsgReadOpened) return "message: start opened";
      if (msg == kMsgReadReleased) return "message: read released";
      if (msg == kMsgStatesWritten) return "message: states written";
      if (msg == kMsgRowsLoaded) return "tick: pass over the rows read";
      if (msg == kMsgStoreOpened) return "message: store opened";
      if (msg == kMsgStoreReleased) return "message: store released";
      if (msg == kMsgGridRowsRead) return kRefreshFill;
      return "message " + std::to_string(msg);
    }
    if (tickNow || (receiver == ticker && e->type() == QEvent::Timer)) return "tick: rows asked for";
    if (receiver == grid && e->type() == QEvent::MetaCall) return kRefresh;
    return std::string("other: ") + receiver->metaObject()->className() + " event " + std::to_string(e->type());
  }
  const int schedFd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  int depth_ = 0;
};

struct Meter {
  explicit Meter(int serial, const std::string& address) : peer(address) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08d", serial);
    sim.EditMemory([&](vkt7sim::Memory& m) { std::copy(digits, digits + 8, m.version.begin() + 5); });
    peer.SetAnswer(vkt7sim::AnswerFunction(sim));
    peer.SetBaud(9600);  // the answers take their time on the line
  }
  vkt7sim::Simulator sim;
  sim::TcpPeer peer;
};

// A ЦЯ-01 on its own loopback address with five НРВ-Н1 meters (numbers
// 20001..20005) behind it, the line and the meter side at 9600 baud.
struct LineOfMeters {
  LineOfMeters() : peer("127.0.1.250") {
    qjxqsim::Bytes list;
    for (int k = 0; k < kMeters; ++k) {
      nrv1sim::Memory m = nrv1sim::SampleMemory();
      m.current = nrv1sim::CurrentBlock(static_cast<uint16_t>(20001 + k), 0);
      meters.push_back(std::make_unique<nrv1sim::Simulator>(m));
      adapter.AttachMeter(static_cast<uint8_t>(5 + k), qjxqsim::MeterOf(*meters.back()));
      list.insert(list.end(), {static_cast<uint8_t>(5 + k), 0});
    }
    adapter.SetValue(8, list);
    adapter.meterBaud = 9600;
    peer.SetAnswer(qjxqsim::LineAnswer({&adapter}, false, 9600));
  }
  std::vector<std::unique_ptr<nrv1sim::Simulator>> meters;
  qjxqsim::Adapter adapter{true, kLineAddress};
  sim::TcpPeer peer;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The longest holds of the window's thread by kind, and the longest of all;
// the longest time an event held it while it was blocked; the grid
// refreshes against the `seconds` the reads took.
void Report(const TimingApp& app, double seconds) {
  double worst = 0;
  double others = 0, othersBlocked = 0;
  int otherCount = 0;
  for (const auto& [kind, ms] : app.longest) {
    worst = std::max(worst, ms);
    const int count = app.counts.at(kind);
    const double blocked = app.longestBlocked.at(kind);
    if (kind.rfind("other", 0) == 0) {
      others = std::max(others, ms);
      othersBlocked = std::max(othersBlocked, blocked);
      otherCount += count;
      if (ms < 20) continue;  // the long ones by name
    }
    std::printf("longest %-28s %7.1f ms (%d handled; blocked at most %.1f ms)\n", (kind + ":").c_str(), ms, count,
                blocked);
  }
  std::printf("longest %-28s %7.1f ms (%d handled; blocked at most %.1f ms)\n", "other event:", others, otherCount,
              othersBlocked);
  std::printf("longest the window's thread was held: %.1f ms (goal <= %.0f ms)\n", worst, kGoalMs);
  std::printf("longest it was held blocked: %.1f ms, by %s (%.1f ms held: %.1f ms CPU, %.1f ms waiting for a CPU) "
              "(goal <= %.0f ms)\n",
              app.worstBlocked, app.worstBlockedKind.empty() ? "-" : app.worstBlockedKind.c_str(), app.worstBlockedWall,
              app.worstBlockedCpu, app.worstBlockedQueue, kGoalMs);
  // A refresh, and the rows read again filled in when they are there.
  int n = 0;
  double longestRefresh = 0;
  for (const char* kind : {TimingApp::kRefresh, TimingApp::kRefreshFill})
    if (auto it = app.counts.find(kind); it != app.counts.end()) {
      n += it->second;
      longestRefresh = std::max(longestRefresh, app.longest.at(kind));
    }
  std::printf("grid refreshes: %d, %.2f ms each on average, %.1f ms the longest, %.1f %% of the window's thread\n", n,
              n ? app.refreshTotal / n : 0.0, longestRefresh, seconds > 0 ? app.refreshTotal / (seconds * 10) : 0.0);
  std::printf("machine load (1, 5, 15 min): %s\n", LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc > 1 && std::atoi(argv[1]) > kReads) kRows = std::atoi(argv[1]);
  kModuleRow = kRows + 1;
  TimingApp app(argc, argv);
  TestSettings settings;
  settings.store().WriteBool(kSettingsKey, "AskToClose", false);
  SetMessageHook([](const MsgRequest&) { return true; });
  const std::string path = settings.dir() / "reads.fdb";
  TIBDatabase::CreateDatabase(path);
  auto db = maintest::Connect(path);
  CheckDatabaseSchema(*db);
  WriteInfoBaseName(*db, "Тестовая база");

  std::vector<std::unique_ptr<Meter>> meters;
  for (int i = 0; i < kReads; ++i)
    meters.push_back(std::make_unique<Meter>(10000 + i, "127.0.0." + std::to_string(2 + i)));
  LineOfMeters line;
  {
    const DbValue today = DbValue::Timestamp(NowDateTime());
    TIBTransaction trn(*db);
    TIBSQL q(trn);
    for (int i = 1; i <= kRows; ++i) {
      const bool reads = i <= kReads;
      q.SetSQL("insert into CONNECTIONS (ID, DEV_ID, STATE, DATELASTREAD) values (:I, 0, :S, :D)");
      q.SetParams({{"I", i}, {"S", reads ? 1 : 9}, {"D", reads ? DbValue::Null() : today}});
      q.ExecQuery();
      q.SetSQL(
          "insert into CONNECTPARAMS (ID, CON_ID, METHOD, DEVICE, ADAPTER, NUMBER, PORTIX, BAUDRATE, ATTEMPTSOFREAD, "
          "EVERYDAY, ALLTIMES, EVERYHOUR, EVERYWEEK, DISABLECONNECTION, READNECESSARYDATA, READDAYDATA, READHOURDATA, "
          "READALLDEVICES) values (:I, :I, 'ЦЯС-485.02', 'ВКТ-7', 'Прямое подключение', :N, :X, 9600, 1, 1, 0, 0, 0, "
          "0, 1, 1, 1, 1)");
      q.SetParams({{"I", i},
                   {"N", reads ? "127.0.0." + std::to_string(1 + i)
                               : "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250)},
                   {"X", reads ? meters[i - 1]->peer.Port() : 4001}});
      q.ExecQuery();
      q.SetSQL("insert into TIMES (PARAM_ID, TIMETOREAD) values (:I, :T)");
      q.SetParams({{"I", i}, {"T", DbValue::Timestamp(EncodeDateTime(1899, 12, 30, 0, 0, 0))}});
      q.ExecQuery();
    }
    // The line's connections, one per meter address, read today: they fall
    // due once the hundred are done.
    for (int k = 0; k < kMeters; ++k) {
      q.SetSQL("insert into CONNECTIONS (ID, DEV_ID, STATE, DATELASTREAD) values (:I, 0, 9, :D)");
      q.SetParams({{"I", kModuleRow + k}, {"D", today}});
      q.ExecQuery();
      q.SetSQL(
          "insert into CONNECTPARAMS (ID, CON_ID, METHOD, DEVICE, ADAPTER, NUMBER, PORTIX, BAUDRATE, NETADDRXQ, "
          "ATTEMPTSOFREAD, EVERYDAY, ALLTIMES, EVERYHOUR, EVERYWEEK, DISABLECONNECTION, READNECESSARYDATA, "
          "READDAYDATA, READHOURDATA, READALLDEVICES) values (:I, :I, 'ЦЯС-485.02', :F, 'Адаптер линии (ЦЯ-01)', "
          "'127.0.1.250', :X, 9600, :A, 1, 1, 0, 0, 0, 0, 1, 1, 1, :M)");
      q.SetParams({{"I", kModuleRow + k},
                   {"F", std::string(kNrvFamily)},
                   {"X", line.peer.Port()},
                   {"A", kLineAddress},
                   {"M", 5 + k}});
      q.ExecQuery();
      q.SetSQL("insert into TIMES (PARAM_ID, TIMETOREAD) values (:I, :T)");
      q.SetParams({{"I", kModuleRow + k}, {"T", DbValue::Timestamp(EncodeDateTime(1899, 12, 30, 0, 0, 0))}});
      q.ExecQuery();
    }
    trn.Commit();
  }
  const std::string bin = settings.dir() / "bin";
  schedtest::MakeProgramFolder(bin, {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so", "Doz7_Dev.so", "Xq_Dev.so",
                                  "Nrv1_Dev.so"});
  db.reset();

  auto mainWindow = std::make_unique<TFormDevices>(maintest::Connect(path));
  mainWindow->ModuleFolder = bin;
  mainWindow->Settings.GlobalMaxQueryConnections = kReads;
  mainWindow->show();
  while (!mainWindow->FirstShowDone()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QApplication::processEvents();
  mainWindow->SortBy({{"NUMBER", true}});
  TFormConnections* window = mainWindow->FormConnections;
  app.ticker = window->timConnections;
  app.grid = window;
  window->show();
  QApplication::processEvents();
  app.Clear();
  auto check = maintest::Connect(path);

  const auto begin = Clock::now();
  window->btnRunClick();
  // The first tick at once, and one a second after it while the reads run
  // (the window's own timer ticks every 5 s, the reads take less).
  QTimer ticks;
  ticks.setInterval(1000);
  QObject::connect(&ticks, &QTimer::timeout, window, [&] {
    app.tickNow = true;
    window->timConnectionsTimer();
  });
  ticks.start();
  QTimer::singleShot(0, window, [&] {
    app.tickNow = true;
    window->timConnectionsTimer();
  });
  auto readCount = [&] {
    return static_cast<int>(
        maintest::Scalar(*check, "select count(*) from CONNECTIONS where ID <= 100 and STATE in (9, 18)").AsInteger());
  };
  int done = 0;
  auto lastCheck = Clock::now();
  while (Clock::now() - begin < std::chrono::minutes(5)) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (Clock::now() - lastCheck < std::chrono::milliseconds(500)) continue;
    lastCheck = Clock::now();
    done = readCount();
    if (done == kReads && window->Engine().OpenTransfers() == 0) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("%d of %d meters read in %.1f s, %d connections in the table\n", done, kReads, seconds, kRows);
  Report(app, seconds);

  // The module reads: the line's connections fall due at the next tick;
  // the window's holds are timed from here.
  int stored = 0, claimed = 0, ended = 0;
  if (!mainWindow->Loader()->FindModuleByDllId(7)) {
    std::printf("module read: Xq_Dev not loaded\n");
  } else {
    maintest::Exec(*check, "update CONNECTIONS set DATELASTREAD = NULL, STATE = 1 where ID >= :I", {{"I", kModuleRow}});
    app.Clear();
    const auto moduleBegin = Clock::now();
    QTimer::singleShot(0, window, [&] {
      app.tickNow = true;
      window->timConnectionsTimer();
    });
    auto count = [&](const char* states) {
      return static_cast<int>(maintest::Scalar(*check,
                                               std::string("select count(*) from CONNECTIONS where ID >= :I and "
                                                           "STATE in (") +
                                                   states + ")",
                                               {{"I", kModuleRow}})
                                  .AsInteger());
    };
    lastCheck = Clock::now();
    while (Clock::now() - moduleBegin < std::chrono::minutes(5)) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (Clock::now() - lastCheck < std::chrono::milliseconds(500)) continue;
      lastCheck = Clock::now();
      ended = count("9, 10, 11, 18");
      if (ended == kMeters && window->Engine().OpenTransfers() == 0) break;
    }
    const double moduleSeconds = std::chrono::duration<double>(Clock::now() - moduleBegin).count();
    claimed = count("9, 18");
    stored = static_cast<int>(maintest::Scalar(*check,
                                               "select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = "
                                               "d.MODEL_ID where m.DLL_ID = 1")
                                  .AsInteger());
    std::printf("\nmodule reads through a line adapter (ЦЯ-01, Xq_Dev), a connection per meter: %d of %d meters "
                "stored in %.1f s; %d of %d reads ended, %d of them say they stored\n",
                stored, kMeters, moduleSeconds, ended, kMeters, claimed);
    std::string states;
    for (int k = 0; k < kMeters; ++k)
      states += (k ? ", " : "") +
                std::to_string(maintest::Scalar(*check, "select STATE from CONNECTIONS where ID = :I",
                                                {{"I", kModuleRow + k}})
                                   .AsInteger());
    std::printf("states of the line's connections: %s\n", states.c_str());
    Report(app, moduleSeconds);
  }
  ticks.stop();
  if (window->Running()) window->btnRunClick();
  window->EndAllReads();
  check.reset();
  mainWindow->close();
  mainWindow.reset();
  if (stored < kMeters || stored < claimed) {
    std::fprintf(stderr, "FAILED: the module reads stored %d meters of %d, %d reads say they stored\n", stored,
                 kMeters, claimed);
    return 1;
  }
  return 0;
}
