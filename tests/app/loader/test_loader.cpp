// Loading of transports and plug-ins from a program folder, built in a
// temporary folder from the test modules exactly as the main program finds
// its libraries.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestEnv.h"
#include "app/loader/ModuleLoader.h"
#include "platform/db/Database.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "runtime/settings/SettingsStore.h"
#include "runtime/events/MessageQueue.h"

namespace fs = std::filesystem;
using namespace dortex::app;

namespace {

const std::string kModules = DORTEX_TEST_DIR "/modules";

class RecordingUi : public ILoaderUi {
 public:
  void Notify(LoaderNotice kind, const std::string& text) override {
    notices.push_back({kind, text});
    if (endAtNotice) ending = true;  // an end signal while the message is open
  }
  void CheckInstalledModems() override { ++modemChecks; }
  bool Ending() const override { return ending; }
  void LoadProgress(int done, int total) override { progress.emplace_back(done, total); }
  std::vector<std::pair<LoaderNotice, std::string>> notices;
  std::vector<std::pair<int, int>> progress;  // done, total
  int modemChecks = 0;
  bool endAtNotice = false, ending = false;
};

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DORTEX_TEST_PLUGIN_LOG", (dir / "plugins.log").c_str(), 1);
    ::unsetenv("DORTEX_TEST_PLUGIN_FAIL");
    fs::create_directories(folder());
  }
  void TearDown() override {
    loader.reset();
    ::unsetenv("DORTEX_TEST_PLUGIN_LOG");
    ::unsetenv("DORTEX_TEST_PLUGIN_FAIL");
  }
  std::string folder() const { return dir / "bin"; }
  // A copy of a test module under the name the program folder gives it.
  void Copy(const std::string& module, const std::string& as) {
    fs::copy_file(kModules + "/" + module, folder() + "/" + as, fs::copy_options::overwrite_existing);
  }
  void AllTransports() {
    for (const char* name : {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so"}) Copy("FakeLink.so", name);
  }
  ModuleLoader& Load() {
    loader = std::make_unique<ModuleLoader>(folder(), &ui);
    loader->LoadModules(nullptr);
    return *loader;
  }
  std::string Log() {
    std::ifstream in(dir / "plugins.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Families() {
    std::vector<std::string> f;
    for (const auto& p : loader->PluginTable()) f.push_back(p->FamilyName);
    return f;
  }

  TempDir dir;
  RecordingUi ui;
  std::unique_ptr<ModuleLoader> loader;
};

TEST_F(LoaderTest, TransportsLoadInTheirFixedOrder) {
  AllTransports();
  ModuleLoader& l = Load();
  ASSERT_EQ(l.TransportTable().size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(l.TransportTable()[k]->Kind, k);
    ASSERT_EQ(l.GetTransport(k), l.TransportTable()[k].get());
    EXPECT_NE(l.GetTransport(k)->ReadBuffer, nullptr);
    EXPECT_NE(l.GetTransport(k)->CancelOn, nullptr);
    EXPECT_EQ(l.GetTransport(k)->SetRTS, nullptr);  // not exported: slot left null
  }
  EXPECT_TRUE(ui.notices.empty());
  // The modem transport lists its modems, then the registered ones are checked.
  EXPECT_EQ(l.ModemNames, std::vector<std::string>{"Тестовый модем"});
  EXPECT_EQ(ui.modemChecks, 1);
  EXPECT_TRUE(l.PluginTable().empty());  // transports export no InitUBP
}

TEST_F(LoaderTest, MissingTransportIsReportedAndTheOthersLoad) {
  for (const char* name : {"Modem.so", "MoxaChannel.so", "Socket.so"}) Copy("FakeLink.so", name);
  ModuleLoader& l = Load();
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].first, LoaderNotice::TransportMissing);
  EXPECT_EQ(ui.notices[0].second, "Не удалось загрузить библиотеку Com-порта.");
  EXPECT_EQ(l.TransportTable().size(), 3u);
  EXPECT_EQ(l.GetTransport(kTransportSerial), nullptr);
  ASSERT_NE(l.GetTransport(kTransportModem), nullptr);
  EXPECT_EQ(l.GetTransport(kTransportModem)->Kind, kTransportModem);
}

