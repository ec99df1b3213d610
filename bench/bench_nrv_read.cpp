// A whole read (command 17) of an Nrv Modbus meter through its plug-in
// (Nrv100_Dev, Nrv130_Dev) and the serial transport, the simulated meter answering at 9600 baud over a
// pseudo-terminal after a fixed turnaround. Reports the read's time against
// what its bytes and the meter's turnarounds need: ratio = total time /
// (bytes on the wire x 10 / 9600 + turnaround x requests); the target is
// 1.05 or less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "Nrv130Memory.h"
#include "NrvSimulator.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "PluginDb.h"
#include "TransportEnv.h"

namespace {

constexpr int kBaud = 9600;
constexpr int kTurnaroundMs = 5;

void ReadMeter(benchmark::State& state, const char* name, nrvsim::FamilyTable table,
               const nrvsim::Memory& memory) {
  LoadedPlugin plugin(name);
  if (!plugin.Loaded()) {
    state.SkipWithError("plug-in not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    PluginDb db;
    db.Init(plugin);
    nrvsim::Simulator sim(table, memory);
    SerialEnv serial(2000, 200);
    serial.Peer().SetAnswer(nrvsim::AnswerFunction(sim, kBaud, kTurnaroundMs));
    ChannelHandle ch = serial.Open();
    MessageQueue window;
    TransferHandle t = db.Transfer(plugin, &serial.lib.ks, ch, &window);
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    cmd.ReadAllDevices = 1;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    Finished f = RunCommand(plugin, window, t, cmd);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    const double bytes = static_cast<double>(sim.bytesIn() + sim.bytesOut());
    const double budget = bytes * 10.0 / kBaud + sim.requests() * kTurnaroundMs / 1000.0;
    state.counters["ok"] = f.code == kCmdReadArchives ? 1 : 0;
    state.counters["wire_bytes"] = bytes;
    state.counters["total_s"] = seconds;
    state.counters["ratio"] = seconds / budget;
    std::printf("%s read: %.3f s, wire and turnaround %.3f s (%.0f bytes, %d requests), ratio %.3f\n", name, seconds,
                budget, bytes, sim.requests(), seconds / budget);
    plugin.deinitTransfer(t);
    serial.lib.ks.CloseChannel(ch);
    plugin.deinit();
    state.ResumeTiming();
  }
}
void BM_Nrv100Read(benchmark::State& state) {
  ReadMeter(state, "Nrv100_Dev", nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory());
}
void BM_Nrv130Read(benchmark::State& state) {
  ReadMeter(state, "Nrv130_Dev", nrvsim::Nrv130Table(), nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family()));
}
BENCHMARK(BM_Nrv100Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nrv130Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
