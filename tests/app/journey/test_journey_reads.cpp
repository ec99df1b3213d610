// Manual reads from the main window (Ctrl+R and the dialog "Параметры
// обмена") through the serial port, a TCP server and a serial device server, bad link input,
// and the dialog's memory across "Считать", "Отмена" and a restart.

#include "JourneyFixture.h"
#include "sim/FakeNPort.h"
#include "sim/StreamPeer.h"
#include "sim/vkt7/Vkt7Simulator.h"

using namespace journey;

namespace {

class ReadJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    Plugins({"Doz7_Dev.so"});
  }
  // Ctrl+R; `fill` sets the dialog up and presses its buttons.
  void ReadDialog(std::function<void(QDialog*)> fill) {
    bool seen = false;
    OnDialog("FormConnect", [&seen, fill](QDialog* d) {
      seen = true;
      fill(d);
    });
    Key(window.get(), QKeySequence("Ctrl+R"));
    EXPECT_TRUE(WaitFor([&] { return seen && !Window("FormConnect"); }, 20000));
  }
  // Chooses how the VKT-7 is reached.
  static void Link(QDialog* d, const char* method) {
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbMethod"), method));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapter"), "Прямое подключение"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbDevice"), "ВКТ-7"));
  }
  // Waits for the read to end: its device stored and no read running.
  void WaitStored(const std::string& serial) {
    EXPECT_TRUE(WaitFor([&] {
      return window->RunningReads() == 0 &&
             Rows("select count(*) from DEVICES d join NRV_HDR h on h.DEV_ID = d.DEV_ID join DOZ7_DAY y on "
                  "y.HDR_ID = h.HDR_ID where d.DEV_NUM = " + serial) > 0;
    })) << "meter " << serial;
  }
  static vkt7sim::Memory Serial(const char* serial8) {
    vkt7sim::Memory m = vkt7sim::SampleMemory();
    for (int i = 0; i < 8; ++i) m.version[5 + i] = static_cast<uint8_t>(serial8[i]);
    return m;
  }
};

TEST_F(ReadJourney, EachLinkKindReadsItsMeterAndTheDialogRemembersItsEntries) {
  vkt7sim::Simulator comMeter(Serial("00000011")), tcpMeter(Serial("00000022")), nportMeter(Serial("00000033"));
  sim::PtyPeer pty;
  pty.SetAnswer(vkt7sim::AnswerFunction(comMeter));
  MapPort("COM9", pty.SlavePath());
  sim::TcpPeer tcp;
  tcp.SetAnswer(vkt7sim::AnswerFunction(tcpMeter));
  sim::FakeNPort nport(2);
  nport.Data().SetAnswer(vkt7sim::AnswerFunction(nportMeter));
  Start();

  // COM port over a pseudo-terminal.
  ReadDialog([](QDialog* d) {
    Link(d, "COM-порт (RS-232)");
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbPortLocal"), "COM9"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbBaudRateLocal"), "9600"));
    EXPECT_TRUE(Click(d, "Считать"));
  });
  WaitStored("11");
  // TCP ("ЦЯС-485.02").
  ReadDialog([&](QDialog* d) {
    Link(d, "Ethernet адаптер");
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapterEthernet"), "ЦЯС-485.02"));
    Type(Child<QLineEdit>(d, "edIPEthernet"), "127.0.0.1");
    Type(Child<QLineEdit>(d, "edPortIxEthernet"), QString::number(tcp.Port()));
    EXPECT_TRUE(Click(d, "Считать"));
  });
  WaitStored("22");
  EXPECT_EQ(tcp.Accepted(), 1);
  // The next read finds the TCP entries as they were.
  ReadDialog([&](QDialog* d) {
    EXPECT_EQ(Child<QComboBox>(d, "cbMethod")->currentText(), "Ethernet адаптер");
    EXPECT_EQ(Child<QComboBox>(d, "cbAdapterEthernet")->currentText(), "ЦЯС-485.02");
    EXPECT_EQ(Child<QLineEdit>(d, "edPortIxEthernet")->text(), QString::number(tcp.Port()));
    EXPECT_TRUE(Click(d, "Отмена"));
  });
  // A serial device server (NPort): port index, data and command ports.
  ReadDialog([&](QDialog* d) {
    Link(d, "Ethernet адаптер");
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapterEthernet"), "Moxa NPort 5xxx, ЦЯС-xx.01"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbBaudRateEthernet"), "9600"));
    Type(Child<QLineEdit>(d, "edIPEthernet"), "127.0.0.1");
    Type(Child<QLineEdit>(d, "edPortIxEthernet"), QString::number(nport.PortIndex()));
    Type(Child<QLineEdit>(d, "edtDataPortEthernet"), QString::number(nport.DataPortBase()));
    Type(Child<QLineEdit>(d, "edtIoctlPortEthernet"), QString::number(nport.CommandPortBase()));
    EXPECT_TRUE(Click(d, "Считать"));
  });
  WaitStored("33");
  EXPECT_FALSE(nport.Commands().empty());
  EXPECT_EQ(Rows("select count(*) from DEVICES"), 3);
  EXPECT_TRUE(driver->BoxTexts(QMessageBox::Critical).isEmpty()) << driver->BoxTexts(QMessageBox::Critical).join("|").toStdString();

  // The device server's entries set last; "Отмена" after a change keeps the
  // change too; then the program ends and starts again.
  ReadDialog([&](QDialog* d) {
    Link(d, "Ethernet адаптер");
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapterEthernet"), "Moxa NPort 5xxx, ЦЯС-xx.01"));
    Type(Child<QLineEdit>(d, "edIPEthernet"), "127.0.0.1");
    Child<QRadioButton>(d, "rbReadFullData")->setChecked(true);
    EXPECT_TRUE(Click(d, "Отмена"));
  });
  Restart();
  ReadDialog([&](QDialog* d) {
    EXPECT_EQ(Child<QComboBox>(d, "cbMethod")->currentText(), "Ethernet адаптер");
    EXPECT_EQ(Child<QComboBox>(d, "cbDevice")->currentText(), "ВКТ-7");
    EXPECT_EQ(Child<QComboBox>(d, "cbAdapterEthernet")->currentText(), "Moxa NPort 5xxx, ЦЯС-xx.01");
    EXPECT_EQ(Child<QComboBox>(d, "cbBaudRateEthernet")->currentText(), "9600");
    EXPECT_EQ(Child<QLineEdit>(d, "edIPEthernet")->text(), "127.0.0.1");
    EXPECT_EQ(Child<QLineEdit>(d, "edPortIxEthernet")->text(), QString::number(nport.PortIndex()));
    EXPECT_EQ(Child<QLineEdit>(d, "edtDataPortEthernet")->text(), QString::number(nport.DataPortBase()));
    EXPECT_EQ(Child<QLineEdit>(d, "edtIoctlPortEthernet")->text(), QString::number(nport.CommandPortBase()));
    EXPECT_TRUE(Child<QRadioButton>(d, "rbReadFullData")->isChecked());
    EXPECT_TRUE(Child<QWidget>(d, "pnlPortsEthernet")->isVisibleTo(d));
    EXPECT_TRUE(Click(d, "Отмена"));
  });
}

