#pragma once

// An Nrv Modbus plug-in loaded as the main program loads it, on a real
// embedded database, reading a family's simulated meter through a real
// transport: the fixture of the plug-in tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../Nrv12/Nrv12TestLog.h"
#include "../StoreClosingFaults.h"
#include "CountedWrites.h"
#include "DeviceBlockCuts.h"
#include "NrvLinkTest.h"
#include "PluginDb.h"
#include "app/db/MainSchema.h"
#include "devices/NrvModbus/Image.h"
#include "runtime/events/OperatorPrompt.h"

// The caller's window, keeping each read-progress message as it was posted
// with the number of requests the meter had heard by then.
class NrvProgressWindow : public MessageQueue {
 public:
  struct Seen {
    int state, percent, requests;
  };
  explicit NrvProgressWindow(const nrvsim::Simulator& sim) : sim_(sim) {}
  bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
    if (msg == kMsgReadProgress)
      if (auto* p = reinterpret_cast<const stReadProgress*>(lparam)) {
        std::lock_guard<std::mutex> lock(m_);
        seen_.push_back({p->State, p->Percent, sim_.requests()});
      }
    return MessageQueue::Post(msg, wparam, lparam);
  }
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(m_);
    return std::exchange(seen_, {});
  }

 private:
  const nrvsim::Simulator& sim_;
  std::mutex m_;
  std::vector<Seen> seen_;
};

