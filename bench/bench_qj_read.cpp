// A whole read (command 17, days and hours) of an НРВ-Н2 with 365 days and
// 1080 hours behind a ЯЖ-01, through Qj_Dev and the serial transport, the
// simulated adapter answering over a pseudo-terminal paced at 19200 baud and
// waiting, before each answer, for the bytes it exchanged with the meter at
// 9600 baud. Reports the read's time against the line time the simulator
// paced (LineTime.h: the adapter's answers at 19200 baud, and before each
// the meter side's exchange, as its turnaround); the target is 1.1 or less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "LineTime.h"
#include "LoadedPlugin.h"
#include "modules/QjXq/ModuleTransfer.h"
#include "TransportEnv.h"
#include "runtime/ModuleResults.h"
#include "sim/nrv1/Nrv1Simulator.h"
#include "sim/nrv1/Nrv2Memory.h"
#include "sim/qjxq/QjXqAdapter.h"

namespace {

constexpr int kLinkBaud = 19200;
constexpr int kMeterBaud = 9600;

void BM_QjRead(benchmark::State& state) {
  LoadedPlugin module("Qj_Dev");
  if (!module.Loaded() || !module.init(NoDatabase())) {
    state.SkipWithError("Qj_Dev.so not loaded");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    nrv1sim::Memory m = nrv1sim::Nrv2Memory(365, 1080);
    m.archiveStart = {0, 0, 1, 1, 23};
    nrv1sim::Simulator meter(m);
    qjxqsim::Adapter adapter(false, 21);
    adapter.model = 2;
    adapter.meterBaud = kMeterBaud;
    adapter.SetValue(10, {0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // the meter at 5, 9600 baud
    adapter.AttachMeter(5, qjxqsim::MeterOf(meter));
    SerialEnv serial(3000, 200);
    serial.Peer().SetAnswer(qjxqsim::LineAnswer({&adapter}, false, kLinkBaud));
    ChannelHandle ch = serial.Open();
    MessageQueue window;
    TransferHandle t = ModuleTransfer(module, &serial.lib.ks, ch, &window);
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.AdapterAddress = 21;
    cmd.ReadAllDevices = 5;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    void* items = nullptr;
    const Finished f = RunCommand(module, window, t, cmd, std::chrono::seconds(900), &items);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    const auto* block = static_cast<const stQJXQparams*>(items);
    const bool read = f.code == kCmdReadArchives && block && block->DeviceParams[0].State == 9;
    LineBudget budget;
    budget.paced = serial.Peer().Paced();
    ReportRead(state, "Qj", seconds, read, budget);
    module.deinitTransfer(t);
    serial.lib.ks.CloseChannel(ch);
    serial.Peer().SetAnswer(sim::SilentAnswer());
    state.ResumeTiming();
  }
  module.deinit();
}
BENCHMARK(BM_QjRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
