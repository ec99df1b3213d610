// The program as the system runs it: an end signal closes it as closing the
// window does, without the question, and leaves a sound database.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "MainTestDb.h"
#include "ProgramProcess.h"
#include "TestEnv.h"
#include "app/main/Messages.h"
#include "platform/db/DbHelpers.h"
#include "app_test_main.h"
#include "runtime/JQException.h"

using namespace maintest;

namespace {

// Whether the process holds the file open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code rc;
    if (std::filesystem::read_symlink(e.path(), rc) == path) return true;
  }
  return false;
}

// Whether the process has loaded a device plug-in.
bool LoadsPlugins(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("_Dev.so") != std::string::npos;
}

// The program, offscreen, on the database; its process id (-1: no fork).
pid_t StartDortex(const std::string& path) {
  return maintest::StartProgram(std::string(DORTEX_BIN_DIR) + "/Dortex", path);
}

class EndSignals : public ::testing::TestWithParam<int> {};

TEST_P(EndSignals, EndTheProgramAsClosingTheWindowDoes) {
  TestSettings ts;
  // The question would keep a closing window open: a signal does not ask.
  ts.store().WriteBool(dortex::kSettingsKey, "AskToClose", true);
  const std::string path = std::filesystem::canonical(ts.dir().path()).string() + "/main.fdb";
  MakeDatabase(path);
  const pid_t pid = StartDortex(path);
  ASSERT_GE(pid, 0);
  // Up: the database is open and the window loads the plug-ins (a signal
  // while the database still opens ends the start before the window).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(HoldsOpen(pid, path) && LoadsPlugins(pid)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(HoldsOpen(pid, path)) << "the program did not open its database";
  ASSERT_TRUE(LoadsPlugins(pid)) << "the window did not load the plug-ins";
  ::kill(pid, GetParam());
  // Every plug-in in the program folder is loaded (and its tables made)
  // before the window takes the signal: the limit leaves room for them.
  const int status = WaitExit(pid, std::chrono::seconds(60));
  if (status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(status, 0);
  // Closed as the window closes: its settings and layout written.
  std::ifstream conf(ts.dir() / "registry.conf");
  std::stringstream text;
  text << conf.rdbuf();
  EXPECT_NE(text.str().find("Geometry"), std::string::npos);
  // The database is whole.
  EXPECT_EQ(CommandOutput("gfix -v -full '" + path + "' 2>&1; echo rc=$?"), "rc=0\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// A start-up message box (here: the schema check fails, a view stands where
// the first table belongs) does not keep the program from its end signal;
// the database list manager is not started then.
TEST(StartUpEndSignals, EndTheProgramWhileAStartUpBoxIsOpen) {
  TestSettings ts;
  const std::string path = std::filesystem::canonical(ts.dir().path()).string() + "/bad.fdb";
  TIBDatabase::CreateDatabase(path);
  {
    TIBDatabase db(path);
    db.Open();
    Exec(db, "create view PTRPST (X) as select 1 from RDB$DATABASE");
  }
  const pid_t pid = StartDortex(path);
  ASSERT_GE(pid, 0);
  // The check opened the database and let it go: the box is up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HoldsOpen(pid, path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (HoldsOpen(pid, path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int status = EndBySignal(pid);
  EXPECT_EQ(status, 0) << "the program did not end on SIGTERM";
}

TEST(FailureTexts, DatabaseErrorsComeUnderTheirHeading) {
  EXPECT_EQ(dortex::app::FailureText(EIBError("lock conflict on no wait transaction")),
            "Ошибка доступа к БД:\n\nlock conflict on no wait transaction");
  // A damaged database: what is left to do comes under the server's words.
  EXPECT_EQ(dortex::app::FailureText(EIBError("database file appears corrupt", -902, 335544335, true)),
            QString("Ошибка доступа к БД:\n\ndatabase file appears corrupt\n\n") + kDamagedDatabaseText);
  EXPECT_EQ(dortex::app::FailureText(JQException(1003, "Невозможно выполнить команду")),
            "Невозможно выполнить команду");
}

}  // namespace

#include <QDialogButtonBox>
#include <QPushButton>

#include "platform/gui/AppStart.h"

namespace {

TEST(QtTexts, StandardButtonsAreRussian) {
  ASSERT_TRUE(dortex::InstallRussianTranslations()) << "Qt's Russian translations are not installed";
  QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove('&'), "Да");
  EXPECT_EQ(box.button(QDialogButtonBox::No)->text().remove('&'), "Нет");
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), "Отмена");
}

}  // namespace

