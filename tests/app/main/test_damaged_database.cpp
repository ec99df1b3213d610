// A database file with a damaged page, made for real: a page of a system
// table no longer reads as a data page. The start says what the server
// found and what is left to do, and an end signal at its messages ends the
// program.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "MainTestDb.h"
#include "ProgramProcess.h"
#include "TestEnv.h"
#include "app/loader/ModuleLoader.h"
#include "app/main/Messages.h"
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

// Zeroes `count` bytes in the middle of every record of a relation. A data
// page lists its records from offset 24: 16-bit offset and length each,
// as many as the 16-bit count at offset 22 says.
void DamageRecords(const std::string& path, int relationId, int count) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open()) << path;
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  uint16_t pageSize = 0;
  std::memcpy(&pageSize, bytes.data() + 16, 2);
  ASSERT_GE(pageSize, 1024);
  int damaged = 0;
  for (size_t at = 0; at + pageSize <= bytes.size(); at += pageSize) {
    uint16_t relation = 0, records = 0;
    std::memcpy(&relation, bytes.data() + at + 20, 2);
    std::memcpy(&records, bytes.data() + at + 22, 2);
    if (bytes[at] != 5 || relation != relationId) continue;
    for (int i = 0; i < records; ++i) {
      uint16_t offset = 0, length = 0;
      std::memcpy(&offset, bytes.data() + at + 24 + 4 * i, 2);
      std::memcpy(&length, bytes.data() + at + 26 + 4 * i, 2);
      if (length < count + 4) continue;
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + offset + (length - count) / 2), count, 0);
      ++damaged;
    }
  }
  ASSERT_GT(damaged, 0) << "no record of relation " << relationId;
  f.seekp(0);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int RelationId(const std::string& path, const std::string& table) {
  auto db = Connect(path);
  return Scalar(*db, "select RDB$RELATION_ID from RDB$RELATIONS where RDB$RELATION_NAME = :T", {{"T", table}})
      .AsInteger();
}

// The main program's database with a few devices whose DEVICES records
// the server cannot read any more.
std::string MakeDamagedDevices(const TestSettings& ts) {
  const std::string path = MakeDatabase(fs::canonical(ts.dir().path()).string() + "/devices.fdb");
  const int relation = RelationId(path, "DEVICES");
  DamageRecords(path, relation, 24);
  return path;
}

// The messages of the program run in this process (the simple notices
// of transports missing beside the tests left out).
class Messages {
 public:
  Messages() {
    dortex::app::SetMessageHook([this](const dortex::app::MsgRequest& r) {
      if (r.kind == dortex::app::MsgKind::Plain) return true;
      texts.push_back(r.text.toStdString());
      if (onMessage) onMessage();
      return true;
    });
  }
  ~Messages() { dortex::app::SetMessageHook(nullptr); }
  std::vector<std::string> texts;
  std::function<void()> onMessage;
};

