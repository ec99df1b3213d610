// Qj02_Dev loaded as the main program loads it: its descriptor and the
// relay server's adapter list (command 30); reads of simulated meters
// behind the simulated modem adapter, reached directly over TCP or through
// the relay server; the archive of device 0 relayed with command 19 to the
// family's plug-in lands in a real embedded database with the rows a direct
// read of the same meter stores.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "../../devices/Nrv12/Nrv12TestLog.h"
#include "LoadedPlugin.h"
#include "ModuleRelay.h"
#include "OpeningSession.h"
#include "PluginDb.h"
#include "Qj02Adapter.h"
#include "TransportLoader.h"
#include "NrvSimulator.h"
#include "Nrv130Memory.h"
#include "Wz03Memory.h"
#include "Wz02Simulator.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv2/plugin/Nrv2Thread.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "runtime/ModuleResults.h"
#include "sim/FakeRelayServer.h"
#include "sim/jz/JzSimulator.h"
#include "Nrv12Memory.h"
#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"
#include "Nrv2Memory.h"
#include "Nrv3Memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kCallerId[10] = {'Q', 'O', 'R', 'V', 'E', 'N', 4, 0, 0, 1};

// One database, the module and the Wz03 plug-in for the whole binary.
struct Shared {
  PluginDb pdb;
  LoadedPlugin qj{"Qj02_Dev"};
  LoadedPlugin wz{"Wz03_Dev"};
  LoadedPlugin jz{"Jz2_Dev"};
  LoadedPlugin nrv130{"Nrv130_Dev"};
  LoadedPlugin nrv100{"Nrv100_Dev"};
  LoadedPlugin wz02{"Wz02_Dev"};
  LoadedPlugin nrv1{"Nrv1_Dev"};
  LoadedPlugin nrv3{"Nrv3_Dev"};
  LoadedPlugin nrv13{"Nrv13_Dev"};
  LoadedPlugin jz1{"Jz1_Dev"};
  LoadedPlugin nrv2{"Nrv2_Dev"};
  LoadedPlugin nrv12{"Nrv12_Dev"};
  stUBPInfo* info = nullptr;
  Shared() {
    info = pdb.Init(qj);
    wz.init(pdb.mainDb.get());
    jz.init(pdb.mainDb.get());
    nrv130.init(pdb.mainDb.get());
    nrv100.init(pdb.mainDb.get());
    wz02.init(pdb.mainDb.get());
    for (LoadedPlugin* p : {&nrv1, &nrv3, &nrv13, &jz1, &nrv2, &nrv12}) p->init(pdb.mainDb.get());
  }
  ~Shared() {
    for (LoadedPlugin* p : {&nrv12, &nrv2, &jz1, &nrv13, &nrv3, &nrv1}) p->deinit();
    wz02.deinit();
    nrv100.deinit();
    nrv130.deinit();
    jz.deinit();
    wz.deinit();
    qj.deinit();
  }
};
Shared* shared = nullptr;

