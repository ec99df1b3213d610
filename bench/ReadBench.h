#pragma once

// One scheduled read (command 17, days and hours) through a device plug-in
// and the real serial transport, the far end of a pseudo-terminal answering
// as the test's meter simulator does; timed from the command to its end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <functional>
#include <memory>

#include "LineTime.h"
#include "LoadedPlugin.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "sim/StreamPeer.h"

struct TimedRead {
  bool ok = false;
  double seconds = 0;
  sim::PacedTime paced;  // what the simulator's answers took on the line
  std::chrono::steady_clock::time_point start, end;
  int64_t prepares = 0;
  int64_t preparesAfterLastRequest = 0;
};

// The line budget of a timed read: what the simulator paced, and when the
// read started and ended, with its prepares (prescribed pauses are the
// caller's to add).
inline LineBudget BudgetOf(const TimedRead& r) {
  LineBudget budget;
  budget.paced = r.paced;
  budget.readEnd = r.end;
  budget.readStart = r.start;
  budget.prepares = r.prepares;
  budget.preparesAfterLastRequest = r.preparesAfterLastRequest;
  return budget;
}

// `stored` looks at the database after the read.
inline TimedRead TimeRead(LoadedPlugin& plugin, sim::AnswerFn answer, int baud,
                          const std::function<void(TIBDatabase&)>& stored = nullptr) {
  TimedRead r;
  TestDatabase tdb;
  dortex::app::CheckDatabaseSchema(*tdb.Connect());
  auto mainDb = tdb.Connect();
  auto db = tdb.Connect();
  plugin.init(mainDb.get());
  sim::PtyPeer pty;
  auto atAnswer = std::make_shared<std::atomic<uint64_t>>(0);
  pty.SetAnswer(CountPreparesAtAnswers(std::move(answer), atAnswer));
  tdb.settings().store().WriteString(dortex::kPortsKey, "COM7", pty.SlavePath());
  LoadedTransport serial("SerialLink");
  stSerialOpenParams sp;
  sp.Port = "COM7";
  sp.BaudRate = baud;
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
  cmd.Baud = baud;

  const uint64_t prepared = PreparedStatements();
  r.start = std::chrono::steady_clock::now();
  Finished f = RunCommand(plugin, window, t, cmd, std::chrono::seconds(300));
  r.end = std::chrono::steady_clock::now();
  r.seconds = std::chrono::duration<double>(r.end - r.start).count();
  const uint64_t preparedAtEnd = PreparedStatements();
  r.prepares = static_cast<int64_t>(preparedAtEnd - prepared);
  r.preparesAfterLastRequest = static_cast<int64_t>(preparedAtEnd - atAnswer->load());
  r.ok = f.code == kCmdReadArchives;
  r.paced = pty.Paced();
  if (stored) stored(*db);
  plugin.deinitTransfer(t);
  serial.ks.CloseChannel(ch);
  pty.SetAnswer(sim::SilentAnswer());
  plugin.deinit();
  return r;
}

// A whole read of a byte-protocol meter simulator paced at `baud` with
// `turnaroundMs` before each answer, reported against the line time the
// simulator paced (LineTime.h).
template <class Simulator, class AnswerFn>
void BenchPacedRead(benchmark::State& state, const char* pluginName, const char* label, Simulator& sim,
                    AnswerFn answerFunction, int baud, int turnaroundMs, const std::string& dayTable,
                    const std::string& hourTable) {
  LoadedPlugin plugin(pluginName);
  if (!plugin.Loaded()) {
    state.SkipWithError("plug-in not found");
    return;
  }
  int days = 0, hours = 0;
  TimedRead r = TimeRead(plugin, answerFunction(sim, baud, turnaroundMs), baud, [&](TIBDatabase& db) {
    days = QueryValue(db, "select count(*) from " + dayTable).AsInteger();
    hours = QueryValue(db, "select count(*) from " + hourTable).AsInteger();
  });
  ReportRead(state, label, r.seconds, r.ok, BudgetOf(r),
             "days " + std::to_string(days) + ", hours " + std::to_string(hours));
}
