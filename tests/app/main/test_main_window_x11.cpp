// The main program on a real X server with a window manager, on a screen of
// 1024x768: the main window keeps to the screen whatever size it was stored
// at, and the end signal ends the program while the help window is open.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QRect>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MainTestDb.h"
#include "ProgramProcess.h"
#include "TestEnv.h"
#include "app/main/MainSettings.h"

using namespace maintest;

namespace {

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The visible windows of the process with their titles.
std::vector<std::pair<std::string, std::string>> Windows(pid_t pid) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream ids(CommandOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  for (std::string id; std::getline(ids, id);) {
    if (id.empty()) continue;
    std::string name = CommandOutput("LC_ALL=C.UTF-8 xprop -id " + id + " _NET_WM_NAME 2>/dev/null");
    const size_t q = name.find('"');
    name = q == std::string::npos ? std::string() : name.substr(q + 1, name.rfind('"') - q - 1);
    out.emplace_back(id, name);
  }
  return out;
}

// The first visible window of the process whose title starts with `title`.
std::string FindWindow(pid_t pid, const std::string& title) {
  for (const auto& [id, name] : Windows(pid))
    if (name.compare(0, title.size(), title) == 0) return id;
  return {};
}

// The window with the frame the window manager puts around it.
QRect FrameOf(const std::string& id) {
  const std::string info = CommandOutput("xwininfo -id " + id);
  auto number = [&info](const std::string& label) {
    const size_t at = info.find(label);
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + label.size()));
  };
  QRect r(number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"), number("Height:"));
  // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
  const std::string ext = CommandOutput("xprop -id " + id + " _NET_FRAME_EXTENTS");
  int l = 0, rt = 0, t = 0, b = 0;
  if (const size_t eq = ext.find('='); eq != std::string::npos)
    std::sscanf(ext.c_str() + eq + 1, " %d, %d, %d, %d", &l, &rt, &t, &b);
  return r.adjusted(-l, -t, rt, b);
}

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The program on the X server of the test; its process id.
pid_t StartDortex(const std::string& path) {
  return maintest::StartProgram(std::string(DORTEX_BIN_DIR) + "/Dortex", path, {}, "");
}

// Ends the process if a test left it running.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The main window's stored placement as the window library keeps it: the
// window at (188,166), 896x635, on a screen 1280 wide.
std::vector<uint8_t> StoredOnALargerScreen() {
  QByteArray a;
  QDataStream s(&a, QIODevice::WriteOnly);
  s.setVersion(QDataStream::Qt_4_0);
  const QRect window(188, 166, 896, 635), frame = window.adjusted(-1, -22, 1, 1);
  s << quint32(0x1D9D0CB) << quint16(2) << quint16(0) << frame << window << qint32(0) << quint8(0) << quint8(0)
    << qint32(1280);
  return std::vector<uint8_t>(a.begin(), a.end());
}

class MainWindowX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.store().WriteBool(dortex::kSettingsKey, "AskToClose", false);
    path = std::filesystem::canonical(ts.dir().path()).string() + "/main.fdb";
    MakeDatabase(path);
  }
  // Starts the program and waits until its start-up is over (the title
  // names the database).
  std::string Start() {
    reaper.pid = pid = StartDortex(path);
    std::string id;
    WaitFor([&] { return !(id = FindWindow(pid, "Дортекс - ")).empty(); }, std::chrono::seconds(90));
    return id;
  }

  TestSettings ts;
  std::string path;
  pid_t pid = -1;
  Reaper reaper{-1};
};

TEST_F(MainWindowX11, WindowStoredOnALargerScreenIsFittedToTheScreen) {
  ts.store().WriteBinary(dortex::app::MainFormKey(), "Geometry", StoredOnALargerScreen());
  const std::string id = Start();
  ASSERT_FALSE(id.empty()) << "the main window did not come up";
  const QRect screen(0, 0, kScreenWidth, kScreenHeight);
  QRect frame;
  // The window manager has placed the window as the program asked.
  EXPECT_TRUE(WaitFor([&] { return screen.contains(frame = FrameOf(id)); }, std::chrono::seconds(10)))
      << "the window with its frame at " << Text(frame) << " is not wholly on the screen " << Text(screen);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(30)), 0);
}

