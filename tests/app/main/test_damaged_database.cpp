// A database file with a damaged page, made for real: a page of a system
// table no longer reads as a data page. The start says what the server
// found and what is left to do, and an end signal at its messages ends the
// program.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "MainTestDb.h"
#include "ProgramProcess.h"
#include "TestEnv.h"
#include "app/loader/ModuleLoader.h"
#include "app/main/StartUp.h"
#include "app_test_main.h"
#include "platform/db/DbHelpers.h"
#include "runtime/JQException.h"

namespace fs = std::filesystem;
using namespace maintest;

namespace {

// System tables by their relation ids. The main check reads neither the
// index segments nor, on a current database, the indices; a plug-in's
// check reads the indices and its first table writes index segments.
constexpr int kRdbIndexSegments = 3;
constexpr int kRdbIndices = 4;
constexpr int kRdbRelations = 6;
constexpr int kRdbGenerators = 20;

// Marks every data page of a relation as a page of no kind. On-disk layout:
// the header page gives the page size (16-bit at offset 16); every page
// starts with its type byte (5: data page); a data page holds the relation
// id at offset 20 (16-bit).
void DamageDataPages(const std::string& path, int relationId) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open()) << path;
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 18u);
  uint16_t pageSize = 0;
  std::memcpy(&pageSize, bytes.data() + 16, 2);
  ASSERT_GE(pageSize, 1024);
  int damaged = 0;
  for (size_t at = 0; at + pageSize <= bytes.size(); at += pageSize) {
    uint16_t relation = 0;
    std::memcpy(&relation, bytes.data() + at + 20, 2);
    if (bytes[at] != 5 || relation != relationId) continue;
    f.seekp(static_cast<std::streamoff>(at));
    f.put(0);
    ++damaged;
  }
  ASSERT_GT(damaged, 0) << "no data page of relation " << relationId;
}

// A database with the main schema (as the first start leaves it) whose
// data pages of one system table are damaged.
std::string MakeDamagedDatabase(const TestSettings& ts, int relation) {
  const std::string path = fs::canonical(ts.dir().path()).string() + "/damaged.fdb";
  TIBDatabase::CreateDatabase(path);
  {
    TIBDatabase db(path);
    db.Open();
    dortex::app::CheckDatabaseSchema(db);
    dortex::app::WriteInfoBaseName(db, "Повреждённая база");
  }
  DamageDataPages(path, relation);
  return path;
}

// The text under the heading: heading, the server's message (not empty),
// and the advice after an empty line.
void ExpectReasonAndAdvice(const std::string& text, const std::string& heading) {
  const std::string advice = std::string("\n\n") + kDamagedDatabaseText;
  EXPECT_EQ(text.rfind(heading, 0), 0u) << text;
  ASSERT_GE(text.size(), heading.size() + advice.size()) << text;
  EXPECT_EQ(text.substr(text.size() - advice.size()), advice) << text;
  EXPECT_GT(text.size(), heading.size() + advice.size()) << "no server's message: " << text;
}

// A program folder of its own: links to the suite's libraries and to the
// named files of the program folder.
void LinkProgramFolder(const std::string& folder, const std::vector<std::string>& names) {
  fs::create_directories(folder);
  for (const auto& e : fs::directory_iterator(DORTEX_BIN_DIR)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("libdortex", 0) == 0 || std::find(names.begin(), names.end(), name) != names.end())
      fs::create_symlink(e.path(), folder + "/" + name);
  }
}

class RecordingUi : public dortex::app::ILoaderUi {
 public:
  void Notify(dortex::app::LoaderNotice kind, const std::string& text) override {
    if (kind == dortex::app::LoaderNotice::PluginRefused) refused.push_back(text);
    if (kind == dortex::app::LoaderNotice::LibraryFailed) failed.push_back(text);
  }
  std::vector<std::string> refused, failed;
};

TEST(DamagedDatabase, APluginsSchemaStepShowsTheServersReasonAndWhatToDo) {
  TestSettings ts;
  const std::string path = MakeDamagedDatabase(ts, kRdbIndexSegments);
  // The main check reads nothing of the damaged pages.
  std::unique_ptr<TIBDatabase> db;
  ASSERT_NO_THROW(db = dortex::app::OpenMainDatabase(path));
  const std::string folder = ts.dir() / "bin";
  LinkProgramFolder(folder, {"Jz1_Dev.so"});
  RecordingUi ui;
  {
    dortex::app::ModuleLoader loader(folder, &ui);
    loader.LoadModules(db.get());
    EXPECT_TRUE(loader.PluginTable().empty());
  }
  EXPECT_TRUE(ui.failed.empty()) << ui.failed[0];
  ASSERT_EQ(ui.refused.size(), 1u);
  ExpectReasonAndAdvice(ui.refused[0], "Невозможно создать Таблицу JZ1_DAY:\n");
}

// A start on a database the server finds damaged says what the server found
// and that the database must be restored from a backup or made anew,
// whichever step meets the damage: the opening (the catalogue of indices
// or of tables) or the schema check (the generators).
TEST(DamagedDatabase, TheStartSaysToRestoreItOrMakeItAnew) {
  const struct {
    int relation;
    const char* heading;
  } cases[] = {
      {kRdbIndices, "Ошибка доступа к БД:\n\n"},
      {kRdbRelations, "Ошибка доступа к БД:\n\n"},
      {kRdbGenerators, "Невозможно открыть системную таблицу:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relation);
    TestSettings ts;
    const std::string path = MakeDamagedDatabase(ts, c.relation);
    try {
      dortex::app::OpenMainDatabase(path);
      ADD_FAILURE() << "the start went on";
    } catch (const std::exception& e) {
      ExpectReasonAndAdvice(dortex::app::StartUpFailureText(e), c.heading);
    }
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program in a folder of its own: its libraries and transports, a test
// plug-in that says when the loading has begun (A), the JZ1 plug-in
// whose tables the damaged database refuses, and a test plug-in after it (C)
// that says whether the loading went on.
TEST(DamagedDatabase, AnEndSignalAtAPluginsMessageEndsTheProgramThere) {
  TestSettings ts;
  const std::string path = MakeDamagedDatabase(ts, kRdbIndexSegments);
  const std::string folder = ts.dir() / "bin";
  const std::string bin = DORTEX_BIN_DIR;
  LinkProgramFolder(folder, {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so", "Jz1_Dev.so"});
  // The program finds its folder through its own file: a hard link or a copy.
  std::error_code ec;
  fs::create_hard_link(bin + "/Dortex", folder + "/Dortex", ec);
  if (ec) fs::copy_file(bin + "/Dortex", folder + "/Dortex");
  fs::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/test_plugin_a.so", folder + "/A_Dev.so");
  fs::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/test_plugin_c.so", folder + "/Zz_Dev.so");
  const std::string log = ts.dir() / "plugins.log";

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DORTEX_TEST_PLUGIN_LOG", log.c_str(), 1);
    const std::string program = folder + "/Dortex";
    ::execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The loading has begun; the JZ1 plug-in's message comes next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(log).find("init A") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(ReadFile(log).find("init A"), std::string::npos) << "the program did not begin loading";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ::kill(pid, SIGTERM);
  // A liveness bound, not a speed target.
  const int status = WaitExit(pid, std::chrono::seconds(5));
  if (status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(status, 0) << "the program did not end on SIGTERM";
  EXPECT_EQ(ReadFile(log).find("init C"), std::string::npos) << "the loading went on after the signal:\n"
                                                               << ReadFile(log);
}

}  // namespace
