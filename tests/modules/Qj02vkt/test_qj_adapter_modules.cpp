// What the three modules of the ЯЖ-02 adapter (Qj02_Dev, Qj02vkt_Dev,
// Qj02spt_Dev) share, case by case for each: the session to the adapter
// opens as the transfer starts, before any command; the channel's own words
// reach the exchange log only as the reason of a session that fails; and
// command 30 takes the relay server's port as a whole decimal number.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QPushButton>

#include <atomic>

#include "../../devices/Nrv12/Nrv12TestLog.h"
#include "QtTestApp.h"
#include "plugin/ExchangeThread.h"
#include "plugin/FormProgress.h"
#include "sim/FakeRelayServer.h"
#include "sim/StreamPeer.h"
#include "OpeningSession.h"
#include "QjModuleLink.h"

namespace {

using qjtest::AdapterLink;
using qjtest::Link;
using qjtest::ModuleTransferRecord;

const char* const kModules[] = {"Qj02_Dev", "Qj02vkt_Dev", "Qj02spt_Dev"};

struct Modules {
  PluginDb pdb;
  std::vector<std::unique_ptr<LoadedPlugin>> loaded;
  Modules() {
    for (const char* name : kModules) loaded.push_back(std::make_unique<LoadedPlugin>(name));
    pdb.Init(*loaded[0]);
    for (size_t i = 1; i < loaded.size(); ++i) loaded[i]->init(pdb.mainDb.get());
  }
  ~Modules() {
    for (auto& m : loaded) m->deinit();
  }
};
Modules* modules = nullptr;

class QjAdapterModules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!modules) modules = new Modules;
  }
  static void TearDownTestSuite() {
    delete modules;
    modules = nullptr;
  }
};

