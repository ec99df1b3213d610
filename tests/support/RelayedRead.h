#pragma once

// What the tests of the modules that read meters for a family's plug-in
// compare: a direct read of the meter by the plug-in over a loopback TCP
// peer, and the host's relay of a module's archive to the plug-in
// (command 19). The including test adds tests/transports to its include
// path and links the simulator peers.

#include <gtest/gtest.h>

#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "TransportLoader.h"
#include "sim/StreamPeer.h"

// Runs `read` on a transfer of the plug-in over the socket transport to a
// loopback peer answering with `answer`.
inline void DirectReadOverTcp(PluginDb& pdb, LoadedPlugin& plugin, sim::AnswerFn answer, stFunctionParams read) {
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

// The host's relay of a module's archive record to the plug-in: command 19
// on a transfer without a channel, as a scheduled read stores it.
inline void RelayToPlugin(PluginDb& pdb, LoadedPlugin& plugin, void* archive) {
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
