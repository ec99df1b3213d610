// Qj02vkt_Dev loaded as the main program loads it: its descriptor; a
// VKT-7 simulator behind the simulated ЯЖ-02 adapter read with command 17,
// the archive of device 0 relayed with command 19 to Doz7_Dev storing the
// rows a direct read of the same meter stores, a second read asking only
// for what is missing; the ways a read fails. Without a link: the request
// frames and the hour moments.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "Qj02Adapter.h"
#include "ModuleRelay.h"
#include "Vkt7Simulator.h"
#include "devices/Doz7/Archive.h"
#include "devices/Doz7/Protocol.h"
#include "modules/Qj02vkt/Qj02vktThread.h"
#include "plugin/ExchangeThread.h"
#include "runtime/Extfunctions.h"
#include "runtime/Logging.h"
#include "runtime/ModuleResults.h"
#include "runtime/text/Codepage.h"
#include "sim/FakeRelayServer.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kCallerId[10] = {'Q', 'O', 'R', 'V', 'E', 'N', 4, 0, 0, 1};

// ---- without a link --------------------------------------------------------------------

Bytes Hex(std::initializer_list<int> bytes) {
  Bytes b;
  for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// The frames of the reading's steps: preamble, address 0, function, data,
// CRC-16/MODBUS low byte first.
TEST(Qj02vktParts, RequestFramesByteForByte) {
  auto body = [](const Doz7Frame& f) { return Bytes(f.begin() + 2, f.end() - 2); };
  const uint8_t date[4] = {14, 3, 24, 0x17};
  const struct {
    const char* name;
    Doz7Frame frame;
    Bytes body;
  } cases[] = {
      {"open", doz7req::GetVersionServer(), Hex({0, 16, 0x3F, 0xFF, 0, 0, 0xCC, 0x80, 0, 0, 0})},
      {"version", doz7req::GetVersion(), Hex({0, 3, 0x3F, 0xF9, 0, 0, 0x98, 0x3E})},
      {"unit element", doz7req::SetActiveElements(Doz7Elements({{53, 7}})),
       Hex({0, 16, 0x3F, 0xFF, 0, 0, 6, 0x35, 0, 0, 0x40, 7, 0})},
      {"properties", doz7req::SetDataType(kDoz7Properties), Hex({0, 16, 0x3F, 0xFD, 0, 0, 2, 6, 0})},
      {"active list", doz7req::GetActiveElements(), Hex({0, 3, 0x3F, 0xFC, 0, 0, 0x88, 0x3F})},
      {"depth", doz7req::GetDateInterval(), Hex({0, 3, 0x3F, 0xF6, 0, 0})},
      {"month selector", doz7req::SetFlashSector(0x051C), Hex({0, 16, 0x3F, 0xF7, 0, 0, 2, 0x1C, 0x05})},
      {"month date", doz7req::GetFlashSector(), Hex({0, 3, 0x3F, 0xF8, 0, 0})},
      {"day", doz7req::SetCurrentDate(date), Hex({0, 16, 0x3F, 0xFB, 0, 0, 4, 14, 3, 24, 0x17})},
      {"values", doz7req::GetData(), Hex({0, 3, 0x3F, 0xFE, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.frame.size(), 4u);
    EXPECT_EQ(c.frame[0], 0xFF);
    EXPECT_EQ(c.frame[1], 0xFF);
    EXPECT_EQ(body(c.frame), c.body);
    const uint16_t crc = CalcCrc16(c.frame.data() + 2, static_cast<int32_t>(c.frame.size() - 4));
    EXPECT_EQ(c.frame[c.frame.size() - 2], crc & 0xFF);
    EXPECT_EQ(c.frame[c.frame.size() - 1], crc >> 8);
  }
  // The 20 property elements: numbers 57..76 with bit 30, one byte each.
  const Doz7Frame p = doz7req::SetActiveElements(qj02vkt::PropertyElements());
  ASSERT_EQ(p.size(), 2u + 2 + 5 + 120 + 2);
  EXPECT_EQ(p[8], 120);
  EXPECT_EQ(Bytes(p.begin() + 9, p.begin() + 15), Hex({57, 0, 0, 0x40, 1, 0}));
  EXPECT_EQ(Bytes(p.begin() + 123, p.begin() + 129), Hex({76, 0, 0, 0x40, 1, 0}));
}

TEST(Qj02vktParts, HourMomentsAndDeviceNumbers) {
  // Clock 10:25, oldest hourly record yesterday 22:00: 13 moments.
  const TDateTime clock = EncodeDateTime(2024, 3, 15, 10, 25, 0);
  const auto moments = qj02vkt::HourMoments(clock, EncodeDateTime(2024, 3, 14, 22, 0, 0));
  ASSERT_EQ(moments.size(), 13u);
  EXPECT_EQ(moments[0], clock);
  EXPECT_EQ(moments[1], EncodeDateTime(2024, 3, 15, 9, 0, 0));
  EXPECT_EQ(moments[10], EncodeDateTime(2024, 3, 15, 0, 0, 0));
  EXPECT_EQ(moments[11], EncodeDateTime(2024, 3, 14, 23, 0, 0));
  EXPECT_EQ(moments[12], EncodeDateTime(2024, 3, 14, 22, 0, 0));
  // A year of hours stays on whole hours.
  const auto year = qj02vkt::HourMoments(EncodeDateTime(2024, 12, 31, 23, 0, 0), EncodeDateTime(2024, 1, 1, 0, 0, 0));
  ASSERT_EQ(year.size(), 366u * 24);
  EXPECT_EQ(year.back(), EncodeDateTime(2024, 1, 1, 0, 0, 0));
  EXPECT_EQ(year[year.size() / 2], EncodeDateTime(2024, 7, 1, 23, 0, 0));

  const uint8_t n1[8] = {'0', '0', '0', '1', '2', '3', '4', '5'}, n0[8] = {'0', '0', '0', '0', '0', '0', '0', '0'},
                bad[8] = {'0', '0', '0', '1', 'A', '3', '4', '5'};
  EXPECT_EQ(qj02vkt::SerialNumber(n1), 12345);
  EXPECT_EQ(qj02vkt::SerialNumber(n0), 0);
  EXPECT_THROW(qj02vkt::SerialNumber(bad), JQException);
}

// ---- the module --------------------------------------------------------------------------

struct Shared {
  PluginDb pdb;
  LoadedPlugin vkt{"Qj02vkt_Dev"};
  LoadedPlugin doz7{"Doz7_Dev"};
  stUBPInfo* info = nullptr;
  Shared() {
    info = pdb.Init(vkt);
    doz7.init(pdb.mainDb.get());
  }
  ~Shared() {
    doz7.deinit();
    vkt.deinit();
  }
};
Shared* shared = nullptr;

// The window of the reads: each progress message (1127) is heard with the
// caption the transfer shows as it posts it.
class CaptionWindow : public MessageQueue {
 public:
  bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
    if (msg == kMsgProgress && wparam) {
      const std::string caption = reinterpret_cast<const dortex::plugin::ExchangeThread*>(wparam)->ProgressText();
      std::lock_guard<std::mutex> lock(mutex_);
      ++captions_[caption];
    }
    return MessageQueue::Post(msg, wparam, lparam);
  }
  std::map<std::string, int> Captions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captions_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    captions_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> captions_;
};

// The exchange log switched on for a scope; Lines() what it holds.
class ExchangeLog {
 public:
  ExchangeLog() {
    TestSettings& env = shared_settings();
    env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
    std::filesystem::create_directories(env.docs() + "/Dortex");
    ResetLoggingState();
    std::error_code ec;
    std::filesystem::remove(LogPath(), ec);
  }
  ~ExchangeLog() {
    shared_settings().store().WriteBool(dortex::kSettingsKey, "Logging", false);
    ResetLoggingState();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream log(LogPath());
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  static TestSettings& shared_settings() { return shared->pdb.tdb.settings(); }
};

vkt7sim::Memory MeterMemory() {
  vkt7sim::Memory m = vkt7sim::SampleMemory();
  vkt7sim::AddMonthDirectory(m);
  return m;
}

class Qj02vktModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!shared) shared = new Shared;
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    NewMeter(MeterMemory());
    adapter_.SetMeter([this](const Bytes& r) { return MeterAnswer(r); });
  }
  void TearDown() override {
    for (TransferHandle t : transfers_) shared->vkt.deinitTransfer(t);
  }

  // A transfer to the adapter through the relay server's TCP port, the
  // VKT-7 on the adapter's first UART (interface mode 0).
  TransferHandle Transfer(bool viaRelay = false, uint8_t interfaceMode = 0, int32_t packetMs = 3000) {
    stTransferParams p;
    p.Database = shared->pdb.transferDb.get();
    p.Window = &window_;
    p.Link.LinkKind = 3;
    p.Link.RelayAddress = "127.0.0.1";
    relay_ = std::make_unique<qj02sim::RelayServer>();
    relay_->AddAdapter(adapter_);
    p.Link.RelayPort = static_cast<uint32_t>(relay_->Port());
    id_ = adapter_.Id();
    p.Link.AdapterId = id_.c_str();
    p.Link.AdapterInterface = interfaceMode;
    p.Link.DeviceBaud = 9600;
    p.Link.AnswerTimeout = 1000;
    p.Link.InterByteTimeout = 50;
    p.Link.CommandTimeout = packetMs;
    p.CallerId = kCallerId;
    p.ViaRelay = viaRelay ? 1 : 0;
    TransferHandle t = shared->vkt.initTransfer(&p);
    if (t) transfers_.push_back(t);
    return t;
  }
  static stFunctionParams Read(bool days = true, bool hours = true) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = days ? 1 : 0;
    cmd.ReadHours = hours ? 1 : 0;
    return cmd;
  }
  Finished Run(TransferHandle t, stFunctionParams cmd, stQJXQparams** items = nullptr) {
    void* device = nullptr;
    Finished f = RunCommand(shared->vkt, window_, t, cmd, std::chrono::seconds(60), &device);
    EXPECT_TRUE(f.ended) << "no end of command";
    if (items) *items = static_cast<stQJXQparams*>(device);
    return f;
  }
  static std::string Rows(const std::string& sql) { return modulerelay::Rows(shared->pdb, sql); }
  static double Value(const std::string& sql) { return shared->pdb.Value(sql); }
  static void ClearStored() { ExecSql(*shared->pdb.tdb.Connect(), "delete from NRV_HDR"); }
  static void ClearDevices() {
    ClearStored();
    ExecSql(*shared->pdb.tdb.Connect(), "delete from DEVICES");
  }
  // What a read stores of the meter (the module reads no totals, no
  // current totals and no cold-water setting: those columns stay out).
  static std::string StoredRows() {
    return Rows("select CURDAY, UNFINISHED_DAY, C1_T1, C1_V1, C1_V2, C1_NS_V, C1_QO, C1_BHP, C1_NSTIME5 from DOZ7_DAY "
                "order by CURDAY") +
           Rows("select CURDAY, C1_T1, C1_M1, C1_QO from DOZ7_MONTH order by CURDAY") +
           Rows("select h.CURDAY, h.CURHOUR, h.C1_T1, h.C1_V1, d.CURDAY from DOZ7_HOUR h join DOZ7_DAY d on "
                "d.DAY_ID = h.DAY_ID order by h.CURDAY") +
           Rows("select CURDATE, QDIM, C1_T1, C1_G1 from DOZ7_CUR") +
           Rows("select h.HDR_VER, h.GLOBAL_VER, d.DEV_NUM from NRV_HDR h join DEVICES d on d.DEV_ID = h.DEV_ID");
  }

  CaptionWindow window_;
  qj02sim::Qj02Adapter adapter_;
  // The meter behind the adapter. A transfer's session may still ask it from
  // the relay server's thread while a test puts a new one in its place.
  void NewMeter(const vkt7sim::Memory& m) {
    std::lock_guard<std::mutex> lock(meterMutex_);
    meter_ = std::make_unique<vkt7sim::Simulator>(m);
  }
  Bytes MeterAnswer(const Bytes& r) {
    std::lock_guard<std::mutex> lock(meterMutex_);
    return meter_->Answer(r);
  }
  std::mutex meterMutex_;
  std::unique_ptr<vkt7sim::Simulator> meter_;
  std::unique_ptr<qj02sim::RelayServer> relay_;  // after the adapter: its thread stops first
  std::vector<TransferHandle> transfers_;
  std::string id_;
};