// A transfer that is given no command: the adapter hears from the session
// all the same, and the host hears nothing of it.
TEST_F(QjAdapterModules, TheSessionOpensAsTheTransferStarts) {
  for (size_t i = 0; i < modules->loaded.size(); ++i)
    for (Link link : {Link::kSerial, Link::kRelay}) {
      SCOPED_TRACE(std::string(kModules[i]) + " over " + qjtest::LinkName(link));
      LoadedPlugin& m = *modules->loaded[i];
      ASSERT_TRUE(m.Loaded());
      AdapterLink adapter(link);
      MessageQueue window;
      ModuleTransferRecord record(adapter, false, modules->pdb.transferDb.get(), &window, 9600);
      TransferHandle t = m.initTransfer(&record.params);
      ASSERT_TRUE(t);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (adapter.adapter.Commands().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(adapter.adapter.Commands().empty()) << "the adapter heard nothing without a command";
      Message msg;
      bool ended = false;
      while (window.Peek(msg)) ended = ended || msg.msg == kMsgFinished;
      EXPECT_FALSE(ended) << "an end of command without a command";
      m.deinitTransfer(t);
    }
}

// The link texts and the caller's identification are the transfer's own
// from InitTransfer on: the caller may change or free its record at once,
// and the session (opened later, in the worker) still reaches the adapter.
TEST_F(QjAdapterModules, TheTransferKeepsItsOwnLinkTexts) {
  for (size_t i = 0; i < modules->loaded.size(); ++i) {
    SCOPED_TRACE(kModules[i]);
    LoadedPlugin& m = *modules->loaded[i];
    AdapterLink adapter(Link::kSerial);
    MessageQueue window;
    ModuleTransferRecord record(adapter, false, modules->pdb.transferDb.get(), &window, 9600);
    stLinkParams& l = record.params.Link;
    std::string texts[] = {l.ModemName, l.PhoneNumber, l.AdapterId, l.RelayAddress, l.ComPort};
    const std::string port = texts[4];
    ASSERT_FALSE(port.empty());
    l.ModemName = texts[0].c_str();
    l.PhoneNumber = texts[1].c_str();
    l.AdapterId = texts[2].c_str();
    l.RelayAddress = texts[3].c_str();
    l.ComPort = texts[4].c_str();
    uint8_t caller[10];
    std::memcpy(caller, qjtest::kHostCallerId, sizeof caller);
    record.params.CallerId = caller;
    TransferHandle t = m.initTransfer(&record.params);
    ASSERT_TRUE(t);
    for (std::string& text : texts) std::fill(text.begin(), text.end(), 'X');
    std::memset(caller, 0, sizeof caller);
    const stTransferParams& kept = static_cast<dortex::plugin::ExchangeThread*>(t)->params;
    EXPECT_STREQ(kept.Link.ComPort, port.c_str());
    EXPECT_NE(kept.Link.ComPort, texts[4].c_str());
    ASSERT_TRUE(kept.CallerId);
    EXPECT_NE(kept.CallerId, caller);
    EXPECT_EQ(std::memcmp(kept.CallerId, qjtest::kHostCallerId, 10), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (adapter.adapter.Commands().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(adapter.adapter.Commands().empty()) << "the session did not reach the adapter";
    m.deinitTransfer(t);
  }
}

// A session whose open fails at once (a serial port that does not exist; a
// relay link that is neither TCP nor UDP) is reported once per command, and
// never before the first command: the host ends the transfer on an end it
// hears, so an end without a command would leave the command's own end
// pointing into a transfer already gone. Command 21 ends without an error.
TEST_F(QjAdapterModules, AnOpenThatFailsAtOnceIsReportedOncePerCommandOnly) {
  struct Case {
    const char* name;
    bool viaRelay;
  };
  const Case cases[] = {{"adapter session, no such port", false}, {"relay session over a serial kind", true}};
  for (size_t i = 0; i < modules->loaded.size(); ++i)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kModules[i]) + ": " + c.name);
      LoadedPlugin& m = *modules->loaded[i];
      AdapterLink adapter(Link::kSerial);
      MessageQueue window;
      ModuleTransferRecord record(adapter, c.viaRelay, modules->pdb.transferDb.get(), &window, 9600);
      const std::string port = "/nonexistent/ttyQJ";
      record.params.Link.ComPort = port.c_str();
      TransferHandle t = m.initTransfer(&record.params);
      ASSERT_TRUE(t);
      stFunctionParams read;
      read.CommandCode = kCmdReadArchives;
      read.Scheduled = 1;
      read.ReadAllDevices = 1;
      read.ReadDays = 1;
      stFunctionParams finish;
      finish.CommandCode = kCmdFinish;
      for (int round = 0; round < 2; ++round) {
        void* block = nullptr;
        const Finished f = RunCommand(m, window, t, read, std::chrono::seconds(60), &block);
        ASSERT_TRUE(f.ended);
        // The result keeps the transfer's key (the thread id written into
        // the caller's record), not the session's verdict on its open.
        ASSERT_TRUE(block);
        EXPECT_NE(record.params.ChannelKey, 0u);
        EXPECT_EQ(static_cast<stQJXQparams*>(block)->ChannelKey, record.params.ChannelKey);
        EXPECT_EQ(f.code, uintptr_t{kCmdError});
        EXPECT_EQ(f.error, 1003);
        EXPECT_EQ(f.text, "Невозможно открыть канал связи");
        const Finished g = RunCommand(m, window, t, finish, std::chrono::seconds(60));
        ASSERT_TRUE(g.ended);
        EXPECT_EQ(g.code, uintptr_t{kCmdFinish}) << "an end of the read came twice";
        EXPECT_EQ(g.error, 0);
        EXPECT_EQ(g.text, "");
      }
      m.deinitTransfer(t);
      Message msg;
      while (window.Peek(msg)) EXPECT_NE(msg.msg, static_cast<uint32_t>(kMsgFinished)) << "an end without a command";
    }
}

