#pragma once

// A whole read (command 17) of a family on the Nrv Modbus core through its
// plug-in and the serial transport, the simulated meter answering at 9600
// baud over a pseudo-terminal after a fixed turnaround. Reports the read's
// time against the line time the simulator paced (LineTime.h); the target
// is 1.05 or less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "LineTime.h"
#include "NrvSimulator.h"
#include "Wz03Memory.h"
#include "PluginDb.h"
#include "TransportEnv.h"

inline void RunNrvReadBench(benchmark::State& state, const char* pluginName, const char* label,
                            const nrvsim::FamilyTable& table, const nrvsim::Memory& memory) {
  constexpr int kBaud = 9600;
  constexpr int kTurnaroundMs = 5;
  LoadedPlugin plugin(pluginName);
  if (!plugin.Loaded()) {
    state.SkipWithError((std::string(pluginName) + ".so not found").c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    PluginDb db;
    db.Init(plugin);
    nrvsim::Simulator sim(table, memory);
    SerialEnv serial(2000, 200);
    auto atAnswer = std::make_shared<std::atomic<uint64_t>>(0);
    serial.Peer().SetAnswer(CountPreparesAtAnswers(nrvsim::AnswerFunction(sim, kBaud, kTurnaroundMs), atAnswer));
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
    auto start = std::chrono::steady_clock::now();
    Finished f = RunCommand(plugin, window, t, cmd);
    const auto end = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(end - start).count();
    const uint64_t preparedAtEnd = PreparedStatements();
    const auto prepares = static_cast<int64_t>(preparedAtEnd - prepared);

    state.PauseTiming();
    LineBudget budget;
    budget.paced = serial.Peer().Paced();
    budget.readEnd = end;
    budget.readStart = start;
    budget.prepares = prepares;
    budget.preparesAfterLastRequest = static_cast<int64_t>(preparedAtEnd - atAnswer->load());
    ReportRead(state, label, seconds, f.code == kCmdReadArchives, budget,
               std::to_string(sim.requests()) + " requests");
    plugin.deinitTransfer(t);
    serial.lib.ks.CloseChannel(ch);
    plugin.deinit();
    state.ResumeTiming();
  }
}
