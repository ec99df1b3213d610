// A whole VKT-7 read (command 17) through Doz7_Dev and the serial
// transport, with the simulated meter pacing its answers at 9600 baud over a
// pseudo-terminal. Reports the read's time against the time its bytes need
// on the wire: ratio = total time / (bytes on the wire x 10 / 9600 +
// simulator turnaround); the target is 1.05 or less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "LoadedPlugin.h"
#include "TransportLoader.h"
#include "Vkt7Simulator.h"
#include "app/db/MainSchema.h"
#include "runtime/Plugin.h"
#include "platform/db/DbTestEnv.h"
#include "sim/StreamPeer.h"

namespace {

constexpr int kBaud = 9600;

void BM_Doz7Read(benchmark::State& state) {
  LoadedPlugin plugin("Doz7_Dev");
  if (!plugin.Loaded()) {
    state.SkipWithError("Doz7_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    TestDatabase tdb;
    dortex::app::CheckDatabaseSchema(*tdb.Connect());
    auto mainDb = tdb.Connect();
    auto db = tdb.Connect();
    plugin.init(mainDb.get());
    vkt7sim::Simulator sim;
    sim::PtyPeer pty;
    pty.SetAnswer(vkt7sim::AnswerFunction(sim, kBaud));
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
    const Finished f = RunCommand(plugin, window, t, cmd);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    double wire = static_cast<double>(sim.bytesIn() + sim.bytesOut()) * 10.0 / kBaud;
    state.counters["ok"] = f.code == kCmdReadArchives ? 1 : 0;
    state.counters["wire_bytes"] = static_cast<double>(sim.bytesIn() + sim.bytesOut());
    state.counters["wire_s"] = wire;
    state.counters["total_s"] = seconds;
    state.counters["ratio"] = seconds / wire;
    // The pseudo-terminal paces only the meter's answers; the requests go at once.
    state.counters["ratio_answers"] = seconds / (static_cast<double>(sim.bytesOut()) * 10.0 / kBaud);
    std::printf("VKT-7 read: %.3f s, wire %.3f s (%lld bytes), ratio %.3f\n", seconds, wire,
                static_cast<long long>(sim.bytesIn() + sim.bytesOut()), seconds / wire);
    plugin.deinitTransfer(t);
    serial.ks.CloseChannel(ch);
    plugin.deinit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Doz7Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
