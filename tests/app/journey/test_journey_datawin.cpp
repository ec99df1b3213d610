// The operator's day after a read, through the real main window only: a
// VKT-7 read over TCP from the read dialog (the meter simulator on
// loopback), then from the register the meter's data window, its hourly
// chart, its workbook and its printed standard report.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCategoryAxis>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRadioButton>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "ExportedWorkbook.h"
#include "PdfPages.h"
#include "QtTestApp.h"
#include "TestEnv.h"
#include "Vkt7Simulator.h"
#include "WindowLayoutCheck.h"
#include "app/db/MainSchema.h"
#include "app/main/FormDevices.h"
#include "app/main/MainTestDb.h"
#include "app/main/Messages.h"
#include "app/reads/FormAdvanced.h"
#include "app/reads/FormConnect.h"
#include "app/reads/FormSetCW.h"
#include "app/reads/Zln2Archives.h"
#include "common/ui/FormExport2File.h"
#include "plugin/excel/XlsxBook.h"
#include "plugin/report/FormCreateRep.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/paths/Paths.h"
#include "sim/StreamPeer.h"

namespace fs = std::filesystem;
using namespace dortex;
using namespace dortex::app;
using maintest::Connect;
using maintest::Scalar;

namespace {

// The test program's one application object (offscreen).
QApplication& JourneyApp() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return TestApp();
}

std::vector<BoxRequest> g_boxes;

// Every modal dialog that opens goes to `drive`; one it does not take is
// closed (and named in `others`).
struct ModalDriver {
  explicit ModalDriver(std::function<bool(QDialog*)> drive) : drive_(std::move(drive)) {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!d || d == last_ || busy_) return;
      busy_ = true;
      last_ = d;
      if (!drive_(d)) {
        others.push_back(d->objectName().toStdString() + "/" + d->metaObject()->className());
        d->reject();
      }
      busy_ = false;
    });
    timer.start(5);
  }
  QTimer timer;
  std::vector<std::string> others;

 private:
  std::function<bool(QDialog*)> drive_;
  QDialog* last_ = nullptr;
  bool busy_ = false;
};

void Choose(QComboBox* c, const QString& text) {
  const int i = c->findText(text);
  ASSERT_GE(i, 0) << text.toStdString();
  c->setCurrentIndex(i);
}

void WaitFor(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// The grid inside the group box of that title.
QTableView* GridOf(QWidget* window, const QString& title) {
  for (QGroupBox* g : window->findChildren<QGroupBox*>())
    if (g->title() == title) return g->findChild<QTableView*>();
  return nullptr;
}

template <class T>
T* ChildWithText(QWidget* w, const QString& text) {
  for (T* c : w->findChildren<T*>())
    if (c->text() == text) return c;
  return nullptr;
}

class JourneyDataWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    JourneyApp();
    g_boxes.clear();
    SetBoxHandler([](const BoxRequest& r) {
      g_boxes.push_back(r);
      return r.buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Yes;
    });
    SetMessageHook([](const MsgRequest& r) {
      BoxRequest b;
      b.text = r.text.toStdString();
      b.kind = r.kind == MsgKind::Error ? BoxKind::Error : BoxKind::Information;
      g_boxes.push_back(b);
      return true;
    });
    ts.store().WriteBool(kSettingsKey, "AskToClose", false);
    fs::create_directories(folder());
    for (const auto& e : fs::directory_iterator(DORTEX_BIN_DIR)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
        fs::create_symlink(e.path(), fs::path(folder()) / name);
    }
    for (const char* so : {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so", "Doz7_Dev.so"})
      fs::create_symlink(std::string(DORTEX_BIN_DIR) + "/" + so, folder() + "/" + so);
    // The shipped report templates beside the program, as installed.
    const fs::path reports = fs::path(ProgramFolder()) / "report";
    std::error_code ec;
    if (!fs::exists(reports)) fs::create_directory_symlink(fs::path(DORTEX_BIN_DIR) / "report", reports, ec);
    path = ts.dir() / "main.fdb";
    TIBDatabase::CreateDatabase(path);
    CheckDatabaseSchema(*Connect(path));
    tcp.SetAnswer(vkt7sim::AnswerFunction(simulator));
  }
  void TearDown() override {
    driver.reset();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName().startsWith("Doz7_")) w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.reset();
    SetBoxHandler(nullptr);
    SetMessageHook(nullptr);
  }
  std::string folder() const { return ts.dir() / "bin"; }

  TFormDevices& OpenMain() {
    window = std::make_unique<TFormDevices>(Connect(path));
    window->ModuleFolder = folder();
    window->show();
    WaitFor([&] { return window->FirstShowDone(); }, 10000);
    window->FormConnect = new TFormConnect(*window, window.get());
    window->FormConnect->Archives = window->FrmZln2Archives;
    window->FormConnect->Advanced = window->FormAdvanced;
    window->FormConnect->ListPorts = [] { return std::string(); };
    window->FormSetCW->ListPorts = window->FormConnect->ListPorts;
    window->FormAdvanced->ListPorts = window->FormConnect->ListPorts;
    return *window;
  }

  // "Считать архив" over TCP to the simulator, as the operator fills it.
  void ReadOverTcp() {
    TFormConnect& d = *window->FormConnect;
    driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
      if (dlg != &d) return false;
      Choose(d.cbMethod, "Ethernet адаптер");
      Choose(d.cbAdapter, "Прямое подключение");
      Choose(d.cbDevice, "ВКТ-7");
      d.chkDayData->setChecked(true);
      d.chkHourData->setChecked(true);
      d.cbAdapterEthernet->setCurrentIndex(1);
      d.edIPEthernet->setText("127.0.0.1");
      d.edPortIxEthernet->setText(QString::number(tcp.Port()));
      d.btnRead->click();
      if (d.isVisible()) d.reject();
      return true;
    });
    window->Action("actReadDevArchive")->trigger();
    WaitFor([&] { return d.RunningReads() == 0; });
    // The list is read again beside the window's thread: the meter's row
    // comes in with the window's events.
    WaitFor([&] { return window->Devices() && window->Devices()->RecordCount() > 0; });
    // The meter's clock differs from ours: it is taken in all the same (Yes).
    for (const BoxRequest& b : g_boxes)
      EXPECT_TRUE(b.kind != BoxKind::Error && b.kind != BoxKind::Warning) << b.text;
    driver.reset();
  }

  QWidget* DataWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName().startsWith("Doz7_") && w->isVisible()) return w;
    return nullptr;
  }

  QAction* WindowAction(QWidget* w, const QString& text) {
    for (QAction* a : w->findChildren<QAction*>())
      if (QString(a->text()).remove('&') == text) return a;  // as the operator reads it
    return nullptr;
  }

  TestSettings ts;
  std::string path;
  vkt7sim::Simulator simulator;
  sim::TcpPeer tcp;
  std::unique_ptr<ModalDriver> driver;
  std::unique_ptr<TFormDevices> window;
};

