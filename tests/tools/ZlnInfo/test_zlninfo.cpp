// ZlnInfo's windows against the collector simulators over a
// pseudo-terminal. A pseudo-terminal has no CTS line: the tests script it
// through the serial layer's modem status source.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/ioctl.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "QtTestApp.h"
#include "TestEnv.h"
#include "platform/serial/SerialPort.h"
#include "runtime/events/OperatorPrompt.h"
#include "sim/zln/ZlnSimulator.h"
#include "platform/gui/WindowFit.h"
#include "tools/ZlnInfo/VersionZln.h"

namespace {

using namespace dortex::zlninfo;

std::vector<dortex::BoxRequest>& gBoxes = BoxRecorder::Shown();

// A CTS line that changes at every look (the unit being switched on).
std::atomic<int> gCtsLooks{0};
int TogglingCts(int) { return (gCtsLooks++ % 2) ? TIOCM_CTS : 0; }

// A CTS line that holds still until the test lets the unit come on.
std::atomic<bool> gCtsHeld{false};
int HeldCts(int) {
  ++gCtsLooks;
  return gCtsHeld ? 0 : TogglingCts(0);
}

const std::string kHint = "Обновите ПО с сайта разработчика";

// ---- texts ----------------------------------------------------------------------------

TEST(ZlnInfoTexts, N1Versions) {
  struct Case {
    int version;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {0, {"Версия прошивки: 0", "Поддерживаемые приборы: ", "НРВ-Н1, ZA-R1"}},
      {1, {"Версия прошивки: 1", "Поддерживаемые приборы: ", ""}},
      {5, {"Версия прошивки: 5", "Поддерживаемые приборы: ", "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, НРВ-Н12, ZA-R1"}},
      {6, {"Версия прошивки: 6", kHint}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = {"Подключенный прибор ЮЩ-Н1"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(InfoLinesN1(c.version), want) << c.version;
  }
}

TEST(ZlnInfoTexts, N2Versions) {
  struct Case {
    N2Version v;
    std::string line;
    std::string last;
  };
  const std::string za01 = "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, НРВ-Н12, ZA-R1, ZA-01, ЩЮ-02, НРВ-Н100";
  const Case cases[] = {
      {{1, 0, 2, 0}, "Исполнение: 1.0 Версия прошивки: 2.00", za01},
      {{1, 0, 1, 0}, "Исполнение: 1.0 Версия прошивки: 1.00", "НРВ-Н1, НРВ-Н2, НРВ-Н3, ZA-R1, ЩЮ-02"},
      {{1, 1, 1, 1}, "Исполнение: 1.1 Версия прошивки: 1.01",
       "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, НРВ-Н12, ZA-R1, ЩЮ-02, НРВ-Н100"},
      {{1, 1, 2, 1}, "Исполнение: 1.1 Версия прошивки: 2.01", za01},
      {{1, 0, 2, 1}, "Исполнение: 1.0 Версия прошивки: 2.01", kHint},
      {{2, 0, 2, 0}, "Исполнение: 2.0 Версия прошивки: 2.00", kHint},
      {{1, 0, 3, 12}, "Исполнение: 1.0 Версия прошивки: 3.12", kHint},
  };
  for (const Case& c : cases) {
    const auto lines = InfoLinesN2(c.v);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Подключенный прибор ЮЩ-Н2");
    EXPECT_EQ(lines[1], c.line);
    EXPECT_EQ(lines.back(), c.last);
    EXPECT_EQ(lines.size(), c.last == kHint ? 3u : 4u) << c.line;
  }
}

// ---- windows --------------------------------------------------------------------------

class ZlnInfoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_.store().WriteString(dortex::kPortsKey, "COM7", pty_.SlavePath());
    dortex::SerialPort::SetModemStatusSource(TogglingCts);
    window_ = std::make_unique<TFormVersionZln>([this] { return ports_; });
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    dortex::SerialPort::SetModemStatusSource(nullptr);
    pty_.SetAnswer(sim::SilentAnswer());
  }

  // Runs the event loop until cond holds (the guard only keeps a broken
  // test from hanging).
  static bool RunUntil(const std::function<bool()>& cond, int guardMs = 20000) {
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(guardMs);
    while (!cond() && guard.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    return cond();
  }

  // Chooses the type, presses OK and waits for the result window.
  std::vector<std::string> Read(int typeIndex) {
    window_->cbZLN->setCurrentIndex(typeIndex);
    window_->btnOK->click();
    EXPECT_TRUE(RunUntil([this] { return window_->InfoWindow().isVisible(); }));
    EXPECT_FALSE(window_->PortOpen());
    EXPECT_TRUE(window_->btnOK->isEnabled());
    EXPECT_FALSE(window_->WaitWindow().isVisible());
    std::vector<std::string> lines;
    for (const QString& l : window_->InfoWindow().Memo1->toPlainText().split('\n')) lines.push_back(l.toStdString());
    return lines;
  }

  // The units answering on the line. They live until TearDown has silenced
  // the line: the line's thread may still hand them bytes after a test's
  // last check.
  zlnsim::Unit1& N1(int version) {
    return *n1_.emplace_back(std::make_unique<zlnsim::Unit1>(version, std::vector<zlnsim::Bytes>{}));
  }
  zlnsim::Unit2& N2(int firmware) { return *n2_.emplace_back(std::make_unique<zlnsim::Unit2>(firmware)); }

  BoxRecorder boxes_;
  TestSettings settings_;
  sim::PtyPeer pty_;
  std::vector<std::unique_ptr<zlnsim::Unit1>> n1_;
  std::vector<std::unique_ptr<zlnsim::Unit2>> n2_;
  std::string ports_ = "COM7\r\n";
  std::unique_ptr<TFormVersionZln> window_;
};

TEST_F(ZlnInfoWindow, N1AnswersItsVersion) {
  zlnsim::Unit1& ff = N1(0);
  pty_.SetAnswer(ff.AnswerFunction());
  EXPECT_EQ(Read(0), (std::vector<std::string>{"Подключенный прибор ЮЩ-Н1", "Версия прошивки: 0",
                                                "Поддерживаемые приборы: ", "НРВ-Н1, ZA-R1"}));
  EXPECT_EQ(pty_.Received(), (sim::Bytes{0x00}));

  zlnsim::Unit1& six = N1(6);
  pty_.SetAnswer(six.AnswerFunction());
  EXPECT_EQ(Read(0), (std::vector<std::string>{"Подключенный прибор ЮЩ-Н1", "Версия прошивки: 6", kHint}));
}

TEST_F(ZlnInfoWindow, N1WrongEchoEndsThePoll) {
  zlnsim::Unit1& unit = N1(3);
  unit.SetFaults({{zlnsim::Fault::WrongEcho, 0, 0, -1}});
  pty_.SetAnswer(unit.AnswerFunction());
  EXPECT_EQ(Read(0), (std::vector<std::string>{"Несовпадение переданных и принятых данных"}));
}

TEST_F(ZlnInfoWindow, N2AnswersItsVersionAfterCts) {
  zlnsim::Unit2& unit = N2(2);
  unit.SetVersion(1, 0, 2, 0);
  pty_.SetAnswer(unit.AnswerFunction());
  const auto lines = Read(1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Исполнение: 1.0 Версия прошивки: 2.00");
  EXPECT_EQ(lines[3], "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, НРВ-Н12, ZA-R1, ZA-01, ЩЮ-02, НРВ-Н100");
  // The request goes out once, as it stands.
  EXPECT_EQ(pty_.Received(), (sim::Bytes{0x00, 0x11, 0xC1, 0xBC}));

  unit.SetVersion(1, 0, 2, 1);
  pty_.ClearReceived();
  EXPECT_EQ(Read(1).back(), kHint);
}

TEST_F(ZlnInfoWindow, N2ExceptionReplyIsTheGeneralFailure) {
  zlnsim::Unit2& unit = N2(3);
  unit.SetFaults({{zlnsim::Fault::Exception, 0x11, 0, -1, 2}});
  pty_.SetAnswer(unit.AnswerFunction());
  EXPECT_EQ(Read(1), (std::vector<std::string>{"Общая ошибка(без конкретизации причины)"}));
}

TEST_F(ZlnInfoWindow, SilentUnitIsPolledUntilCancelled) {
  zlnsim::Unit1& unit = N1(2);
  unit.SetOff(true);
  pty_.SetAnswer(unit.AnswerFunction());
  int polls = 0;
  QObject::connect(window_.get(), &TFormVersionZln::PollEnded, [&polls] { ++polls; });
  window_->btnOK->click();
  EXPECT_FALSE(window_->btnOK->isEnabled());
  EXPECT_FALSE(window_->cbPort->isEnabled());
  ASSERT_TRUE(RunUntil([&] { return polls >= 2 && window_->Polling(); }));
  EXPECT_TRUE(window_->PortOpen());
  EXPECT_TRUE(window_->WaitWindow().isVisible());
  // "Прервать" during a poll: the poll finishes unanswered, the next one
  // closes the port; nothing is shown.
  window_->WaitWindow().BitBtn1->click();
  ASSERT_TRUE(RunUntil([&] { return !window_->PortOpen() && !window_->Polling(); }));
  EXPECT_TRUE(window_->btnOK->isEnabled());
  EXPECT_TRUE(window_->cbZLN->isEnabled());
  EXPECT_FALSE(window_->InfoWindow().isVisible());
  EXPECT_GE(pty_.Received().size(), 2u);
  EXPECT_TRUE(gBoxes.empty());
}

// "Прервать" does not cut a poll short: a unit that answers in that poll
// still has its version shown.
TEST_F(ZlnInfoWindow, APollUnderWayFinishesAfterPrervat) {
  zlnsim::Unit2& unit = N2(2);
  unit.SetVersion(1, 1, 2, 1);
  pty_.SetAnswer(unit.AnswerFunction());
  gCtsHeld = true;
  dortex::SerialPort::SetModemStatusSource(HeldCts);
  window_->cbZLN->setCurrentIndex(1);
  const int looks = gCtsLooks;
  window_->btnOK->click();
  ASSERT_TRUE(RunUntil([&] { return window_->Polling() && gCtsLooks > looks + 1; }));
  window_->WaitWindow().BitBtn1->click();
  EXPECT_FALSE(window_->WaitWindow().isVisible());
  gCtsHeld = false;  // the unit comes on while the poll waits for it
  ASSERT_TRUE(RunUntil([&] { return window_->InfoWindow().isVisible(); }));
  EXPECT_EQ(window_->InfoWindow().Memo1->toPlainText().split('\n').value(1), "Исполнение: 1.1 Версия прошивки: 2.01");
  EXPECT_FALSE(window_->PortOpen());
  EXPECT_TRUE(window_->btnOK->isEnabled());
}

TEST_F(ZlnInfoWindow, PortList) {
  EXPECT_EQ(window_->cbPort->count(), 1);
  EXPECT_TRUE(window_->btnOK->isEnabled());
  // A new port appears: the chosen one stays chosen.
  ports_ = "COM3\r\nCOM7\r\n";
  window_->FillPortList();
  EXPECT_EQ(window_->cbPort->currentText(), "COM7");
  // Gone: the first entry; none at all: OK is off.
  ports_ = "COM3\r\n";
  window_->FillPortList();
  EXPECT_EQ(window_->cbPort->currentText(), "COM3");
  ports_ = "";
  window_->FillPortList();
  EXPECT_EQ(window_->cbPort->count(), 0);
  EXPECT_FALSE(window_->btnOK->isEnabled());
}

TEST_F(ZlnInfoWindow, PortThatDoesNotOpenIsAWarning) {
  ports_ = "COM9\r\n";  // mapped to a device that is not there
  settings_.store().WriteString(dortex::kPortsKey, "COM9", settings_.dir() / "no-such-tty");
  window_->FillPortList();
  window_->btnOK->click();
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].caption, "Предупреждение");
  EXPECT_EQ(gBoxes[0].text, "COM-порт не открыт");
  EXPECT_EQ(gBoxes[0].kind, dortex::BoxKind::Warning);
  EXPECT_FALSE(window_->PortOpen());
  EXPECT_TRUE(window_->btnOK->isEnabled());
  EXPECT_FALSE(window_->WaitWindow().isVisible());
}

// The window shows its whole title and opens in the middle of the screen.
TEST_F(ZlnInfoWindow, OpensCentredWithItsWholeTitle) {
  ASSERT_TRUE(RunUntil([this] { return window_->isVisible(); }));
  EXPECT_EQ(window_->windowTitle(), "Считать версию ЮЩ-Н");
  EXPECT_GE(window_->width(), dortex::TitleBarWidth(window_.get()));
  const QRect area = dortex::AvailableArea(window_.get());
  const QPoint middle = QRect(window_->pos(), window_->size().grownBy(dortex::FrameMargins(window_.get()))).center();
  EXPECT_LE((middle - area.center()).manhattanLength(), 4)
      << middle.x() << "," << middle.y() << " against " << area.center().x() << "," << area.center().y();
}

}  // namespace
