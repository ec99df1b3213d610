// A whole SPT-943 read (command 17) through Spt_Dev and the serial
// transport, with the simulated meter pacing its answers at 9600 baud over a
// pseudo-terminal. Reports the read's time against the time the exchanges
// need on the line: per exchange the request's bytes x 10 / 9600 plus the
// larger of the pause after the request and the answer's bytes x 10 / 9600,
// plus the wake-up and the simulator's turnaround; the target is 1.05 or
// less.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "LoadedPlugin.h"
#include "SptSimulator.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "devices/SptProto/SptProtocol.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/Plugin.h"
#include "sim/StreamPeer.h"

namespace {

constexpr int kBaud = 9600;
constexpr int kTurnaroundMs = 5;

void BM_SptRead(benchmark::State& state) {
  LoadedPlugin plugin("Spt_Dev");
  if (!plugin.Loaded()) {
    state.SkipWithError("Spt_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    TestDatabase tdb;
    dortex::app::CheckDatabaseSchema(*tdb.Connect());
    auto mainDb = tdb.Connect();
    auto db = tdb.Connect();
    plugin.init(mainDb.get());
    sptsim::Simulator sim(sptsim::SampleMemory(kSpt943Model));
    sim.SetBaud(kBaud);
    sim::PtyPeer pty;
    pty.SetAnswer(sptsim::AnswerFunction(sim, true, kTurnaroundMs));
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
    cmd.Baud = kBaud;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    const Finished f = RunCommand(plugin, window, t, cmd, std::chrono::seconds(300));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    const double byte = 10.0 / kBaud, pause = spt::SptPauseMs(kBaud) / 1000.0;
    double line = 24 * (byte + 0.150) + 1.0;  // the wake-up
    const auto answers = sim.answerSizes();
    for (size_t n : answers) line += spt::kRequestSize * byte + std::max(pause, n * byte) + kTurnaroundMs / 1000.0;
    state.counters["ok"] = f.code == kCmdReadArchives ? 1 : 0;
    state.counters["exchanges"] = static_cast<double>(answers.size());
    state.counters["line_s"] = line;
    state.counters["total_s"] = seconds;
    state.counters["ratio"] = seconds / line;
    std::printf("SPT-943 read: %.3f s, line %.3f s (%zu exchanges), ratio %.3f\n", seconds, line, answers.size(),
                seconds / line);
    plugin.deinitTransfer(t);
    serial.ks.CloseChannel(ch);
    plugin.deinit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SptRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
