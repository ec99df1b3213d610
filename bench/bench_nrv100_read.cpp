// A whole Nrv100 read (command 17) through Nrv100_Dev and the serial
// transport, the simulated meter answering at 9600 baud over a
// pseudo-terminal after a fixed turnaround. Reports the read's time against
// what its bytes and the meter's turnarounds need: ratio = total time /
// (bytes on the wire x 10 / 9600 + turnaround x requests); the target is
// 1.05 or less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "LoadedPlugin.h"
#include "NrvSimulator.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"

namespace {

constexpr int kBaud = 9600;
constexpr int kTurnaroundMs = 5;

void BM_Nrv100Read(benchmark::State& state) {
  LoadedPlugin plugin("Nrv100_Dev.so");
  if (!plugin.Loaded()) {
    state.SkipWithError("Nrv100_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    TestDatabase tdb;
    dortex::app::CheckDatabaseSchema(*tdb.Connect());
    auto mainDb = tdb.Connect();
    auto db = tdb.Connect();
    plugin.init(mainDb.get());
    nrvsim::Simulator sim(nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory());
    sim::PtyPeer pty;
    pty.SetAnswer(nrvsim::AnswerFunction(sim, kBaud, kTurnaroundMs));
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
    cmd.ReadAllDevices = 1;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    Finished f = RunCommand(plugin, t, cmd, window);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    const double bytes = static_cast<double>(sim.bytesIn() + sim.bytesOut());
    const double budget = bytes * 10.0 / kBaud + sim.requests() * kTurnaroundMs / 1000.0;
    state.counters["ok"] = f.code == kCmdReadArchives ? 1 : 0;
    state.counters["wire_bytes"] = bytes;
    state.counters["total_s"] = seconds;
    state.counters["ratio"] = seconds / budget;
    std::printf("Nrv100 read: %.3f s, wire and turnaround %.3f s (%.0f bytes, %d requests), ratio %.3f\n", seconds,
                budget, bytes, sim.requests(), seconds / budget);
    plugin.deinitTransfer(t);
    serial.ks.CloseChannel(ch);
    plugin.deinit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv100Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