// The start of the program on a database whose DEVICES records the server
// cannot read, run in a process of its own (after its consistency check
// fails the engine serves no database of that process any more); `signal`
// sends SIGTERM at the first message. The process ends 0 when the start
// ended with one message naming the error the server gave first, with what
// to do, then (without a signal) the hand-over to the database list
// manager, which is not beside the tests, so it says so; otherwise 1, with
// what went wrong on the error output.
[[noreturn]] void StartOnDamagedDevices(const std::string& path, bool signal) {
  // The program takes its end signals through its event loop.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Messages messages;
  if (signal)
    messages.onMessage = [] {
      // To the window's thread, which holds it blocked for the program's
      // signal descriptor: the database engine's own threads, started
      // before, would take a signal sent to the process.
      ::raise(SIGTERM);
      QApplication::processEvents();
    };
  // A window that stays open is closed after a minute, so that a start that
  // does not end fails instead of hanging (a liveness bound).
  bool ended = true;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&ended] {
    ended = false;
    QApplication::closeAllWindows();
  });
  guard.start(60000);
  dortex::app::RunDortex({path});
  std::string wrong;
  if (!ended) wrong += "the start did not end\n";
  const size_t expected = signal ? 1 : 2;
  if (messages.texts.size() != expected) wrong += std::to_string(messages.texts.size()) + " messages\n";
  if (!messages.texts.empty()) {
    const std::string& text = messages.texts[0];
    const std::string heading = "Ошибка доступа к БД:\n\n";
    const std::string advice = std::string("\n\n") + kDamagedDatabaseText;
    if (text.rfind(heading, 0) != 0 || text.size() < advice.size() ||
        text.compare(text.size() - advice.size(), advice.size(), advice) != 0 ||
        text.find("internal Firebird consistency check (") == std::string::npos ||
        text.find("can't continue after bugcheck") != std::string::npos)
      wrong += "not the first error with what to do\n";
  }
  if (!signal && messages.texts.size() > 1 &&
      messages.texts[1].rfind("Программа выбора базы данных DortexDb не найдена", 0) != 0)
    wrong += "no hand-over to the database list manager\n";
  if (signal) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGTERM)) wrong += "the signal was not taken\n";
  }
  for (const auto& t : messages.texts) std::fprintf(stderr, "[message] %s\n", t.c_str());
  std::fprintf(stderr, "%s", wrong.c_str());
  std::fflush(stderr);
  // The engine that met the damage is left as it is.
  ::_exit(wrong.empty() ? 0 : 1);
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
  }
  std::vector<std::string> refused;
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

// A device row the server cannot read: the device list meets the damage,
// and the start ends as with a database that cannot be opened: one
// message naming the error the server gave first (not the "can't continue
// after bugcheck" of every later statement) with what to do, the database
// list manager, the end. An end signal at that message ends the program
// there: no further message, no database list manager.
TEST(DamagedDatabase, ADamagedDeviceRowEndsTheStartWithOneMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM at the message" : "OK");
    TestSettings ts;
    const std::string path = MakeDamagedDevices(ts);
    EXPECT_EXIT(StartOnDamagedDevices(path, signal), ::testing::ExitedWithCode(0), "");
  }
}

// A database file cut short is damaged: the start says what to do.
TEST(DamagedDatabase, AFileCutShortIsToBeRestoredOrMadeAnew) {
  TestSettings ts;
  const std::string path = MakeDatabase(fs::canonical(ts.dir().path()).string() + "/short.fdb");
  fs::resize_file(path, fs::file_size(path) / 2);
  try {
    dortex::app::OpenMainDatabase(path);
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    const std::string text = dortex::app::StartUpFailureText(e);
    ExpectReasonAndAdvice(text, "Ошибка доступа к БД:\n\n");
    EXPECT_NE(text.find("File size is less than expected"), std::string::npos) << text;
  }
}