// A session that fails ends the read with "Невозможно открыть канал связи".
// The modules take the channel's words and discard them: their log hears
// nothing of the channel.
TEST_F(QjAdapterModules, TheChannelsWordsOfASessionThatFails) {
  const char* const tags[] = {"Qj02", "Qj02vkt", "Qj02spt"};
  EnableTestLog();
  for (size_t i = 0; i < modules->loaded.size(); ++i) {
    SCOPED_TRACE(kModules[i]);
    ClearLog();
    LoadedPlugin& m = *modules->loaded[i];
    AdapterLink adapter(Link::kSerial);
    MessageQueue window;
    ModuleTransferRecord record(adapter, false, modules->pdb.transferDb.get(), &window, 9600);
    const std::string port = "/nonexistent/ttyQJ";
    record.params.Link.ComPort = port.c_str();
    TransferHandle t = m.initTransfer(&record.params);
    ASSERT_TRUE(t);
    stFunctionParams read;
    read.CommandCode = kCmdReadArchives;
    read.Scheduled = 1;
    read.ReadAllDevices = 1;
    read.ReadDays = 1;
    const Finished f = RunCommand(m, window, t, read, std::chrono::seconds(60));
    m.deinitTransfer(t);
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Невозможно открыть канал связи");
    for (const std::string& l : TestLogLines()) {
      EXPECT_EQ(l.find(std::string("[") + tags[i] + "] "), std::string::npos) << l;
      EXPECT_EQ(l.find(port), std::string::npos) << l;
    }
  }
}

// The caller's transport, counting what a module asks of it.
std::atomic<int> cancelsOn{0}, cancelsOff{0};
int32_t CountCancelOn(ChannelHandle) { return ++cancelsOn; }
int32_t CountCancelOff(ChannelHandle) { return ++cancelsOff; }

// An interactive read whose session stays opening (a relay server that
// never greets) hears of the opening on every turn. However it is
// broken off (the progress window's "Прервать", command 1, the end of the
// transfer), the caller's transport is never asked to cancel: the module
// reads over its own link, and the key of its transfer is no channel of
// the caller's. A read broken off ends with 21 and no error, and no
// progress follows its end.
TEST_F(QjAdapterModules, WhileTheSessionOpens) {
  TestApp();
  enum class Breaking { kProgressWindow, kCommand, kTransferEnded };
  const struct {
    const char* name;
    Breaking by;
  } ways[] = {{"Прервать", Breaking::kProgressWindow},
              {"command 1", Breaking::kCommand},
              {"the transfer ended", Breaking::kTransferEnded}};
  sim::TcpPeer silent;
  silent.SetAnswer(sim::SilentAnswer());
  stKS ks;
  ks.CancelOn = CountCancelOn;
  ks.CancelOff = CountCancelOff;
  for (size_t i = 0; i < modules->loaded.size(); ++i)
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(kModules[i]) + ", broken off by " + way.name);
      LoadedPlugin& m = *modules->loaded[i];
      cancelsOn = cancelsOff = 0;
      MessageQueue window;
      stTransferParams q;
      q.Database = modules->pdb.transferDb.get();
      q.Window = &window;
      q.KS = &ks;
      q.Link.LinkKind = 3;
      q.Link.RelayAddress = "127.0.0.1";
      q.Link.RelayPort = static_cast<uint32_t>(silent.Port());
      q.Link.AdapterId = "QJ02000000000001";
      q.Link.CommandTimeout = 20000;
      q.CallerId = qjtest::kHostCallerId;
      TransferHandle t = m.initTransfer(&q);
      ASSERT_TRUE(t);
      stFunctionParams read;
      read.CommandCode = kCmdReadArchives;
      read.ReadDays = 1;
      m.execute(t, &read);
      // The opening is told on every turn.
      const qjtest::OpeningHeard heard = qjtest::HearOpening(window, t, 3);
      ASSERT_FALSE(heard.ended) << "the read ended while its session opened";
      ASSERT_EQ(heard.progress, 3);
      Message msg;
      if (way.by == Breaking::kTransferEnded) {
        // The worker has ended: what the window holds came before; the read
        // posts no end of its own.
        EXPECT_EQ(m.deinitTransfer(t), 0);
        while (window.Peek(msg)) EXPECT_NE(msg.msg, static_cast<uint32_t>(kMsgFinished));
      } else {
        if (way.by == Breaking::kProgressWindow) {
          m.sync(reinterpret_cast<intptr_t>(t), kSyncProgress, nullptr);
          dortex::plugin::TFormProgress* form = static_cast<dortex::plugin::ExchangeThread*>(t)->progressForm;
          ASSERT_TRUE(form);
          EXPECT_EQ(form->windowTitle().toStdString(), "Установка связи с прибором");
          ASSERT_TRUE(form->btnCancel->isEnabled());
          form->btnCancel->click();
        } else {
          stFunctionParams brk;
          brk.CommandCode = kCmdBreak;
          m.execute(t, &brk);
        }
        const qjtest::CommandEnd end = qjtest::WaitForEnd(window);
        ASSERT_TRUE(end.ended);
        EXPECT_EQ(end.code, uintptr_t{kCmdFinish});
        EXPECT_EQ(end.result->ErrorCode, 0);
        EXPECT_STREQ(end.result->ErrorText, "");
        m.deinitTransfer(t);
      }
      while (window.Peek(msg)) EXPECT_NE(msg.msg, static_cast<uint32_t>(kMsgProgress)) << "a 1127 after the end";
      EXPECT_EQ(cancelsOn.load(), 0);
      EXPECT_EQ(cancelsOff.load(), 0);
    }
}