TEST_F(Qj02vktModule, DescriptorAndASecondInitialisation) {
  ASSERT_TRUE(shared->info);
  EXPECT_EQ(shared->info->TypeId, 16);
  EXPECT_STREQ(shared->info->FamilyName, "ВКТ-7");
  EXPECT_EQ(shared->info->Models[0], 2);
  EXPECT_EQ(shared->info->Models[1], 1);
  EXPECT_EQ(shared->info->Models[2], 2);
  EXPECT_EQ(shared->info->Methods, 11u);
  EXPECT_EQ(shared->info->BaudWord, 0x0B01EA00u);
  EXPECT_EQ(shared->info->Adapters, 8u);
  EXPECT_EQ(shared->vkt.init(shared->pdb.mainDb.get()), nullptr);
  // Command 30: the relay server's adapters into the caller's buffer.
  sim::FakeRelayServer server;
  server.AddAdapter("QJ02000000000001");
  server.AddAdapter("QJ02000000000002");
  auto list = [&](int32_t capacity) {
    std::vector<int32_t> buffer(static_cast<size_t>(capacity + 3) / 4 + 1, 0);
    buffer[0] = capacity;
    stFunctionParams cmd;
    cmd.CommandCode = kCmdListRelayAdapters;
    std::strcpy(cmd.Text1, "127.0.0.1");
    std::strcpy(cmd.Text2, std::to_string(server.Port()).c_str());
    cmd.Archive = buffer.data();
    shared->vkt.execute(nullptr, &cmd);
    return buffer;
  };
  EXPECT_EQ(list(8)[0], -1);
  EXPECT_EQ(list(8)[1], 58);
  const auto fits = list(58);
  EXPECT_EQ(fits[0], 2);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(fits.data()) + 4, server.Records().data(), 54), 0);

  // A command the module does not serve.
  TransferHandle t = Transfer();
  ASSERT_TRUE(t);
  stFunctionParams unknown;
  unknown.CommandCode = 12;
  try {
    shared->vkt.execute(t, &unknown);
    ADD_FAILURE() << "command 12 accepted";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1008);
  }
}