TEST_F(MainWindowX11, EndSignalEndsTheProgramWithTheHelpWindowOpen) {
  const std::string id = Start();
  ASSERT_FALSE(id.empty()) << "the main window did not come up";
  // F1 in the main window, as the operator presses it.
  CommandOutput("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool key F1");
  ASSERT_TRUE(WaitFor([&] { return !FindWindow(pid, "Справка").empty(); }, std::chrono::seconds(20)))
      << "the help window did not open";
  ::kill(pid, SIGTERM);
  // As in every other state: the window closes and the program ends.
  const int status = WaitExit(pid, std::chrono::seconds(20));
  EXPECT_EQ(status, 0) << "the program did not end on SIGTERM with the help window open";
}

// The processes of a program of the suite run with this test's settings
// (the programs started by other programs are not this test's children).
std::vector<pid_t> ProcessesOf(const std::string& program, const std::string& settingsDir) {
  std::vector<pid_t> out;
  const std::string mark = std::string("DORTEX_SETTINGS_DIR=") + settingsDir;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code rc;
    if (std::filesystem::read_symlink(e.path() / "exe", rc).filename() != program) continue;
    std::ifstream env(e.path() / "environ");
    std::stringstream text;
    text << env.rdbuf();
    std::string all = text.str();
    std::replace(all.begin(), all.end(), '\0', '\n');
    if (("\n" + all).find("\n" + mark + "\n") != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// What the process holds open of the database or of files deleted since
// (the engine's lock files): nothing when it inherited nothing.
std::string HeldFiles(pid_t pid, const std::string& database) {
  std::string out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code rc;
    const std::string target = std::filesystem::read_symlink(e.path(), rc).string();
    if (target == database || target.find(" (deleted)") != std::string::npos)
      out += "\n  " + e.path().filename().string() + " -> " + target;
  }
  return out;
}

// Ends every process of the programs run with the test's settings.
struct ProgramsReaper {
  std::string settingsDir;
  ~ProgramsReaper() {
    for (const char* p : {"Dortex", "DortexDb"})
      for (pid_t pid : ProcessesOf(p, settingsDir)) ::kill(pid, SIGKILL);
  }
};

// Back to work through the database list: Ctrl+D in the program, the list
// manager it starts, «Начать работу» there: the program opens the chosen
// database, and neither program holds a file of the one that started it.
TEST_F(MainWindowX11, BackToWorkThroughTheDatabaseListOpensTheDatabase) {
  const std::string settingsDir = ts.dir().path();
  ProgramsReaper reapAll{settingsDir};
  ASSERT_NE(CommandOutput("'" + std::string(DORTEX_BIN_DIR) + "/DortexDb' --register '" + path + "' 2>&1")
                .find("База данных зарегистрирована"),
            std::string::npos);
  const std::string id = Start();
  ASSERT_FALSE(id.empty()) << "the main window did not come up";
  ASSERT_EQ(HeldFiles(pid, path).empty(), false) << "the program does not hold its database";

  // Ctrl+D as the operator presses it (the close question is off).
  CommandOutput("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool key ctrl+d");
  pid_t manager = -1;
  std::string listId;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto found = ProcessesOf("DortexDb", settingsDir);
        if (found.size() != 1) return false;
        manager = found[0];
        return !(listId = FindWindow(manager, "Выбор базы данных")).empty();
      },
      std::chrono::seconds(60)))
      << "the database list manager did not come up";
  // Started while the program still had its database open: none of it
  // is the manager's.
  EXPECT_EQ(HeldFiles(manager, path), "") << "the list manager holds its starter's files";
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << "the program did not end";
  reaper.pid = -1;

  // «Начать работу» on the selected (the only) database: the list has the
  // focus, the button is next.
  CommandOutput("xdotool windowactivate --sync " + listId + " 2>/dev/null; xdotool key Tab space");
  pid_t again = -1;
  std::string mainId;
  const bool opened = WaitFor(
      [&] {
        const auto found = ProcessesOf("Dortex", settingsDir);
        if (found.size() != 1) return false;
        again = found[0];
        return !(mainId = FindWindow(again, "Дортекс - ")).empty();
      },
      std::chrono::seconds(90));
  std::string shown;
  if (!opened && again > 0)
    for (const auto& [wid, name] : Windows(again)) shown += " «" + name + "»";
  ASSERT_TRUE(opened) << "the program did not open the database; its windows:" << shown;
  EXPECT_TRUE(ProcessesOf("DortexDb", settingsDir).empty() ||
              WaitFor([&] { return ProcessesOf("DortexDb", settingsDir).empty(); }, std::chrono::seconds(30)))
      << "the list manager did not end";
  ::kill(again, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf("Dortex", settingsDir).empty(); }, std::chrono::seconds(30)))
      << "the program did not end on SIGTERM";
}

}  // namespace