// A link that cannot be reached ends the start with the transport's own
// words and the dialog closes (it shows the same entries next time); the
// entries the start refuses keep it open with them.
TEST_F(ReadJourney, ALinkThatCannotBeReachedEndsTheStartRefusedEntriesKeepTheDialog) {
  const int closed = sim::UnusedTcpPort();
  Start();
  struct Step {
    const char* ip;
    QString port;
    bool stays;    // refused: the dialog stays open
    QString says;  // the message
  };
  const std::vector<Step> steps = {
      {"127.0.0.1", QString::number(closed), false, "Ошибка соединения с адаптером"},
      {"127.0.0.1", "99999", true, "Номер порта должен быть в диапазоне от 1 до 65535."},
      {"127.0.0.1", "0", true, "Номер порта должен быть в диапазоне от 1 до 65535."},
      {"", "4001", true, "Не указан сетевой адрес."},
  };
  std::vector<bool> open;
  std::vector<QString> kept;
  for (const Step& s : steps) {
    ReadDialog([&](QDialog* d) {
      Link(d, "Ethernet адаптер");
      EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapterEthernet"), "ЦЯС-485.02"));
      Type(Child<QLineEdit>(d, "edIPEthernet"), s.ip);
      Type(Child<QLineEdit>(d, "edPortIxEthernet"), s.port);
      Click(d, "Считать");
      open.push_back(d->isVisible());
      if (d->isVisible()) Click(d, "Отмена");
    });
    // The entries come back at the next showing.
    ReadDialog([&](QDialog* d) {
      kept.push_back(Child<QLineEdit>(d, "edIPEthernet")->text() + ":" + Child<QLineEdit>(d, "edPortIxEthernet")->text());
      Click(d, "Отмена");
    });
  }
  std::vector<bool> stays;
  for (const Step& s : steps) stays.push_back(s.stays);
  EXPECT_EQ(open, stays);
  ASSERT_EQ(driver->boxes.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(driver->boxes[i].text, steps[i].says);
    EXPECT_EQ(kept[i], QString(steps[i].ip) + ":" + steps[i].port);
  }
  EXPECT_EQ(window->RunningReads(), 0);
  EXPECT_EQ(Rows("select count(*) from DEVICES"), 0);
}

}  // namespace
