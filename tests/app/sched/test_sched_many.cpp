// One hundred scheduled VKT-7 connections on one machine: simulators on
// loopback addresses of their own, a few connections sharing one address or
// one COM port; a fake clock makes them fall due twice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "SchedTestHost.h"
#include "TestEnv.h"
#include "Vkt7Simulator.h"
#include "app/db/MainSchema.h"
#include "app/loader/ModuleLoader.h"
#include "app/main/MainTestDb.h"
#include "app/sched/SchedEngine.h"
#include "runtime/settings/SettingsStore.h"
#include "sim/StreamPeer.h"

namespace fs = std::filesystem;
using namespace dortex;
using namespace dortex::app;
using maintest::Connect;
using maintest::Exec;
using maintest::Scalar;

namespace {


// Runs a scheduler against simulated meters, with the reads going over loopback TCP and a
// pseudo-terminal, and checks the database after two due times. Links are first collected in
// memory, then written as connection rows that the engine reads through. The engine takes its time
// from a variable the test sets, while waiting is measured on the real steady clock. Ticks and
// queued messages are pumped by the test's own thread, and the limits are checked after each of
// them. Hooks placed in the socket transport's record count closes and opens throughout both
// passes.
struct Meter {
  explicit Meter(int serial, const std::string& address = "") {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08d", serial);
    // Eight digits fill version bytes 5 to 12, without the terminating zero: serial 1000 gives
    // "00001000". Serials must differ between meters, because the test later counts distinct
    // devices.
    sim.EditMemory([&](vkt7sim::Memory& m) { std::copy(digits, digits + 8, m.version.begin() + 5); });
    if (address.empty()) {
      peer = std::make_unique<sim::PtyPeer>();
    } else {
      peer = std::make_unique<sim::TcpPeer>(address);
      port = static_cast<sim::TcpPeer*>(peer.get())->Port();
    }
    peer->SetAnswer(vkt7sim::AnswerFunction(sim));
  }
  // Declared before the peer that answers from it, so the peer is destroyed first.
  vkt7sim::Simulator sim;
  std::unique_ptr<sim::StreamPeer> peer;
  int port = 0;
};

TEST(SchedulerMany, AHundredConnectionsFallDueAndAreReadWithinTheLimits) {
  TestSettings settings;
  const std::string path = settings.dir() / "many.fdb";
  TIBDatabase::CreateDatabase(path);
  auto db = Connect(path);
  CheckDatabaseSchema(*db);
  const std::string bin = settings.dir() / "bin";
  schedtest::MakeProgramFolder(bin, {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so", "Doz7_Dev.so"});
  ModuleLoader loader(bin, nullptr);
  loader.LoadModules(db.get());
  // Reads ending while others open never hand a transfer on.
  stKS* socket = loader.GetTransport(3);
  ASSERT_NE(socket, nullptr);
  const stKS saved = *socket;
  // Must be copied before the two pointers below are replaced; otherwise it would hold the hooks
  // instead of the module's own functions.
  schedtest::LinkWatch::real = *socket;
  schedtest::LinkWatch::plugin = loader.FindModuleByDllId(15);
  ASSERT_NE(schedtest::LinkWatch::plugin, nullptr);
  socket->OpenChannel = schedtest::LinkWatch::Open;
  socket->CloseChannel = schedtest::LinkWatch::Close;
  // The counters are static, so they are cleared here rather than relied on to start at zero.
  schedtest::LinkWatch::closes = schedtest::LinkWatch::closedUnderTransfer = 0;
  schedtest::LinkWatch::openedUnderTransfer = 0;

  // 90 meters on addresses of their own, 8 connections on one address (four
  // meters there), 2 on one COM port (one meter behind it).
  std::vector<std::unique_ptr<Meter>> meters;
  struct Link {
    std::string number, port;
    int portIndex = 0;
  };
  std::vector<Link> links;
  for (int i = 0; i < 90; ++i) {
    meters.push_back(std::make_unique<Meter>(1000 + i, "127.0.0." + std::to_string(2 + i)));
    links.push_back({"127.0.0." + std::to_string(2 + i), "", meters.back()->port});
  }
  for (int i = 0; i < 4; ++i) meters.push_back(std::make_unique<Meter>(2000 + i, "127.0.0.200"));
  // Two connections go to each of the four meters: i = 1 and i = 5 both take the port of
  // meters[91].
  for (int i = 0; i < 8; ++i) links.push_back({"127.0.0.200", "", meters[90 + i % 4]->port});
  meters.push_back(std::make_unique<Meter>(3000));
  settings.store().WriteString(kPortsKey, "COM9", static_cast<sim::PtyPeer*>(meters.back()->peer.get())->SlavePath());
  links.push_back({"", "COM9", 0});
  links.push_back({"", "COM9", 0});
  ASSERT_EQ(links.size(), 100u);
  for (const auto& l : links) {
    const int32_t id = Scalar(*db, "select gen_id(GNR_CONNECTIONS, 1) from RDB$DATABASE").AsInteger();
    // DEV_ID starts at 0 for every row; the reads have to replace it with the meter's device.
    Exec(*db, "insert into CONNECTIONS (ID, DEV_ID, STATE) values (:I, 0, 1)", {{"I", id}});
    Exec(*db,
         "insert into CONNECTPARAMS (CON_ID, METHOD, DEVICE, ADAPTER, PORT, BAUDRATE, ATTEMPTSOFREAD, EVERYHOUR, "
         "EVERYDAY, EVERYWEEK, ALLTIMES, DISABLECONNECTION, READNECESSARYDATA, READDAYDATA, READHOURDATA, "
         "READALLDEVICES, NUMBER, PORTIX) values (:I, :M, 'ВКТ-7', 'Прямое подключение', :P, 9600, 2, 15, 0, 0, 0, 0, "
         "1, 1, 0, 1, :N, :X)",
         {{"I", id},
          {"M", l.port.empty() ? "ЦЯС-485.02" : "COM-порт (RS-232)"},
          {"P", l.port},
          {"N", l.number},
          {"X", l.portIndex}});
  }

  schedtest::Host host;
  host.loader = &loader;
  host.db = db.get();
  MessageQueue queue;
  TDateTime now = EncodeDateTime(2026, 12, 14, 10, 15, 0);  // a quarter hour: due
  const int limit = 8;
  SchedOptions o;
  // Captures now by reference, so assigning a new time below moves the engine's clock too.
  o.clock = [&] { return now; };
  o.maxReads = [&] { return limit; };
  auto engine = std::make_unique<SchedEngine>(host, *db, &queue, o);
  engine->SetRunning(true);

  size_t most = 0;
  auto check = [&] {
    most = std::max(most, engine->RunningCount());
    EXPECT_LE(engine->RunningCount(), static_cast<size_t>(limit));
    const auto used = engine->ResourcesInUse();
    // A link used twice collapses in the set: two equal entries give size 1 against 2.
    EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), used.size()) << "two reads on one link";
  };
  // Every connection read at this due time: its state 9 and this time's
  // date are in the database (the writer has written what the passes gave
  // it), and no read, store or end of one is under way.
  auto readAll = [&] {
    // A real-time limit, since the fake clock stands still during a pass. Running out merely ends
    // the loop; the expectations after the call report what is missing.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    for (;;) {
      engine->Tick();
      check();
      // Flushed before the query, so that the count sees states already handed to the writer.
      engine->FlushStates();
      // State 9 alone would not do in the second pass, where rows keep it from the first. At
      // 10:30:00 the bound is 10:29:59, which shuts out dates from 10:15; the second of slack
      // absorbs rounding of the fractional-day time.
      const int read = Scalar(*db, "select count(*) from CONNECTIONS where STATE = 9 and DATELASTREAD >= :T",
                              {{"T", DbValue::Timestamp(now - 1.0 / 86400)}})
                           .AsInteger();
      if ((read == 100 && engine->OpenTransfers() == 0 && engine->ActiveCount() == 0) ||
          std::chrono::steady_clock::now() > end)
        break;
      Message m;
      // Messages are handled for about 100 ms between ticks, in waits of at most 10 ms, so
      // finished reads are taken up without waiting for the next tick.
      const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < slice)
        if (queue.GetFor(m, std::chrono::milliseconds(10))) {
          engine->HandleMessage(m);
          check();
        }
    }
  };
  readAll();
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS where STATE = 9").AsInteger(), 100);
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS where DATELASTREAD is null").AsInteger(), 0);
  // 90 meters alone on their addresses, 4 sharing one and 1 on the COM port make 95; connections
  // to the same meter must end up with the same device.
  EXPECT_EQ(Scalar(*db, "select count(distinct DEV_ID) from CONNECTIONS").AsInteger(), 95);
  // Without this, a scheduler reading one connection at a time would also pass the limit checks.
  EXPECT_GT(most, 1u);
  // 90 + 8 connections use the socket transport; the two on COM9 do not. A lower bound, as a
  // repeated attempt may close a channel again.
  EXPECT_GE(schedtest::LinkWatch::closes, 98);
  EXPECT_EQ(schedtest::LinkWatch::closedUnderTransfer, 0);
  EXPECT_EQ(schedtest::LinkWatch::openedUnderTransfer, 0);
  const int days = Scalar(*db, "select count(*) from DOZ7_DAY").AsInteger();
  const int firstRequests = meters[0]->sim.requests();

  // Half past: due again; only what is new is read.
  now = EncodeDateTime(2026, 12, 14, 10, 30, 0);
  readAll();
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS where STATE = 9").AsInteger(), 100);
  EXPECT_EQ(Scalar(*db, "select count(*) from DOZ7_DAY").AsInteger(), days);
  // The simulator's count runs on, so the difference is the second pass alone: after 40 requests
  // in the first, the second must need fewer than 40.
  EXPECT_LT(meters[0]->sim.requests() - firstRequests, firstRequests);
  EXPECT_EQ(schedtest::LinkWatch::closedUnderTransfer, 0);
  EXPECT_EQ(schedtest::LinkWatch::openedUnderTransfer, 0);
  // The engine goes first, while the hooks and modules it may use still exist. The record is
  // restored next, before the loader that supplied it unloads the modules.
  engine.reset();
  *socket = saved;
  loader.UnloadModules();
}

}  // namespace