class Qj02Module : public ::testing::Test {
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
  }

  // A transfer to the adapter through the relay server's TCP port;
  // viaRelay: the relay session, otherwise the adapter session.
  TransferHandle Transfer(bool viaRelay, uint8_t interfaceMode = 3) {
    stTransferParams p;
    p.Database = shared->pdb.transferDb.get();
    p.Window = &window_;
    p.Link.LinkKind = 3;
    p.Link.RelayAddress = "127.0.0.1";
    // The relay server serves one client: a fresh one for every transfer.
    relay_ = std::make_unique<qj02sim::RelayServer>();
    if (registered_) relay_->AddAdapter(adapter_);
    port_ = relay_->Port();
    p.Link.RelayPort = static_cast<uint32_t>(port_);
    id_ = adapter_.Id();
    p.Link.AdapterId = id_.c_str();
    p.Link.AdapterInterface = interfaceMode;
    p.Link.DeviceBaud = 9600;
    p.Link.AnswerTimeout = 1000;
    p.Link.InterByteTimeout = 50;
    p.Link.CommandTimeout = 3000;
    p.CallerId = kCallerId;
    p.ViaRelay = viaRelay ? 1 : 0;
    TransferHandle t = shared->qj.initTransfer(&p);
    if (t) transfers_.push_back(t);
    return t;
  }
  static stFunctionParams Read(bool hours = true) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadAllDevices = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = hours ? 1 : 0;
    return cmd;
  }
  // Runs a command and keeps the item block of its result.
  Finished Run(TransferHandle t, stFunctionParams cmd, stQJXQparams** items = nullptr) {
    void* result = nullptr;
    const Finished f = RunCommand(shared->qj, window_, t, cmd, std::chrono::seconds(60), &result);
    EXPECT_TRUE(f.ended) << "no end of command";
    if (items && f.ended) *items = static_cast<stQJXQparams*>(result);
    return f;
  }

  // A read of the meter that ends well: the item block, device 0 read.
  stQJXQparams* ReadMeter(TransferHandle t) {
    if (!t) return nullptr;
    stQJXQparams* items = nullptr;
    Finished f = Run(t, Read(), &items);
    EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    if (f.code != kCmdReadArchives || !items) return nullptr;
    EXPECT_EQ(items->DeviceParams[0].State, kMeterRead);
    return items;
  }
  static std::string Rows(const std::string& sql) { return modulerelay::Rows(shared->pdb, sql); }
  static void ClearStored() { ExecSql(*shared->pdb.tdb.Connect(), "delete from NRV_HDR"); }
  static void DirectRead(LoadedPlugin& plugin, sim::AnswerFn answer, stFunctionParams read) {
    modulerelay::DirectRead(shared->pdb, plugin, std::move(answer), read);
  }
  static void Relay(LoadedPlugin& plugin, void* archive) { modulerelay::Relay(shared->pdb, plugin, archive); }

  MessageQueue window_;
  qj02sim::Qj02Adapter adapter_;
  bool registered_ = true;       // the adapter is registered on the relay server
  std::unique_ptr<qj02sim::RelayServer> relay_;  // after the adapter: its thread stops first
  std::vector<TransferHandle> transfers_;
  std::string id_;
  int port_ = 0;
};

TEST_F(Qj02Module, DescriptorAndExports) {
  ASSERT_TRUE(shared->info);
  EXPECT_EQ(shared->info->TypeId, 13);
  EXPECT_STREQ(shared->info->FamilyName, "НРВ-Н2(-Н3,-Н5,-Н12,-Н13,-Н100,-Н120,-Н130), ЩЮ-02");
  EXPECT_EQ(shared->info->Models[0], 2);
  EXPECT_EQ(shared->info->Models[2], 2);
  EXPECT_EQ(shared->info->Methods, 11u);
  EXPECT_EQ(shared->info->BaudWord, 0x0E01EA00u);
  EXPECT_EQ(shared->info->Adapters, 8u);
  void* lib = ::dlopen((std::string(DORTEX_BIN_DIR) + "/Qj02_Dev.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(lib);
  for (const char* name : {"_InitUBP", "_DeInitUBP", "_InitTransfer", "_DeInitTransfer", "_ExecuteFunctionUBP",
                           "_SyncroFunc"})
    EXPECT_TRUE(::dlsym(lib, name)) << name;
  auto find = reinterpret_cast<int32_t (*)(int32_t, int32_t)>(::dlsym(lib, "FindVersionIndex"));
  auto nrv5 = reinterpret_cast<bool (*)(int32_t)>(::dlsym(lib, "IsNrv5Code"));
  ASSERT_TRUE(find && nrv5);
  EXPECT_EQ(find(2, 199), 1);
  EXPECT_TRUE(nrv5(199));
  ::dlclose(lib);
}

TEST_F(Qj02Module, RelayServerAdapterListIntoTheCallersBuffer) {
  sim::FakeRelayServer server;
  for (const char* id : {"H130000000000001", "QJ02000000000002", "ОБЪЕКТ-3"}) server.AddAdapter(id);
  auto list = [&](int32_t capacity, const std::string& port) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(capacity, 8)), 0xEE);
    std::memcpy(buffer.data(), &capacity, 4);
    stFunctionParams cmd;
    cmd.CommandCode = kCmdListRelayAdapters;
    std::strcpy(cmd.Text1, "127.0.0.1");
    std::strcpy(cmd.Text2, port.c_str());
    cmd.Archive = buffer.data();
    shared->qj.execute(nullptr, &cmd);
    return buffer;
  };
  auto word = [](const std::vector<uint8_t>& b, size_t at) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  const std::string port = std::to_string(server.Port());
  for (int32_t capacity : {8, 64, 84}) {
    const auto small = list(capacity, port);
    EXPECT_EQ(word(small, 0), -1) << capacity;
    EXPECT_EQ(word(small, 4), 85) << capacity;
  }
  const auto fits = list(85, port);
  EXPECT_EQ(word(fits, 0), 3);
  const Bytes records = server.Records();
  EXPECT_TRUE(std::equal(records.begin(), records.end(), fits.begin() + 4));
  sim::FakeRelayServer wrong;
  wrong.SetGreetingName("OTHERS!");
  EXPECT_EQ(word(list(85, std::to_string(wrong.Port())), 0), 0);
  // A number that is not a port: the query failed. A text that is not a
  // number at all leaves as the conversion error.
  for (const std::string& bad : std::vector<std::string>{"-1", "70000"}) EXPECT_EQ(word(list(85, bad), 0), 0) << bad;
  for (const std::string& bad : std::vector<std::string>{port + "x", "", " " + port})
    EXPECT_THROW(list(85, bad), std::invalid_argument) << bad;
}

