#pragma once

// A transfer of an adapter module on a channel the test opened, made as the
// host makes it. The commands run here look nothing up in a database: a
// marker stands for the connection.

#include <cstdint>

#include "LoadedPlugin.h"
#include "runtime/events/MessageQueue.h"
#include "platform/db/Database.h"

inline TIBDatabase* NoDatabase() {
  static TIBDatabase never;  // never opened
  return &never;
}

inline TransferHandle ModuleTransfer(LoadedPlugin& module, stKS* ks, ChannelHandle channel, MessageQueue* window) {
  stTransferParams p;
  p.Database = NoDatabase();
  p.ChannelKey = reinterpret_cast<uintptr_t>(channel);
  p.KS = ks;
  p.Window = window;
  return module.initTransfer(&p);
}