namespace {

// The program held in a state that an end signal cuts short: it ends on the
// signal (the bound only catches a hang), shows no box after it, and leaves
// a sound database that the next start takes up.
struct HeldCase {
  const char* mode;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.mode; }

class EndSignalsCutShort : public ::testing::TestWithParam<HeldCase> {};

TEST_P(EndSignalsCutShort, EndTheProgramWithoutABoxAndKeepTheDatabaseWhole) {
  TestSettings ts;
  const std::string dir = std::filesystem::canonical(ts.dir().path()).string();
  const std::string path = dir + "/main.fdb", marker = dir + "/marker";
  if (std::string(GetParam().mode) == "schema")
    TIBDatabase::CreateDatabase(path);  // the first start makes the whole schema
  else
    MakeDatabase(path);
  const pid_t pid = maintest::StartProgram(END_SIGNAL_STATES, GetParam().mode, {}, "offscreen", {path, marker});
  ASSERT_GE(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the program did not come to its state";
  EXPECT_EQ(EndBySignal(pid), 0) << "the program did not end on SIGTERM";
  std::ifstream boxes(marker + ".boxes");
  std::stringstream shown;
  shown << boxes.rdbuf();
  EXPECT_EQ(shown.str(), "") << "a box opened after the signal";
  if (std::string(GetParam().mode) == "schema") {
    // The statement under way came to its end, and none ran after it.
    std::ifstream marks(marker);
    std::stringstream said;
    said << marks.rdbuf();
    EXPECT_EQ(said.str(), "under way\nstopped\n");
    // Each row written is whole and in its order: steps 0 to n.
    TIBDatabase check(path);
    check.Open();
    TIBTransaction trn(check, {"read"});
    TIBSQL q(trn);
    q.SetSQL("select LOG_EVENT from LOG where LOG_EVENT starting with 'step ' order by LOG_ID");
    q.ExecQuery();
    int next = 0;
    for (; !q.Eof(); q.Next(), ++next) ASSERT_EQ(q.Field(0).AsString(), "step " + std::to_string(next));
  }
  if (std::string(GetParam().mode) == "storing") {
    // The store's statement under way came to its end: each begun has its
    // end row, and none began after the signal's end.
    TIBDatabase check(path);
    check.Open();
    TIBTransaction trn(check, {"read"});
    TIBSQL q(trn);
    q.SetSQL("select count(*), count(e.LOG_ID) from LOG s left join LOG e on e.LOG_EVENT = 'end ' || "
             "substring(s.LOG_EVENT from 7) where s.LOG_EVENT starting with 'start '");
    q.ExecQuery();
    EXPECT_GT(q.Field(0).AsInteger(), 0);
    EXPECT_EQ(q.Field(1).AsInteger(), q.Field(0).AsInteger()) << "a statement was cut between its start and its end";
  }
  // The database is whole: not even a page allocated and left unused.
  EXPECT_EQ(CommandOutput("gfix -v -full '" + path + "' 2>&1; echo rc=$?"), "rc=0\n");
  auto db = dortex::app::OpenCheckedDatabase(path);
  EXPECT_TRUE(db->Connected());
}

INSTANTIATE_TEST_SUITE_P(States, EndSignalsCutShort,
                         ::testing::Values(HeldCase{"schema"}, HeldCase{"held"}, HeldCase{"storing"},
                                           HeldCase{"failing"}),
                         [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.mode); });

}  // namespace