// A simulated meter: its answers behind the adapter and on a direct link.
struct Meter {
  std::function<Bytes(const Bytes&)> respond;
  sim::AnswerFn direct;
  std::shared_ptr<void> keep;
};
Meter Nrv(nrvsim::FamilyTable table, nrvsim::Memory memory) {
  auto s = std::make_shared<nrvsim::Simulator>(table, std::move(memory));
  return {[s](const Bytes& r) { return s->Respond(r).bytes; }, nrvsim::AnswerFunction(*s), s};
}

// The Modbus meters behind the adapter, read through both sessions and
// relayed to their plug-ins, store the rows a direct read of the same meter
// stores.
TEST_F(Qj02Module, ModbusMetersReadAndRelayedStoreWhatADirectReadStores) {
  struct Case {
    const char* tag;
    LoadedPlugin* plugin;
    std::function<Meter()> meter;
    int32_t number, model;
    std::string rowsSql;
  };
  const Case cases[] = {
      {"WZ03", &shared->wz, [] { return Nrv(nrvsim::Wz03Table(), nrvsim::SampleWz03Memory()); }, 4321, 2,
       "select d.CURDAY, d.UNFINISHED_DAY, d.P1, d.V1_TOTAL, d.FUNCB, count(h.HOUR_ID), sum(h.P3) from WZ03_DAY d "
       "left join WZ03_HOUR h on h.DAY_ID = d.DAY_ID group by 1, 2, 3, 4, 5 order by 1"},
      {"NRV130", &shared->nrv130,
       [] { return Nrv(nrvsim::Nrv130Table(), nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family())); }, 13013, 257,
       "select d.CURDAY, d.UNFINISHED_DAY, d.TCW_MID, d.C1_T1_W, d.C1_Q1_TOTAL, count(h.HOUR_ID), sum(h.C1_V5_PER) "
       "from NRV130_DAY d left join NRV130_HOUR h on h.DAY_ID = d.DAY_ID group by 1, 2, 3, 4, 5 order by 1"},
      // Day records in two parts: the fourth heat system comes with the second.
      {"NRV100", &shared->nrv100, [] { return Nrv(nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory()); }, 12345, 257,
       "select d.CURDAY, d.UNFINISHED_DAY, d.TCW_MID, d.C1_QO_PER, d.C4_G2_PER, count(h.HOUR_ID), sum(h.C4_V1_PER) "
       "from NRV100_DAY d left join NRV100_HOUR h on h.DAY_ID = d.DAY_ID group by 1, 2, 3, 4, 5 order by 1"},
      // Up to 16 records per request.
      {"WZ02", &shared->wz02,
       [] {
         auto s = std::make_shared<wz02sim::Simulator>(wz02sim::SampleDevice());
         return Meter{[s](const Bytes& r) { return s->Respond(r); }, wz02sim::AnswerFunction(*s), s};
       },
       4321, 1,
       "select d.CURDAY, d.UNFINISHED_DAY, d.V1, d.P1, d.TAU1, (select count(*) from WZ02_HOUR), "
       "(select sum(V1) from WZ02_HOUR) from WZ02_DAY d order by 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const Meter meter = c.meter();
    adapter_.SetMeter(meter.respond);
    ClearStored();
    DirectRead(*c.plugin, meter.direct, Read());
    const std::string directRows = Rows(c.rowsSql);
    EXPECT_NE(directRows.find("14.03.2024"), std::string::npos) << directRows;

    for (bool viaRelay : {false, true}) {
      SCOPED_TRACE(viaRelay ? "relay session" : "adapter session");
      ClearStored();
      TransferHandle t = Transfer(viaRelay);
      stQJXQparams* items = ReadMeter(t);
      ASSERT_TRUE(items);
      const stDeviceParams& d0 = items->DeviceParams[0];
      EXPECT_EQ(d0.DevNum, c.number);
      EXPECT_EQ(d0.ModelCode, c.model);
      ASSERT_EQ(d0.IdentPages.size(), 1u);
      EXPECT_EQ(std::memcmp(d0.IdentPages[0].data(), c.tag, std::strlen(c.tag)), 0);
      for (int k = 1; k < 5; ++k) EXPECT_EQ(items->DeviceParams[k].State, 0);
      EXPECT_EQ(items->Database, shared->pdb.transferDb.get());
      ASSERT_TRUE(d0.Archive);

      Relay(*c.plugin, d0.Archive);
      EXPECT_EQ(Rows(c.rowsSql), directRows);

      // The read closed the session: a second read has no channel.
      Finished again = Run(t, Read());
      EXPECT_EQ(again.code, uintptr_t{kCmdError});
      EXPECT_EQ(again.text.rfind("Невозможно открыть канал связи", 0), 0u) << again.text;
    }
  }
}

