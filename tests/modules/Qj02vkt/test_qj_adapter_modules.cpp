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

#include "../../devices/Nrv12/Nrv12TestLog.h"
#include "sim/FakeRelayServer.h"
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
        const Finished f = RunCommand(m, window, t, read, std::chrono::seconds(60));
        ASSERT_TRUE(f.ended);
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
// Qj02_Dev and Qj02spt_Dev take the channel's words and discard them: their
// log hears nothing of the channel. Qj02vkt_Dev follows that text in the
// exchange log with what the channel said on its way (here: the port it
// could not open), as errors, and nothing of it as it came.
TEST_F(QjAdapterModules, TheChannelsWordsOfASessionThatFails) {
  const char* const tags[] = {"Qj02", "Qj02vkt", "Qj02spt"};
  const bool keepsWords[] = {false, true, false};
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
    int errors = 0, infos = 0;
    bool named = false;
    for (const std::string& l : TestLogLines()) {
      if (l.find(std::string("[ERROR] [") + tags[i] + "] ") != std::string::npos) {
        ++errors;
        named = named || l.find(port) != std::string::npos;
      }
      if (l.find(std::string("[INFO] [") + tags[i] + "] ") != std::string::npos) ++infos;
    }
    if (keepsWords[i]) {
      EXPECT_GT(errors, 0);
      EXPECT_TRUE(named) << "the port is not named in the log";
    } else {
      EXPECT_EQ(errors, 0);
    }
    EXPECT_EQ(infos, 0);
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
          EXPECT_EQ(std::string(e.what()), "'" + c.text + "' не является целым числом");
        }
        EXPECT_EQ(buffer[0], 64);
      } else {
        modules->loaded[i]->execute(nullptr, &cmd);
        EXPECT_EQ(buffer[0], c.first);
      }
    }
}

}  // namespace