// Command 21 ends at once over a session that has opened or failed, without
// an error; while the session is still opening (a relay server that never
// greets) it waits for it: an interactive one hears of the opening first,
// and ends without an error once the session has given up.
TEST_F(QjAdapterModules, CommandTwentyOneWaitsForTheOpeningSession) {
  sim::TcpPeer silent;
  silent.SetAnswer(sim::SilentAnswer());
  for (size_t i = 0; i < modules->loaded.size(); ++i) {
    SCOPED_TRACE(kModules[i]);
    LoadedPlugin& m = *modules->loaded[i];
    MessageQueue window;
    stTransferParams q;
    q.Database = modules->pdb.transferDb.get();
    q.Window = &window;
    q.Link.LinkKind = 3;
    q.Link.RelayAddress = "127.0.0.1";
    q.Link.RelayPort = static_cast<uint32_t>(silent.Port());
    q.Link.AdapterId = "QJ02000000000001";
    q.Link.CommandTimeout = 1000;
    q.CallerId = qjtest::kHostCallerId;
    TransferHandle t = m.initTransfer(&q);
    ASSERT_TRUE(t);
    stFunctionParams finish;
    finish.CommandCode = kCmdFinish;
    m.execute(t, &finish);
    const qjtest::CommandEnd end = qjtest::WaitForEnd(window, std::chrono::seconds(60));
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.code, uintptr_t{kCmdFinish});
    EXPECT_EQ(end.result->ErrorCode, 0);
    EXPECT_STREQ(end.result->ErrorText, "");
    EXPECT_GE(end.progress, 1) << "the command ended before the session had opened or failed";
    // Over the failed session a second one ends at once.
    const Finished g = RunCommand(m, window, t, finish, std::chrono::seconds(60));
    ASSERT_TRUE(g.ended);
    EXPECT_EQ(g.code, uintptr_t{kCmdFinish});
    EXPECT_EQ(g.error, 0);
    m.deinitTransfer(t);
  }
}

// InitTransfer with the key of a live transfer returns it; with a new key it
// takes that key. Every end of a command hands over the item block with
// the result's database, key, stKS and stUBP in its header, also without a
// read.
TEST_F(QjAdapterModules, TheItemBlockCarriesTheTransfersKey) {
  stKS ks;
  stUBP ubp;
  for (size_t i = 0; i < modules->loaded.size(); ++i) {
    SCOPED_TRACE(kModules[i]);
    LoadedPlugin& m = *modules->loaded[i];
    AdapterLink adapter(Link::kSerial);
    MessageQueue window;
    ModuleTransferRecord record(adapter, false, modules->pdb.transferDb.get(), &window, 9600);
    record.params.KS = &ks;
    record.params.UBP = &ubp;
    TransferHandle t = m.initTransfer(&record.params);
    ASSERT_TRUE(t);
    const uintptr_t key = record.params.ChannelKey;
    EXPECT_NE(key, 0u);
    EXPECT_EQ(m.initTransfer(&record.params), t);
    record.params.NewKey = 0x5151;
    EXPECT_EQ(m.initTransfer(&record.params), t);
    stFunctionParams finish;
    finish.CommandCode = kCmdFinish;
    void* block = nullptr;
    const Finished f = RunCommand(m, window, t, finish, std::chrono::seconds(60), &block);
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.code, uintptr_t{kCmdFinish});
    ASSERT_TRUE(block);
    const auto* items = static_cast<const stQJXQparams*>(block);
    EXPECT_EQ(items->Database, modules->pdb.transferDb.get());
    EXPECT_EQ(items->ChannelKey, uintptr_t{0x5151});
    EXPECT_EQ(items->Transport, &ks);
    EXPECT_EQ(items->Module, &ubp);
    // The new key finds it.
    record.params.NewKey = 0;
    record.params.ChannelKey = 0x5151;
    EXPECT_EQ(m.initTransfer(&record.params), t);
    m.deinitTransfer(t);
  }
}