TEST_F(JourneyDataWindow, AReadMetersWindowShowsItsRowsChartsInTimeOrderExportsDatesAndPrintsOnItsPaper) {
  TFormDevices& w = OpenMain();
  ReadOverTcp();
  ASSERT_GT(Scalar(*Connect(path), "select count(*) from DOZ7_HOUR").AsInteger(), 24);

  // The register: the read meter's data window (Ctrl+V).
  QAction* open = w.Action("actOpenArchive");
  ASSERT_TRUE(open->isEnabled());
  open->trigger();
  WaitFor([&] { return DataWindow() != nullptr; }, 10000);
  QWidget* dw = DataWindow();
  ASSERT_NE(dw, nullptr);
  WaitFor([] { return false; }, 300);  // the window lays itself out

  // The hours follow the chosen day: the operator picks the newest day that
  // has hours.
  QTableView* days = GridOf(dw, " Среднесуточные значения параметров потребления ");
  QTableView* hours = GridOf(dw, " Среднечасовые значения параметров потребления ");
  ASSERT_TRUE(days && hours);
  for (int r = days->model()->rowCount() - 1; r >= 0 && hours->model()->rowCount() == 0; --r) {
    days->selectRow(r);
    QApplication::processEvents();
  }
  // Every grid shows data rows at the default size; no box lies over another.
  ExpectDefaultLayout(dw);
  for (const char* title : {" Итоговые значения параметров потребления ", " Текущие значения параметров потребления ",
                            " Среднесуточные значения параметров потребления ",
                            " Среднечасовые значения параметров потребления "}) {
    QTableView* g = GridOf(dw, QString::fromUtf8(title));
    ASSERT_NE(g, nullptr) << title;
    ASSERT_GT(g->model()->rowCount(), 0) << title;
    EXPECT_GE(RowsInView(g), 1) << title << " viewport " << g->viewport()->height();
  }
  // The boxes keep their design heights (totals and current values 75
  // pixels, days 100, never lower than a title, a header and one row need);
  // the hours take the rest.
  struct Box {
    const char* title;
    int height;
  };
  for (const Box& b : {Box{" Итоговые значения параметров потребления ", 75},
                       Box{" Текущие значения параметров потребления ", 75},
                       Box{" Среднесуточные значения параметров потребления ", 100}}) {
    auto* box = qobject_cast<QGroupBox*>(GridOf(dw, QString::fromUtf8(b.title))->parentWidget());
    ASSERT_NE(box, nullptr) << b.title;
    EXPECT_EQ(box->height(), std::max(b.height, box->minimumSizeHint().height())) << b.title;
  }

  // The chart, hourly: its points run forward in time, labelled by date and hour.
  std::vector<double> xs;
  QStringList axisLabels;
  driver = std::make_unique<ModalDriver>([&](QDialog* d) {
    auto* view = d->findChild<QChartView*>();
    if (!view) return false;
    QRadioButton* hourly = ChildWithText<QRadioButton>(d, "Часовые");
    if (!hourly) return false;
    hourly->click();
    const auto series = view->chart()->series();
    if (!series.isEmpty())
      for (const QPointF& p : static_cast<QLineSeries*>(series[0])->points()) xs.push_back(p.x());
    const auto axes = view->chart()->axes(Qt::Horizontal);
    EXPECT_EQ(axes.size(), 1);
    EXPECT_EQ(view->chart()->axes(Qt::Vertical).size(), 1);
    if (auto* a = axes.isEmpty() ? nullptr : qobject_cast<QCategoryAxis*>(axes[0]))
      for (QString l : a->categoriesLabels()) axisLabels << l.remove(QRegularExpression("<[^>]*>"));
    d->close();
    return true;
  });
  WindowAction(dw, "График")->trigger();
  ASSERT_GT(xs.size(), 24u);
  for (size_t i = 1; i < xs.size(); ++i) ASSERT_LT(xs[i - 1], xs[i]) << "point " << i;
  // Hours by their numbers, 1 to 24.
  ASSERT_FALSE(axisLabels.isEmpty());
  for (const QString& l : axisLabels) {
    bool number = false;
    const int h = l.toInt(&number);
    EXPECT_TRUE(number && h >= 1 && h <= 24) << l.toStdString();
  }

  // The workbook: the hour sheet's day column holds dates.
  const fs::path exportDir = fs::path(ProgramFolder()) / "export";
  fs::create_directories(exportDir);
  const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(2);
  bool asked = false;
  driver = std::make_unique<ModalDriver>([&](QDialog* d) {
    auto* form = qobject_cast<TFormExport2File*>(d);
    if (!form) return false;
    asked = true;
    for (QCheckBox* c : {form->chbHdr, form->chbTotal, form->chbCur, form->chbDay, form->chbHour}) c->setChecked(true);
    form->chbOpen->setChecked(false);
    form->chbOneFile->setChecked(false);
    form->btnOk->click();
    return true;
  });
  WindowAction(dw, "В Excel...")->trigger();
  EXPECT_TRUE(asked) << ::testing::PrintToString(driver->others);
  fs::path book;
  for (const auto& e : fs::directory_iterator(exportDir))
    if (e.path().extension() == ".xlsx" && e.last_write_time() >= started) book = e.path();
  ASSERT_FALSE(book.empty());
  excel::Workbook wb;
  std::string why;
  ASSERT_EQ(excel::LoadWorkbook(book.string(), &wb, &why), excel::LoadResult::Loaded) << why;
  fs::remove(book);
  ExpectHourDays(wb.Find("Часовые"));

  // The standard report printed to PDF from its preview.
  const std::string pdf = ts.dir() / "report.pdf";
  bool printed = false;
  driver = std::make_unique<ModalDriver>([&](QDialog* d) {
    if (auto* manager = qobject_cast<TFormCreateRep*>(d)) {
      manager->lstRepForms->setCurrentRow(0);  // the standard report
      for (QCheckBox* c : {manager->chkCur, manager->chkDay, manager->chkHour}) c->setChecked(true);
      manager->btnOk->click();
      return true;
    }
    if (auto* preview = qobject_cast<QPrintPreviewDialog*>(d)) {
      preview->printer()->setOutputFormat(QPrinter::PdfFormat);
      preview->printer()->setOutputFileName(QString::fromStdString(pdf));
      if (auto* pw = preview->findChild<QPrintPreviewWidget*>()) {
        pw->print();
        printed = true;
      }
      preview->reject();
      return true;
    }
    return false;
  });
  static QStringList logged;
  logged.clear();
  const QtMessageHandler before =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
  WindowAction(dw, "Отчет")->trigger();
  qInstallMessageHandler(before);
  const std::vector<std::string> others = driver->others;
  driver.reset();
  // The printer is never asked for other paper while it prints.
  EXPECT_TRUE(logged.filter("Cannot be changed while printer is active").isEmpty()) << logged.join("\n").toStdString();
  ASSERT_TRUE(printed) << ::testing::PrintToString(others) << " " << (g_boxes.empty() ? "" : g_boxes.back().text);
  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("Отчет о теплопотреблении"), std::string::npos) << text;
  EXPECT_EQ(text.find("<sup>"), std::string::npos);
  EXPECT_EQ(text.find("</"), std::string::npos);
  const auto sizes = PdfPageSizes(pdf);
  ASSERT_GT(sizes.size(), 1u);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_NEAR(sizes[i].first, 297 / 25.4 * 72, 1.5) << "page " << i + 1;
    EXPECT_NEAR(sizes[i].second, 210 / 25.4 * 72, 1.5) << "page " << i + 1;
  }
}

}  // namespace