// A database file that is not there (moved, deleted, a path mistyped): the
// start says so in the operator's words and what to do, under the server's
// message.
TEST(MissingDatabase, TheStartSaysTheFileIsNotThereAndWhatToDo) {
  TestSettings ts;
  const std::string path = fs::canonical(ts.dir().path()).string() + "/gone.fdb";
  try {
    dortex::app::OpenMainDatabase(path);
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    const std::string text = dortex::app::StartUpFailureText(e);
    const std::string advice = std::string("\n\n") + kMissingDatabaseText;
    EXPECT_EQ(text.rfind("Ошибка доступа к БД:\n\n", 0), 0u) << text;
    ASSERT_GE(text.size(), advice.size()) << text;
    EXPECT_EQ(text.substr(text.size() - advice.size()), advice) << text;
    EXPECT_EQ(text.find(kDamagedDatabaseText), std::string::npos) << text;
  }
  // A damaged file is not a missing one.
  const std::string cut = MakeDatabase(fs::canonical(ts.dir().path()).string() + "/short.fdb");
  fs::resize_file(cut, fs::file_size(cut) / 2);
  try {
    dortex::app::OpenMainDatabase(cut);
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    EXPECT_EQ(dortex::app::StartUpFailureText(e).find(kMissingDatabaseText), std::string::npos);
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
  LinkProgramFolder(folder, {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so", "Jz1_Dev.so"});
  const std::string program = PlaceProgram(std::string(DORTEX_BIN_DIR) + "/Dortex", folder);
  fs::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/test_plugin_a.so", folder + "/A_Dev.so");
  fs::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/test_plugin_c.so", folder + "/Zz_Dev.so");
  const std::string log = ts.dir() / "plugins.log";

  const pid_t pid = StartProgram(program, path, {{"DORTEX_TEST_PLUGIN_LOG", log}});
  ASSERT_GE(pid, 0);
  // The loading has begun; the JZ1 plug-in's message comes next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(log).find("init A") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(ReadFile(log).find("init A"), std::string::npos) << "the program did not begin loading";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int status = EndBySignal(pid, std::chrono::seconds(5));
  EXPECT_EQ(status, 0) << "the program did not end on SIGTERM";
  EXPECT_EQ(ReadFile(log).find("init C"), std::string::npos) << "the loading went on after the signal:\n"
                                                               << ReadFile(log);
}

// A database whose header gives another page size (8192 where its pages
// are 4096 bytes): the server's attach does not come back.
std::string MakeWrongPageSize(const TestSettings& ts) {
  const std::string path = MakeDatabase(fs::canonical(ts.dir().path()).string() + "/pages.fdb");
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(16);
  const char size8192[2] = {0x00, 0x20};
  f.write(size8192, 2);
  return path;
}

// An end signal while the attach does not come back ends the program.
TEST(DamagedDatabase, AnEndSignalEndsTheProgramWhileTheServerDoesNotAnswer) {
  TestSettings ts;
  const std::string path = MakeWrongPageSize(ts);
  const std::string folder = ts.dir() / "bin";
  LinkProgramFolder(folder, {});
  const pid_t pid = StartProgram(PlaceProgram(std::string(DORTEX_BIN_DIR) + "/Dortex", folder), path);
  ASSERT_GE(pid, 0);
  // The attach is under way (it never comes back).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int status = EndBySignal(pid);
  EXPECT_EQ(status, 0) << "the program did not end on SIGTERM";
}

// An attach that does not come back within the bound ends the start with
// the start-up failure (the database may be damaged, and what to do) and
// the hand-over to the database list manager (not beside the tests: the
// hand-over says so). The program, run in a process of its own, leaves at
// once then; its messages go to the error output.
[[noreturn]] void StartWithABound(const std::string& path) {
  Messages messages;
  messages.onMessage = [&messages] { std::fprintf(stderr, "[message] %s\n", messages.texts.back().c_str()); };
  dortex::app::RunDortex({path}, std::chrono::seconds(2));
  std::fprintf(stderr, "the start went on\n");
  ::_exit(1);
}

TEST(DamagedDatabase, AnOpenThatDoesNotComeBackEndsTheStartWithTheFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestSettings ts;
  const std::string path = MakeWrongPageSize(ts);
  EXPECT_EQ(dortex::app::NoAnswerText(path, std::chrono::seconds(2)),
            "Ошибка доступа к БД:\n\nБаза данных " + path + " не открылась за 2 с: возможно, она повреждена.\n\n" +
                kDamagedDatabaseText);
  EXPECT_EXIT(StartWithABound(path), ::testing::ExitedWithCode(0),
              "\\[message\\] Ошибка доступа к БД:\n\nБаза данных .*pages.fdb не открылась за 2 с: возможно, она "
              "повреждена.\n\nБаза данных повреждена.*\n\\[message\\] Программа выбора базы данных DortexDb не найдена");
}

}  // namespace