// The ZA-01.1.1 on the adapter's A/B line (operation lists, indexed
// records) stores what a direct read of it stores.
TEST_F(Qj02Module, Jz2ReadWithOperationListsStoresWhatADirectReadStores) {
  auto rows = [] {
    return Rows("select CURDAY, UNFINISHED_DAY, V1, V2, VF1, TAU1 from JZ1_DAY order by CURDAY") +
           Rows("select CURDAY, V1, V2 from JZ1_HOUR order by CURDAY") + Rows("select count(*) from JZ1_CUR");
  };
  ClearStored();
  jzsim::Simulator modbus(jzsim::Jz2Memory(), true);
  stFunctionParams direct = Read();
  direct.UseRs232485 = 1;
  DirectRead(shared->jz, jzsim::AnswerFunction(modbus), direct);
  const std::string directRows = rows();
  EXPECT_NE(directRows.find("14.03.2024"), std::string::npos) << directRows;
  ClearStored();

  // The device answers one command byte at a time; an indexed request
  // (index command, two index characters, 13, record command) is walked
  // from the newest record.
  jzsim::Simulator device(jzsim::Jz2Memory(), false);
  std::vector<Bytes> asked;
  auto ask = [&device](uint8_t b) {
    Bytes p{b};
    auto r = device.Take(p);
    return r ? r->bytes : Bytes{};
  };
  adapter_.SetMeter([&](Bytes r) -> Bytes {
    asked.push_back(r);
    // The closing 13 of a record (end of the exchange) comes in front of the next one.
    while (r.size() > 1 && r[0] == 13) r.erase(r.begin());
    if (r.size() == 1) return ask(r[0]);
    if (r.size() != 5 || r[3] != 13) return {};
    const int index = (r[1] - 0x40) + 64 * (r[2] - 0x40);
    Bytes reply = ask(r[0] == 5 ? 12 : 7);
    for (int k = 1; k <= index; ++k) reply = ask(k % 2 ? 10 : 11);
    return reply;
  });
  TransferHandle t = Transfer(false, 2);
  stQJXQparams* items = ReadMeter(t);
  ASSERT_TRUE(items);
  const stDeviceParams& d0 = items->DeviceParams[0];
  EXPECT_EQ(d0.ModelCode, 241);
  EXPECT_EQ(d0.DevNum, 12345);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), Bytes{6});  // the byte-protocol identification
  Relay(shared->jz, d0.Archive);
  EXPECT_EQ(rows(), directRows) << rows() << "\n" << directRows;

  // On the adapter's RS-485 port the device cannot be read.
  adapter_.SetMeter([&](const Bytes& r) -> Bytes {
    if (r.size() >= 2 && r[1] == 0x50) {
      // Clock 15.03.2024 14:05, archive from 01.03.2024, model 241.
      Bytes id = {r[0], 0x50, 14, 6, 0x05, 0x14, 0x15, 0x03, 0x24, 0x00, 0x00, 0x01, 0x03, 0x24, 241};
      id.push_back(0);
      id.push_back(0);
      return qj02sim::WithCrc(id);
    }
    return {};
  });
  t = Transfer(false, 3);
  Finished f = Run(t, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.text, "Неподдерживаемый тип прибора");
}

