#pragma once

// A modem-adapter module (loaded as the main program loads it) reading the
// meter behind the simulated ЯЖ-02 adapter over each kind of link: the
// transfer record the host hands InitTransfer for a COM port, a modem, TCP
// through the relay server, UDP or the relay server's own session; the
// read (command 17) to its end and the relay of its device record to the
// family's plug-in (command 19).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "ModuleRelay.h"
#include "PluginDb.h"
#include "QjAdapterLink.h"
#include "runtime/ModuleResults.h"
#include "runtime/Plugin.h"

namespace qjtest {

// The main program's identification the relay server is told.
inline constexpr uint8_t kHostCallerId[10] = {'Q', 'O', 'R', 'V', 'E', 'N', 4, 0, 0, 1};

// One way a module reaches the adapter: the link, and (over TCP only)
// through the relay server's own session instead of the adapter session.
struct ModuleLink {
  Link link = Link::kSerial;
  bool viaRelay = false;
};

inline std::string ModuleLinkName(const ModuleLink& l) {
  if (l.viaRelay) return "RelaySession";
  switch (l.link) {
    case Link::kSerial: return "Com";
    case Link::kModem: return "Modem";
    case Link::kRelay: return "Tcp";
    default: return "Udp";
  }
}

inline void PrintTo(const ModuleLink& l, std::ostream* os) { *os << ModuleLinkName(l); }

// Every link a module reads over; the relay session only for a module
// that opens one.
inline std::vector<ModuleLink> ModuleLinks(bool relaySession) {
  std::vector<ModuleLink> links{{Link::kSerial}, {Link::kModem}, {Link::kRelay}, {Link::kUdp}};
  if (relaySession) links.push_back({Link::kRelay, true});
  return links;
}

// The transfer record of a module reading through the adapter of `link`,
// the meter on the adapter's first UART at meterBaud.
class ModuleTransferRecord {
 public:
  ModuleTransferRecord(const AdapterLink& link, bool viaRelay, TIBDatabase* db, IMessageSink* window,
                       uint32_t meterBaud)
      : open_(link.Params(dortex::qj::kModeUart1)) {
    params.Database = db;
    params.Window = window;
    params.CallerId = kHostCallerId;
    params.ViaRelay = viaRelay ? 1 : 0;
    stLinkParams& l = params.Link;
    l.LinkKind = open_.kind;
    l.DeviceBaud = meterBaud;
    l.AnswerTimeout = open_.answerMs;
    l.InterByteTimeout = open_.interByteMs;
    l.CommandTimeout = open_.commandMs;
    l.AdapterInterface = open_.mode;
    l.Option51 = static_cast<uint8_t>(open_.portNumber);
    l.AdapterBaud = open_.linkBaud;
    l.ComPort = open_.portName.c_str();
    l.ModemName = open_.modemName.c_str();
    l.PhoneNumber = open_.phone.c_str();
    l.AdapterId = open_.adapterId.c_str();
    l.RelayAddress = open_.address.c_str();
    l.RelayPort = static_cast<uint32_t>(open_.port);
  }
  ModuleTransferRecord(const ModuleTransferRecord&) = delete;
  ModuleTransferRecord& operator=(const ModuleTransferRecord&) = delete;

  stTransferParams params;

 private:
  dortex::qj::TQj02OpenParams open_;  // holds the texts the record points at
};

// A module and the family plug-in its device records are relayed to, both
// initialised on one fresh database with the main schema.
struct ModuleWithPlugIn {
  PluginDb pdb;
  LoadedPlugin module;
  LoadedPlugin plugin;
  stUBPInfo* info = nullptr;
  ModuleWithPlugIn(const char* moduleName, const char* pluginName) : module(moduleName), plugin(pluginName) {
    info = pdb.Init(module);
    plugin.init(pdb.mainDb.get());
  }
  ~ModuleWithPlugIn() {
    plugin.deinit();
    module.deinit();
  }
  int Count(const std::string& sql) const { return static_cast<int>(pdb.Value(sql)); }
  int BusyRows() const { return Count("select count(*) from DEVICES where DEV_BUSY <> 0"); }
  void ClearStored() {
    auto c = pdb.tdb.Connect();
    ExecSql(*c, "delete from NRV_HDR");
    ExecSql(*c, "delete from DEVICES");
  }
};

// Reads through the module over the link with `read` and hands device 0's
// record to the plug-in as the host does; what `rows` selects then. The
// read must end well with the meter read (state 9) as number devNum.
inline std::string ReadAndRelay(ModuleWithPlugIn& m, const AdapterLink& link, bool viaRelay, uint32_t meterBaud,
                                const stFunctionParams& read, int32_t devNum,
                                const std::function<std::string()>& rows) {
  MessageQueue window;
  ModuleTransferRecord record(link, viaRelay, m.pdb.transferDb.get(), &window, meterBaud);
  TransferHandle t = m.module.initTransfer(&record.params);
  EXPECT_TRUE(t);
  if (!t) return {};
  void* result = nullptr;
  const Finished f = RunCommand(m.module, window, t, read, std::chrono::seconds(90), &result);
  std::string stored;
  const auto* items = static_cast<stQJXQparams*>(result);
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  if (f.code == kCmdReadArchives && items) {
    const stDeviceParams& d0 = items->DeviceParams[0];
    EXPECT_EQ(d0.State, kMeterRead);
    EXPECT_EQ(d0.DevNum, devNum);
    EXPECT_TRUE(d0.Archive);
    if (d0.Archive) {
      modulerelay::Relay(m.pdb, m.plugin, d0.Archive);
      stored = rows();
    }
  }
  m.module.deinitTransfer(t);
  return stored;
}

}  // namespace qjtest