// The second library of a type id ran InitUBP and is released at once: its
// DeInitUBP is not called.
TEST_F(LoaderTest, FirstPluginOfATypeIdWinsAndTheSecondIsReleasedWithoutDeInit) {
  Copy("test_plugin_a.so", "Alpha_Dev.so");
  Copy("test_plugin_b.so", "Beta_Dev.so");
  ModuleLoader& l = Load();
  ASSERT_EQ(l.PluginTable().size(), 1u);
  EXPECT_STREQ(l.PluginTable()[0]->FamilyName, "Тест-А");
  EXPECT_EQ(l.FindModuleByDllId(901), l.PluginTable()[0].get());
  EXPECT_EQ(Log(), "init A\ninit B\n");
  for (const auto& n : ui.notices) EXPECT_EQ(n.first, LoaderNotice::TransportMissing) << n.second;
  l.UnloadModules();
  EXPECT_EQ(Log(), "init A\ninit B\ndeinit A\n");
  EXPECT_TRUE(l.PluginTable().empty());
}

TEST_F(LoaderTest, SameLibraryUnderASecondNameIsLoadedOnce) {
  Copy("test_plugin_a.so", "Alpha_Dev.so");
  fs::create_symlink(folder() + "/Alpha_Dev.so", folder() + "/Zeta_Dev.so");
  ModuleLoader& l = Load();
  EXPECT_EQ(l.PluginTable().size(), 1u);
  EXPECT_EQ(Log(), "init A\n");
}

TEST_F(LoaderTest, LibraryThatGivesNoDescriptorIsSkippedWithoutTakingItDown) {
  // With the exchange log on: the skip writes nothing to it.
  TestSettings settings;
  settings.store().WriteInteger(dortex::kSettingsKey, "Logging", 1);
  fs::create_directories(settings.docs() + "/Dortex");
  ResetLoggingState();
  Copy("test_plugin_a.so", "A_Dev.so");
  // Already loaded and initialised in this process: its InitUBP gives null.
  void* own = ::dlopen((folder() + "/A_Dev.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(own, nullptr);
  auto init = reinterpret_cast<TInitUBP>(::dlsym(own, "InitUBP"));
  auto deinit = reinterpret_cast<TDeInitUBP>(::dlsym(own, "DeInitUBP"));
  stUBPInfo* info = init(nullptr);
  ASSERT_NE(info, nullptr);
  ModuleLoader& l = Load();
  EXPECT_TRUE(l.PluginTable().empty());
  EXPECT_EQ(Log(), "init A\n");  // not taken down
  EXPECT_EQ(info->TypeId, 901);  // the descriptor stays valid
  {
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "");
  }
  l.UnloadModules();
  deinit();
  ::dlclose(own);
  EXPECT_EQ(Log(), "init A\ndeinit A\n");
}

TEST_F(LoaderTest, RefusedBrokenAndForeignLibrariesDoNotStopTheScan) {
  Copy("test_plugin_a.so", "A_Dev.so");
  Copy("test_plugin_c.so", "C_Dev.so");
  Copy("test_plugin_d.so", "D_Dev.so");
  std::ofstream(folder() + "/Broken.so") << "not a library";
  fs::create_directories(folder() + "/Folder.so");
  ::setenv("DORTEX_TEST_PLUGIN_FAIL", "C", 1);
  Load();
  EXPECT_EQ(Families(), (std::vector<std::string>{"НРВ-Н, ЖЮ-Н, VA-Z, ЩЮ", "Тест-А"}));
  // Only the refusal is said; the broken library and the folder are
  // passed over in silence (no transport is there: their four messages).
  std::vector<std::pair<LoaderNotice, std::string>> others;
  for (const auto& n : ui.notices)
    if (n.first != LoaderNotice::TransportMissing) others.push_back(n);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].first, LoaderNotice::PluginRefused);
  EXPECT_EQ(others[0].second, "Невозможно подключить библиотеку прибора Тест");
}

// A transport or a plug-in that does not load writes nothing to the exchange
// log, whether the log is on or not: the transport's message is all.
TEST_F(LoaderTest, LibrariesThatDoNotLoadWriteNoLogLine) {
  TestSettings settings;
  settings.store().WriteInteger(dortex::kSettingsKey, "Logging", 1);
  fs::create_directories(settings.docs() + "/Dortex");
  ResetLoggingState();
  for (const char* name : {"Modem.so", "MoxaChannel.so", "Socket.so"}) Copy("FakeLink.so", name);
  std::ofstream(folder() + "/Broken.so") << "not a library";
  Copy("test_plugin_a.so", "A_Dev.so");
  Load();
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].second, "Не удалось загрузить библиотеку Com-порта.");
  EXPECT_EQ(loader->PluginTable().size(), 1u);
  std::ifstream in(LogPath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "");
}