// A byte-protocol meter simulator behind the adapter: on the A/B line each
// request's bytes go to it one at a time and the last reply is the answer;
// in the Modbus modes the frame goes to it whole.
struct Nrv1Sim : nrv1sim::Simulator {
  using Simulator::Simulator;
  static sim::AnswerFn Answers(Nrv1Sim& s) { return nrv1sim::AnswerFunction(s); }
};
struct JzSim : jzsim::Simulator {
  using Simulator::Simulator;
  static sim::AnswerFn Answers(JzSim& s) { return jzsim::AnswerFunction(s); }
};
Bytes ReplyBytes(const Bytes& b) { return b; }
Bytes ReplyBytes(const sim::Reply& r) { return r.bytes; }
template <class Sim>
std::function<Bytes(const Bytes&)> Behind(std::shared_ptr<Sim> s, bool bus) {
  return [s, bus](const Bytes& r) {
    Bytes last;
    if (bus) {
      Bytes p = r;
      if (auto a = s->Take(p)) last = ReplyBytes(*a);
      return last;
    }
    for (uint8_t b : r) {
      Bytes p{b};
      if (auto a = s->Take(p)) last = ReplyBytes(*a);
    }
    return last;
  };
}
template <class Sim, class Mem>
Meter ByteMeter(Mem memory, bool bus) {
  auto direct = std::make_shared<Sim>(memory, false);
  auto behind = std::make_shared<Sim>(memory, bus);
  return {Behind(behind, bus), Sim::Answers(*direct), std::make_shared<std::pair<std::shared_ptr<Sim>, std::shared_ptr<Sim>>>(direct, behind)};
}

// A meter whose index-access value (high four bits of the current data
// byte `at`) is 2.
nrv1sim::Memory ByIndex(nrv1sim::Memory m, size_t at) {
  m.current[at] = static_cast<uint8_t>((m.current[at] & 0x0F) | 0x20);
  return m;
}

