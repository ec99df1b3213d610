#pragma once

// A loaded plug-in on a fresh database with the main schema: the main
// connection it is initialised on, a connection for its transfers, and a
// transfer on a channel.

#include <memory>

#include "DbTestEnv.h"
#include "LoadedPlugin.h"
#include "app/db/MainSchema.h"

struct PluginDb {
  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> mainDb, transferDb;

  // Makes the main schema and initialises the plug-in (its descriptor, or
  // null).
  stUBPInfo* Init(LoadedPlugin& plugin) {
    dortex::app::CheckDatabaseSchema(*tdb.Connect());
    mainDb = tdb.Connect();
    transferDb = tdb.Connect();
    return plugin.init(mainDb.get());
  }
  // A transfer on the channel (none: without a channel) reporting to window.
  TransferHandle Transfer(LoadedPlugin& plugin, stKS* ks, ChannelHandle channel, IMessageSink* window) {
    stTransferParams p;
    p.Database = transferDb.get();
    p.ChannelKey = reinterpret_cast<uintptr_t>(channel);
    p.KS = channel ? ks : nullptr;
    p.Window = window;
    return plugin.initTransfer(&p);
  }
};
