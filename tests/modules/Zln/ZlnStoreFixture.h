#pragma once

// A meter plug-in on a real embedded database, and a collector read by its
// module over the fixture's pseudo-terminal: each archive image is handed
// with command 20 to the plug-in as the host hands it (pointer, length,
// record limits and block pages).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

  // The stored rows of the plug-in's tables whose names end with one of
  // `kinds` (such as "_DAY"), without row keys, sorted: one line per row,
  // the table's name first.
  std::vector<std::string> Rows(const std::vector<std::string>& kinds, const std::string& except = "") {
    auto c = tdb_.Connect();
    TIBTransaction trn(*c, {"read_committed", "rec_version", "nowait"});
    std::vector<std::string> tables;
    {
      TIBSQL q(trn);
      q.SetSQL("select trim(rdb$relation_name) from rdb$relations where rdb$system_flag = 0");
      for (q.ExecQuery(); !q.Eof(); q.Next()) {
        std::string t = q.Field(0).AsString();
        for (const std::string& k : kinds)
          if (t != except && t.size() > k.size() && t.compare(t.size() - k.size(), k.size(), k) == 0)
            tables.push_back(t);
      }
    }
    std::sort(tables.begin(), tables.end());
    std::vector<std::string> out;
    for (const std::string& t : tables) {
      TIBSQL q(trn);
      q.SetSQL("select * from " + t);
      std::vector<std::string> rows;
      for (q.ExecQuery(); !q.Eof(); q.Next()) {
        std::string row = t + ": ";
        for (int i = 0; i < q.FieldCount(); ++i) {
          const std::string& name = q.Columns()[static_cast<size_t>(i)].name;
          if (name.size() >= 2 && name.compare(name.size() - 2, 2, "ID") == 0) continue;
          row += name + "=" + q.Field(i).AsString() + "|";
        }
        rows.push_back(row);
      }
      std::sort(rows.begin(), rows.end());
      out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
  }
  // Every device and its rows gone.
  void ClearDevices() {
    ExecSql(*tdb_.Connect(), "delete from NRV_HDR");
    ExecSql(*tdb_.Connect(), "delete from DEVICES");
  }

  // Reads the collector with the module and hands archive i on as the host
  // does. `whole`: the archive must come whole (else it may be left out, and
  // then nothing is stored: the result's code stays 0).
  Finished ReadAndStore(const char* module, int archive, Bytes* image = nullptr, bool whole = true) {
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
    if (whole) {
      EXPECT_TRUE(b && b->Status[archive] == kMeterWaiting) << "archive not read";
    }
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