// The Nrv controllers and the Jz1 device read as byte-protocol meters, on
// the A/B line (operation lists: pages, Nrv1 records in three and two
// pages) and in the Modbus form, relayed to their plug-ins, store the rows
// a direct read of the same meter stores; Nrv12 and Nrv13 also by record
// index.
TEST_F(Qj02Module, ByteProtocolMetersReadAndRelayedStoreWhatADirectReadStores) {
  struct Case {
    const char* name;
    LoadedPlugin* plugin;
    uint8_t interfaceMode;
    std::function<Meter()> meter;
    int32_t number, model;
    std::string rowsSql;
  };
  const std::string nrv3Rows =
      "select d.CURDAY, d.UNFINISHED_DAY, d.V1, (select count(*) from NRV3_HOUR), "
      "(select max(CURDAY) from NRV3_HOUR) from NRV3_DAY d order by 1";
  const std::string nrv2Rows =
      "select d.CURDAY, d.UNFINISHED_DAY, d.Q1, d.G1, (select count(*) from NRV2_HOUR), "
      "(select max(CURDAY) from NRV2_HOUR), (select sum(Q1) from NRV2_HOUR), (select count(*) from NRV2_CUR), "
      "(select max(GLOBAL_VER) from NRV_HDR) from NRV2_DAY d order by 1";
  const Case cases[] = {
      {"Nrv1, A/B line", &shared->nrv1, 2, [] { return ByteMeter<Nrv1Sim>(nrv1sim::SampleMemory(), false); }, 12345, 0,
       "select d.CURDAY, d.Q1, (select count(*) from NRV1_HOUR), (select sum(Q1) from NRV1_HOUR) "
       "from NRV1_DAY d order by 1"},
      {"Nrv13, A/B line", &shared->nrv13, 2, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv13Memory(), false); }, 4321, 11,
       nrv3Rows},
      {"Nrv13, Modbus form", &shared->nrv13, 3, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv13Memory(), true); }, 4321,
       11, nrv3Rows},
      {"Nrv3, Modbus form", &shared->nrv3, 3, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv3Memory(9), true); }, 3210, 9,
       nrv3Rows},
      {"Nrv5, A/B line", &shared->nrv3, 2, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv3Memory(10), false); }, 3210, 10,
       nrv3Rows},
      {"Nrv2, A/B line", &shared->nrv2, 2, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv2Memory(), false); }, 2345, 8,
       nrv2Rows},
      {"Nrv2, Modbus form", &shared->nrv2, 3, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv2Memory(), true); }, 2345, 8,
       nrv2Rows},
      // Twelve days: the first page request asks for eight.
      {"Nrv12, A/B line", &shared->nrv12, 2, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv12Memory(12, 40), false); },
       1212, 12, nrv2Rows},
      {"Nrv12, Modbus form", &shared->nrv12, 3, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv12Memory(), true); }, 1212,
       12, nrv2Rows},
      // Index-access value 2: the archives are asked by record index.
      {"Nrv12, A/B line, by index", &shared->nrv12, 2,
       [] { return ByteMeter<Nrv1Sim>(ByIndex(nrv1sim::Nrv12Memory(12, 40), 40), false); }, 1212, 12, nrv2Rows},
      {"Nrv13, A/B line, by index", &shared->nrv13, 2,
       [] { return ByteMeter<Nrv1Sim>(ByIndex(nrv1sim::Nrv13Memory(), 61), false); }, 4321, 11, nrv3Rows},
      {"Jz1, A/B line", &shared->jz1, 2, [] { return ByteMeter<JzSim>(jzsim::Jz1Memory(), false); }, 12345, 240,
       "select d.CURDAY, d.V1, d.VF1, (select count(*) from JZ1_HOUR), (select sum(V1) from JZ1_HOUR) "
       "from JZ1_DAY d order by 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Meter meter = c.meter();
    ClearStored();
    DirectRead(*c.plugin, meter.direct, Read());
    const std::string directRows = Rows(c.rowsSql);
    EXPECT_NE(directRows.find("14.03.2024"), std::string::npos) << directRows;

    ClearStored();
    adapter_.SetMeter(meter.respond);
    TransferHandle t = Transfer(false, c.interfaceMode);
    stQJXQparams* items = ReadMeter(t);
    ASSERT_TRUE(items);
    const stDeviceParams& d0 = items->DeviceParams[0];
    EXPECT_EQ(d0.DevNum, c.number);
    EXPECT_EQ(d0.ModelCode, c.model);
    ASSERT_TRUE(d0.Archive);
    Relay(*c.plugin, d0.Archive);
    EXPECT_EQ(Rows(c.rowsSql), directRows);
  }
}