// Command 30 is answered without a transfer only: given to a transfer it is
// a command the transfer does not serve (1008), the buffer stays as it was
// and the transfer stays idle.
TEST_F(QjAdapterModules, CommandThirtyToATransferIsUnknown) {
  sim::FakeRelayServer server;
  server.AddAdapter("QJ02000000000001");
  for (size_t i = 0; i < modules->loaded.size(); ++i) {
    SCOPED_TRACE(kModules[i]);
    LoadedPlugin& m = *modules->loaded[i];
    AdapterLink adapter(Link::kSerial);
    MessageQueue window;
    ModuleTransferRecord record(adapter, false, modules->pdb.transferDb.get(), &window, 9600);
    TransferHandle t = m.initTransfer(&record.params);
    ASSERT_TRUE(t);
    std::vector<int32_t> buffer(16, 0);
    buffer[0] = 64;
    stFunctionParams cmd;
    cmd.CommandCode = kCmdListRelayAdapters;
    std::strcpy(cmd.Text1, "127.0.0.1");
    std::strcpy(cmd.Text2, std::to_string(server.Port()).c_str());
    cmd.Archive = buffer.data();
    try {
      m.execute(t, &cmd);
      ADD_FAILURE() << "command 30 taken by a transfer";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, 1008);
      EXPECT_EQ(e.text, "Неизвестная команда");
    }
    EXPECT_EQ(buffer[0], 64);
    stFunctionParams finish;
    finish.CommandCode = kCmdFinish;
    const Finished f = RunCommand(m, window, t, finish, std::chrono::seconds(60));
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.code, uintptr_t{kCmdFinish});
    m.deinitTransfer(t);
    // Without a transfer the same command is answered.
    m.execute(nullptr, &cmd);
    EXPECT_EQ(buffer[0], 1);
  }
}

// Command 30: a port text that is not a number leaves as the conversion
// error, the buffer untouched; a number that is no port is a failed query.
TEST_F(QjAdapterModules, RelayServerPortTexts) {
  sim::FakeRelayServer server;
  server.AddAdapter("QJ02000000000001");
  server.AddAdapter("QJ02000000000002");
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string text;
    bool refused;  // the conversion error
    int32_t first;  // B[0] otherwise
  };
  const Case cases[] = {
      {port, false, 2},        {port + "x", true, 0}, {"", true, 0},       {" " + port, true, 0},
      {"порт", true, 0},       {"-1", false, 0},      {"70000", false, 0}, {"0", false, 0},
  };
  for (size_t i = 0; i < modules->loaded.size(); ++i)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kModules[i]) + " port text '" + c.text + "'");
      std::vector<int32_t> buffer(16, 0);
      buffer[0] = 64;
      stFunctionParams cmd;
      cmd.CommandCode = kCmdListRelayAdapters;
      std::strcpy(cmd.Text1, "127.0.0.1");
      std::strcpy(cmd.Text2, c.text.c_str());
      cmd.Archive = buffer.data();
      if (c.refused) {
        try {
          modules->loaded[i]->execute(nullptr, &cmd);
          ADD_FAILURE() << "the text was taken";
        } catch (const std::invalid_argument& e) {
          EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_EQ(buffer[0], 64);
      } else {
        modules->loaded[i]->execute(nullptr, &cmd);
        EXPECT_EQ(buffer[0], c.first);
      }
    }
}

}  // namespace
