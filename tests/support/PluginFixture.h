#pragma once

// A device plug-in loaded as the main program loads it, on a fresh embedded
// database with the main schema, and a serial channel of the real serial
// transport to a pseudo-terminal whose far end the test answers (pty_).

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CountedWrites.h"
#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/ExchangeThread.h"
#include "runtime/events/OperatorPrompt.h"
#include "sim/StreamPeer.h"

// The caller's window, also keeping what each read-progress message said
// when it was posted (the block changes afterwards), the block itself, and
// where the bar of a store stood at each refresh (1127) it posted.
class ProgressWindow : public MessageQueue {
 public:
  bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
    if (msg == kMsgReadProgress)
      if (auto* p = reinterpret_cast<const stReadProgress*>(lparam)) {
        std::lock_guard<std::mutex> lock(m_);
        seen_.emplace_back(p->State, p->Percent);
        block_ = p;
      }
    // The transfer posts from its worker: its fields stand as it posted. A
    // store's refresh is the one with state 12 and the cancel disabled.
    if (msg == kMsgProgress)
      if (auto* t = reinterpret_cast<const dortex::plugin::ExchangeThread*>(wparam);
          t && t->progressState == kStateSaving && t->cancelEnabled == 0) {
        std::lock_guard<std::mutex> lock(m_);
        bars_.emplace_back(t->progressDone.load(), t->progressTotal.load());
        shown_.push_back(t->showProgress.load() != 0);
      }
    return MessageQueue::Post(msg, wparam, lparam);
  }
  // Where a store's bar stood at each of its refreshes (done, total).
  std::vector<std::pair<int, int>> StoreBars() {
    std::lock_guard<std::mutex> lock(m_);
    return bars_;
  }
  // Whether the store's window was to be shown at each of its refreshes;
  // forgets them.
  std::vector<bool> TakeStoreShown() {
    std::lock_guard<std::mutex> lock(m_);
    return std::exchange(shown_, {});
  }
  // The progress block of the last read-progress message (the transfer's own).
  const stReadProgress* Block() {
    std::lock_guard<std::mutex> lock(m_);
    return block_;
  }
  // The percents posted in a state, in order.
  std::vector<int> PercentsOf(int state) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<int> out;
    for (auto [s, p] : seen_)
      if (s == state) out.push_back(p);
    return out;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<int, int>> seen_;
  std::vector<std::pair<int, int>> bars_;
  std::vector<bool> shown_;
  const stReadProgress* block_ = nullptr;
};

class PluginFixture : public ::testing::Test {
 protected:
  // readTimeoutMs / intervalMs: the serial channel's time-outs.
  PluginFixture(const char* plugin, int32_t readTimeoutMs, int32_t intervalMs)
      : plugin_(plugin), readTimeoutMs_(readTimeoutMs), intervalMs_(intervalMs) {}

  void SetUp() override {
    ASSERT_TRUE(plugin_.Loaded());
    ASSERT_TRUE(pdb_.Init(plugin_));
    tdb_.settings().store().WriteString(dortex::kPortsKey, "COM7", pty_.SlavePath());
    stSerialOpenParams sp;
    sp.Port = "COM7";
    sp.BaudRate = 9600;
    sp.ReadTotalTimeoutConstant = readTimeoutMs_;
    sp.ReadIntervalTimeout = intervalMs_;
    channel_ = serial_.ks.OpenChannel(&sp);
    ASSERT_TRUE(channel_);
    ks_ = CountedWrites::Wrap(serial_.ks, &pty_);
  }
  void TearDown() override {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    plugin_.deinit();
    if (channel_) serial_.ks.CloseChannel(channel_);
    pty_.SetAnswer(sim::SilentAnswer());  // the test's simulator goes before the peer
    dortex::SetBoxHandler(nullptr);
  }