TEST_F(LoaderTest, PluginsSortByFamilyWithoutRegardToCaseAndLookups) {
  Copy("test_plugin_a.so", "A_Dev.so");
  Copy("test_plugin_c.so", "C_Dev.so");
  Copy("test_plugin_d.so", "D_Dev.so");
  ModuleLoader& l = Load();
  EXPECT_EQ(Families(), (std::vector<std::string>{"альфа", "НРВ-Н, ЖЮ-Н, VA-Z, ЩЮ", "Тест-А"}));

  stUBP* a = l.FindModuleByDllId(901);
  stUBP* c = l.FindModuleByDllId(902);
  stUBP* d = l.FindModuleByDllId(903);
  ASSERT_TRUE(a && c && d);
  EXPECT_EQ(l.FindModuleByDllId(1), nullptr);
  EXPECT_EQ(a->Models[0], 2);
  EXPECT_EQ(a->BaudWord, 0x0B002B40u);
  EXPECT_TRUE(a->InitUBP && a->DeInitUBP && a->InitTransfer && a->DeInitTransfer && a->ExecuteFunctionUBP &&
              a->SyncroFunc);

  EXPECT_EQ(l.FindModuleByFamily(2, "ТЕСТ-а"), a);
  EXPECT_EQ(l.FindModuleByFamily(3, "Тест-А"), nullptr);
  EXPECT_EQ(l.FindModuleByAdapter("ГЭР-3М", 4), d);
  EXPECT_EQ(l.FindModuleByAdapter("НРВ-Н, ЖЮ-Н, VA-Z, ЩЮ", 4), d);
  EXPECT_EQ(l.FindModuleByAdapter("нрв-н, жю-н, va-z, щю", 4), nullptr);
  EXPECT_EQ(l.FindModuleByAdapter("альфа", 4), nullptr);  // mask 6 is not 4
  EXPECT_EQ(l.FindModuleByAdapter("альфа", 6), c);
}

// The program ends while a message of the loading is open: nothing more is
// loaded; what was loaded stays for the unloading.
TEST_F(LoaderTest, NothingMoreLoadsOnceTheProgramIsEnding) {
  Copy("FakeLink.so", "SerialLink.so");  // the modem transport is missing: its message
  Copy("test_plugin_a.so", "A_Dev.so");
  ui.endAtNotice = true;
  ModuleLoader& l = Load();
  EXPECT_EQ(l.TransportTable().size(), 1u);
  EXPECT_TRUE(l.PluginTable().empty());
  EXPECT_EQ(Log(), "");

  loader.reset();
  ui.ending = false;
  AllTransports();
  ::setenv("DORTEX_TEST_PLUGIN_FAIL", "A", 1);  // refused: its message
  Copy("test_plugin_c.so", "C_Dev.so");
  ModuleLoader& again = Load();
  EXPECT_EQ(again.TransportTable().size(), 4u);
  EXPECT_TRUE(again.PluginTable().empty());
  ASSERT_EQ(ui.notices.size(), 2u);
  EXPECT_EQ(ui.notices[1].first, LoaderNotice::PluginRefused);
  EXPECT_EQ(Log(), "");  // C, after A, was not initialised
}

// The loading tells how far it is: before the first library and after each
// one, loaded or not (the folder's scan takes up the transports again).
TEST_F(LoaderTest, ProgressCountsEveryLibraryOfTheLoading) {
  AllTransports();
  Copy("test_plugin_a.so", "A_Dev.so");
  std::ofstream(folder() + "/Broken.so") << "not a library";
  ModuleLoader& l = Load();
  const int total = 4 + 6;
  std::vector<std::pair<int, int>> expected;
  for (int i = 0; i <= total; ++i) expected.emplace_back(i, total);
  EXPECT_EQ(ui.progress, expected);
  // Nothing left to load: no progress.
  ui.progress.clear();
  l.LoadModules(nullptr);
  EXPECT_TRUE(ui.progress.empty());
}

TEST_F(LoaderTest, LoadingTwiceLoadsNothingMore) {
  AllTransports();
  Copy("test_plugin_a.so", "A_Dev.so");
  ModuleLoader& l = Load();
  l.LoadModules(nullptr);
  EXPECT_EQ(l.TransportTable().size(), 4u);
  EXPECT_EQ(l.PluginTable().size(), 1u);
  EXPECT_EQ(Log(), "init A\n");
}

