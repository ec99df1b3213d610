#pragma once

// A meter plug-in on a real embedded database, and a collector read by its
// module over the fixture's pseudo-terminal: each archive image is handed
// with command 20 to the plug-in as the host hands it (pointer, length,
// record limits and block pages).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "Nrv1Simulator.h"
#include "PluginFixture.h"
#include "runtime/ModuleResults.h"
#include "sim/zln/ZlnMeters.h"
#include "sim/zln/ZlnSimulator.h"

class ZlnStoreFixture : public PluginFixture {
 protected:
  explicit ZlnStoreFixture(const char* plugin) : PluginFixture(plugin, 300, 100) {}

  using Bytes = zlnsim::Bytes;

  using Pieces = zlnsim::Nrv1Pieces;
  static Pieces Nrv1Pieces(const nrv1sim::Memory& m) { return zlnsim::Nrv1PiecesOf(m); }
  static Bytes Nrv1FullImage(const nrv1sim::Memory& m) { return zlnsim::Nrv1FullImage(m); }

  // Reads the collector with the module and hands archive i on as the host does.
  Finished ReadAndStore(const char* module, int archive, Bytes* image = nullptr) {
    LoadedPlugin m(module);
    EXPECT_TRUE(m.Loaded());
    m.init(transferDb_.get());
    stTransferParams p;
    p.Database = transferDb_.get();
    p.ChannelKey = reinterpret_cast<uintptr_t>(channel_);
    p.KS = &serial_.ks;
    p.Window = &window_;
    TransferHandle t = m.initTransfer(&p);
    stFunctionParams read;
    read.CommandCode = kCmdReadArchives;
    read.Text2[archive] = 1;
    m.execute(t, &read);
    Message msg;
    stZlnArchives* b = nullptr;
    uintptr_t code = 0;
    while (window_.GetFor(msg, std::chrono::seconds(60)))
      if (msg.msg == kMsgFinished) {
        code = msg.wparam;
        b = static_cast<stZlnArchives*>(reinterpret_cast<stTransferResult*>(msg.lparam)->Device);
        break;
      }
    Finished f;
    EXPECT_EQ(code, uintptr_t{kCmdReadArchives});
    EXPECT_TRUE(b && b->Status[archive] == kMeterWaiting) << "archive not read";
    if (b && b->Status[archive] == kMeterWaiting) {
      stFunctionParams cmd;
      cmd.CommandCode = kCmdStoreImage;
      cmd.Scheduled = 1;
      cmd.Archive = cmd.Data = b->Images[archive];
      cmd.Values[2] = static_cast<int32_t>(b->ImageLength[archive]);
      cmd.Values[0] = b->Limit1[archive];
      cmd.Values[1] = b->Limit2[archive];
      cmd.Values[3] = b->Word4[archive];
      cmd.Values[4] = b->Word5[archive];
      if (image) *image = Bytes(static_cast<uint8_t*>(cmd.Data), static_cast<uint8_t*>(cmd.Data) + cmd.Values[2]);
      transfer_ = Transfer(transferDb_.get(), false);
      f = Run(transfer_, cmd);
      EndTransfer();
    }
    m.deinitTransfer(t);
    m.deinit();
    return f;
  }
};
