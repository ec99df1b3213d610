// Qj02spt_Dev loaded as the main program loads it: its descriptor and
// frames; SPT-941 and SPT-943 simulators behind the simulated ЯЖ-02 adapter
// read with command 17, the archive relayed with command 19 to the SPT
// plug-in storing the rows a direct read of the same meter stores; lost,
// silent and rejected answers, answers out of order, a busy meter row and
// a lost link.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "LoadedPlugin.h"
#include "ModuleRelay.h"
#include "OpeningSession.h"
#include "PluginDb.h"
#include "SptBehindAdapter.h"
#include "../../devices/Nrv12/Nrv12TestLog.h"
#include "devices/SptProto/SptArchive.h"
#include "modules/Qj02spt/Qj02SptThread.h"
#include "runtime/ModuleResults.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qj02spttest::AdapterLink;

struct Shared {
  PluginDb pdb;
  LoadedPlugin qj{"Qj02spt_Dev"};
  LoadedPlugin spt{"Spt_Dev"};
  stUBPInfo* info = nullptr;
  Shared() {
    // Late answers still going out after the module closed its session
    // meet a closed socket: an error of the write, not the end of the test.
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("DORTEX_SPT_PAUSE_PERCENT", "0", 1);
    info = pdb.Init(qj);
    spt.init(pdb.mainDb.get());
  }
  ~Shared() {
    spt.deinit();
    qj.deinit();
  }
};
Shared* shared = nullptr;

class Qj02sptModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!shared) shared = new Shared;
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void TearDown() override {
    for (TransferHandle t : transfers_) shared->qj.deinitTransfer(t);
    transfers_.clear();
    links_.clear();
  }

  // A transfer to the adapter with the meter behind it.
  TransferHandle Transfer(sptsim::Simulator& meter, int delayMs = 0, uint32_t commandMs = 3000, uint8_t mode = 0) {
    adapter_.SetPortMeter(qj02spttest::SptBehindAdapter(meter));
    links_.push_back(std::make_unique<AdapterLink>(adapter_, delayMs));
    stTransferParams p = links_.back()->Params(shared->pdb.transferDb.get(), &window_, commandMs);
    p.Link.AdapterInterface = mode;
    TransferHandle t = shared->qj.initTransfer(&p);
    if (t) transfers_.push_back(t);
    return t;
  }
  AdapterLink& Link() { return *links_.back(); }
  static stFunctionParams Read(bool days = true, bool hours = true) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = days ? 1 : 0;
    cmd.ReadHours = hours ? 1 : 0;
    cmd.Baud = 19200;
    return cmd;
  }
  Finished Run(TransferHandle t, stFunctionParams cmd, stQJXQparams** items = nullptr) {
    void* device = nullptr;
    Finished f = RunCommand(shared->qj, window_, t, cmd, std::chrono::seconds(90), &device);
    EXPECT_TRUE(f.ended) << "no end of command";
    if (items) *items = static_cast<stQJXQparams*>(device);
    return f;
  }
  static std::string Rows(const std::string& sql) { return modulerelay::Rows(shared->pdb, sql); }
  // What a read stored: months, days, hours, current values.
  static std::string Stored() {
    return Rows("select CURDAY, SYS_NS, C1_SHM, C1_T1, C1_V1, C1_QO, C2_SHM, C2_T1, C2_QGVS from SPT_MONTH order by 1") +
           Rows("select CURDAY, UNFINISHED_DAY, C1_NS, C1_T1, C1_M1, C2_SHM, C2_V2 from SPT_DAY order by 1") +
           Rows("select d.CURDAY, h.CURHOUR, h.CURDAY, h.C1_T1, h.C1_M1, h.C2_M2 from SPT_HOUR h join SPT_DAY d on "
                "d.DAY_ID = h.DAY_ID order by 1, 2") +
           Rows("select CURDATE, SYS_NS, C1_SHM, C1_G1, C1_T2, C2_SHM, C2_TA from SPT_CUR") +
           Rows("select d.DEV_NUM, h.HDR_VER, h.GLOBAL_VER from NRV_HDR h join DEVICES d on d.DEV_ID = h.DEV_ID");
  }
  static int Count(const std::string& sql) { return static_cast<int>(shared->pdb.Value(sql)); }
  static void ClearStored() {
    auto c = shared->pdb.tdb.Connect();
    ExecSql(*c, "delete from NRV_HDR");
    ExecSql(*c, "delete from DEVICES");
  }
  // A direct read of the same meter by the SPT plug-in over loopback TCP.
  static void DirectRead(sptsim::Simulator& meter) {
    modulerelay::DirectRead(shared->pdb, shared->spt, sptsim::AnswerFunction(meter), Read());
  }
  // The host's relay of device 0 to the SPT plug-in (command 19).
  static void Relay(void* archive) { modulerelay::Relay(shared->pdb, shared->spt, archive); }
  // A read that ends well: device 0 of the item block.
  const stDeviceParams* ReadMeter(TransferHandle t, stFunctionParams cmd = Read()) {
    stQJXQparams* items = nullptr;
    Finished f = Run(t, cmd, &items);
    EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    if (f.code != kCmdReadArchives || !items) return nullptr;
    EXPECT_EQ(items->DeviceParams[0].State, kMeterRead);
    return &items->DeviceParams[0];
  }
  // The direct read's rows of a meter (the database cleared before and after).
  static std::string DirectRows(sptsim::Memory memory) {
    sptsim::Simulator direct(std::move(memory));
    ClearStored();
    DirectRead(direct);
    const std::string rows = Stored();
    ClearStored();
    return rows;
  }

  MessageQueue window_;
  qj02sim::Qj02Adapter adapter_;
  std::vector<std::unique_ptr<AdapterLink>> links_;
  std::vector<TransferHandle> transfers_;
};

