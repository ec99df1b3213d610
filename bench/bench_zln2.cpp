// A firmware-3 ЮЩ-Н2 holding 20 archives of 300 pages, read by Zln2_Dev at
// high speed through the real serial transport over a pseudo-terminal paced
// at 460800 baud. Reports the read time over the line time the simulator
// paced (LineTime.h: its answers as they went out, here without a
// turnaround) and the peak memory over the image bytes read.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "LineTime.h"
#include "LoadedPlugin.h"
#include "TestEnv.h"
#include "TransportLoader.h"
#include "runtime/ModuleResults.h"
#include "sim/zln/ZlnSimulator.h"

namespace {

constexpr int kArchives = 20, kPages = 300, kRate = 460800;

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_Zln2Read(benchmark::State& state) {
  TestSettings settings;
  // Type 12: blocks of one page each and hour records filling the rest.
  std::vector<zlnsim::Archive2> archives;
  const size_t hours = (kPages * 256 - 36 - 16 - 256 - 16) / 256;
  for (int i = 0; i < kArchives; ++i) {
    zlnsim::Bytes c(16, 0);
    c[3] = static_cast<uint8_t>(i + 1);
    c[5] = 15, c[7] = 6, c[9] = 30, c[11] = 12;
    archives.push_back(zlnsim::MakeV3Archive(12, zlnsim::Bytes(16, 1), zlnsim::Bytes(256, 2), c,
                                             zlnsim::Bytes(hours * 256, 3), 256, {}, 0));
  }
  zlnsim::Unit2 unit(3, archives);
  sim::PtyPeer pty;
  pty.SetBaud(kRate);
  pty.SetAnswer(unit.AnswerFunction());
  settings.store().WriteString(dortex::kPortsKey, "COM7", pty.SlavePath());
  LoadedTransport serial("SerialLink");
  LoadedPlugin module("Zln2_Dev");
  static int marker;
  module.init(reinterpret_cast<TIBDatabase*>(&marker));
  stSerialOpenParams sp;
  sp.Port = "COM7";
  sp.BaudRate = 115200;
  sp.ReadTotalTimeoutConstant = 500;
  sp.ReadIntervalTimeout = 50;
  ChannelHandle ch = serial.ks.OpenChannel(&sp);
  MessageQueue window;
  stTransferParams p;
  p.Database = reinterpret_cast<TIBDatabase*>(&marker);
  p.ChannelKey = reinterpret_cast<uintptr_t>(ch);
  p.KS = &serial.ks;
  p.Window = &window;
  TransferHandle t = module.initTransfer(&p);
  const long before = PeakKb();
  for (auto _ : state) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.ModuleParam2 = 1;
    for (int i = 0; i < kArchives; ++i) cmd.Text2[i] = 1;
    const auto start = std::chrono::steady_clock::now();
    module.execute(t, &cmd);
    Message m;
    stZlnArchives* b = nullptr;
    while (window.GetFor(m, std::chrono::seconds(600)))
      if (m.msg == kMsgFinished) {
        b = static_cast<stZlnArchives*>(reinterpret_cast<stTransferResult*>(m.lparam)->Device);
        break;
      }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double imageBytes = 0;
    for (int i = 0; b && i < kArchives; ++i) imageBytes += b->ImageLength[i];
    LineBudget budget;
    budget.paced = pty.Paced();
    const double memoryRatio = imageBytes > 0 ? (PeakKb() - before) * 1024.0 / imageBytes : 0;
    const double ratio = ReportRead(state, "ЮЩ-Н2", seconds, b != nullptr, budget,
                                    "memory " + std::to_string(memoryRatio) + " of the image bytes");
    state.counters["time_ratio"] = ratio;
    state.counters["memory_ratio"] = memoryRatio;
  }
  module.deinitTransfer(t);
  module.deinit();
  serial.ks.CloseChannel(ch);
  pty.SetAnswer(sim::SilentAnswer());
}
BENCHMARK(BM_Zln2Read)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