// A read as the main program runs it: the transport opens the channel, the
// plug-in gets the transfer and the command, the window gets 1126.
TEST_F(LoaderTest, ReadThroughTheLoadedLibraries) {
  AllTransports();
  Copy("test_plugin_a.so", "A_Dev.so");
  ModuleLoader& l = Load();
  stKS* ks = l.GetTransport(kTransportSerial);
  stUBP* ubp = l.FindModuleByDllId(901);
  ASSERT_TRUE(ks && ubp);
  int32_t open[2] = {120000, 0};
  ChannelHandle ch = ks->OpenChannel(open);
  auto feed = reinterpret_cast<void (*)(ChannelHandle, const uint8_t*, int32_t)>(::dlsym(ks->Module, "FakeFeed"));
  auto waitReader = reinterpret_cast<int32_t (*)(ChannelHandle, int32_t)>(::dlsym(ks->Module, "FakeWaitForReader"));

  TIBDatabase db;  // never opened: this read does not reach the database
  MessageQueue window;
  stTransferParams p;
  p.Database = &db;
  p.ChannelKey = reinterpret_cast<uintptr_t>(ch);
  p.Window = &window;
  p.KS = ks;
  p.UBP = ubp;
  TransferHandle t = ubp->InitTransfer(&p);
  ASSERT_NE(t, nullptr);

  stFunctionParams cmd;
  cmd.CommandCode = kCmdReadArchives;
  cmd.Values[0] = 2;
  ubp->ExecuteFunctionUBP(t, &cmd);
  ASSERT_TRUE(waitReader(ch, 10000));
  // Busy and unknown commands come back as JQException across the boundary.
  stFunctionParams other;
  other.CommandCode = kCmdStoreArchive;
  try {
    ubp->ExecuteFunctionUBP(t, &other);
    FAIL() << "no 1007";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kTransferBusy);
  }
  const uint8_t answers[] = {1, 2};
  feed(ch, answers, 2);
  Message m;
  bool finished = false;
  while (window.GetFor(m, std::chrono::seconds(10)))
    if (m.msg == kMsgFinished) {
      finished = true;
      break;
    }
  ASSERT_TRUE(finished);
  EXPECT_EQ(m.wparam, uintptr_t{kCmdReadArchives});
  EXPECT_EQ(reinterpret_cast<stTransferResult*>(m.lparam)->UBP, ubp);

  other.CommandCode = kCmdClearCollector;
  try {
    ubp->ExecuteFunctionUBP(t, &other);
    FAIL() << "no 1008";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kUnknownCommand);
  }
  EXPECT_EQ(ubp->DeInitTransfer(t), 0);
  ks->CloseChannel(ch);
  l.UnloadModules();
  EXPECT_TRUE(l.TransportTable().empty());
}

TEST(AdapterCodes, TextsAndCodes) {
  EXPECT_EQ(ConnectionTypeCode("Прямое подключение"), 1);
  EXPECT_EQ(ConnectionTypeCode("Адаптер модема (ЯЖ-02)"), 8);
  EXPECT_EQ(ConnectionTypeCode("прямое подключение"), 0);
  EXPECT_EQ(ConnectionTypeName(2), "Адаптер линии (ЦЯ-01)");
  EXPECT_EQ(ConnectionTypeName(4), "Адаптер модема (ЯЖ-01)");
  EXPECT_EQ(ConnectionTypeName(3), "");
}

class RecordingSwitch : public IActionSwitch {
 public:
  void SetActionEnabled(LockAction a, bool enabled) override { state[a] = enabled ? 1 : 0; }
  int state[kLockActionCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

TEST(EnableActions, MaskBitsDisableTheirActions) {
  RecordingSwitch s;
  EnableActions(s, 7695);
  // 7695 = bits 0-3, 9-12: read, open, edit, delete, database choice, import, both exports.
  const int expected[kLockActionCount] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  for (int i = 0; i < kLockActionCount; ++i) EXPECT_EQ(s.state[i], expected[i]) << kLockActions[i].name;
  EnableActions(s, 0xE000);  // bits 13-15 are ignored
  for (int i = 0; i < kLockActionCount; ++i) EXPECT_EQ(s.state[i], 1);
  EXPECT_STREQ(kLockActions[actSetTcw].caption, "Установить Тхв...");
}

}  // namespace
