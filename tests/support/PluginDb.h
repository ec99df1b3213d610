#pragma once

// A loaded plug-in on a fresh database with the main schema: the main
// connection it is initialised on, a connection for its transfers, and a
// transfer on a channel.

#include <memory>
#include <string>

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
  // The first column of the select's first row, -1 without a row.
  double Value(const std::string& sql) const {
    auto db = tdb.Connect();
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? -1 : q.Field(0).AsDouble();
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
