// The scheduler from the main window: Ctrl+P opens it, two meters get a
// connection each through the parameter editor, "Запустить" reads them on
// the schedule, and the grid and the exchange log show what was read.

#include <QGroupBox>
#include <QLabel>
#include <QTableWidget>

#include "JourneyFixture.h"
#include "sim/StreamPeer.h"
#include "sim/vkt7/Vkt7Simulator.h"

using namespace journey;

namespace {

class SchedulerJourney : public JourneyFixture {};

// A second VKT-7: the sample meter with another serial number.
vkt7sim::Memory MeterWithSerial(const char* serial8) {
  vkt7sim::Memory m = vkt7sim::SampleMemory();
  for (int i = 0; i < 8; ++i) m.version[5 + i] = static_cast<uint8_t>(serial8[i]);
  return m;
}

QStringList GroupTitles(QWidget* w) {
  QStringList out;
  for (auto* g : w->findChildren<QGroupBox*>()) out << g->title();
  return out;
}

// The texts of a grid column, by its title.
QStringList ColumnTexts(QTableWidget* grid, const QString& title) {
  QStringList out;
  for (int c = 0; c < grid->columnCount(); ++c) {
    if (grid->horizontalHeaderItem(c)->text() != title) continue;
    for (int r = 0; r < grid->rowCount(); ++r) out << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
  }
  return out;
}

TEST_F(SchedulerJourney, TwoMetersAreAddedRunAndStoredThroughTheScheduler) {
  Plugins({"Doz7_Dev.so"});
  vkt7sim::Simulator comMeter;  // serial 00012345
  vkt7sim::Simulator tcpMeter(MeterWithSerial("00054321"));
  sim::PtyPeer pty;
  pty.SetAnswer(vkt7sim::AnswerFunction(comMeter));
  sim::TcpPeer tcp;
  tcp.SetAnswer(vkt7sim::AnswerFunction(tcpMeter));
  MapPort("COM9", pty.SlavePath());
  auto& w = Start();

  // The scheduler is there from the first moment, and Ctrl+P opens it.
  ASSERT_TRUE(w.Action("actScheduler")->isEnabled());
  Key(&w, QKeySequence("Ctrl+P"));
  QWidget* sched = Window("FormConnections");
  ASSERT_TRUE(sched);
  EXPECT_EQ(TabTexts(Child<QTabWidget>(sched, "pgcConnections")), QStringList{"Список соединений"});
  auto* grid = Child<QTableWidget>(sched, "dbgConnections");
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rowCount(), 0);

  // The first meter on the serial port.
  QStringList groups;
  OnDialog("FormConnectParams", [&](QDialog* d) {
    groups = GroupTitles(d);
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbMethod"), "COM-порт (RS-232)"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapter"), "Прямое подключение"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbDevice"), "ВКТ-7"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbPortLocal"), "COM9"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbBaudRateLocal"), "9600"));
    EXPECT_TRUE(Click(d, "ОК"));
  });
  ASSERT_TRUE(Click(sched, "Добавить"));
  EXPECT_TRUE(groups.contains("Настройки считываемых данных")) << groups.join("|").toStdString();
  EXPECT_TRUE(groups.contains("Расписание автоматического считывания данных")) << groups.join("|").toStdString();
  // The second behind a TCP device server ("ЦЯС-485.02").
  OnDialog("FormConnectParams", [&](QDialog* d) {
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbMethod"), "Ethernet адаптер"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapter"), "Прямое подключение"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbDevice"), "ВКТ-7"));
    EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapterEthernet"), "ЦЯС-485.02"));
    Type(Child<QLineEdit>(d, "edIPEthernet"), "127.0.0.1");
    Type(Child<QLineEdit>(d, "edPortIxEthernet"), QString::number(tcp.Port()));
    EXPECT_TRUE(Click(d, "ОК"));
  });
  ASSERT_TRUE(Click(sched, "Добавить"));
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(ColumnTexts(grid, "Дата последнего считывания"), QStringList({"никогда", "никогда"}));

  // Run: the scheduler reads both and stores them.
  QStringList status;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const QString t = Child<QLabel>(sched, "stPanel0")->text();
    if (!t.isEmpty() && !status.contains(t)) status << t;
  });
  watch.start(2);
  ASSERT_TRUE(Click(sched, "Запустить"));
  const std::string stored =
      "select count(distinct d.DEV_NUM) from DEVICES d join NRV_HDR h on h.DEV_ID = d.DEV_ID "
      "join DOZ7_DAY y on y.HDR_ID = h.HDR_ID";
  ASSERT_TRUE(WaitFor([&] { return Rows(stored) == 2 && Rows("select count(*) from CONNECTIONS where STATE in (9, 18)") == 2; },
                      90000))
      << Rows(stored) << " stored; boxes: " << driver->boxes.size();
  EXPECT_EQ(Rows("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where m.DLL_ID = 15"), 2);
  EXPECT_GT(comMeter.requests(), 0);
  EXPECT_EQ(tcp.Accepted(), 1);
  ASSERT_TRUE(Click(sched, "Остановить"));

  // The grid: both rows read now, with their meters.
  WaitFor([&] { return !ColumnTexts(grid, "Дата последнего считывания").contains("никогда"); }, 10000);
  EXPECT_FALSE(ColumnTexts(grid, "Дата последнего считывания").contains("никогда"));
  QStringList numbers = ColumnTexts(grid, "Номер прибора");
  numbers.sort();
  EXPECT_EQ(numbers, QStringList({"00012345", "00054321"}));
  // The main window's register lists them too.
  EXPECT_EQ(w.dbgDevices->model()->rowCount(), 2);

  // The scheduler's status line told which link a read took (both start in
  // the same tick, so the second one's text may be all that shows).
  ASSERT_FALSE(status.isEmpty());
  EXPECT_TRUE(status.contains("Соединение через Com-порт 'COM9'") ||
              status.contains("Соединение через Ethernet через сетевой адаптер '127.0.0.1'"))
      << status.join("|").toStdString();
  // The journal of a row's device opens from the grid's menu.
  bool journal = false;
  OnDialog("FormEvents", [&](QDialog* d) {
    journal = true;
    d->reject();
  });
  grid->setCurrentCell(0, 1);
  grid->selectRow(0);
  Key(sched, QKeySequence("Ctrl+J"));
  EXPECT_TRUE(journal) << driver->Story();
}

}  // namespace