  // A transfer on the test database's transfer connection (db must be it).
  TransferHandle Transfer(TIBDatabase* db, bool withChannel) {
    if (db != transferDb_.get()) {
      stTransferParams p;
      p.Database = db;
      p.Window = &window_;
      return plugin_.initTransfer(&p);
    }
    return pdb_.Transfer(plugin_, &ks_, withChannel ? channel_ : nullptr, &window_);
  }
  Finished Run(TransferHandle t, stFunctionParams cmd) {
    Finished f = RunCommand(plugin_, window_, t, cmd);
    EXPECT_TRUE(f.ended) << "no end of command";
    // What the simulator saw is counted once it has taken and answered
    // every byte the command wrote on the serial line.
    EXPECT_TRUE(CountedWrites::WaitForPeer()) << "the simulator has not taken every byte";
    return f;
  }
  // A scheduled read of days and hours.
  static stFunctionParams Read() {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    return cmd;
  }
  // A channel of the real socket transport to a loopback peer (the test
  // sets its answers), and a transfer on it.
  struct TcpLink {
    sim::TcpPeer peer;
    LoadedTransport socket{"Socket"};
    ChannelHandle channel = nullptr;
    ~TcpLink() {
      if (channel) socket.ks.CloseChannel(channel);
    }
  };
  TransferHandle TcpTransfer(TcpLink& link) {
    stSocketOpenParams sp;
    sp.Host = "127.0.0.1";
    sp.PortNumber = link.peer.Port();
    sp.FirstByteTimeout = 1000;
    link.channel = link.socket.ks.OpenChannel(&sp);
    if (!link.channel) return nullptr;
    stTransferParams p;
    p.Database = transferDb_.get();
    p.ChannelKey = reinterpret_cast<uintptr_t>(link.channel);
    p.KS = &link.socket.ks;
    p.Window = &window_;
    return plugin_.initTransfer(&p);
  }
  void EndTransfer() {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    transfer_ = nullptr;
  }

  // Another transfer holding a device: its DEVICES row (number, the model
  // named) is marked busy in a transaction that stays open until reset.
  struct HeldDevice {
    std::unique_ptr<TIBDatabase> db;
    std::unique_ptr<TIBTransaction> trn;
  };
  HeldDevice HoldDevice(const DbValue& number, const std::string& modelName) {
    HeldDevice h;
    h.db = tdb_.Connect();
    ExecSql(*h.db,
            "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) select :NUM, m.TYPE_ID, m.MODEL_ID, 0 "
            "from DEVMODELS m where m.MODEL_NAME = :M",
            {{"NUM", number}, {"M", modelName}}, {"read_committed", "rec_version", "nowait"});
    h.trn = std::make_unique<TIBTransaction>(*h.db, std::vector<std::string>{"concurrency", "nowait"});
    TIBSQL q(*h.trn);
    q.SetSQL("update DEVICES set DEV_BUSY = 1 where DEV_NUM = :NUM");
    q.ParamByName("NUM") = number;
    q.ExecQuery();
    return h;
  }

  // The plug-in started again on another fresh database with the main
  // schema only, with a transfer without channel on it (device file
  // imports); the operator answers Yes.
  void MoveTo(TestDatabase& other) {
    EndTransfer();
    plugin_.deinit();
    dortex::app::CheckDatabaseSchema(*other.Connect());
    otherMain_ = other.Connect();
    otherTransfer_ = other.Connect();
    ASSERT_TRUE(plugin_.init(otherMain_.get()));
    dortex::SetBoxHandler(&AnswerYes);
    transfer_ = Transfer(otherTransfer_.get(), false);
  }
  static dortex::BoxAnswer AnswerYes(const dortex::BoxRequest&) { return dortex::BoxAnswer::Yes; }

  static int Count(TestDatabase& tdb, const std::string& sql) { return QueryValue(*tdb.Connect(), sql).AsInteger(); }
  int Count(const std::string& sql) { return Count(tdb_, sql); }

  LoadedPlugin plugin_;
  PluginDb pdb_;
  TestDatabase& tdb_ = pdb_.tdb;
  std::unique_ptr<TIBDatabase>& mainDb_ = pdb_.mainDb;
  std::unique_ptr<TIBDatabase>& transferDb_ = pdb_.transferDb;
  sim::PtyPeer pty_;
  LoadedTransport serial_{"SerialLink"};
  stKS ks_{};  // serial_'s functions with the writes counted
  ChannelHandle channel_ = nullptr;
  ProgressWindow window_;
  TransferHandle transfer_ = nullptr;
  std::unique_ptr<TIBDatabase> otherMain_, otherTransfer_;

 private:
  int32_t readTimeoutMs_, intervalMs_;
};
