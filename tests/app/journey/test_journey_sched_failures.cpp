// The scheduler's connection editor and its failed reads, from the main
// window: a "ЦЯС-485.02" connection is entered by its port number, the
// scheduler's dialogs open over it, a read that cannot connect says why in
// its row (and writes nothing into the journal), and a read that runs shows
// its progress as a bar.

#include <QAbstractItemModel>
#include <QLabel>
#include <QScreen>
#include <QTableView>
#include <QTableWidget>

#include <algorithm>

#include "JourneyFixture.h"
#include "sim/StreamPeer.h"
#include "sim/vkt7/Vkt7Simulator.h"

using namespace journey;

namespace {

QString Text(QLabel* l) { return l ? l->text() : QString("(нет)"); }
bool Shown(QWidget* w) { return !w || w->isVisible(); }

class SchedulerFailuresJourney : public JourneyFixture {
 protected:
  // The scheduler, opened by Ctrl+P.
  QWidget* OpenScheduler(dortex::app::TFormDevices& w) {
    Key(&w, QKeySequence("Ctrl+P"));
    return Window("FormConnections");
  }
  // Adds a VKT-7 behind "ЦЯС-485.02" at 127.0.0.1:port.
  void AddTcpMeter(QWidget* sched, int port, QStringList* seen = nullptr) {
    OnDialog("FormConnectParams", [=](QDialog* d) {
      EXPECT_EQ(d->parentWidget(), sched) << "the editor opens over the scheduler";
      EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbMethod"), "Ethernet адаптер"));
      EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapter"), "Прямое подключение"));
      EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbDevice"), "ВКТ-7"));
      EXPECT_TRUE(Choose(Child<QComboBox>(d, "cbAdapterEthernet"), "ЦЯС-485.02"));
      if (seen) {
        *seen << Text(Child<QLabel>(d, "lbPortIx")) << Text(Child<QLabel>(d, "lbNetAddrEthernet"));
        *seen << (Shown(Child<QWidget>(d, "pnlBaudRateEthernet")) ? "baud shown" : "baud hidden");
        *seen << (Shown(Child<QWidget>(d, "pnlPortsEthernet")) ? "ports shown" : "ports hidden");
      }
      Type(Child<QLineEdit>(d, "edIPEthernet"), "127.0.0.1");
      Type(Child<QLineEdit>(d, "edPortIxEthernet"), QString::number(port));
      Type(Child<QLineEdit>(d, "edAttemptsOfRead"), "1");
      EXPECT_TRUE(Click(d, "ОК"));
    });
    ASSERT_TRUE(Click(sched, "Добавить"));
  }
  // The texts (or tool tips) of a grid column, by its title.
  static QStringList Column(QTableWidget* grid, const QString& title, bool tips = false) {
    QStringList out;
    for (int c = 0; c < grid->columnCount(); ++c) {
      if (grid->horizontalHeaderItem(c)->text() != title) continue;
      for (int r = 0; r < grid->rowCount(); ++r)
        out << (!grid->item(r, c) ? QString() : tips ? grid->item(r, c)->toolTip() : grid->item(r, c)->text());
    }
    return out;
  }
};

TEST_F(SchedulerFailuresJourney, AReadThatCannotConnectSaysWhyInItsRowAlone) {
  Plugins({"Doz7_Dev.so"});
  auto& w = Start();
  QWidget* sched = OpenScheduler(w);
  ASSERT_TRUE(sched);
  // Nothing kept yet: the scheduler opens in the middle of the screen.
  const QRect area = sched->screen()->availableGeometry();
  EXPECT_LE(std::abs(sched->geometry().center().x() - area.center().x()), 2);
  EXPECT_LE(std::abs(sched->geometry().center().y() - area.center().y()), 2);
  auto* grid = Child<QTableWidget>(sched, "dbgConnections");
  ASSERT_TRUE(grid);

  // The TCP server's page: a port number, the device's address, no baud
  // rate and no NPort ports.
  QStringList seen;
  AddTcpMeter(sched, sim::UnusedTcpPort(), &seen);
  EXPECT_EQ(seen, QStringList({"Номер порта:", "Сетевой адрес оконечного устр-ва:", "baud hidden", "ports hidden"}));
  ASSERT_EQ(grid->rowCount(), 1);

  // A second "Добавить" starts at the serial device server again, with an
  // index in range.
  QStringList second;
  OnDialog("FormConnectParams", [&](QDialog* d) {
    second << Child<QComboBox>(d, "cbAdapterEthernet")->currentText() << Text(Child<QLabel>(d, "lbPortIx"))
           << Child<QLineEdit>(d, "edPortIxEthernet")->text();
    EXPECT_TRUE(Click(d, "Отмена"));
  });
  ASSERT_TRUE(Click(sched, "Добавить"));
  EXPECT_EQ(second, QStringList({"Moxa NPort 5xxx, ЦЯС-xx.01", "Индекс порта:", "1"}));
  EXPECT_EQ(grid->rowCount(), 1);

  // The modems open over the scheduler too.
  bool modemsOverIt = false;
  OnDialog("FormModems", [&](QDialog* d) {
    modemsOverIt = d->parentWidget() == sched;
    d->reject();
  });
  sched->findChild<QAction*>("actModems")->trigger();
  EXPECT_TRUE(modemsOverIt) << driver->Story();

  // Run: nothing listens at the port, the read fails and says why.
  ASSERT_TRUE(Click(sched, "Запустить"));
  ASSERT_TRUE(WaitFor([&] { return Rows("select count(*) from CONNECTIONS where STATE = 11") == 1; }, 60000));
  ASSERT_TRUE(Click(sched, "Остановить"));
  ASSERT_TRUE(WaitFor([&] { return Column(grid, "Статус") == QStringList{"Ошибка считывания"}; }, 10000));
  const QString reason = Column(grid, "Статус", true).value(0);
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_NE(reason, "Ошибка считывания");

  // The journal of the program's work gets no row of it: the reason is the
  // row's.
  EXPECT_EQ(Rows("select count(*) from LOG where LOG_EVENT starting with 'Ошибка считывания'"), 0);
}

TEST_F(SchedulerFailuresJourney, AReadThatRunsShowsItsProgressAsABar) {
  Plugins({"Doz7_Dev.so"});
  vkt7sim::Simulator meter;
  sim::TcpPeer tcp;
  tcp.SetAnswer(vkt7sim::AnswerFunction(meter));
  auto& w = Start();
  QWidget* sched = OpenScheduler(w);
  ASSERT_TRUE(sched);
  auto* grid = Child<QTableWidget>(sched, "dbgConnections");
  AddTcpMeter(sched, tcp.Port());
  ASSERT_EQ(grid->rowCount(), 1);
  int progress = -1;
  for (int c = 0; c < grid->columnCount(); ++c)
    if (grid->horizontalHeaderItem(c)->text() == "Прогресс") progress = c;
  ASSERT_GE(progress, 0);
  // The bar's percent, while the grid shows a phase of the read.
  bool bar = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QTableWidgetItem* item = grid->rowCount() ? grid->item(0, progress) : nullptr;
    if (item && item->data(Qt::UserRole + 1).isValid()) bar = true;
  });
  watch.start(1);
  ASSERT_TRUE(Click(sched, "Запустить"));
  ASSERT_TRUE(WaitFor([&] { return Rows("select count(*) from CONNECTIONS where STATE in (9, 18)") == 1; }, 90000))
      << driver->Story();
  ASSERT_TRUE(Click(sched, "Остановить"));
  EXPECT_TRUE(bar);
  EXPECT_EQ(Column(grid, "Статус", true), QStringList{""});
}

}  // namespace