// A second read of a stored НРВ-Н2 or НРВ-Н12 with only what is new wanted:
// the newest stored day is found under the family's model name in the
// shared NRV2 tables, the day walk stops there, and relaying the shorter
// archive changes no stored day.
TEST_F(Qj02Module, Nrv2AndNrv12ReadAgainForWhatIsNewOnly) {
  struct Case {
    const char* name;
    LoadedPlugin* plugin;
    std::function<Meter()> meter;
    size_t (*days)(void* relay);
  };
  const Case cases[] = {
      {"Nrv2", &shared->nrv2, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv2Memory(12, 40), false); },
       [](void* r) { return static_cast<archive_nrv2*>(r)->days.size(); }},
      {"Nrv12", &shared->nrv12, [] { return ByteMeter<Nrv1Sim>(nrv1sim::Nrv12Memory(12, 40), false); },
       [](void* r) { return static_cast<archive_nrv12*>(r)->days.size(); }},
  };
  const std::string days = "select CURDAY, UNFINISHED_DAY, Q1 from NRV2_DAY order by 1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Meter meter = c.meter();
    ClearStored();
    adapter_.SetMeter(meter.respond);
    stQJXQparams* items = ReadMeter(Transfer(false, 2));
    ASSERT_TRUE(items && items->DeviceParams[0].Archive);
    const size_t all = c.days(items->DeviceParams[0].Archive);
    EXPECT_GE(all, 12u);
    Relay(*c.plugin, items->DeviceParams[0].Archive);
    const std::string stored = Rows(days);

    stFunctionParams again = Read();
    again.ReadNecessaryData = 1;
    items = nullptr;
    Finished f = Run(Transfer(false, 2), again, &items);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
    ASSERT_TRUE(items && items->DeviceParams[0].Archive);
    EXPECT_LT(c.days(items->DeviceParams[0].Archive), all);
    EXPECT_GE(c.days(items->DeviceParams[0].Archive), 1u);
    Relay(*c.plugin, items->DeviceParams[0].Archive);
    EXPECT_EQ(Rows(days), stored);
  }
}

// What identification makes of a meter: a scripted meter answering the
// Modbus identification and the byte-protocol one.
TEST_F(Qj02Module, IdentificationOutcomes) {
  struct Case {
    const char* name;
    const char* tag;     // Modbus identification tag, null: no answer
    int modelCode;       // byte-protocol model code, -1: no answer
    bool viaRelay;
    const char* text;
    uint8_t startDay = 0x01;  // BCD day of March the archive starts on (the clock says the 15th)
  };
  const Case cases[] = {
      {"unknown tag", "NRV04X", -1, false, "Неизвестный тип прибора. Обновите дортекс."},
      // Models 12 and 8 get their readers, which find an archive that
      // starts today.
      {"NRVH then model 12", "NRVH", 12, false, "Архив прибора не содержит записей", 0x15},
      {"NRVH then model 8", "NRVH", 8, false, "Архив прибора не содержит записей", 0x15},
      {"NRVH then model 13", "NRVH", 13, false, "К адаптеру модема подключен неизвестный тип прибора"},
      // The Nrv1 is read on the adapter's A/B line only.
      {"NRVH then model 0", "NRVH", 0, false, "Неподдерживаемый тип прибора"},
      {"dead meter, adapter session", nullptr, -1, false, "Оконечное устройство не отвечает"},
      {"dead meter, relay session", nullptr, -1, true, "Оконечное устройство не отвечает"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int activations = 0;
    adapter_.SetMeter([&](const Bytes& r) -> Bytes {
      if (r.size() < 2) return {};
      ++activations;
      if (r[1] == 0x11 && c.tag) {
        Bytes a = {r[0], 0x11, 10};
        for (size_t i = 0; i < 10; ++i) a.push_back(i < std::strlen(c.tag) ? static_cast<uint8_t>(c.tag[i]) : 1);
        return qj02sim::WithCrc(a);
      }
      if (r[1] == 0x50 && c.modelCode >= 0) {
        // Clock 15.03.2024 14:05, archive from the start day of March 2024.
        Bytes a = {r[0], 0x50, 14, 6, 0x05, 0x14, 0x15, 0x03, 0x24, 0x00, 0x00, c.startDay, 0x03, 0x24};
        a.push_back(static_cast<uint8_t>(c.modelCode));
        a.push_back(0);
        a.push_back(0);
        return qj02sim::WithCrc(a);
      }
      return {};
    });
    TransferHandle t = Transfer(c.viaRelay);
    ASSERT_TRUE(t);
    stQJXQparams* items = nullptr;
    Finished f = Run(t, Read(), &items);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, c.text);
    if (c.modelCode >= 0 && items) {
      EXPECT_EQ(items->DeviceParams[0].ModelCode, c.modelCode);
    }
    if (c.viaRelay && !c.tag) {
      EXPECT_LE(activations, 5);
    }
  }
}

