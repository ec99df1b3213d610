// Programs started by the suite's programs inherit no open file of their
// starter but standard input, output and error, whatever flags the starter
// (or a library of it, such as the database engine) opened its files with.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "TestEnv.h"
#include "runtime/process/StartProgram.h"

namespace fs = std::filesystem;

namespace {

// The descriptors the process holds, with what each stands for.
std::set<std::string> Descriptors(int pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code rc;
    out.insert(e.path().filename().string() + " -> " + fs::read_symlink(e.path(), rc).string());
  }
  return out;
}

// Waits (at most a few seconds, against a hang) until the process runs the
// program.
bool Runs(int pid, const std::string& program) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::canonical(program)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(StartDetachedProgram, TheProgramInheritsNoOpenFileOfItsStarter) {
  TempDir dir;
  // Files the starter holds as the database engine holds its own: opened
  // without close-on-exec, one of them deleted since.
  const std::string database = dir / "main.fdb", lock = dir / "fb_lock";
  std::ofstream(database) << "x";
  std::ofstream(lock) << "x";
  const int held = ::open(database.c_str(), O_RDWR);
  const int deleted = ::open(lock.c_str(), O_RDWR);
  ASSERT_GE(held, 3);
  ASSERT_GE(deleted, 3);
  fs::remove(lock);

  int pid = -1, error = -1;
  ASSERT_TRUE(dortex::StartDetachedProgram("/bin/sleep", {"30"}, dir.path(), &error, &pid));
  EXPECT_EQ(error, 0);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Runs(pid, "/bin/sleep"));
  // The program may hold a file of its own for a moment while it starts
  // (its locale, say): its descriptors are taken once they stay the same.
  std::set<std::string> heldNow = Descriptors(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::set<std::string> again = Descriptors(pid);
    if (again == heldNow || std::chrono::steady_clock::now() > deadline) break;
    heldNow = std::move(again);
  }
  std::string wrong;
  for (const std::string& d : heldNow)
    if (d.rfind("0 ", 0) != 0 && d.rfind("1 ", 0) != 0 && d.rfind("2 ", 0) != 0) wrong += "\n  " + d;
  EXPECT_TRUE(wrong.empty()) << "the started program holds its starter's files:" << wrong;
  // In the folder it was given.
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec), fs::canonical(dir.path()));
  ::kill(pid, SIGKILL);
  ::close(held);
  ::close(deleted);
}

TEST(StartDetachedProgram, AProgramThatIsNotThereIsNotStarted) {
  TempDir dir;
  int pid = 0, error = 0;
  EXPECT_FALSE(dortex::StartDetachedProgram(dir / "Dortex", {}, {}, &error, &pid));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(pid, -1);
  EXPECT_FALSE(dortex::StartDetachedProgram("/bin/true", {}, dir / "no-such-folder", &error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
