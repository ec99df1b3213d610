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

}  // namespace
