// A whole Wz02 read (command 17) through Wz02_Dev and the serial transport,
// the simulated device answering at 19200 baud over a pseudo-terminal after
// a fixed turnaround. Prints the read's time against the line time the
// simulator paced (LineTime.h); the target is 1.05 or less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "LineTime.h"
#include "PluginDb.h"
#include "TransportEnv.h"
#include "Wz02Simulator.h"

namespace {

void BM_Wz02Read(benchmark::State& state) {
  constexpr int kBaud = 19200;
  constexpr int kTurnaroundMs = 5;
  LoadedPlugin plugin("Wz02_Dev");
  if (!plugin.Loaded()) {
    state.SkipWithError("Wz02_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    PluginDb db;
    db.Init(plugin);
    // A full day ring and a full hour ring.
    wz02sim::Device dev = wz02sim::SampleDevice();
    dev.days.clear();
    dev.hours.clear();
    for (int i = 0; i < 365; ++i) dev.days[static_cast<uint16_t>(i)] = wz02sim::Record(2023, 1 + i % 12, 1 + i % 28, -1, i);
    for (int i = 0; i < 1080; ++i)
      dev.hours[static_cast<uint16_t>(i)] = wz02sim::Record(2024, 2, 1 + i / 24 % 28, i % 24, i);
    dev.dayOldest = 0, dev.dayNext = 365, dev.hourOldest = 0, dev.hourNext = 1080;
    wz02sim::Simulator sim(dev);
    SerialEnv serial(2000, 200);
    serial.Peer().SetAnswer(wz02sim::AnswerFunction(sim, kBaud, kTurnaroundMs));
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

    const uint64_t prepared = PreparedStatements();
    const auto start = std::chrono::steady_clock::now();
    const Finished f = RunCommand(plugin, window, t, cmd);
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    const auto prepares = static_cast<int64_t>(PreparedStatements() - prepared);

    state.PauseTiming();
    LineBudget budget;
    budget.paced = serial.Peer().Paced();
    budget.readEnd = end;
    budget.prepares = prepares;
    ReportRead(state, "Wz02", seconds, f.code == kCmdReadArchives, budget,
               std::to_string(sim.requests().size()) + " requests");
    plugin.deinitTransfer(t);
    serial.lib.ks.CloseChannel(ch);
    plugin.deinit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Wz02Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