// The channel's words are taken and discarded: neither a session that works
// nor one that fails writes them to the exchange log.
TEST_F(Qj02Module, TheChannelsWordsAreDiscarded) {
  EnableTestLog();
  LogWarning("проба журнала");
  auto channelLines = [](const char* level) {
    int n = 0;
    for (const std::string& l : TestLogLines())
      n += l.find(std::string("[") + level + "] [Qj02] ") != std::string::npos ? 1 : 0;
    return n;
  };
  // A read through a session that opens and works: the session's words on
  // its way stay out of the log.
  const Meter meter = Nrv(nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory());
  adapter_.SetMeter(meter.respond);
  ClearStored();
  ASSERT_TRUE(ReadMeter(Transfer(false)));
  const std::vector<std::string> lines = TestLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("проба журнала"), std::string::npos);
  EXPECT_EQ(channelLines("INFO"), 0);
  EXPECT_EQ(channelLines("ERROR"), 0);
  // A session that does not open: the read ends with its text, the log
  // holds nothing of what the channel said.
  registered_ = false;
  Finished f = Run(Transfer(false), Read());
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Невозможно открыть канал связи");
  EXPECT_EQ(channelLines("ERROR"), 0);
  EXPECT_EQ(channelLines("WARNING"), 0);
  EXPECT_EQ(channelLines("INFO"), 0);
  registered_ = true;
  ClearStored();
}

TEST_F(Qj02Module, ASessionThatDoesNotOpenEndsTheReadAndACommandWhileOneRunsIsRefused) {
  // No adapter registered under the ID: the relay refuses the association.
  registered_ = false;
  TransferHandle t = Transfer(false);
  ASSERT_TRUE(t);
  Finished f = Run(t, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text.rfind("Невозможно открыть канал связи", 0), 0u) << f.text;

  // A relay server that never greets: the read waits for the session.
  sim::TcpPeer silent;
  silent.SetAnswer(sim::SilentAnswer());
  stFunctionParams read = Read();
  TransferHandle hanging = nullptr;
  {
    stTransferParams q;
    q.Database = shared->pdb.transferDb.get();
    q.Window = &window_;
    q.Link.LinkKind = 3;
    q.Link.RelayAddress = "127.0.0.1";
    q.Link.RelayPort = static_cast<uint32_t>(silent.Port());
    q.Link.AdapterId = id_.c_str();
    q.Link.AdapterInterface = 3;
    q.Link.CommandTimeout = 20000;
    q.CallerId = kCallerId;
    hanging = shared->qj.initTransfer(&q);
    ASSERT_TRUE(hanging);
    transfers_.push_back(hanging);
  }
  shared->qj.execute(hanging, &read);
  EXPECT_THROW(shared->qj.execute(hanging, &read), JQException);  // 1007: wait for the end of the exchange
  stFunctionParams brk;
  brk.CommandCode = kCmdBreak;
  f = Run(hanging, brk);
  EXPECT_EQ(f.code, uintptr_t{kCmdFinish});  // a break ends as the adapter modules end one
}

}  // namespace

namespace {

// An interactive read hears of the opening session (1127) on every turn
// while it opens; a break taken ends it with 21, and no 1127 follows.
TEST_F(Qj02Module, AnInteractiveReadHearsOfTheOpeningSessionOnEveryTurn) {
  sim::TcpPeer silent;  // a relay server that never greets
  silent.SetAnswer(sim::SilentAnswer());
  stTransferParams q;
  q.Database = shared->pdb.transferDb.get();
  q.Window = &window_;
  q.Link.LinkKind = 3;
  q.Link.RelayAddress = "127.0.0.1";
  q.Link.RelayPort = static_cast<uint32_t>(silent.Port());
  q.Link.AdapterId = "QJ02000000000001";
  q.Link.AdapterInterface = 3;
  q.Link.CommandTimeout = 20000;
  q.CallerId = kCallerId;
  TransferHandle t = shared->qj.initTransfer(&q);
  ASSERT_TRUE(t);
  transfers_.push_back(t);
  stFunctionParams read = Read();
  read.Scheduled = 0;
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
  Message m;
  while (window_.Peek(m)) EXPECT_NE(m.msg, static_cast<uint32_t>(kMsgProgress)) << "a 1127 after the end";
}

}  // namespace
