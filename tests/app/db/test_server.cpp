// The main schema check through a Firebird server: the test starts its own
// server on a free loopback port with its own configuration, security
// database and lock folder, and stops it at the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "app/db/MainSchema.h"
#include "platform/db/DbHelpers.h"
#include "TestEnv.h"

// POSIX leaves this declaration to the program; Spawn walks the array to hand the inherited
// environment on.
extern char** environ;

using namespace dortex::app;
namespace fs = std::filesystem;

namespace {

const char* const kServer = "/usr/sbin/firebird";
const char* const kFirebirdLib = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

// Binds to port 0 on the loopback address, which makes the kernel choose a free port, and reads
// the choice back with getsockname. The socket is closed before returning, so the number is a
// choice and not a reservation. Returns 0 when either call fails.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// A completed TCP connect is the whole test: it shows that something listens on the port, without
// a login or any database traffic.
bool Accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Runs a program with the server's environment; returns its exit status
// (or the pid when not waiting).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool wait,
            const std::string& output = "/dev/null") {
  // The caller's variables go in first and inherited ones that begin with FIREBIRD are dropped, so
  // an installation's own settings cannot compete with the test's. An inherited FIREBIRD_LOCK is
  // skipped, for example, while PATH is copied.
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("FIREBIRD", 0) != 0) envs.push_back(s);
  }
  // posix_spawn wants null-terminated arrays of char pointers. These point into the strings of
  // argv and envs, so neither vector may change before the call.
  std::vector<char*> a, en;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : envs) en.push_back(const_cast<char*>(s.c_str()));
  en.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child runs these actions in the order they were added: descriptor 1 must be opened on the
  // output file before descriptor 2 is made a copy of it. Appending keeps what the file already
  // holds.
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, a.data(), en.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number directly. For a waiting caller -1 can also mean that the
  // child was ended by a signal, so a plain comparison with 0 covers both failures.
  if (rc != 0) return -1;
  if (!wait) return pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a server of its own. SetUp builds the root folder, creates the security database
