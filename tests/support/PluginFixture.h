#pragma once

// A device plug-in loaded as the main program loads it, on a fresh embedded
// database with the main schema, and a serial channel of the real serial
// transport to a pseudo-terminal whose far end the test answers (pty_).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LoadedPlugin.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/events/OperatorPrompt.h"
#include "sim/StreamPeer.h"

class PluginFixture : public ::testing::Test {
 protected:
  // readTimeoutMs / intervalMs: the serial channel's time-outs.
  PluginFixture(const char* plugin, int32_t readTimeoutMs, int32_t intervalMs)
      : plugin_(plugin), readTimeoutMs_(readTimeoutMs), intervalMs_(intervalMs) {}

  void SetUp() override {
    ASSERT_TRUE(plugin_.Loaded());
    dortex::app::CheckDatabaseSchema(*tdb_.Connect());
    mainDb_ = tdb_.Connect();
    transferDb_ = tdb_.Connect();
    ASSERT_TRUE(plugin_.init(mainDb_.get()));
    tdb_.settings().store().WriteString(dortex::kPortsKey, "COM7", pty_.SlavePath());
    stSerialOpenParams sp;
    sp.Port = "COM7";
    sp.BaudRate = 9600;
    sp.ReadTotalTimeoutConstant = readTimeoutMs_;
    sp.ReadIntervalTimeout = intervalMs_;
    channel_ = serial_.ks.OpenChannel(&sp);
    ASSERT_TRUE(channel_);
  }
  void TearDown() override {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    plugin_.deinit();
    if (channel_) serial_.ks.CloseChannel(channel_);
    pty_.SetAnswer(sim::SilentAnswer());  // the test's simulator goes before the peer
    dortex::SetBoxHandler(nullptr);
  }

  TransferHandle Transfer(TIBDatabase* db, bool withChannel) {
    stTransferParams p;
    p.Database = db;
    p.ChannelKey = withChannel ? reinterpret_cast<uintptr_t>(channel_) : 0;
    p.KS = withChannel ? &serial_.ks : nullptr;
    p.Window = &window_;
    return plugin_.initTransfer(&p);
  }
  Finished Run(TransferHandle t, stFunctionParams cmd) { return RunCommand(plugin_, window_, t, cmd); }
  // A scheduled read of days and hours.
  static stFunctionParams Read() {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    return cmd;
  }
  static int Count(TestDatabase& tdb, const std::string& sql) { return QueryValue(*tdb.Connect(), sql).AsInteger(); }
  int Count(const std::string& sql) { return Count(tdb_, sql); }

  LoadedPlugin plugin_;
  TestDatabase tdb_;
  std::unique_ptr<TIBDatabase> mainDb_, transferDb_;
  sim::PtyPeer pty_;
  LoadedTransport serial_{"SerialLink"};
  ChannelHandle channel_ = nullptr;
  MessageQueue window_;
  TransferHandle transfer_ = nullptr;

 private:
  int32_t readTimeoutMs_, intervalMs_;
};

inline dortex::BoxAnswer AnswerYes(const dortex::BoxRequest&) { return dortex::BoxAnswer::Yes; }