TEST_F(Qj02sptModule, DescriptorExportsAndFrames) {
  ASSERT_TRUE(shared->info);
  EXPECT_EQ(shared->info->TypeId, 18);
  EXPECT_STREQ(shared->info->FamilyName, "СПТ-941(-943)");
  EXPECT_EQ(shared->info->Models[0], 2);
  EXPECT_EQ(shared->info->Models[1], 1);
  EXPECT_EQ(shared->info->Models[2], 2);
  EXPECT_EQ(shared->info->Methods, 11u);
  EXPECT_EQ(shared->info->BaudWord, 0x0D002000u);
  EXPECT_EQ(shared->info->Adapters, 8u);
  EXPECT_EQ(shared->qj.init(shared->pdb.mainDb.get()), nullptr);  // already initialised
  void* lib = ::dlopen((std::string(DORTEX_BIN_DIR) + "/Qj02spt_Dev.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(lib);
  for (const char* name : {"InitUBP", "_DeInitUBP", "_InitTransfer", "_DeInitTransfer", "_ExecuteFunctionUBP",
                           "_SyncroFunc"})
    EXPECT_TRUE(::dlsym(lib, name)) << name;
  ::dlclose(lib);

  using namespace qj02spt;
  struct FrameCase {
    std::array<uint8_t, 9> frame;
    Bytes bytes;
  };
  const FrameCase frames[] = {
      {SptStepFrame(kStepIdentify, 0), {0x10, 0xFF, 0x3F, 0, 0, 0, 0, 0xC1, 0x16}},
      {SptStepFrame(kStepMeterSpeed, 0), {0x10, 0xFF, 0x42, 3, 0, 0, 0, 0xBB, 0x16}},
      {SptStepFrame(kStepSettings, kSpt941Model), {0x10, 0xFF, 0x45, 0x08, 0, 1, 0, 0xB2, 0x16}},
      {SptStepFrame(kStepSettings943a, kSpt943Model), {0x10, 0xFF, 0x45, 0x14, 0, 1, 0, 0xA6, 0x16}},
      {SptStepFrame(kStepSettings943b, kSpt943Model), {0x10, 0xFF, 0x45, 0x21, 0, 1, 0, 0x99, 0x16}},
      {SptStepFrame(kStepClock, kSpt941Model), {0x10, 0xFF, 0x52, 0xF3, 0, 6, 0, 0xB5, 0x16}},
      {SptStepFrame(kStepNumber, kSpt941Model), {0x10, 0xFF, 0x45, 0x11, 0, 1, 0, 0xA9, 0x16}},
      {SptStepFrame(kStepNumber, kSpt943Model), {0x10, 0xFF, 0x45, 0x09, 0, 1, 0, 0xB1, 0x16}},
      {SptStepFrame(kStepCurrent, kSpt941Model), {0x10, 0xFF, 0x52, 0, 2, 0x1C, 0, 0x90, 0x16}},
      {SptStepFrame(kStepCurrent, kSpt943Model), {0x10, 0xFF, 0x52, 0, 2, 0x30, 0, 0x7C, 0x16}},
      {SptStepFrame(kStepCurrent943, kSpt943Model), {0x10, 0xFF, 0x52, 0, 0x30, 0x30, 0, 0x4E, 0x16}},
      {SptStepFrame(kStepNs943, kSpt943Model), {0x10, 0xFF, 0x52, 0xBB, 0, 5, 0, 0xEE, 0x16}},
      {SptRecordFrame(0x59, 2012, 3, 10, 0), {0x10, 0xFF, 0x59, 112, 3, 10, 0, 0x2A, 0x16}},
      {SptRecordFrame(0x4D, 2012, 2, 29, 14), {0x10, 0xFF, 0x4D, 112, 2, 0, 0, 0x41, 0x16}},
      {SptRecordFrame(0x48, 2012, 3, 10, 13), {0x10, 0xFF, 0x48, 112, 3, 10, 13, 0x2E, 0x16}},
      {SptSelectFrame(2), {0x10, 0xFF, 0x3F, 2, 0, 0, 0, 0xBF, 0x16}},
  };
  for (const FrameCase& c : frames) EXPECT_EQ(Bytes(c.frame.begin(), c.frame.end()), c.bytes);
  const auto wake = SptWakeBlock();
  for (size_t i = 0; i < wake.size(); ++i) EXPECT_EQ(wake[i], i % 2 ? 0x00 : 0xFF) << i;
  // Hours back from 01.03.2012 01:40 in whole hours, across the month.
  const TDateTime clock = EncodeDateTime(2012, 3, 1, 1, 40, 0);
  EXPECT_EQ(HourBack(clock, 1), EncodeDateTime(2012, 3, 1, 0, 0, 0));
  EXPECT_EQ(HourBack(clock, 2), EncodeDateTime(2012, 2, 29, 23, 0, 0));
  EXPECT_EQ(HourBack(clock, 24 * 366 + 1), EncodeDateTime(2011, 3, 1, 0, 0, 0));
}

// SPT-941 and a two-input SPT-943 read behind the adapter and relayed to
// the SPT plug-in store what a direct read of the same meter stores; the
// SPT-943's answers come late and one out of order.
TEST_F(Qj02sptModule, ReadBehindTheAdapterAndRelayedStoresWhatADirectReadStores) {
  for (uint16_t model : {kSpt941Model, kSpt943Model}) {
    SCOPED_TRACE(model);
    const sptsim::Memory memory = sptsim::SampleMemory(model);
    const std::string directRows = DirectRows(memory);
    EXPECT_NE(directRows.find("10.03.2012"), std::string::npos) << directRows;

    sptsim::Simulator meter(memory);
    meter.SetBaud(9600);
    const bool late = model == kSpt943Model;
    TransferHandle t = Transfer(meter, late ? 20 : 0);
    ASSERT_TRUE(t);
    if (late) Link().deferred->HoldBack(24);  // an archive answer, behind the next one
    const stDeviceParams* d0 = ReadMeter(t);
    ASSERT_TRUE(d0);
    EXPECT_EQ(d0->DevNum, 98765);
    EXPECT_EQ(d0->ModelCode, model);
    ASSERT_EQ(d0->IdentPages.size(), 1u);
    EXPECT_EQ(d0->IdentPages[0][0], model & 0xFF);
    EXPECT_EQ(d0->IdentPages[0][1], model >> 8);
    EXPECT_EQ(std::memcmp(d0->IdentPages[0].data() + 3, late ? "SPT943" : "SPT941", 6), 0);
    // Woken at 2400 baud, read at the transfer's 19200.
    EXPECT_EQ(meter.Baud(), 19200);
    EXPECT_EQ(adapter_.Port().baud, 19200u);
    EXPECT_EQ(meter.functionsSeen().front(), 0x3F);
    // The meter's row is registered and marked busy until the relayed store.
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 98765 and DEV_BUSY = 1"), 1);
    ASSERT_TRUE(d0->Archive);
    Relay(d0->Archive);
    EXPECT_EQ(Stored(), directRows);
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);

    // The read closed the session: a second read has no channel.
    Finished again = Run(t, Read());
    EXPECT_EQ(again.code, uintptr_t{kCmdError});
    EXPECT_EQ(again.text, "Невозможно открыть канал связи");
    ClearStored();
  }
}

// The hour phase starts at the record of the meter's running hour (14:00
// of 10 March at the clock's 14:20) and goes back from it, each page at the
// meter's time of day; a meter that refuses its running hour has no hour
// read, its days and months all the same.
TEST_F(Qj02sptModule, TheHourPhaseStartsAtTheRunningHour) {
  struct Case {
    const char* name;
    uint16_t model;
    bool runningHourKept;
    size_t hours;  // hour pages read
  };
  const Case cases[] = {
      {"SPT-941", kSpt941Model, true, 63},
      {"SPT-943", kSpt943Model, true, 63},
      {"running hour refused, SPT-941", kSpt941Model, false, 0},
      {"running hour refused, SPT-943", kSpt943Model, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sptsim::Memory memory = sptsim::SampleMemory(c.model);
    if (!c.runningHourKept) memory.hours.erase({112, 3, 10, 14});
    sptsim::Simulator meter(memory);
    const stDeviceParams* d0 = ReadMeter(Transfer(meter));
    ASSERT_TRUE(d0);
    const std::vector<uint8_t> functions = meter.functionsSeen();
    const std::vector<std::array<uint8_t, 4>> params = meter.paramsSeen();
    const auto firstHour = std::find(functions.begin(), functions.end(), uint8_t{0x48});
    ASSERT_NE(firstHour, functions.end());
    EXPECT_EQ(params[static_cast<size_t>(firstHour - functions.begin())], (std::array<uint8_t, 4>{112, 3, 10, 14}));
    const auto* relay = static_cast<const stArchiveSpt94x*>(d0->Archive);
    EXPECT_EQ(relay->Archive.Days.size(), 3u);
    EXPECT_EQ(relay->Archive.Months.size(), 2u);
    ASSERT_EQ(relay->Archive.Hours.size(), c.hours);
    if (c.runningHourKept) {
      EXPECT_NEAR(relay->Archive.Hours[0].CurDay, EncodeDateTime(2012, 3, 10, 14, 20, 0), 0.5 / 86400);
      EXPECT_NEAR(relay->Archive.Hours[1].CurDay, EncodeDateTime(2012, 3, 10, 13, 20, 0), 0.5 / 86400);
      const auto& running = *memory.hours.at({112, 3, 10, 14})[0];
      EXPECT_EQ(relay->Archive.Hours[0].C1_T1, c.model == kSpt941Model ? running.v[0] : running.v[2]);
    }
    ClearStored();
  }
}

// A lost answer rebuilds the session from the 2400-baud wake and the
// archive goes on with the first record not yet decoded; a meter that
// has no record of its running day still has its months read.
TEST_F(Qj02sptModule, ALostAnswerResumesTheArchiveAndTheFlagsChooseThePhases) {
  const sptsim::Memory memory = sptsim::SampleMemory(kSpt943Model);
  const std::string directRows = DirectRows(memory);
  sptsim::Simulator meter(memory);
  // The answer to the request of 9 March's day record (function 0x59,
  // input 1) is lost. The module asks ahead, so the fault is tied to that
  // request, not to a packet's place in the order.
  adapter_.AddFault({qj02sim::Fault::Lose, 0x11, 0, 1, 1, {0x59, 112, 3, 9, 0}});
  TransferHandle t = Transfer(meter, 0, 1000);
  ASSERT_TRUE(t);
  const stDeviceParams* d0 = ReadMeter(t);
  ASSERT_TRUE(d0);
  adapter_.ClearFaults();
  // The port went back to 2400 baud for the wake once more.
  EXPECT_EQ(meter.requests(0x42), 2);
  Relay(d0->Archive);
  EXPECT_EQ(Stored(), directRows);
  ClearStored();

  // No record of the running day: no days, months all the same.
  sptsim::Memory noDay = sptsim::SampleMemory(kSpt941Model);
  noDay.days.erase({112, 3, 10, 0});
  sptsim::Simulator second(noDay);
  t = Transfer(second);
  d0 = ReadMeter(t);
  ASSERT_TRUE(d0);
  const auto* relay = static_cast<const stArchiveSpt94x*>(d0->Archive);
  EXPECT_TRUE(relay->Archive.Days.empty());
  EXPECT_EQ(relay->Archive.Months.size(), 2u);
  EXPECT_EQ(relay->Archive.Hours.size(), 63u);
  ClearStored();

  // Without the day archive an SPT-941 read is the current values alone,
  // and the database is not touched.
  sptsim::Simulator third(sptsim::SampleMemory(kSpt941Model));
  d0 = ReadMeter(Transfer(third), Read(false, false));
  ASSERT_TRUE(d0);
  relay = static_cast<const stArchiveSpt94x*>(d0->Archive);
  EXPECT_EQ(relay->Archive.DevNum, 98765);
  EXPECT_EQ(relay->Archive.C1_G1, 1.5);
  EXPECT_TRUE(relay->Archive.Days.empty() && relay->Archive.Months.empty());
  EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
}

// A meter without a record of 9 March between those of 10 and 8 March:
// its "no record" to the day request of 9 March ends the day phase, also
// when the answer to the request of 8 March, asked ahead, is in before it.
// That answer is past the end of the phase and is not taken: the day pages
// hold 10 March alone (taken, it would be a page of 8 March's values under
// the date of 9 March). The months are read as ever.
TEST_F(Qj02sptModule, AnAnswerInPastTheEndOfAPhaseIsNotTaken) {
  sptsim::Memory memory = sptsim::SampleMemory(kSpt941Model);
  ASSERT_EQ(memory.days.erase({112, 3, 9, 0}), 1u);
  sptsim::Simulator meter(memory);
  TransferHandle t = Transfer(meter, 20);
  ASSERT_TRUE(t);
  // Meter-port packets: wake, version, speed, page 08, clock, number,
  // current values, version, day of 10 March, day of 9 March (the 10th).
  Link().deferred->HoldBack(10);
  const stDeviceParams* d0 = ReadMeter(t);
  ASSERT_TRUE(d0);
  const std::vector<std::array<uint8_t, 4>> params = meter.paramsSeen();
  const std::vector<uint8_t> functions = meter.functionsSeen();
  bool asked8 = false;
  for (size_t i = 0; i < functions.size(); ++i)
    asked8 = asked8 || (functions[i] == 0x59 && params[i] == std::array<uint8_t, 4>{112, 3, 8, 0});
  EXPECT_TRUE(asked8) << "the day of 8 March was not asked ahead";
  const auto* relay = static_cast<const stArchiveSpt94x*>(d0->Archive);
  ASSERT_EQ(relay->Archive.Days.size(), 1u);
  EXPECT_NEAR(relay->Archive.Days[0].CurDay, EncodeDateTime(2012, 3, 10, 14, 20, 0), 0.5 / 86400);
  EXPECT_EQ(relay->Archive.Months.size(), 2u);
  ClearStored();
}

// A scheduled read reports its identification and current values with
// the state "Активация прибора" (4): the meter holds its answer to the
// identification until the test has seen the progress block (11 requests
// for the phase, none counted yet).
TEST_F(Qj02sptModule, AScheduledReadReportsTheIdentificationAsActivation) {
  sptsim::Simulator meter(sptsim::SampleMemory(kSpt941Model));
  TransferHandle t = Transfer(meter);
  ASSERT_TRUE(t);
  std::atomic<bool> seen{false};
  adapter_.SetPortMeter([&, behind = qj02spttest::SptBehindAdapter(meter)](const Bytes& r,
                                                                          const qj02sim::MeterPort& port) {
    if (r.size() > 3 && r[2] == 0x3F && r[3] == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!seen && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return behind(r, port);
  });
  stFunctionParams read = Read(false, false);
  read.ConnectionId = 77;
  shared->qj.execute(t, &read);
  Message m;
  int state = -1, percent = -1, connection = -1;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && std::chrono::steady_clock::now() < until) {
    if (!window_.GetFor(m, std::chrono::milliseconds(200))) continue;
    if (m.msg == kMsgReadProgress && !seen) {
      const auto* p = reinterpret_cast<const stReadProgress*>(m.lparam);
      state = p->State;
      percent = p->Percent;
      connection = p->ConnectionId;
      seen = true;
    }
    ended = m.msg == kMsgFinished;
  }
  seen = true;
  ASSERT_TRUE(ended);
  EXPECT_EQ(m.wparam, uintptr_t{kCmdReadArchives});
  EXPECT_EQ(state, 4);
  EXPECT_EQ(percent, 0);
  EXPECT_EQ(connection, 77);
}

// The failures of a read: its code and text, the transfer idle and no
// DEVICES row left busy.
TEST_F(Qj02sptModule, FailuresEndTheReadWithTheirCodeAndText) {
  struct Case {
    const char* name;
    std::function<void(sptsim::Memory&)> memory;
    std::vector<sptsim::Fault> faults;
    int32_t error;
    const char* text;
    // Data bytes put into the answers to the number request (parameter
    // 0x11), from answer byte 7 on; empty: none.
    std::string numberField = {};
  };
  using sptsim::Fault;
  const Case cases[] = {
      {"model 12345", [](sptsim::Memory& m) { m.model = 12345; }, {}, 1024,
       "Не найдена библиотека обслуживающая подключенный прибор"},
      {"bad checksums at the settings", nullptr, {{Fault::BadChecksum, 0x45, 0, -1}}, 1002,
       "Несовпадение контрольной суммы"},
      {"error 2 at the number", nullptr, {{Fault::ErrorCode, 0x45, 1, -1, 2}}, 1102,
       "Недопустимые значения параметров запроса"},
      {"short archive answers", nullptr, {{Fault::Short, 0x59, 0, -1}}, 1002, "Несовпадение контрольной суммы"},
      {"a meter that falls silent", nullptr, {{Fault::Silent, 0x48, 3, -1}}, 1003, "Оконечное устройство не отвечает"},
      {"a clock of month 13", [](sptsim::Memory& m) { m.clock[1] = 13; }, {}, 1003, "Невозможно считать архив с прибора"},
      {"a number that is no number", nullptr, {}, 1003, "Невозможно считать архив с прибора", "0098x765"},
      // An empty answer to the identification: the model check sees model 0.
      {"a meter silent to its identification", nullptr, {{Fault::Silent, 0x3F, 0, -1}}, 1024,
       "Не найдена библиотека обслуживающая подключенный прибор"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sptsim::Memory memory = sptsim::SampleMemory(kSpt941Model);
    if (c.memory) c.memory(memory);
    sptsim::Simulator meter(memory);
    for (const Fault& f : c.faults) meter.AddFault(f);
    TransferHandle t = Transfer(meter);
    ASSERT_TRUE(t);
    if (!c.numberField.empty())
      adapter_.SetPortMeter([&, behind = qj02spttest::SptBehindAdapter(meter)](const Bytes& r,
                                                                              const qj02sim::MeterPort& port) {
        Bytes a = behind(r, port);
        if (r.size() > 3 && r[2] == 0x45 && r[3] == 0x11 && a.size() >= 7 + c.numberField.size() + 2) {
          std::copy(c.numberField.begin(), c.numberField.end(), a.begin() + 7);
          uint8_t sum = 0;
          for (size_t i = 1; i + 2 < a.size(); ++i) sum = static_cast<uint8_t>(sum + a[i]);
          a[a.size() - 2] = static_cast<uint8_t>(~sum);
        }
        return a;
      });
    EnableTestLog();
    Finished f = Run(t, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
    // The ending error is the read's only word on it.
    for (const std::string& l : TestLogLines()) EXPECT_EQ(l.find("GetArchive_u"), std::string::npos) << l;
  }
  // Three bad checksums are taken as lost answers: the read ends well.
  sptsim::Simulator meter(sptsim::SampleMemory(kSpt941Model));
  meter.AddFault({Fault::BadChecksum, 0x45, 0, 3});
  EXPECT_TRUE(ReadMeter(Transfer(meter)));
  ClearStored();
  // A speed switch the meter takes without an answer the adapter hears (an
  // empty answer): the read goes on with the next step and ends well, once
  // through.
  sptsim::Simulator quiet(sptsim::SampleMemory(kSpt941Model));
  TransferHandle t = Transfer(quiet);
  ASSERT_TRUE(t);
  adapter_.SetPortMeter([behind = qj02spttest::SptBehindAdapter(quiet)](const Bytes& r, const qj02sim::MeterPort& port) {
    Bytes a = behind(r, port);
    if (r.size() > 2 && r[2] == 0x42) a.clear();
    return a;
  });
  const stDeviceParams* d0 = ReadMeter(t);
  ASSERT_TRUE(d0);
  EXPECT_EQ(d0->DevNum, 98765);
  EXPECT_EQ(quiet.requests(0x42), 1);
  ClearStored();
}

// A busy mark the module cannot clear stays on the row; the module writes
// no line of its own on it.
TEST_F(Qj02sptModule, ABusyMarkThatCannotBeClearedIsLeftWithoutALogLine) {
  {
    auto c = shared->pdb.tdb.Connect();
    ExecSql(*c, "create exception BUSY_KEPT 'busy kept'");
    ExecSql(*c, "create trigger BUSY_KEPT for DEVICES before update as begin "
                "if (new.DEV_BUSY = 0) then exception BUSY_KEPT; end");
  }
  sptsim::Simulator meter(sptsim::SampleMemory(kSpt941Model));
  meter.AddFault({sptsim::Fault::Silent, 0x48, 3, -1});
  EnableTestLog();
  Finished f = Run(Transfer(meter), Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 98765 and DEV_BUSY = 1"), 1);
  for (const std::string& l : TestLogLines()) EXPECT_EQ(l.find("[Qj02spt]"), std::string::npos) << l;
  {
    auto c = shared->pdb.tdb.Connect();
    ExecSql(*c, "drop trigger BUSY_KEPT");
    ExecSql(*c, "drop exception BUSY_KEPT");
  }
  ClearStored();
}

// A meter row held by another transfer ends the read with 1021; a link
// lost in the middle of the archive ends it with 1003 and clears the busy
// mark the read had set.
TEST_F(Qj02sptModule, ABusyMeterRowAndALostLink) {
  sptsim::Simulator meter(sptsim::SampleMemory(kSpt943Model));
  const stDeviceParams* d0 = ReadMeter(Transfer(meter, 0));
  ASSERT_TRUE(d0);
  Relay(d0->Archive);
  {
    auto c = shared->pdb.tdb.Connect();
    TIBTransaction held(*c, {"concurrency", "nowait"});
    TIBSQL q(held);
    q.SetSQL("update DEVICES set DEV_BUSY = 1 where DEV_NUM = 98765");
    q.ExecQuery();
    sptsim::Simulator again(sptsim::SampleMemory(kSpt943Model));
    EnableTestLog();
    Finished f = Run(Transfer(again), Read(false, false));
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1021);
    EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
    // The module writes no line of its own on it.
    for (const std::string& l : TestLogLines()) EXPECT_EQ(l.find("[Qj02spt]"), std::string::npos) << l;
    held.Rollback();
  }

  sptsim::Simulator dropping(sptsim::SampleMemory(kSpt943Model));
  TransferHandle t = Transfer(dropping, 0, 30000);
  ASSERT_TRUE(t);
  // The link goes down while the archive requests from the 20th meter-port
  // packet on wait for their answers.
  adapter_.AddFault({qj02sim::Fault::Lose, 0x11, 19, -1});
  const int before = adapter_.Count(0x11);
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dropped && std::chrono::steady_clock::now() < until) {
      if (adapter_.Count(0x11) >= before + 20) {
        Link().relay.Peer().Drop();
        dropped = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  Finished f = Run(t, Read());
  dropper.join();
  EXPECT_TRUE(dropped);
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.text, "Невозможно открыть канал связи");
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  adapter_.ClearFaults();
  ClearStored();
}

// The meter's row, case by case: a mark "busy" the database refuses ends
// the read with 1021 whatever the reason (here a trigger's exception, no
// lock); a refused insert, or no type "Тепловычислители", leaves the row
// work and the read goes on, no row made.
TEST_F(Qj02sptModule, TheMeterRowWorkAndItsFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> before, after;  // statements around the read
    int32_t error;                           // 0: the read ends well
    int rows;                                // DEVICES rows of the meter after it
  };
  const Case cases[] = {
      {"mark refused",
       {"create exception E_Q10C_REFUSED 'refused'",
        "create trigger T_Q10C_MARK for DEVICES before update as begin if (new.Dev_Busy = 1) then exception "
        "E_Q10C_REFUSED; end"},
       {"drop trigger T_Q10C_MARK", "drop exception E_Q10C_REFUSED"},
       1021,
       0},
      {"insert refused",
       {"create exception E_Q10C_REFUSED 'refused'",
        "create trigger T_Q10C_NEW for DEVICES before insert as begin exception E_Q10C_REFUSED; end"},
       {"drop trigger T_Q10C_NEW", "drop exception E_Q10C_REFUSED"},
       0,
       0},
      {"no type",
       {"update DEVTYPES set Type_Name = 'Q10C' where Type_Name = 'Тепловычислители'"},
       {"update DEVTYPES set Type_Name = 'Тепловычислители' where Type_Name = 'Q10C'"},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStored();
    {
      auto db = shared->pdb.tdb.Connect();
      for (const std::string& q : c.before) ExecSql(*db, q);
    }
    sptsim::Simulator meter(sptsim::SampleMemory(kSpt943Model));
    Finished f = Run(Transfer(meter), Read(false, false));
    {
      auto db = shared->pdb.tdb.Connect();
      for (const std::string& q : c.after) ExecSql(*db, q);
    }
    if (c.error) {
      EXPECT_EQ(f.code, uintptr_t{kCmdError});
      EXPECT_EQ(f.error, c.error);
      EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
    } else {
      EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    }
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 98765"), c.rows);
  }
  ClearStored();
}

// A break in the day archive ends the read as the adapter modules end a
// break (1126 with wParam 21, nothing to relay) and clears the busy mark
// the read had set on the meter's row.
TEST_F(Qj02sptModule, ABreakInTheArchiveClearsTheBusyMark) {
  sptsim::Simulator meter(sptsim::SampleMemory(kSpt941Model));
  TransferHandle t = Transfer(meter);
  ASSERT_TRUE(t);
  std::atomic<bool> inArchive{false};
  adapter_.SetPortMeter([&, behind = qj02spttest::SptBehindAdapter(meter)](const Bytes& r,
                                                                          const qj02sim::MeterPort& port) {
    if (r.size() > 2 && r[2] == 0x59) {
      inArchive = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return behind(r, port);
  });
  modulerelay::ExpectBreakEndsTheRead(shared->pdb, shared->qj, window_, t, Read(), inArchive);
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 98765"), 1);
  // As the host does after the end of the last command; the relay goes
  // before the meter its answers still reach.
  shared->qj.deinitTransfer(t);
  transfers_.clear();
  links_.clear();
  ClearStored();
}

// An interactive read hears of the opening session (1127) on every turn
// while it opens: an adapter that never answers the line command keeps the
// session opening. A break while it opens ends with 21, no error, and no
// 1127 after it.
TEST_F(Qj02sptModule, TheOpeningSessionIsAnnouncedOnEveryTurnAndABreakEndsIt) {
  sptsim::Simulator meter(sptsim::SampleMemory(kSpt941Model));
  adapter_.AddFault({qj02sim::Fault::Silence, 0x12, 0, -1});
  stFunctionParams read = Read();
  read.Scheduled = 0;
  TransferHandle t = Transfer(meter, 0, 20000);
  ASSERT_TRUE(t);
  shared->qj.execute(t, &read);
  const qjtest::OpeningHeard heard = qjtest::HearOpening(window_, t, 3);
  EXPECT_FALSE(heard.ended) << "the read ended while its session opened";
  EXPECT_EQ(heard.progress, 3);
  stFunctionParams brk;
  brk.CommandCode = kCmdBreak;
  shared->qj.execute(t, &brk);
  const qjtest::CommandEnd end = qjtest::WaitForEnd(window_);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.code, uintptr_t{kCmdFinish});
  EXPECT_STREQ(end.result->ErrorText, "");
  Message m;
  while (window_.Peek(m)) EXPECT_NE(m.msg, uint32_t{kMsgProgress}) << "a 1127 after the end";
}

// The meter-port modes of the adapter. Mode 1 (second UART): the read goes
// through packets 0x21, the speed through 0x20, no lines are set. Mode 2
// (Nrv requests): the speed goes through 0x20, no lines are set or waited
// for, the SPT frames go out as Nrv requests of whole words (the odd end
// byte is not sent), which the meter never answers: the adapter's empty
// answer to the identification is model 0, and the read ends with 1024.
// Mode 3 (Modbus) has no meter-port speed: the
// speed command goes nowhere and is lost at its time-out, time after time,
// until twenty losses end the read with 1003. Nothing is left busy.
TEST_F(Qj02sptModule, TheMeterPortModes) {
  struct Case {
    uint8_t mode;
    uint8_t dataCommand;
    int32_t error;  // 0: the read ends well
    const char* text;
  };
  for (const Case& c : {Case{1, 0x21, 0, ""},
                        Case{2, 0x40, 1024, "Не найдена библиотека обслуживающая подключенный прибор"},
                        Case{3, 0x50, 1003, "Оконечное устройство не отвечает"}}) {
    SCOPED_TRACE(int(c.mode));
    adapter_.ClearFaults();
    sptsim::Simulator meter(sptsim::SampleMemory(kSpt941Model));
    std::map<uint8_t, int> before;
    for (uint8_t k : {0x10, 0x11, 0x12, 0x20, 0x21, 0x40, 0x50}) before[k] = adapter_.Count(k);
    auto sent = [&](uint8_t k) { return adapter_.Count(k) - before[k]; };
    TransferHandle t = Transfer(meter, 0, c.mode == 3 ? 300 : 3000, c.mode);
    ASSERT_TRUE(t);
    if (c.error == 0) {
      const stDeviceParams* d0 = ReadMeter(t);
      ASSERT_TRUE(d0);
      EXPECT_EQ(d0->DevNum, 98765);
      EXPECT_EQ(adapter_.Port().baud, 19200u);
      EXPECT_EQ(meter.Baud(), 19200);
    } else {
      Finished f = Run(t, Read());
      EXPECT_EQ(f.code, uintptr_t{kCmdError});
      EXPECT_EQ(f.error, c.error);
      EXPECT_EQ(f.text, c.text);
    }
    for (uint8_t k : {0x11, 0x21, 0x40, 0x50})
      EXPECT_EQ(sent(k) > 0, k == c.dataCommand) << std::hex << int(k);
    EXPECT_EQ(sent(0x12), 0);
    EXPECT_EQ(sent(0x10), 0);
    if (c.mode == 3) {
      EXPECT_EQ(sent(0x20), 0);
      EXPECT_GE(static_cast<qj02spt::Qj02SptThread*>(static_cast<dortex::plugin::ExchangeThread*>(t))->restarts, 20);
    }
    if (c.mode == 2) {
      // The session's set-up.
      EXPECT_GE(sent(0x20), 1);
      const Bytes last = adapter_.LastPacket(0x40);
      const auto frame = qj02spt::SptStepFrame(qj02spt::kStepIdentify, 0);
      ASSERT_EQ(last.size(), 5u + 8 + 2);
      EXPECT_EQ(last[3] | last[4] << 8, 4);
      EXPECT_EQ(Bytes(last.begin() + 5, last.begin() + 13), Bytes(frame.begin(), frame.begin() + 8));
    }
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), c.error ? 0 : 1);
    ClearStored();
  }
}

}  // namespace
