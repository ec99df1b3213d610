// Many meters read at once, as a scheduler with a high read limit runs them:
// N simulated Nrv100 meters, each behind its own loopback TCP link at 9600
// baud and with its own device number, read (command 17, days and hours) by
// N transfers of one loaded plug-in into one embedded database, each transfer
// on a connection of its own as the main program opens one per read.
//
// Prints, per N: the wall time of all N reads against one read alone (the
// goal is 1.2 or less at N = 100), the statements the server prepared per
// read, and whether every meter's rows were stored.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "NrvSimulator.h"
#include "PluginDb.h"
#include "TransportLoader.h"
#include "devices/Nrv100/Nrv100Family.h"
#include "platform/db/Database.h"
#include "sim/StreamPeer.h"

namespace {

constexpr int kBaud = 9600;
constexpr int kTurnaroundMs = 5;

// The sample meter with another device number (the first word pair of the
// settings block).
nrvsim::Memory MeterMemory(uint32_t number) {
  nrvsim::Memory m = nrvsim::SampleNrv100Memory();
  const auto& map = Nrv100Family().settings.map;
  nrv::ConvertByteOrder(m.holding, map);  // back to the host's order
  for (int i = 0; i < 4; ++i) m.holding[static_cast<size_t>(i)] = static_cast<uint8_t>(number >> (8 * i));
  nrv::ConvertByteOrder(m.holding, map);
  return m;
}

struct Meter {
  explicit Meter(uint32_t number) : sim(nrvsim::Nrv100Table(), MeterMemory(number)) {
    peer.SetAnswer(nrvsim::AnswerFunction(sim, kBaud, kTurnaroundMs));
  }
  nrvsim::Simulator sim;
  sim::TcpPeer peer;
  ChannelHandle channel = nullptr;
  std::unique_ptr<TIBDatabase> db;
  MessageQueue window;
  TransferHandle transfer = nullptr;
  bool done = false;
  bool ok = false;
};

struct Run {
  double seconds = 0;
  int ok = 0;
  double preparesPerRead = 0;
  int days = 0, hours = 0, devices = 0;
};

Run ReadAtOnce(LoadedPlugin& plugin, LoadedTransport& tcp, int n) {
  Run run;
  PluginDb pdb;
  pdb.Init(plugin);
  std::vector<std::unique_ptr<Meter>> meters;
  for (int i = 0; i < n; ++i) {
    auto m = std::make_unique<Meter>(static_cast<uint32_t>(20000 + i));
    stSocketOpenParams sp;
    sp.Host = "127.0.0.1";
    sp.PortNumber = m->peer.Port();
    sp.Reserved = kBaud;
    sp.FirstByteTimeout = 2000;
    m->channel = tcp.ks.OpenChannel(&sp);
    m->db = pdb.tdb.Connect();
    stTransferParams p;
    p.Database = m->db.get();
    p.ChannelKey = reinterpret_cast<uintptr_t>(m->channel);
    p.KS = &tcp.ks;
    p.Window = &m->window;
    m->transfer = plugin.initTransfer(&p);
    meters.push_back(std::move(m));
  }
  stFunctionParams cmd;
  cmd.CommandCode = kCmdReadArchives;
  cmd.Scheduled = 1;
  cmd.ReadDays = 1;
  cmd.ReadHours = 1;
  cmd.ReadAllDevices = 1;
  cmd.Baud = kBaud;

  const uint64_t prepared = PreparedStatements();
  const auto start = std::chrono::steady_clock::now();
  for (auto& m : meters) plugin.execute(m->transfer, &cmd);
  int left = n;
  const auto deadline = start + std::chrono::minutes(10);
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    for (auto& m : meters) {
      if (m->done) continue;
      Message msg;
      while (m->window.GetFor(msg, std::chrono::milliseconds(0))) {
        if (msg.msg != kMsgFinished) continue;
        m->done = true;
        m->ok = msg.wparam == kCmdReadArchives;
        --left;
        break;
      }
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.preparesPerRead = static_cast<double>(PreparedStatements() - prepared) / n;
  for (auto& m : meters) {
    if (m->ok) ++run.ok;
    plugin.deinitTransfer(m->transfer);
    tcp.ks.CloseChannel(m->channel);
    m->db.reset();
  }
  run.days = static_cast<int>(pdb.Value("select count(*) from NRV100_DAY"));
  run.hours = static_cast<int>(pdb.Value("select count(*) from NRV100_HOUR"));
  run.devices = static_cast<int>(pdb.Value("select count(distinct DEV_NUM) from DEVICES"));
  plugin.deinit();
  return run;
}

void BM_ConcurrentReads(benchmark::State& state) {
  LoadedPlugin plugin("Nrv100_Dev");
  LoadedTransport tcp("Socket");
  if (!plugin.Loaded()) {
    state.SkipWithError("Nrv100_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    const Run one = ReadAtOnce(plugin, tcp, 1);
    std::printf("one read: %.3f s, %.1f statements prepared, %d days, %d hours\n", one.seconds,
                one.preparesPerRead, one.days, one.hours);
    for (int n : {10, 50, 100}) {
      const Run r = ReadAtOnce(plugin, tcp, n);
      const bool rows = r.ok == n && r.devices == n && r.days == n * one.days && r.hours == n * one.hours;
      std::printf("%3d at once: %.3f s, ratio %.3f (goal <= 1.2 at 100), %.1f prepared per read, %d of %d read, "
                  "rows %s\n",
                  n, r.seconds, r.seconds / one.seconds, r.preparesPerRead, r.ok, n, rows ? "all stored" : "MISSING");
      state.counters["ratio_" + std::to_string(n)] = r.seconds / one.seconds;
      state.counters["prepares_" + std::to_string(n)] = r.preparesPerRead;
      state.counters["rows_ok_" + std::to_string(n)] = rows ? 1 : 0;
    }
  }
}
BENCHMARK(BM_ConcurrentReads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
