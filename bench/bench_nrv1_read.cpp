// A whole Nrv1 read (command 17) of 60 days and 240 hours through Nrv1_Dev
// and the serial transport, the simulated meter pacing its answers at 4800
// baud over a pseudo-terminal, no wake-up. Reports the read's time against
// what the answers need on the wire: ratio = total time / (answer bytes x 10
// / 4800 + simulator turnaround); the target is 1.05 or less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "LoadedPlugin.h"
#include "Nrv1Simulator.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "sim/StreamPeer.h"

namespace {

constexpr int kBaud = 4800;
constexpr int kTurnaroundMs = 2;

void BM_Nrv1Read(benchmark::State& state) {
  LoadedPlugin plugin("Nrv1_Dev");
  if (!plugin.Loaded()) {
    state.SkipWithError("Nrv1_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    TestDatabase tdb;
    dortex::app::CheckDatabaseSchema(*tdb.Connect());
    auto mainDb = tdb.Connect();
    auto db = tdb.Connect();
    plugin.init(mainDb.get());
    nrv1sim::Simulator sim(nrv1sim::SampleMemory(60, 240));
    sim::PtyPeer pty;
    pty.SetAnswer(nrv1sim::AnswerFunction(sim, kBaud, kTurnaroundMs));
    tdb.settings().store().WriteString(dortex::kPortsKey, "COM7", pty.SlavePath());
    LoadedTransport serial("SerialLink");
    stSerialOpenParams sp;
    sp.Port = "COM7";
    sp.BaudRate = kBaud;
    sp.ReadTotalTimeoutConstant = 2000;
    sp.ReadIntervalTimeout = 200;
    ChannelHandle ch = serial.ks.OpenChannel(&sp);
    MessageQueue window;
    stTransferParams p;
    p.Database = db.get();
    p.ChannelKey = reinterpret_cast<uintptr_t>(ch);
    p.KS = &serial.ks;
    p.Window = &window;
    TransferHandle t = plugin.initTransfer(&p);
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    Finished f = RunCommand(plugin, window, t, cmd);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    const double wire = static_cast<double>(sim.bytesOut()) * 10.0 / kBaud + sim.requests() * kTurnaroundMs / 1000.0;
    state.counters["ok"] = f.code == kCmdReadArchives ? 1 : 0;
    state.counters["answer_bytes"] = static_cast<double>(sim.bytesOut());
    state.counters["wire_s"] = wire;
    state.counters["total_s"] = seconds;
    state.counters["ratio"] = seconds / wire;
    std::printf("Nrv1 read: %.3f s, answers %.3f s (%lld bytes, %d requests), ratio %.3f, days %d, hours %d\n", seconds,
                wire, static_cast<long long>(sim.bytesOut()), sim.requests(), seconds / wire,
                QueryValue(*db, "select count(*) from NRV1_DAY").AsInteger(),
                QueryValue(*db, "select count(*) from NRV1_HOUR").AsInteger());
    plugin.deinitTransfer(t);
    serial.ks.CloseChannel(ch);
    plugin.deinit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv1Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