class NrvPluginTestOf : public ::testing::TestWithParam<TransportCase> {
 protected:
  NrvPluginTestOf(const char* plugin, nrvsim::FamilyTable table, nrvsim::Memory memory)
      : plugin_(plugin), sim_(table, std::move(memory)) {}
  void SetUp() override {
    ASSERT_TRUE(plugin_.Loaded());
    info_ = db_.Init(plugin_);
    ASSERT_TRUE(info_);
    link_ = GetParam().make();
    link_->Peer().SetAnswer(nrvsim::AnswerFunction(sim_));
    channel_ = link_->Open();
    ASSERT_TRUE(channel_);
    ks_ = CountedWrites::Wrap(link_->lib.ks, &link_->Peer());
    transfer_ = db_.Transfer(plugin_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
  void TearDown() override {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    plugin_.deinit();
    if (channel_) link_->lib.ks.CloseChannel(channel_);
    dortex::SetBoxHandler(nullptr);
  }

  // The rows of a select as text, field after field.
  static std::string Dump(TestDatabase& db, const std::string& sql) {
    auto c = db.Connect();
    TIBTransaction trn(*c, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    std::string out;
    for (q.ExecQuery(); !q.Eof(); q.Next())
      for (int i = 0; i < q.FieldCount(); ++i) out += q.Field(i).AsString() + "|";
    return out;
  }
  // The plug-in loaded anew on an empty database of the main schema, with
  // a transfer of its own there.
  void MoveToOtherDatabase() {
    plugin_.deinitTransfer(transfer_);
    transfer_ = nullptr;
    plugin_.deinit();
    other_ = std::make_unique<TestDatabase>("other.fdb");
    dortex::app::CheckDatabaseSchema(*other_->Connect());
    otherMain_ = other_->Connect();
    otherTransfer_ = other_->Connect();
    ASSERT_TRUE(plugin_.init(otherMain_.get()));
    stTransferParams p;
    p.Database = otherTransfer_.get();
    p.Window = &window_;
    transfer_ = plugin_.initTransfer(&p);
  }
  // Back on the fixture's database, with a transfer there again.
  void MoveBack() {
    plugin_.deinitTransfer(transfer_);
    transfer_ = nullptr;
    plugin_.deinit();
    ASSERT_TRUE(plugin_.init(db_.mainDb.get()));
    transfer_ = db_.Transfer(plugin_, &ks_, channel_, &window_);
  }

  // A read exported (command 23) and imported (24) into an empty database
  // answers the selects alike there. A block whose own lengths tell that a
  // part is missing (the file ends in it, a length of no whole number of
  // pages) is refused as a damaged file, nothing of it stored.
  // `dayLengthAt`: the offset of the day length word (the type id first).
  // The device's block exported (command 23) into a new file; null when
  // the export failed.
  std::FILE* ExportDevice(int32_t devId) {
    std::FILE* file = std::tmpfile();
    stFunctionParams exp;
    exp.CommandCode = kCmdExportDevice;
    exp.Data = file;
    exp.DevId = devId;
    const Finished f = Run(exp);
    EXPECT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.error << " " << f.text;
    if (f.code == uintptr_t{kCmdExportDevice}) return file;
    if (file) std::fclose(file);
    return nullptr;
  }

  void ExportImportRoundTrip(uint32_t dllId, const std::vector<std::string>& selects, size_t dayLengthAt) {
    Finished f = Run(Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives});
    std::FILE* file = ExportDevice(f.devId);
    ASSERT_TRUE(file);
    std::vector<std::string> here;
    for (const std::string& sql : selects) here.push_back(Dump(tdb_, sql));

    MoveToOtherDatabase();
    std::rewind(file);
    std::vector<uint8_t> whole;
    for (int c; (c = std::fgetc(file)) != EOF;) whole.push_back(static_cast<uint8_t>(c));
    ASSERT_GT(whole.size(), dayLengthAt + 4);
    EXPECT_EQ(nrv::GetU32(whole.data()), dllId);
    auto import = [&](std::FILE* in) {
      stFunctionParams imp;
      imp.CommandCode = kCmdImportDevice;
      imp.Scheduled = 1;
      imp.Data = in;
      return Run(imp);
    };
    ExpectDeviceBlockCutsRefused(whole, dayLengthAt, import, [&] {
      EXPECT_EQ(QueryValue(*other_->Connect(), "select count(*) from DEVICES").AsInteger(), 0);
      EXPECT_EQ(QueryValue(*other_->Connect(), "select count(*) from NRV_HDR").AsInteger(), 0);
    });

    std::fseek(file, 4, SEEK_SET);
    f = import(file);
    ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
    for (size_t i = 0; i < selects.size(); ++i) EXPECT_EQ(Dump(*other_, selects[i]), here[i]) << selects[i];
    std::fclose(file);
    MoveBack();
  }

  Finished Run(stFunctionParams cmd) {
    Finished f = RunCommand(plugin_, window_, transfer_, cmd);
    // What the simulator saw is counted once it has taken and answered
    // every byte the command wrote.
    EXPECT_TRUE(CountedWrites::WaitForPeer()) << "the simulator has not taken every byte";
    return f;
  }
  // A read under a fault of the simulated meter ends with the fault's code,
  // stores nothing (`stored` counts what the family's tables hold) and
  // leaves no device busy.
  struct FaultCase {
    const char* name;
    nrvsim::Fault fault;
    int32_t code;
  };
  void ExpectFaultsEndReads(std::initializer_list<FaultCase> cases, const std::function<int()>& stored) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(c.name);
      sim_.ClearFaults();
      sim_.AddFault(c.fault);
      Finished f = Run(Read());
      EXPECT_EQ(f.code, uintptr_t{kCmdError});
      EXPECT_EQ(f.error, c.code) << f.text;
      EXPECT_EQ(stored(), 0);
      EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
    }
    sim_.ClearFaults();
  }
  // A record with an impossible date is left out quietly: the read stores
  // the others, and the exchange log (switched on, as a probe line shows)
  // gets no line of it.
  void ExpectABadDateRecordSkippedQuietly() {
    EnableTestLog();
    LogWarning("проба журнала");
    sim_.ClearFaults();
    sim_.AddFault({nrvsim::Fault::BadDate, nrv::kFnArchive});
    Finished f = Run(Read());
    sim_.ClearFaults();
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    const std::vector<std::string> lines = TestLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("проба журнала"), std::string::npos) << lines.front();
    for (const std::string& l : lines) EXPECT_EQ(l.find("некорректной датой"), std::string::npos) << l;
  }
  // A read of the current values alone (no days asked) after a full read:
  // the stored unfinished day and its hours stay as they are (nothing of the
  // read would replace them), and one more current row is stored. `day`,
  // `hour`, `cur`: the family's tables.
  void ExpectAReadWithoutDaysKeepsTheUnfinishedDay(const std::string& day, const std::string& hour,
                                                   const std::string& cur) {
    Finished f = Run(Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    const std::string open = " from " + day + " where UNFINISHED_DAY <> 0";
    ASSERT_EQ(Value("select count(*)" + open), 1);
    const double openId = Value("select DAY_ID" + open);
    const int hours = Count(hour), days = Count(day), current = Count(cur);
    stFunctionParams noDays = Read();
    noDays.ReadDays = 0;
    noDays.ReadHours = 0;
    f = Run(noDays);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(Value("select DAY_ID" + open), openId);
    EXPECT_EQ(Count(day), days);
    EXPECT_EQ(Count(hour), hours);
    EXPECT_EQ(Count(cur), current + 1);
  }
  // A passing fault of the store's closing is tried again (StoreClosingFaults.h).
  // `tables`: the family's day, hour and current tables.
  void ExpectAPassingClosingFaultIsTriedAgain(const std::vector<std::string>& tables) {
    ::ExpectAPassingClosingFaultIsTriedAgain(tdb_, tables.back(), [&] { return Run(Read()); }, [&] {
      std::vector<int> n{Count("NRV_HDR"), Count("LOG")};
      for (const std::string& t : tables) n.push_back(Count(t));
      return n;
    });
  }
  // Command 20 of a scheduled store: the image and what its counts say.
  static stFunctionParams ImageCommand(const std::vector<uint8_t>& image, const nrv::ImageCounts& n) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdStoreImage;
    cmd.Scheduled = 1;
    cmd.Data = const_cast<uint8_t*>(image.data());
    cmd.Values[0] = n.days;
    cmd.Values[1] = n.hours;
    cmd.Values[2] = static_cast<int32_t>(image.size());
    cmd.Values[3] = n.settingsPages;
    cmd.Values[4] = n.inputPages;
    return cmd;
  }
  // Command 19 of a scheduled store: an archive the host relays.
  static stFunctionParams RelayCommand(void* archive) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdStoreArchive;
    cmd.Scheduled = 1;
    cmd.Archive = archive;
    return cmd;
  }
  static stFunctionParams Read(bool necessary = false) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    cmd.ReadNecessaryData = necessary ? 1 : 0;
    cmd.ReadAllDevices = 1;  // the meter's network address
    return cmd;
  }
  double Value(const std::string& sql) { return db_.Value(sql); }
  int Count(const std::string& table) { return static_cast<int>(Value("select count(*) from " + table)); }

  LoadedPlugin plugin_;
  PluginDb db_;
  TestDatabase& tdb_ = db_.tdb;
  stUBPInfo* info_ = nullptr;
  nrvsim::Simulator sim_;
  std::unique_ptr<TransportEnv> link_;
  stKS ks_{};  // link_'s functions with the writes counted
  ChannelHandle channel_ = nullptr;
  NrvProgressWindow window_{sim_};
  TransferHandle transfer_ = nullptr;
  std::unique_ptr<TestDatabase> other_;
  std::unique_ptr<TIBDatabase> otherMain_, otherTransfer_;
};