// The read through both sessions, relayed to Doz7_Dev, stores what a direct
// read of the same meter stores; a second read asks only for what is
// missing; no DEVICES row is left busy.
TEST_F(Qj02vktModule, AReadRelayedStoresWhatADirectReadStores) {
  ClearDevices();
  vkt7sim::Simulator direct(MeterMemory());
  modulerelay::DirectRead(shared->pdb, shared->doz7, vkt7sim::AnswerFunction(direct), Read());
  const std::string directRows = StoredRows();
  ASSERT_NE(directRows.find("14.03.2024"), std::string::npos) << directRows;
  EXPECT_EQ(Value("select count(*) from DOZ7_MONTH"), 3);

  for (bool viaRelay : {false, true}) {
    SCOPED_TRACE(viaRelay ? "relay session" : "adapter session");
    ClearStored();
    NewMeter(MeterMemory());
    TransferHandle t = Transfer(viaRelay);
    ASSERT_TRUE(t);
    stQJXQparams* items = nullptr;
    Finished f = Run(t, Read(), &items);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    ASSERT_TRUE(items);
    const stDeviceParams& d0 = items->DeviceParams[0];
    EXPECT_EQ(d0.State, kMeterRead);
    EXPECT_EQ(d0.DevNum, 12345);
    EXPECT_EQ(d0.ModelCode, 1);
    ASSERT_EQ(d0.IdentPages.size(), 1u);
    EXPECT_EQ(std::memcmp(d0.IdentPages[0].data() + 16, "DOZ7", 4), 0);
    EXPECT_EQ(d0.IdentPages[0][0], 0x27);
    for (int k = 1; k < 5; ++k) EXPECT_EQ(items->DeviceParams[k].State, 0);
    EXPECT_EQ(items->Database, shared->pdb.transferDb.get());
    ASSERT_TRUE(d0.Archive);
    const auto* relay = static_cast<const stArchiveDoz7*>(d0.Archive);
    EXPECT_EQ(relay->Qdim, 0);  // Гкал
    EXPECT_EQ(relay->Archive.days.size(), 6u);
    EXPECT_EQ(relay->Archive.months.size(), 3u);
    EXPECT_EQ(relay->Archive.hours.size(), 38u);
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY <> 0"), 0);

    modulerelay::Relay(shared->pdb, shared->doz7, d0.Archive);
    EXPECT_EQ(StoredRows(), directRows);
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY <> 0"), 0);

    // The read closed the session: the transfer has no channel left.
    Finished again = Run(t, Read());
    EXPECT_EQ(again.code, uintptr_t{kCmdError});
    EXPECT_EQ(again.text, "Невозможно открыть канал связи");
  }

  // A second read of the stored meter: no day is missing, so neither
  // months nor hours are asked for.
  NewMeter(MeterMemory());
  TransferHandle t = Transfer();
  stQJXQparams* items = nullptr;
  Finished f = Run(t, Read(), &items);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  const auto* relay = static_cast<const stArchiveDoz7*>(items->DeviceParams[0].Archive);
  EXPECT_TRUE(relay->Archive.days.empty());
  EXPECT_TRUE(relay->Archive.months.empty());
  EXPECT_TRUE(relay->Archive.hours.empty());
  EXPECT_EQ(meter_->requests(vkt7sim::kRegCurrentDate), 1);  // the clock
  EXPECT_EQ(meter_->requests(vkt7sim::kRegFlashSector), 29);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY <> 0"), 0);
}

