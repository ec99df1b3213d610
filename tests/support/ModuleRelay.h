#pragma once

// What the tests of the modem-adapter modules compare a module's read
// with: a direct read of the same simulated meter by the family's plug-in
// over loopback TCP, and the host's relay of the module's archive to that
// plug-in (command 19); the rows a select finds, as text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "TransportLoader.h"
#include "runtime/ModuleResults.h"
#include "sim/StreamPeer.h"

namespace modulerelay {

// A read (command 17) of the meter answering on a loopback TCP peer, by the
// plug-in through the socket transport.
inline void DirectRead(PluginDb& pdb, LoadedPlugin& plugin, sim::AnswerFn answer, stFunctionParams read) {
  sim::TcpPeer peer;
  peer.SetAnswer(std::move(answer));
  LoadedTransport socket("Socket");
  stSocketOpenParams sp;
  sp.Host = "127.0.0.1";
  sp.PortNumber = peer.Port();
  sp.FirstByteTimeout = 1000;
  ChannelHandle channel = socket.ks.OpenChannel(&sp);
  ASSERT_TRUE(channel);
  MessageQueue window;
  TransferHandle direct = pdb.Transfer(plugin, &socket.ks, channel, &window);
  Finished f = RunCommand(plugin, window, direct, read);
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  plugin.deinitTransfer(direct);
  socket.ks.CloseChannel(channel);
  peer.SetAnswer(sim::SilentAnswer());
}

// The host's relay of a module's device record to the plug-in (command 19).
inline void Relay(PluginDb& pdb, LoadedPlugin& plugin, void* archive) {
  stFunctionParams store;
  store.CommandCode = kCmdStoreArchive;
  store.Scheduled = 1;
  store.Archive = archive;
  MessageQueue window;
  TransferHandle s = pdb.Transfer(plugin, nullptr, nullptr, &window);
  Finished stored = RunCommand(plugin, window, s, store);
  plugin.deinitTransfer(s);
  EXPECT_EQ(stored.code, uintptr_t{kCmdStoreArchive}) << stored.text;
}

// Every row of the select, fields ended by '|', rows by a line feed.
inline std::string Rows(PluginDb& pdb, const std::string& sql) {
  auto c = pdb.tdb.Connect();
  TIBTransaction trn(*c, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL(sql);
  std::string out;
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    for (int i = 0; i < q.FieldCount(); ++i) out += q.Field(i).AsString() + "|";
    out += "\n";
  }
  return out;
}

// The rows of each select in turn.
inline std::string Rows(PluginDb& pdb, std::initializer_list<const char*> selects) {
  std::string out;
  for (const char* sql : selects) out += Rows(pdb, sql);
  return out;
}

// A scheduled read (command 17) of days and hours, at the given meter
// speed (0: the link's).
inline stFunctionParams ScheduledRead(uint32_t baud = 0) {
  stFunctionParams cmd;
  cmd.CommandCode = kCmdReadArchives;
  cmd.Scheduled = 1;
  cmd.ReadDays = 1;
  cmd.ReadHours = 1;
  cmd.Baud = baud;
  return cmd;
}

// A read (command 17) of the module broken off (command 1) once `reached`
// is set: the break ends the command with 1126 wParam 21 and no error, no
// meter of the item block is read (state 9: the host relays nothing), and
// no DEVICES row is left busy.
inline void ExpectBreakEndsTheRead(PluginDb& pdb, LoadedPlugin& module, MessageQueue& window, TransferHandle t,
                                   stFunctionParams read, const std::atomic<bool>& reached) {
  module.execute(t, &read);
  for (int i = 0; i < 4000 && !reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(reached);
  // A second command waits for the end of the running one.
  try {
    module.execute(t, &read);
    ADD_FAILURE() << "a second command accepted";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1007);
  }
  stFunctionParams brk;
  brk.CommandCode = kCmdBreak;
  void* device = nullptr;
  Finished f = RunCommand(module, window, t, brk, std::chrono::seconds(60), &device);
  ASSERT_TRUE(f.ended);
  EXPECT_EQ(f.code, uintptr_t{kCmdFinish});
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(f.text, "");
  auto* items = static_cast<stQJXQparams*>(device);
  ASSERT_TRUE(items);
  for (const stDeviceParams& d : items->DeviceParams) EXPECT_NE(d.State, kMeterRead);
  EXPECT_EQ(pdb.Value("select count(*) from DEVICES where DEV_BUSY <> 0"), 0);
}

}  // namespace modulerelay