// and only then starts the server; TearDown stops it. GoogleTest runs TearDown after a skipped or
// failed SetUp too, which is why server starts at -1.
class FirebirdServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kServer) || !fs::exists("/usr/bin/isql-fb"))
      GTEST_SKIP() << "Firebird server not installed (firebird3.0-server, firebird3.0-utils)";
    std::string root = settings.dir() / "root";
    lock = settings.dir() / "lock";
    data = settings.dir() / "data";
    fs::create_directories(root + "/intl");
    fs::create_directories(lock);
    fs::create_directories(data);
    // The large read-only parts are linked from the installation, while the configuration files
    // below are the test's own and can differ from the installed ones.
    for (const char* x : {"plugins", "UDF", "lib", "firebird.msg"})
      fs::create_symlink(std::string(kFirebirdLib) + "/" + x, root + "/" + x);
    // The character set module must lie in the server's own root folder.
    fs::copy_file(std::string(kFirebirdLib) + "/intl/libfbintl.so", root + "/intl/libfbintl.so");
    fs::copy_file(std::string(kFirebirdLib) + "/intl/fbintl.conf", root + "/intl/fbintl.conf");
    fs::copy_file(std::string(kFirebirdLib) + "/plugins.conf", root + "/plugins.conf");
    // No aliases are defined: Remote names databases by their full path.
    std::ofstream(root + "/databases.conf") << "";
    port = FreePort();
    // The port must be the one that Accepts and Remote use. Srp is set for both logins and user
    // management, matching the plugin the script below creates its user with.
    std::ofstream(root + "/firebird.conf") << "RemoteServicePort = " << port << "\n"
                                           << "RemoteBindAddress = 127.0.0.1\n"
                                           << "SecurityDatabase = " << data << "/security.fdb\n"
                                           << "AuthServer = Srp\nUserManager = Srp\n";
    // isql-fb and the server both get these, so they read the same firebird.conf and agree on the
    // security database.
    env = {"FIREBIRD=" + root, "FIREBIRD_LOCK=" + lock};

    // Security database with the administrator of the settings.
    DbCredentials c = ReadDbCredentials();
    std::string script = settings.dir() / "security.sql";
    // The path names no host and the server is not running yet, so isql-fb creates the file
    // locally. The user and password come from the settings.
    std::ofstream(script) << "create database '" << data << "/security.fdb' user 'SYSDBA';\n"
                          << "create user " << c.user << " password '" << c.password << "' using plugin Srp;\n"
                          << "commit;\n";
    ASSERT_EQ(Spawn({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA", "-i", script}, env, true), 0);
    // The script holds the password in plain text and is not needed once isql-fb has finished.
    fs::remove(script);

    server = Spawn({kServer}, env, false);
    ASSERT_GT(server, 0);
    // Spawn returned without waiting for the server to be ready, so the port is tried every 100 ms
    // for up to 30 seconds. The loop may also end by the deadline, hence the final check after it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Accepts(port) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(Accepts(port)) << "the server did not start";
  }
  void TearDown() override {
    if (server > 0) {
      ::kill(server, SIGTERM);
      int status;
      // Allows 100 polls of 100 ms, about 10 seconds, for a normal stop before SIGKILL. If the
      // loop has already collected the process, the next waitpid returns -1 and not 0, so no
      // second signal goes to that pid.
      for (int i = 0; i < 100 && ::waitpid(server, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::waitpid(server, &status, WNOHANG) == 0) {
        ::kill(server, SIGKILL);
        ::waitpid(server, &status, 0);
      }
    }
  }
  std::string Root() const { return settings.dir() / "root"; }
  // Builds Firebird's host/port:path form: port 4000, data folder /d and file main.fdb give
  // localhost/4000:/d/main.fdb.
  std::string Remote(const std::string& file) const { return "localhost/" + std::to_string(port) + ":" + data + "/" + file; }

  TestSettings settings;
  std::string lock, data;
  std::vector<std::string> env;
  int port = 0;
  pid_t server = -1;
};

TEST_F(FirebirdServerTest, TheSchemaCheckRunsThroughTheServer) {
  std::string name = Remote("main.fdb");
  TIBDatabase::CreateDatabase(name);
  {
    auto db = OpenCheckedDatabase(name);
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    for (const auto& t : kMainTables) EXPECT_TRUE(TableExists(trn, t.table)) << t.table;
    EXPECT_TRUE(ColumnExists(trn, "NRV_HDR", "GLOBAL_VER"));
    trn.Commit();
    EXPECT_TRUE(AddJournalEvent(db.get(), "Чтение через сервер"));
    TIBSQL q(trn);
    q.SetSQL("select LOG_ID, LOG_EVENT from LOG");
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Field(0).AsInteger(), 1);
    EXPECT_EQ(q.Field(1).AsString(), "Чтение через сервер");
  }
  // The second check runs over a new connection and must report nothing, which shows that the
  // first one left the schema complete.
  std::vector<std::string> again;
  auto db = std::make_unique<TIBDatabase>(name);
  db->Open();
  CheckDatabaseSchema(*db, &again);
  EXPECT_TRUE(again.empty());

  // A wrong password is refused by the server.
  TIBDatabase wrong(name);
  wrong.SetCredentials({"SYSDBA", "not-the-password"});
  EXPECT_THROW(wrong.Open(), EIBError);
}

TEST_F(FirebirdServerTest, TwoWorkstationsOpeningOneNewDatabaseAtOnceBothStart) {
  const std::string name = Remote("new.fdb");
  TIBDatabase::CreateDatabase(name);
  {
    TIBDatabase db(name);
    db.Open();
    WriteInfoBaseName(db, "Новая база");
  }
  // Both starts begin at one moment, each in a process of its own.
  const long long at = std::chrono::duration_cast<std::chrono::milliseconds>(
                           (std::chrono::system_clock::now() + std::chrono::seconds(2)).time_since_epoch())
                           .count();
  std::vector<std::string> outputs;
  std::vector<pid_t> starts;
  for (int i = 0; i < 2; ++i) {
    outputs.push_back(settings.dir() / ("start" + std::to_string(i) + ".txt"));
    // Both processes get the same wall-clock moment in milliseconds, two seconds ahead, which
    // leaves time for both to be up before it. Separate output files keep their texts apart.
    starts.push_back(Spawn({SCHEMA_RACE, name, std::to_string(at)}, env, false, outputs.back()));
    ASSERT_GT(starts.back(), 0);
  }
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(starts[i], &status, 0), starts[i]);
    std::ifstream in(outputs[i]);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "start " << i << ":\n" << out;
    // Every plug-in of the program folder was loaded.
    const size_t at = out.find("plug-ins: ");
    // The searched text is 10 characters long, so "plug-ins: 4" yields 4; a missing text counts as
    // 0 and fails. Here at is a position in the output and hides the start moment of the same
    // name.
    EXPECT_GT(at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 10), 0)
        << "no plug-in in " << DORTEX_BIN_DIR << ":\n" << out;
    std::cout << "start " << i << ":\n" << out;
  }

  // One row per type and per model, the whole schema, and a sound database.
  auto db = std::make_unique<TIBDatabase>(name);
  db->Open();
  TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
  for (const auto& t : kMainTables) EXPECT_TRUE(TableExists(trn, t.table)) << t.table;
  TIBSQL q(trn);
  q.SetSQL("select TYPE_NAME, count(*) from DEVTYPES group by TYPE_NAME having count(*) > 1");
  q.ExecQuery();
  EXPECT_TRUE(q.Eof()) << "type registered twice: " << q.Field(0).AsString();
  // The query for duplicates is also empty on an empty table, so this makes sure that types were
  // registered at all.
  q.SetSQL("select count(*) from DEVTYPES");
  q.ExecQuery();
  EXPECT_GT(q.Field(0).AsInteger(), 0);
  trn.Commit();
  // Validation by gfix needs the database to itself, so the test's own connection must be closed
  // first.
  db->Close();
  const DbCredentials c = ReadDbCredentials();
  // The test's root folder and login are passed through the environment. Since stderr is merged in
  // and the exit code is echoed, the output equals "rc=0" and a line end only if gfix succeeded
  // and reported nothing.
  const std::string check = "FIREBIRD='" + Root() + "' ISC_USER='" + c.user + "' ISC_PASSWORD='" + c.password +
                            "' gfix -v -full '" + name + "' 2>&1; echo rc=$?";
  EXPECT_EQ(CommandOutput(check), "rc=0\n");
}

}  // namespace