// What the archive steps ask the meter for, by what is stored already. The
// meter (clock 15.03.2024 14:05:30) holds days 10..15, three months and the
// hours from 14.03 00:00: 39 hour moments from the clock back. Register
// 0x3FFB is read once for the clock and written once per record selected;
// 0x3FFD is written for the properties, the current values and each archive
// kind entered.
TEST_F(Qj02vktModule, TheArchiveStepsAskForWhatTheMissingDaysCall) {
  struct Case {
    const char* what;
    bool stored;
    std::vector<const char*> removed;  // rows taken out of a complete store
    int selects, kinds;
    size_t days, months, hours;
    std::vector<const char*> after = {};  // undoes what was changed for the case
  };
  const Case cases[] = {
      {"nothing stored", false, {}, 1 + 6 + 3 + 39, 5, 6, 3, 38},
      {"everything stored", true, {}, 1, 3, 0, 0, 0},
      {"the months missing only", true, {"delete from DOZ7_MONTH"}, 1, 3, 0, 0, 0},
      {"an old day missing", true, {"delete from DOZ7_DAY where CURDAY >= '2024-03-12' and CURDAY < '2024-03-13'"},
       1 + 1 + 39, 5, 1, 0, 38},
      {"the newest day and its hours missing", true,
       {"delete from DOZ7_DAY where CURDAY >= '2024-03-15' and CURDAY < '2024-03-16'"}, 1 + 1 + 39, 5, 1, 0, 38},
      {"a day and the months missing", true,
       {"delete from DOZ7_MONTH", "delete from DOZ7_DAY where CURDAY >= '2024-03-12' and CURDAY < '2024-03-13'"},
       1 + 1 + 3 + 39, 5, 1, 3, 38},
      // No device type "Тепловычислители": the meter's row is not looked
      // for, no day or month counts as stored.
      {"no heat calculator type", true,
       {"update DEVTYPES set TYPE_NAME = 'Тепловычислители-' where TYPE_NAME = 'Тепловычислители'"},
       1 + 6 + 3 + 39, 5, 6, 3, 38,
       {"update DEVTYPES set TYPE_NAME = 'Тепловычислители' where TYPE_NAME = 'Тепловычислители-'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearDevices();
    if (c.stored) {
      vkt7sim::Simulator direct(MeterMemory());
      modulerelay::DirectRead(shared->pdb, shared->doz7, vkt7sim::AnswerFunction(direct), Read());
    }
    for (const char* sql : c.removed) ExecSql(*shared->pdb.tdb.Connect(), sql);
    NewMeter(MeterMemory());
    TransferHandle t = Transfer();
    ASSERT_TRUE(t);
    stQJXQparams* items = nullptr;
    Finished f = Run(t, Read(), &items);
    for (const char* sql : c.after) ExecSql(*shared->pdb.tdb.Connect(), sql);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    const auto* relay = static_cast<const stArchiveDoz7*>(items->DeviceParams[0].Archive);
    EXPECT_EQ(meter_->requests(vkt7sim::kRegCurrentDate), c.selects);
    EXPECT_EQ(meter_->requests(vkt7sim::kRegDataType), c.kinds);
    EXPECT_EQ(meter_->requests(vkt7sim::kRegFlashSector), 29);
    EXPECT_EQ(relay->Archive.days.size(), c.days);
    EXPECT_EQ(relay->Archive.months.size(), c.months);
    EXPECT_EQ(relay->Archive.hours.size(), c.hours);
  }
}

TEST_F(Qj02vktModule, CurrentValuesOnlyAndALostElementListReadAgain) {
  ClearDevices();
  TransferHandle t = Transfer();
  stQJXQparams* items = nullptr;
  Finished f = Run(t, Read(false), &items);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  const auto* relay = static_cast<const stArchiveDoz7*>(items->DeviceParams[0].Archive);
  EXPECT_NEAR(relay->Archive.current.C1_T1, 70.0, 1e-9);
  EXPECT_TRUE(relay->Archive.days.empty());
  EXPECT_EQ(meter_->requests(vkt7sim::kRegDateInterval), 0);
  EXPECT_EQ(Value("select count(*) from DEVICES"), 0);

  // The meter loses its element list at the second monthly record: the list
  // is read again and the same month asked for once more; without hours the
  // read ends after the months.
  ClearDevices();
  NewMeter(MeterMemory());
  meter_->AddFault({vkt7sim::Fault::Exception, vkt7sim::kRegData, 3, 4 + 6 + 1, 1, 5});
  t = Transfer();
  f = Run(t, Read(true, false), &items);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  relay = static_cast<const stArchiveDoz7*>(items->DeviceParams[0].Archive);
  EXPECT_EQ(meter_->requests(vkt7sim::kRegActiveList), 2);
  ASSERT_EQ(relay->Archive.months.size(), 3u);
  EXPECT_TRUE(relay->Archive.hours.empty());
  std::vector<int> monthsRead;
  for (const auto& m : relay->Archive.months) monthsRead.push_back(DecodeDateTime(m.CURDAY).month);
  EXPECT_EQ(monthsRead, (std::vector<int>{3, 2, 1}));
  EXPECT_NEAR(relay->Archive.months[1].C1_T1, 70.02, 1e-9);
}

// Failures end the read with their code and text; the transfer stays idle
// and nothing is left busy.
TEST_F(Qj02vktModule, FailuresEndTheReadWithTheirCodeAndText) {
  using vkt7sim::Fault;
  struct Case {
    const char* name;
    std::function<void(vkt7sim::Memory&)> edit;
    std::vector<Fault> faults;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"firmware 1.8", [](auto& m) { m.version[0] = 0x18; }, {}, 1024, "Версия ПО прибора ниже 1.9 не поддерживается"},
      {"letter in the number", [](auto& m) { m.version[9] = 'A'; }, {}, 1024, "Некорректный номер прибора"},
      {"model 6", [](auto& m) { m.version[15] = 6; }, {}, 1024,
       "Не найдена библиотека обслуживающая подключенный прибор"},
      {"unknown unit", [](auto& m) { m.unitOem = dortex::Utf8ToCp866("кВт"); }, {}, 1024,
       "Не возможно определить единицы измерения"},
      {"text format 2", [](auto& m) { m.textFormat = 2; }, {}, 1024, "Не возможно определить единицы измерения"},
      {"element 44", [](auto& m) { m.activeList.push_back({44, 2}); }, {}, 1024,
       "Считан неизвестный параметр. Обновите дортекс."},
      // Listed without bit 30, element 0 takes the precision of element 57;
      // its value then does not decode.
      {"element 0 without bit 30", [](auto& m) { m.activeList[0].flagged = false; }, {}, 1003,
       "Некорректные текущие параметры"},
      {"empty archive", [](auto& m) { m.archiveEmpty = true; }, {}, 1003, "Архив прибора не содержит записей"},
      {"four bad checksums", nullptr, {{Fault::BadCrc, vkt7sim::kRegVersion, 3, 0, -1}}, 1002,
       "Несовпадение контрольной суммы"},
      {"four short answers", nullptr, {{Fault::Short, vkt7sim::kRegDateInterval, 3, 0, -1, 0, 3}}, 1003,
       "Невозможно выполнить команду RecvPacketEvent()"},
      {"four refusals", nullptr, {{Fault::Exception, vkt7sim::kRegVersion, 3, 0, -1, 4}}, 1104,
       "Внутренняя ошибка прибора"},
      {"four bad-register answers", nullptr, {{Fault::Exception, vkt7sim::kRegVersion, 3, 0, -1, 2}}, 1102,
       "Недопустимый(неверный) номер регистра"},
      {"four general failures", nullptr, {{Fault::Exception, vkt7sim::kRegVersion, 3, 0, -1, 0}}, 1100,
       "Общая ошибка(без конкретизации причины)"},
      {"four unknown-command answers", nullptr, {{Fault::Exception, vkt7sim::kRegVersion, 3, 0, -1, 1}}, 1101,
       "Недопустимый(неподдерживаемый) код команды"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    vkt7sim::Memory memory = MeterMemory();
    if (c.edit) c.edit(memory);
    NewMeter(memory);
    for (const Fault& fault : c.faults) meter_->AddFault(fault);
    TransferHandle t = Transfer();
    stQJXQparams* items = nullptr;
    Finished f = Run(t, Read(), &items);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code);
    EXPECT_EQ(f.text, c.text);
    if (std::string(c.name) == "model 6" && items) {
      EXPECT_EQ(items->DeviceParams[0].DevNum, 12345);
      EXPECT_EQ(items->DeviceParams[0].ModelCode, 6);
    }
    if (!c.faults.empty() && c.faults[0].reg == vkt7sim::kRegVersion) {
      EXPECT_EQ(meter_->requests(vkt7sim::kRegVersion), 4);
    }
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY <> 0"), 0);
  }
}

TEST_F(Qj02vktModule, TheThirdRejectedAnswerIsAskedAgain) {
  ClearDevices();
  meter_->AddFault({vkt7sim::Fault::BadCrc, vkt7sim::kRegVersion, 3, 0, 3});
  TransferHandle t = Transfer();
  Finished f = Run(t, Read(false));
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  EXPECT_EQ(meter_->requests(vkt7sim::kRegVersion), 4);
}

// The clock: minute and second from the answer whenever it carries them,
// whatever the firmware; a clock of four bytes stands at its whole hour.
// The current values are stamped with it.
TEST_F(Qj02vktModule, TheClockTakesMinuteAndSecondWhenTheAnswerCarriesThem) {
  const struct {
    const char* what;
    uint8_t firmware;
    int clockLength;
    TDateTime stamp;
  } cases[] = {
      {"firmware 2.7, six bytes", 0x27, 0, EncodeDateTime(2024, 3, 15, 14, 5, 30)},
      {"firmware 2.6, six bytes", 0x26, 6, EncodeDateTime(2024, 3, 15, 14, 5, 30)},
      {"firmware 1.9, six bytes", 0x19, 6, EncodeDateTime(2024, 3, 15, 14, 5, 30)},
      {"firmware 2.6, four bytes", 0x26, 0, EncodeDateTime(2024, 3, 15, 14, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearDevices();
    vkt7sim::Memory memory = MeterMemory();
    memory.version[0] = c.firmware;
    memory.clockLength = c.clockLength;
    NewMeter(memory);
    TransferHandle t = Transfer();
    stQJXQparams* items = nullptr;
    Finished f = Run(t, Read(false), &items);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    const auto* relay = static_cast<const stArchiveDoz7*>(items->DeviceParams[0].Archive);
    EXPECT_DOUBLE_EQ(relay->Archive.current.CURDATE, c.stamp);
  }
}

// The selection of the active elements goes out whole however many the
// meter lists (at most 42 fit its answer): 42 elements are one request of
// 263 bytes, count byte 252.
TEST_F(Qj02vktModule, FortyTwoActiveElementsAreSelectedInOneRequest) {
  const Doz7Frame frame = doz7req::SetActiveElements(Doz7ElementList(42), 512);
  ASSERT_EQ(frame.size(), 263u);
  EXPECT_EQ(frame[8], 252);
  ClearDevices();
  vkt7sim::Memory memory = MeterMemory();
  memory.activeList.assign(42, {77, 1});
  NewMeter(memory);
  TransferHandle t = Transfer();
  Finished f = Run(t, Read(false));
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(meter_->requests(vkt7sim::kRegActiveList), 1);
}

// An interactive read tells the window (1127) after each request it sends
// and as it finds the library and the properties and starts on the depth of
// the archive; entering the daily, monthly and hourly stages only changes
// the caption, which the next request's message shows. The meter (nothing
// stored): 6 days, 3 months, 39 hour moments.
TEST_F(Qj02vktModule, AnInteractiveReadTellsTheWindowAfterEachRequest) {
  ClearDevices();
  TransferHandle t = Transfer();
  ASSERT_TRUE(t);
  stFunctionParams read = Read();
  read.Scheduled = 0;
  window_.Forget();
  Finished f = Run(t, read);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  std::map<std::string, int> heard = window_.Captions();
  heard.erase("Установка связи с прибором");  // as often as the session takes to open
  const std::map<std::string, int> expected = {
      {"Чтение версии прибора", 3},        // requests 1-3
      {"Поиск библиотеки прибора", 1},
      {"Чтение свойств элементов", 1 + 7},  // requests 4-10
      {"Чтение текущих параметров", 3},    // requests 11-13
      {"Определение глубины архива", 1 + 1 + 29 + 1},
      {"Чтение суточного архива", 6},
      {"Чтение месячного архива", 1 + 3},
      {"Чтение часового архива", 1 + 39},
  };
  EXPECT_EQ(heard, expected);
}

// The meter's row: held by another transfer, the read ends with 1021; when
// the database refuses to register the meter, the read goes on without the
// filter of what is stored and registers nothing. Neither writes to the
// exchange log.
TEST_F(Qj02vktModule, TheMetersRowWritesNothingToTheExchangeLog) {
  ExchangeLog log;
  ClearDevices();
  ExecSql(*shared->pdb.tdb.Connect(),
          "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) select '12345', m.TYPE_ID, m.MODEL_ID, 0 "
          "from DEVMODELS m where m.MODEL_NAME = 'ВКТ-7-01'");
  {
    auto db = shared->pdb.tdb.Connect();
    TIBTransaction held(*db, {"concurrency", "nowait"});
    TIBSQL q(held);
    q.SetSQL("update DEVICES set DEV_BUSY = 1 where DEV_NUM = '12345'");
    q.ExecQuery();
    TransferHandle t = Transfer();
    Finished f = Run(t, Read());
    EXPECT_EQ(f.error, 1021);
    EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
    held.Rollback();
  }

  ClearDevices();
  ExecSql(*shared->pdb.tdb.Connect(), "create exception E_NO_METER 'no new meter'");
  ExecSql(*shared->pdb.tdb.Connect(),
          "create trigger TRG_NO_METER for DEVICES active before insert position 0 as begin exception E_NO_METER; "
          "end");
  NewMeter(MeterMemory());
  TransferHandle t = Transfer();
  stQJXQparams* items = nullptr;
  Finished f = Run(t, Read(), &items);
  ExecSql(*shared->pdb.tdb.Connect(), "drop trigger TRG_NO_METER");
  ExecSql(*shared->pdb.tdb.Connect(), "drop exception E_NO_METER");
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  const auto* relay = static_cast<const stArchiveDoz7*>(items->DeviceParams[0].Archive);
  EXPECT_EQ(relay->Archive.days.size(), 6u);
  EXPECT_EQ(relay->Archive.months.size(), 3u);
  EXPECT_EQ(relay->Archive.hours.size(), 38u);
  EXPECT_EQ(Value("select count(*) from DEVICES"), 0);

  for (const std::string& line : log.Lines()) ADD_FAILURE() << "logged: " << line;
}

TEST_F(Qj02vktModule, SilenceABusyRowAndALostLink) {
  // The first request unanswered: the read ends at once.
  ClearDevices();
  meter_->AddFault({vkt7sim::Fault::Silent, 0, 0, 0, -1});
  TransferHandle t = Transfer();
  Finished f = Run(t, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Оконечное устройство не отвечает");
  EXPECT_EQ(meter_->requests(), 1);

  // A later request lost 20 times: written again each time, then the end.
  NewMeter(MeterMemory());
  meter_->AddFault({vkt7sim::Fault::Silent, vkt7sim::kRegVersion, 3, 0, -1});
  t = Transfer();
  f = Run(t, Read());
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Оконечное устройство не отвечает");
  EXPECT_GE(meter_->requests(vkt7sim::kRegVersion), 20);

  // The meter's DEVICES row held by another transfer.
  NewMeter(MeterMemory());
  ExecSql(*shared->pdb.tdb.Connect(),
          "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) select '12345', m.TYPE_ID, m.MODEL_ID, 0 "
          "from DEVMODELS m where m.MODEL_NAME = 'ВКТ-7-01'");
  {
    auto db = shared->pdb.tdb.Connect();
    TIBTransaction held(*db, {"concurrency", "nowait"});
    TIBSQL q(held);
    q.SetSQL("update DEVICES set DEV_BUSY = 1 where DEV_NUM = '12345'");
    q.ExecQuery();
    t = Transfer();
    f = Run(t, Read());
    EXPECT_EQ(f.error, 1021);
    EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
    held.Rollback();
  }
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY <> 0"), 0);

  // The link drops during the daily records: the read ends, the row is free.
  NewMeter(MeterMemory());
  std::atomic<bool> drop{false};
  adapter_.SetMeter([&](const Bytes& r) {
    if (r.size() > 5 && r[4] == 0x3F && r[5] == 0xFB && r[3] == 16) drop = true;
    if (!drop) return MeterAnswer(r);
    // No answer before the link is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Bytes{};
  });
  t = Transfer();
  std::thread dropper([&] {
    while (!drop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    relay_->Peer().Drop();
  });
  f = Run(t, Read());
  dropper.join();
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Невозможно открыть канал связи");
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY <> 0"), 0);
}

}  // namespace

namespace {

// Interface mode 2 carries requests as Nrv operation lists of whole words:
// the first VKT-7 frame (15 bytes) goes out as 7 words without its last
// byte, the meter behind never sees it and the empty answer ends the read
// at once; the port was set through the second UART's command.
TEST_F(Qj02vktModule, InterfaceModeTwoSendsNrvRequests) {
  ClearDevices();
  TransferHandle t = Transfer(false, 2);
  Finished f = Run(t, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Оконечное устройство не отвечает");
  EXPECT_EQ(meter_->requests(), 0);
  EXPECT_EQ(adapter_.Count(0x20), 1);
  EXPECT_EQ(adapter_.Count(0x10) + adapter_.Count(0x11) + adapter_.Count(0x12) + adapter_.Count(0x50), 0);
  ASSERT_EQ(adapter_.Count(0x40), 1);
  const Doz7Frame open = doz7req::GetVersionServer();
  ASSERT_EQ(open.size(), 15u);
  const Bytes list = adapter_.LastPacket(0x40);
  ASSERT_EQ(list.size(), 5u + 14 + 2);
  EXPECT_EQ(list[3] | list[4] << 8, 7);
  EXPECT_EQ(Bytes(list.begin() + 5, list.begin() + 19), Bytes(open.begin(), open.begin() + 14));
}

// An answer that carries bytes after its checksum (the slot keeps 1024) is
// taken as the checksum's place says: the version answer with 300 bytes in
// all reads as the plain one.
TEST_F(Qj02vktModule, BytesAfterTheChecksumAreNoFault) {
  for (size_t total : {size_t{300}}) {
    SCOPED_TRACE(total);
    ClearDevices();
    NewMeter(MeterMemory());
    adapter_.SetMeter([&](const Bytes& r) {
      Bytes a = MeterAnswer(r);
      if (r.size() > 5 && r[3] == 3 && r[4] == 0x3F && r[5] == 0xF9 && a.size() < total) a.resize(total, 0x55);
      return a;
    });
    TransferHandle t = Transfer();
    stQJXQparams* items = nullptr;
    Finished f = Run(t, Read(false), &items);
    EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    ASSERT_TRUE(items);
    EXPECT_EQ(items->DeviceParams[0].DevNum, 12345);
    EXPECT_EQ(meter_->requests(vkt7sim::kRegVersion), 1);
  }
}

// A break in the daily records ends the read as the adapter modules end a
// break (1126 with wParam 21, nothing to relay); the meter's row, new or
// registered, is left as it was, not busy.
TEST_F(Qj02vktModule, ABreakEndsTheReadAndLeavesNoRow) {
  std::atomic<bool> inArchive{false};
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "registered meter" : "new meter");
    ClearDevices();
    if (registered)
      ExecSql(*shared->pdb.tdb.Connect(),
              "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) select '12345', m.TYPE_ID, m.MODEL_ID, 0 "
              "from DEVMODELS m where m.MODEL_NAME = 'ВКТ-7-01'");
    NewMeter(MeterMemory());
    inArchive = false;
    adapter_.SetMeter([&](const Bytes& r) {
      if (r.size() > 5 && r[3] == 16 && r[4] == 0x3F && r[5] == 0xFB) {
        inArchive = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return MeterAnswer(r);
    });
    TransferHandle t = Transfer();
    modulerelay::ExpectBreakEndsTheRead(shared->pdb, shared->vkt, window_, t, Read(), inArchive);
    // The new meter's row was held, never committed.
    EXPECT_EQ(Value("select count(*) from DEVICES"), registered ? 1 : 0);
    // As the host does after the end of the last command.
    shared->vkt.deinitTransfer(t);
    transfers_.pop_back();
  }
  // The relay goes before the flag its answers still reach.
  relay_.reset();
}

}  // namespace
