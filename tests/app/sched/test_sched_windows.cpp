// The connection window and the parameter editor, offscreen: start and
// stop, the table commands with their questions, the editor's round trip of
// the stored columns, and the export and import of connection-table files.
#include <gtest/gtest.h>

#include <iterator>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStatusBar>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>

#include "QtTestApp.h"
#include "SchedTestHost.h"
#include "TestEnv.h"
#include "app/db/MainSchema.h"
#include "app/loader/ModuleLoader.h"
#include "app/main/MainTestDb.h"
#include "app/sched/FormConnectParams.h"
#include "app/sched/FormConnections.h"
#include "app/sched/SchedEngine.h"
#include "runtime/Extfunctions.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/settings/SettingsStore.h"

using namespace dortex;
using namespace dortex::app;
using maintest::Connect;
using maintest::Exec;
using maintest::Scalar;

namespace {

std::vector<BoxRequest> g_boxes;
BoxAnswer g_answer = BoxAnswer::Yes;
// What a test looks at while a box is up.
std::function<void(const BoxRequest&)> g_onBox;
BoxAnswer Record(const BoxRequest& r) {
  g_boxes.push_back(r);
  if (g_onBox) g_onBox(r);
  return r.buttons == BoxButtons::Ok ? BoxAnswer::Ok : g_answer;
}


class SchedWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    settings = new TestSettings;
    TIBDatabase::CreateDatabase(Path());
    CheckDatabaseSchema(*Connect(Path()));
  }
  static void TearDownTestSuite() { delete settings; }
  static std::string Path() { return settings->dir() / "w.fdb"; }
  void SetUp() override {
    TestApp();
    g_boxes.clear();
    g_answer = BoxAnswer::Yes;
    SetBoxHandler(Record);
    db = Connect(Path());
    Exec(*db, "delete from CONNECTIONS");
    Exec(*db, "delete from MODEMS");
    Exec(*db, "insert into MODEMS (ID, INSTALLED, NAME) values (1, 1, 'Модем 1')");
    host.db = db.get();
    window = std::make_unique<TFormConnections>(host, *db);
  }
  void TearDown() override {
    g_onBox = nullptr;
    window.reset();
    SetBoxHandler(nullptr);
  }
  int32_t AddRow(const std::string& number, int state = 1) {
    stTableConnectParams p;
    p.METHOD = "ЦЯС-485.02";
    p.DEVICE = "ВКТ-7";
    p.ADAPTER = "Прямое подключение";
    p.NUMBER = number;
    p.ATTEMPTSOFREAD = 3;
    p.EVERYDAY = 1;
    p.times = {EncodeDateTime(1899, 12, 30, 9, 30, 0)};
    const int32_t id = AddConnection(*db, p);
    Exec(*db, "update CONNECTIONS set STATE = :S where ID = :I", {{"S", state}, {"I", id}});
    window->ReopenConnectionQueries();
    return id;
  }
  std::string Cell(int row, int column) {
    return window->dbgConnections->item(row, column)->text().toStdString();
  }

  static TestSettings* settings;
  std::unique_ptr<TIBDatabase> db;
  schedtest::Host host;
  std::unique_ptr<TFormConnections> window;
};
TestSettings* SchedWindows::settings = nullptr;

TEST_F(SchedWindows, StartAndStopSayTheirTexts) {
  QString status;
  window->OnRunText = [&](const QString& t) { status = t; };
  window->InfoBaseName = [] { return QString("База"); };
  window->btnRunClick();
  EXPECT_TRUE(window->timConnections->isActive());
  EXPECT_EQ(window->windowTitle(), "Планировщик (Запущен) - База");
  EXPECT_EQ(window->btnRun->text(), "Остановить");
  EXPECT_EQ(status, " Планировщик: запущен");
  // A pass that fails leaves the scheduler armed.
  db->Close();
  window->timConnectionsTimer();
  db->Open();
  EXPECT_TRUE(window->timConnections->isActive());
  window->btnRunClick();
  EXPECT_FALSE(window->timConnections->isActive());
  EXPECT_EQ(window->windowTitle(), "Планировщик (Остановлен) - База");
  EXPECT_EQ(status, " Планировщик: остановлен");
}

// The run button shows image 0 of the window's images while the scheduler
// stands (also when the window is shown), image 1 while it runs.
TEST_F(SchedWindows, TheRunButtonsImageFollowsTheScheduler) {
  ASSERT_EQ(window->ilConnections.size(), 2);
  const qint64 stopped = window->ilConnections[0].cacheKey(), running = window->ilConnections[1].cacheKey();
  EXPECT_NE(stopped, running);
  EXPECT_FALSE(window->ilConnections[0].isNull());
  EXPECT_FALSE(window->ilConnections[1].isNull());
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(window->btnRun->icon().cacheKey(), stopped);
  window->btnRunClick();
  EXPECT_EQ(window->btnRun->icon().cacheKey(), running);
  window->btnRunClick();
  EXPECT_EQ(window->btnRun->icon().cacheKey(), stopped);
  window->hide();
}

// Each column is its number of characters wide (the width of "0" each,
// with the text's margins), unless its title needs more.
TEST_F(SchedWindows, ColumnsAreTheirCharactersWideOrTheirTitles) {
  QTableWidget* grid = window->dbgConnections;
  const int zero = grid->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
  const struct {
    int column, chars;
  } cases[] = {{TFormConnections::cMethod, 4},  {TFormConnections::cNumber, 15}, {TFormConnections::cIdQj02, 12},
               {TFormConnections::cLastRead, 13}, {TFormConnections::cDevNum, 10}, {TFormConnections::cModel, 13},
               {TFormConnections::cPtr, 28},    {TFormConnections::cPst, 25},    {TFormConnections::cState, 25},
               {TFormConnections::cAttempt, 7}, {TFormConnections::cData, 5},    {TFormConnections::cNotes, 26}};
  for (const auto& c : cases) {
    const int title = grid->horizontalHeader()->sectionSizeHint(c.column);
    EXPECT_EQ(grid->columnWidth(c.column), std::max(c.chars * zero + margins, title))
        << grid->horizontalHeaderItem(c.column)->text().toStdString();
  }
}

TEST_F(SchedWindows, RowsShowStatesSchedulesAndTags) {
  AddRow("127.0.0.5", 11);
  AddRow("127.0.0.6", 7);
  ASSERT_EQ(window->dbgConnections->rowCount(), 2);
  const int r11 = Cell(0, TFormConnections::cNumber) == "127.0.0.5" ? 0 : 1;
  EXPECT_EQ(Cell(r11, TFormConnections::cState), "Ошибка считывания");
  EXPECT_EQ(Cell(r11, TFormConnections::cMethod), "Eth");
  EXPECT_EQ(Cell(r11, TFormConnections::cLastRead), "никогда");
  EXPECT_EQ(Cell(r11, TFormConnections::cSchedule), "Каждый день");
  EXPECT_EQ(Cell(r11, TFormConnections::cData), "Тек");
  EXPECT_EQ(window->dbgConnections->item(r11, TFormConnections::cState)->foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(Cell(1 - r11, TFormConnections::cState), "Чтение суточных данных");
  // A row being read may be broken, not edited.
  window->dbgConnections->setCurrentCell(1 - r11, 0);
  EXPECT_TRUE(window->btnBreak->isEnabled());
  EXPECT_FALSE(window->btnEdit->isEnabled());
  window->actBreakExecute();
  window->Engine().FlushStates();
  EXPECT_EQ(Scalar(*db, "select min(STATE) from CONNECTIONS").AsInteger(), 11);
}

// The last read: "никогда" for none, the date alone at exactly midnight.
TEST(SchedWindowTexts, TheLastReadLeavesMidnightOut) {
  EXPECT_EQ(LastReadText(0), "никогда");
  const TDateTime midnight = EncodeDateTime(2026, 12, 14, 0, 0, 0);
  EXPECT_EQ(LastReadText(midnight), FormatDate(midnight));
  const TDateTime morning = EncodeDateTime(2026, 12, 14, 9, 5, 7);
  EXPECT_EQ(LastReadText(morning), FormatDate(morning) + " " + FormatTime(morning));
}

// The grid's titles and rows are 17 pixels high, the attempt centred; the
// progress panel is 266 x 41.
TEST_F(SchedWindows, TheGridsHeightsAndThePanelsSize) {
  AddRow("10.5.0.1", 1);
  EXPECT_EQ(window->dbgConnections->horizontalHeader()->height(), 17);
  EXPECT_EQ(window->dbgConnections->rowHeight(0), 17);
  EXPECT_EQ(window->dbgConnections->item(0, TFormConnections::cAttempt)->textAlignment(), int(Qt::AlignCenter));
  EXPECT_EQ(window->dbgConnections->item(0, TFormConnections::cData)->textAlignment() & Qt::AlignHorizontal_Mask,
            0);  // left, as every other column
  EXPECT_EQ(window->pnlProgress->size(), QSize(266, 41));
}

// The row's device number: through the model's mask, the low 15 bits for
// the ZA-R1 / VA-Z family, and 0 as "0".
TEST(SchedWindowTexts, DeviceNumbersThroughTheModelsMask) {
  struct Case {
    int64_t number;
    const char* mask;
    int32_t dll;
    const char* shown;
  } cases[] = {
      {0, "00000", 1, "0"},         {0, "", 15, "0"},          {123, "00000", 1, "00123"},
      {123456, "0000", 1, "123456"}, {33000, "00000", 4, "00232"}, {33000, "00000", 1, "33000"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceNumberText(c.number, c.mask, c.dll), c.shown) << c.number << " " << c.mask;
}

TEST_F(SchedWindows, AStateChangeRefreshesOnlyItsRow) {
  const int32_t a = AddRow("127.0.0.5", 1);
  AddRow("127.0.0.6", 1);
  const int ra = Cell(0, TFormConnections::cNumber) == "127.0.0.5" ? 0 : 1;
  QTableWidgetItem* other = window->dbgConnections->item(1 - ra, TFormConnections::cState);
  window->Engine().LoadRows();
  window->Engine().SetNewState(a, 11, EncodeDateTime(2026, 12, 14, 10, 0, 0), 0);
  QApplication::processEvents();
  EXPECT_EQ(Cell(ra, TFormConnections::cState), "Ошибка считывания");
  EXPECT_EQ(Cell(ra, TFormConnections::cLastRead), "14.12.2026 10:00:00");
  // The other row was not read again.
  EXPECT_EQ(window->dbgConnections->item(1 - ra, TFormConnections::cState), other);
}

TEST_F(SchedWindows, DeleteAndRestartAsk) {
  for (int i = 0; i < 3; ++i) AddRow("10.0.0." + std::to_string(i), 9);
  window->dbgConnections->selectAll();
  g_answer = BoxAnswer::No;
  window->DeleteSelectedConnections();
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Удалить 3 соединения");
  EXPECT_EQ(g_boxes[0].caption, "Подтвердите");
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS").AsInteger(), 3);
  g_answer = BoxAnswer::Yes;
  window->BitBtn7Click();
  EXPECT_EQ(g_boxes.back().text, "Начать цикл опроса приборов сначала?");
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS where STATE = 1 and DATELASTREAD is null").AsInteger(), 3);
  window->dbgConnections->selectAll();
  window->DeleteSelectedConnections();
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS").AsInteger(), 0);
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTPARAMS").AsInteger(), 0);
}

TEST_F(SchedWindows, TheEditorRoundTripsTheStoredColumns) {
  TFormConnectParams editor(host, *db);
  // Without plug-ins the method lists are empty: an OK says why and ends
  // the edit with nothing saved.
  int shown = 0;
  editor.RunModal = [&] { return ++shown < 3 ? QDialog::Accepted : QDialog::Rejected; };
  stTableConnectParams p;
  EXPECT_FALSE(editor.Execute(p, true, false));
  EXPECT_EQ(shown, 1);
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes.back().text, "Не выбран способ соединения.");

  // A stored row opens and is saved back as it was.
  stTableConnectParams stored;
  stored.METHOD = "Internet";
  stored.ADAPTER = "";
  stored.DEVICE = "ВКТ-7";
  stored.NUMBER = "relay.example";
  stored.IDQJ02 = "OBJ-7";
  stored.SERVER_PORT = 5200;
  stored.READALLDEVICES = 4;
  stored.ATTEMPTSOFREAD = 2;
  stored.READNECESSARYDATA = 1;
  stored.READDAYDATA = 1;
  stored.EVERYWEEK = 2 | 8;
  stored.times = {EncodeDateTime(1899, 12, 30, 6, 15, 0)};
  editor.LoadParams(&stored);
  editor.cbMethod->addItem("Internet");
  editor.cbMethod->setCurrentIndex(editor.cbMethod->findText("Internet"));
  editor.edIPInternet->setText("relay.example");
  editor.cbIDQJ02Internet->setEditText("OBJ-7");
  std::string error;
  stTableConnectParams out;
  ASSERT_TRUE(editor.SaveParams(out, error)) << error;
  EXPECT_EQ(out.METHOD, "Internet");
  EXPECT_EQ(out.NUMBER, "relay.example");
  EXPECT_EQ(out.IDQJ02, "OBJ-7");
  EXPECT_EQ(out.SERVER_PORT, 5200);
  EXPECT_EQ(out.READALLDEVICES, 4);
  EXPECT_EQ(out.ATTEMPTSOFREAD, 2);
  EXPECT_EQ(out.USERS232485, 1);
  EXPECT_EQ(out.EVERYWEEK, 10);
  EXPECT_EQ(out.ALLTIMES + out.EVERYHOUR + out.EVERYDAY, 0);
  EXPECT_EQ(out.times, stored.times);
  EXPECT_EQ(out.READDAYDATA, 1);
  EXPECT_EQ(out.SAVEBROKENDATA, 0);
  // Weekly without a day saves no schedule at all.
  for (auto* c : editor.chkDays) c->setChecked(false);
  ASSERT_TRUE(editor.SaveParams(out, error)) << error;
  EXPECT_EQ(out.ALLTIMES + out.EVERYHOUR + out.EVERYDAY + out.EVERYWEEK, 0);

  // A new connection offers the default relay server.
  SettingsStore::Instance().WriteString(kSettingsKey, "RelayServer", "relay.default");
  editor.LoadParams(nullptr);
  EXPECT_EQ(editor.edIPInternet->text(), "relay.default");
}

TEST_F(SchedWindows, ExportAndImportThroughTheWindow) {
  AddRow("10.1.1.1");
  AddRow("10.1.1.2");
  const std::string file = settings->dir() / "t.tcp";
  window->AskSaveFile = [&] { return QString::fromStdString(file); };
  window->AskOpenFile = window->AskSaveFile;
  window->dbgConnections->selectAll();
  window->actExportConTableExecute();
  EXPECT_EQ(g_boxes.back().text, "Экспорт успешно завершен. Экспортировано 2 из 2");
  window->dbgConnections->selectAll();
  window->DeleteSelectedConnections();
  window->actImportConTableExecute();
  EXPECT_EQ(g_boxes.back().text, "Импорт успешно завершен. Импортировано 2 из 2");
  EXPECT_EQ(window->dbgConnections->rowCount(), 2);
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTPARAMS where NUMBER in ('10.1.1.1', '10.1.1.2')").AsInteger(), 2);
  // Version 2 and a cut file are refused with a message, nothing imported.
  for (const std::string bytes : {std::string("\x02\0\0\0\0\0\0\0", 8), std::string("\x01\0\0\0\x05\0\0\0", 8)}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    window->actImportConTableExecute();
    EXPECT_EQ(g_boxes.back().caption, "Ошибка");
  }
  EXPECT_EQ(g_boxes[g_boxes.size() - 2].text, "Версия файла не поддерживается программой");
  EXPECT_EQ(window->dbgConnections->rowCount(), 2);
  // With no row selected (a current row only) the file holds no rows.
  window->dbgConnections->clearSelection();
  window->dbgConnections->setCurrentCell(0, 0, QItemSelectionModel::NoUpdate);
  window->actExportConTableExecute();
  EXPECT_EQ(g_boxes.back().text, "Экспорт успешно завершен. Экспортировано 0 из 0");
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes, std::string("\x01\0\0\0\0\0\0\0", 8));
}

TEST_F(SchedWindows, TheStoredSortOrdersTheListAndIsKept) {
  const std::string key = std::string(kGuiKey) + "\\ScheduleForm";
  auto& store = SettingsStore::Instance();
  // A field the list cannot order by is left out.
  store.WriteString(key, "SortFields", "NUMBER PROGRESS");
  store.WriteString(key, "SortDirections", "DESC ASC");
  for (const char* n : {"10.0.0.1", "10.0.0.3", "10.0.0.2"}) AddRow(n);
  window = std::make_unique<TFormConnections>(host, *db);
  window->show();
  EXPECT_EQ(window->Sort(), (TFormConnections::SortList{{"NUMBER", false}}));
  EXPECT_EQ(Cell(0, TFormConnections::cNumber), "10.0.0.3");
  EXPECT_EQ(Cell(2, TFormConnections::cNumber), "10.0.0.1");
  // A title click sorts by its column, a second one turns the direction.
  emit window->dbgConnections->horizontalHeader()->sectionClicked(TFormConnections::cNumber);
  EXPECT_EQ(Cell(0, TFormConnections::cNumber), "10.0.0.1");
  emit window->dbgConnections->horizontalHeader()->sectionClicked(TFormConnections::cProgress);  // no order
  EXPECT_EQ(window->Sort(), (TFormConnections::SortList{{"NUMBER", true}}));
  window->hide();
  EXPECT_EQ(store.GetString(key, "SortFields").value_or(""), "NUMBER");
  EXPECT_EQ(store.GetString(key, "SortDirections").value_or(""), "ASC");
  store.DeleteKey(key);
}

TEST_F(SchedWindows, TheQueueFollowsTheGridsSort) {
  for (const char* n : {"10.0.0.1", "10.0.0.3", "10.0.0.2"}) AddRow(n);
  auto queue = [&] {
    window->Engine().LoadRows();
    std::vector<std::string> numbers;
    for (const auto& r : window->Engine().Rows()) numbers.push_back(r.number);
    return numbers;
  };
  ASSERT_TRUE(window->ApplySort({{"NUMBER", false}}));
  EXPECT_EQ(queue(), (std::vector<std::string>{"10.0.0.3", "10.0.0.2", "10.0.0.1"}));
  ASSERT_TRUE(window->ApplySort({{"NUMBER", true}}));
  EXPECT_EQ(queue(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  // A sort by a device column reaches the queue through the device's row:
  // rows without a device come first going up, last going down.
  ASSERT_TRUE(window->ApplySort({{"MODEL_NAME", false}}));
  EXPECT_EQ(queue().size(), 3u);
  EXPECT_TRUE(QueueOrderKnown("DEV_PTR"));
  EXPECT_FALSE(QueueOrderKnown("PROGRESS"));
}

TEST_F(SchedWindows, ThePopupNamesTwoCommandsInItsOwnWords) {
  std::vector<std::string> items;
  for (QAction* a : window->dbgConnections->actions()) items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"Считать параметры прибора", "Прервать считывание", "Просмотр архива...",
                                             "Журнал анализатора...", "-", "Добавить соединение...",
                                             "Изменить соединение...", "Удалить соединение", "-", "Выделить все"}));
  EXPECT_EQ(window->Actions["actRead"]->text(), "Считать параметры прибора...");
  EXPECT_EQ(window->Actions["actDelete"]->text(), "Удалить соединение...");
  // The items follow their actions.
  QAction* del = window->dbgConnections->actions()[7];
  window->Actions["actDelete"]->setEnabled(false);
  EXPECT_FALSE(del->isEnabled());
  window->Actions["actDelete"]->setEnabled(true);
  EXPECT_TRUE(del->isEnabled());
  AddRow("10.0.0.7");
  window->dbgConnections->selectRow(0);
  del->trigger();  // asks, and Yes deletes
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS").AsInteger(), 0);
}

TEST_F(SchedWindows, TheProgressBarOfTheReadingStates) {
  QImage cell(100, 17, QImage::Format_RGB32);
  cell.fill(Qt::white);
  {
    QPainter p(&cell);
    PaintProgressBar(p, cell.rect(), 50);
  }
  EXPECT_EQ(QColor(cell.pixel(5, 3)), QColor(0, 0, 128));
  EXPECT_EQ(QColor(cell.pixel(90, 3)), QColor(166, 202, 240));
  EXPECT_EQ(QColor(cell.pixel(0, 0)), QColor(Qt::white));  // inset by a pixel
  // Framed black, then filled: the navy part covers the frame's left, top
  // and bottom edges, the sky-blue part keeps them.
  const struct {
    int x, y;
    QColor colour;
  } edges[] = {{1, 8, QColor(0, 0, 128)},   {20, 1, QColor(0, 0, 128)}, {20, 15, QColor(0, 0, 128)},
               {98, 8, QColor(Qt::black)}, {80, 1, QColor(Qt::black)}, {80, 15, QColor(Qt::black)}};
  for (const auto& e : edges) EXPECT_EQ(QColor(cell.pixel(e.x, e.y)), e.colour) << e.x << "," << e.y;
  // A row in a reading state that this program does not read shows the
  // empty bar at -1 %; state 5 and a disabled row show none.
  AddRow("10.0.0.9", 7);
  const QVariant bar = window->dbgConnections->item(0, TFormConnections::cProgress)->data(Qt::UserRole + 1);
  ASSERT_TRUE(bar.isValid());
  EXPECT_EQ(bar.toInt(), -1);
  EXPECT_EQ(Cell(0, TFormConnections::cProgress), "");
  cell.fill(Qt::white);
  {
    QPainter p(&cell);
    PaintProgressBar(p, cell.rect(), -1);
  }
  EXPECT_EQ(QColor(cell.pixel(5, 3)), QColor(166, 202, 240));
  Exec(*db, "delete from CONNECTIONS");
  AddRow("10.0.0.8", 5);
  EXPECT_FALSE(window->dbgConnections->item(0, TFormConnections::cProgress)->data(Qt::UserRole + 1).isValid());
  Exec(*db, "update CONNECTPARAMS set DISABLECONNECTION = 1");
  Exec(*db, "update CONNECTIONS set STATE = 7");
  window->ReopenConnectionQueries();
  EXPECT_FALSE(window->dbgConnections->item(0, TFormConnections::cProgress)->data(Qt::UserRole + 1).isValid());
  EXPECT_EQ(Cell(0, TFormConnections::cState), "Считывание отключено");
}

// The percent is written in white at the bar's top, from the bar's left
// plus half of what five pixels a digit leave of its width.
TEST_F(SchedWindows, TheProgressPercentStandsWhereFivePixelsADigitPutIt) {
  struct Case {
    QRect bar;
    int percent;
    int left;
  } cases[] = {
      {QRect(1, 1, 198, 58), 0, 1 + (198 - 5) / 2},   {QRect(1, 1, 198, 58), 42, 1 + (198 - 10) / 2},
      {QRect(1, 1, 198, 58), 100, 1 + (198 - 15) / 2}, {QRect(1, 1, 198, 58), -1, 1 + (198 - 10) / 2},
      {QRect(11, 3, 8, 15), 100, 11 + (8 - 15) / 2},  // toward zero: 11 - 3
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressTextLeft(c.bar, c.percent), c.left) << c.percent;
  // Drawn: the first white pixel of the text lies at that x (a glyph's
  // bearing aside) and near the bar's top, not in the middle of a tall cell.
  for (int percent : {0, 100}) {
    SCOPED_TRACE(percent);
    QImage cell(200, 60, QImage::Format_RGB32);
    cell.fill(Qt::black);
    {
      QPainter p(&cell);
      PaintProgressBar(p, cell.rect(), percent);
    }
    int left = cell.width(), top = cell.height();
    for (int y = 1; y < cell.height() - 1; ++y)
      for (int x = 1; x < cell.width() - 1; ++x)
        if (QColor(cell.pixel(x, y)).red() > 220) {  // white; the bar's blues have far less red
          left = std::min(left, x);
          top = std::min(top, y);
        }
    const int at = ProgressTextLeft(QRect(1, 1, 198, 58), percent);
    EXPECT_GE(left, at);
    EXPECT_LE(left, at + 2);
    EXPECT_LT(top, 1 + 15);
  }
}

// The window's status bar holds one panel, 50 pixels wide, with the
// scheduler's text.
TEST_F(SchedWindows, TheStatusBarHasOnePanelFiftyPixelsWide) {
  auto* bar = window->findChild<QStatusBar*>("StatusBar");
  ASSERT_NE(bar, nullptr);
  const QList<QLabel*> panels = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(panels.size(), 1);
  EXPECT_EQ(panels[0], window->stPanel);
  EXPECT_EQ(panels[0]->objectName(), "stPanel0");
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(panels[0]->width(), 50);
  window->Engine().onStatusText("Соединение через Com-порт 'COM1'");
  EXPECT_EQ(panels[0]->text().toStdString(), "Соединение через Com-порт 'COM1'");
}

// The read options follow the read choice also when a stored row is
// loaded: the whole archive checks and fixes days and hours, then the row's
// own boxes are set; the missing part frees days and hours.
TEST_F(SchedWindows, TheEditorsReadOptionsFollowALoadedRowsChoice) {
  TFormConnectParams editor(host, *db);
  struct Case {
    const char* what;
    int full, days, hours;
    bool dayChecked, dayEnabled, hourChecked, hourEnabled;
  } cases[] = {
      {"whole archive, days and hours", 1, 1, 1, true, false, true, false},
      {"whole archive, days only", 1, 1, 0, true, false, false, false},
      {"whole archive, neither", 1, 0, 0, false, false, false, false},
      {"missing part, days and hours", 0, 1, 1, true, true, true, true},
      {"missing part, hours without days", 0, 0, 1, false, true, false, false},
      {"missing part, days only", 0, 1, 0, true, true, false, true},
      {"whole archive again, neither", 1, 0, 0, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stTableConnectParams p;
    p.METHOD = "Internet";
    p.READFULLDATA = c.full;
    p.READNECESSARYDATA = !c.full;
    p.READDAYDATA = c.days;
    p.READHOURDATA = c.hours;
    editor.LoadParams(&p);
    EXPECT_EQ(editor.rbReadFullData->isChecked(), c.full != 0);
    EXPECT_EQ(editor.chkDayData->isChecked(), c.dayChecked);
    EXPECT_EQ(editor.chkDayData->isEnabled(), c.dayEnabled);
    EXPECT_EQ(editor.chkHourData->isChecked(), c.hourChecked);
    EXPECT_EQ(editor.chkHourData->isEnabled(), c.hourEnabled);
    // Saved as shown (no plug-in offers a method here: one is given).
    if (editor.cbMethod->findText("Internet") < 0) editor.cbMethod->addItem("Internet");
    editor.cbMethod->setCurrentIndex(editor.cbMethod->findText("Internet"));
    std::string error;
    stTableConnectParams out;
    ASSERT_TRUE(editor.SaveParams(out, error)) << error;
    EXPECT_EQ(out.READDAYDATA, c.dayChecked ? 1 : 0);
    EXPECT_EQ(out.READHOURDATA, c.hourChecked ? 1 : 0);
  }
}

// Every second row is tinted; a right-button press keeps a selection of
// several rows and otherwise selects the current row alone, without moving
// it.
TEST_F(SchedWindows, TheGridsTintAndItsRightButton) {
  EXPECT_TRUE(window->dbgConnections->alternatingRowColors());
  EXPECT_EQ(window->dbgConnections->palette().color(QPalette::AlternateBase), QColor(251, 254, 255));
  for (const char* n : {"10.3.0.1", "10.3.0.2", "10.3.0.3"}) AddRow(n);
  window->show();
  QApplication::processEvents();
  QTableWidget* grid = window->dbgConnections;
  auto selected = [&] {
    std::set<int> rows;
    for (const QModelIndex& i : grid->selectionModel()->selectedRows()) rows.insert(i.row());
    return rows;
  };
  auto rightPress = [&](int row) {
    const QRect r = grid->visualRect(grid->model()->index(row, TFormConnections::cNumber));
    QTest::mousePress(grid->viewport(), Qt::RightButton, {}, r.center());
    QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, r.center());
  };
  const struct {
    const char* what;
    std::set<int> before;
    int current, pressed;
    std::set<int> after;
  } cases[] = {
      {"none selected", {}, 0, 2, {0}},
      {"one selected", {1}, 0, 2, {0}},
      {"two selected", {1, 2}, 0, 0, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    grid->clearSelection();
    grid->setCurrentCell(c.current, TFormConnections::cNumber, QItemSelectionModel::NoUpdate);
    for (int r : c.before) grid->selectionModel()->select(grid->model()->index(r, 0),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    rightPress(c.pressed);
    EXPECT_EQ(selected(), c.after);
    EXPECT_EQ(grid->currentRow(), c.current);
  }
  window->hide();
}

// The file dialogs of the connection table: "*.tcp", the extension added
// to a name typed without one, the save dialog asking before it overwrites.
TEST_F(SchedWindows, TheTableFileDialogs) {
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save);
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      seen = true;
      EXPECT_EQ(d->defaultSuffix(), "tcp");
      EXPECT_EQ(d->nameFilters(), QStringList{"Файлы таблицы соединений (*.tcp)"});
      EXPECT_EQ(d->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
      EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
      d->reject();
    });
    if (save) window->actExportConTableExecute();
    else window->actImportConTableExecute();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(g_boxes.empty());
  }
}

// A port above 32767 lies in its small-integer column as the same 16 bits,
// a negative number. The file carries that number as it is stored: a table
// exported, imported into a new database and edited there keeps every row.
TEST_F(SchedWindows, APortAboveTheSmallIntegersGoesIntoANewDatabaseAndBackUnchanged) {
  const int32_t ids[] = {AddRow("10.5.0.1"), AddRow("10.5.0.2"), AddRow("10.5.0.3")};
  // Data port 50000 and command port 40000 as their columns hold them.
  Exec(*db, "update CONNECTPARAMS set NETADDRQJ02 = -15536, DEVPORTQJ02 = -25536 where CON_ID = :I", {{"I", ids[1]}});
  window->ReopenConnectionQueries();
  const std::string file = settings->dir() / "ports.tcp";
  window->AskSaveFile = [&] { return QString::fromStdString(file); };
  window->dbgConnections->selectAll();
  window->actExportConTableExecute();
  ASSERT_EQ(g_boxes.back().text, "Экспорт успешно завершен. Экспортировано 3 из 3");

  const std::string path = settings->dir() / "ports.fdb";
  TIBDatabase::CreateDatabase(path);
  CheckDatabaseSchema(*Connect(path));
  auto other = Connect(path);
  schedtest::Host otherHost;
  otherHost.db = other.get();
  TFormConnections there(otherHost, *other);
  there.AskOpenFile = window->AskSaveFile;
  there.actImportConTableExecute();
  ASSERT_EQ(g_boxes.back().text, "Импорт успешно завершен. Импортировано 3 из 3");
  // Each row edited and saved back as it was loaded.
  there.EditParams = [](stTableConnectParams&, bool, bool) { return true; };
  for (const char* number : {"10.5.0.1", "10.5.0.2", "10.5.0.3"}) {
    const int32_t id = Scalar(*other, "select CON_ID from CONNECTPARAMS where NUMBER = :N", {{"N", number}}).AsInteger();
    there.dbgConnections->clearSelection();
    there.dbgConnections->setCurrentCell(there.RowOfId(id), 0);
    there.EditConnection();
  }
  EXPECT_EQ(g_boxes.back().text, "Импорт успешно завершен. Импортировано 3 из 3");

  const struct {
    const char* number;
    int32_t dataPort, commandPort;
  } rows[] = {{"10.5.0.1", 0, 0}, {"10.5.0.2", -15536, -25536}, {"10.5.0.3", 0, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.number);
    for (auto* base : {db.get(), other.get()}) {
      EXPECT_EQ(Scalar(*base, "select NETADDRQJ02 from CONNECTPARAMS where NUMBER = :N", {{"N", r.number}}).AsInteger(),
                r.dataPort);
      EXPECT_EQ(Scalar(*base, "select DEVPORTQJ02 from CONNECTPARAMS where NUMBER = :N", {{"N", r.number}}).AsInteger(),
                r.commandPort);
    }
    stTableConnectParams here, imported;
    ASSERT_TRUE(LoadConnectParams(
        *db, Scalar(*db, "select CON_ID from CONNECTPARAMS where NUMBER = :N", {{"N", r.number}}).AsInteger(), here));
    ASSERT_TRUE(LoadConnectParams(
        *other, Scalar(*other, "select CON_ID from CONNECTPARAMS where NUMBER = :N", {{"N", r.number}}).AsInteger(),
        imported));
    EXPECT_EQ(imported, here);
  }
}

// The boxes that end an export or an import come while the window is still
// busy (the hourglass up, the progress panel still where it was); the
// window is idle again once they are closed.
TEST_F(SchedWindows, TheTableFilesBoxesComeBeforeTheWindowIsIdleAgain) {
  AddRow("10.6.0.1");
  const std::string file = settings->dir() / "busy.tcp";
  const std::string missing = settings->dir() / "no such folder/x.tcp";
  struct Seen {
    std::string text;
    bool hourglass, panel;
  };
  std::vector<Seen> seen;
  g_onBox = [&](const BoxRequest& r) {
    const QCursor* c = QApplication::overrideCursor();
    seen.push_back({r.text, c && c->shape() == Qt::WaitCursor, !window->pnlProgress->isHidden()});
  };
  const struct {
    const char* what;
    std::function<void()> run;
    const char* text;
    bool panel;
  } cases[] = {
      {"export", [&] {
         window->AskSaveFile = [&] { return QString::fromStdString(file); };
         window->dbgConnections->selectAll();
         window->actExportConTableExecute();
       },
       "Экспорт успешно завершен. Экспортировано 1 из 1", true},
      {"export to a folder that is not there", [&] {
         window->AskSaveFile = [&] { return QString::fromStdString(missing); };
         window->dbgConnections->selectAll();
         window->actExportConTableExecute();
       },
       "Невозможно открыть файл", true},
      {"import", [&] {
         Exec(*db, "delete from CONNECTIONS");
         window->AskOpenFile = [&] { return QString::fromStdString(file); };
         window->actImportConTableExecute();
       },
       "Импорт успешно завершен. Импортировано 1 из 1", true},
      {"import of a file that is not there", [&] {
         window->AskOpenFile = [&] { return QString::fromStdString(missing); };
         window->actImportConTableExecute();
       },
       "Невозможно открыть файл", false},
      {"import of another version", [&] {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string("\x02\0\0\0\0\0\0\0", 8);
         window->AskOpenFile = [&] { return QString::fromStdString(file); };
         window->actImportConTableExecute();
       },
       "Версия файла не поддерживается программой", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    c.run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, c.text);
    EXPECT_TRUE(seen[0].hourglass);
    EXPECT_EQ(seen[0].panel, c.panel);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window->pnlProgress->isHidden());
  }
}

// A row of a file that its columns cannot hold (a text longer than its
// column, a port above 32767 written as such) is named in a box and left
// out whole; the rows after it are imported all the same.
TEST_F(SchedWindows, AnImportNamesTheRowsTheDatabaseRefusesAndStoresTheOthers) {
  stAllTableConnectParams t;
  t.rows.resize(4);
  for (int i = 0; i < 4; ++i) {
    t.rows[i].METHOD = "ЦЯС-485.02";
    t.rows[i].NUMBER = "10.4.0." + std::to_string(i);
  }
  t.rows[1].METHOD = std::string(200, 'x');  // longer than its column
  t.rows[2].NETADDRQJ02 = 50000;
  const std::string file = settings->dir() / "bad.tcp";
  {
    const std::string bytes = WriteConnectionTable(t);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  window->AskOpenFile = [&] { return QString::fromStdString(file); };
  window->actImportConTableExecute();
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[0].caption, "Ошибка");
  // Each refused row on a line of its own, with the database's words.
  const std::string& text = g_boxes[0].text;
  EXPECT_EQ(text.find("Строка 2 файла не импортирована: "), 0u) << text;
  EXPECT_NE(text.find("\nСтрока 3 файла не импортирована: "), std::string::npos) << text;
  EXPECT_EQ(text.find("Строка 1 "), std::string::npos) << text;
  EXPECT_EQ(text.find("Строка 4 "), std::string::npos) << text;
  EXPECT_NE(text.find("out of range"), std::string::npos) << text;
  EXPECT_EQ(g_boxes[1].text, "Импорт успешно завершен. Импортировано 2 из 4");
  EXPECT_FALSE(window->pnlProgress->isVisible());
  EXPECT_EQ(window->dbgConnections->rowCount(), 2);
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTPARAMS where NUMBER in ('10.4.0.0', '10.4.0.3')").AsInteger(), 2);
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS").AsInteger(), 2);
  EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTPARAMS").AsInteger(), 2);
}

// The editor fills its fields from a stored row as its columns say and
// saves them back column by column.
TEST_F(SchedWindows, TheEditorLoadsAndSavesTheStoredColumns) {
  Exec(*db, "insert into MODEMS (ID, INSTALLED, NAME) values (2, 1, 'Модем 2')");
  TFormConnectParams editor(host, *db);
  // The choices of a stored row: a later schedule and read choice replace
  // an earlier one; the interval never shows 0; the times as "hh:mm".
  struct Load {
    const char* what;
    std::function<void(stTableConnectParams&)> set;
    QRadioButton* schedule;
    const char* minute;
    bool full;
    const char* time;
  };
  const Load loads[] = {
      {"all times and every day", [](auto& p) { p.ALLTIMES = 1; p.EVERYDAY = 1; }, editor.rbEveryDay, "1", false,
       nullptr},
      {"all times and an interval", [](auto& p) { p.ALLTIMES = 1; p.EVERYHOUR = 15; }, editor.rbEveryHour, "15",
       false, nullptr},
      {"no schedule", [](auto&) {}, editor.rbAllTimes, "1", false, nullptr},
      {"day and week", [](auto& p) { p.EVERYDAY = 1; p.EVERYWEEK = 4; }, editor.rbEveryWeek, "1", false, nullptr},
      {"the whole archive", [](auto& p) { p.READFULLDATA = 1; }, editor.rbAllTimes, "1", true, nullptr},
      {"the whole archive, then to the last", [](auto& p) { p.READFULLDATA = 1; p.READTOLAST = 1; },
       editor.rbAllTimes, "1", false, nullptr},
      {"a time with seconds", [](auto& p) { p.times = {EncodeDateTime(1899, 12, 30, 10, 0, 45)}; },
       editor.rbAllTimes, "1", false, "10:00"},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.what);
    stTableConnectParams p;
    p.METHOD = "Internet";
    c.set(p);
    editor.LoadParams(&p);
    EXPECT_TRUE(c.schedule->isChecked());
    EXPECT_EQ(editor.edMinute->text().toStdString(), c.minute);
    EXPECT_EQ(editor.rbReadFullData->isChecked(), c.full);
    EXPECT_EQ(editor.rbReadNecessaryData->isChecked(), !c.full);
    if (c.time) {
      ASSERT_EQ(editor.lbTimes->count(), 1);
      EXPECT_EQ(editor.lbTimes->item(0)->text().toStdString(), c.time);
    }
  }
  // A modem that is no longer registered opens with the first one, and so
  // does a new connection, whatever the last use chose.
  stTableConnectParams withModem;
  withModem.MODEM_NAME = "Модем 2";
  editor.LoadParams(&withModem);
  EXPECT_EQ(editor.cbModem->currentText().toStdString(), "Модем 2");
  stTableConnectParams gone;
  editor.LoadParams(&gone);
  EXPECT_EQ(editor.cbModem->currentText().toStdString(), "Модем 1");
  editor.LoadParams(&withModem);
  editor.LoadParams(nullptr);
  EXPECT_EQ(editor.cbModem->currentText().toStdString(), "Модем 1");

  // The port field of the Ethernet page is saved whatever the method: an
  // NPort index outside 1 to 16 as 1.
  editor.cbMethod->addItem("COM-порт (RS-232)");
  editor.cbMethod->setCurrentIndex(editor.cbMethod->findText("COM-порт (RS-232)"));
  editor.cbAdapterEthernet->setCurrentIndex(0);
  for (const auto& [typed, stored] : std::vector<std::pair<const char*, int32_t>>{{"5", 5}, {"20", 1}}) {
    SCOPED_TRACE(typed);
    editor.edPortIxEthernet->setText(typed);
    std::string error;
    stTableConnectParams out;
    ASSERT_TRUE(editor.SaveParams(out, error)) << error;
    EXPECT_EQ(out.METHOD, "COM-порт (RS-232)");
    EXPECT_EQ(out.PORTIX, stored);
    EXPECT_EQ(out.NUMBER, "");
    EXPECT_EQ(out.SERVER_PORT, 0);
  }
}

// An add makes the new connection's row first, marked by DEV_ID -1 and
// selected in the list while its parameters are edited; OK makes it a
// connection without a device at state 1, Cancel deletes it (and any row
// an earlier add left). Each add takes an ID, a cancelled one too.
TEST_F(SchedWindows, AnAddMakesItsRowFirstAndACancelLeavesNone) {
  AddRow("10.9.0.1");
  Exec(*db, "insert into CONNECTIONS (DEV_ID) values (-1)");  // left by an add that never ended
  const int32_t before = Scalar(*db, "select gen_id(GNR_CONNECTIONS, 0) from RDB$DATABASE").AsInteger();
  struct Case {
    const char* what;
    bool ok;
    int rows;
  } cases[] = {{"cancelled", false, 1}, {"accepted", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t editedId = 0;
    window->EditParams = [&](stTableConnectParams& p, bool isNew, bool) {
      EXPECT_TRUE(isNew);
      // The row being edited stands in the table and in the list, selected.
      const int32_t id = Scalar(*db, "select Id from CONNECTIONS where DEV_ID = -1").AsInteger();
      editedId = id;
      const QModelIndexList rows = window->dbgConnections->selectionModel()->selectedRows();
      EXPECT_EQ(rows.size(), 1);
      if (rows.size() == 1) EXPECT_EQ(window->dbgConnections->item(rows[0].row(), 0)->data(Qt::UserRole).toInt(), id);
      p.METHOD = "COM-порт (RS-232)";
      p.DEVICE = "ВКТ-7";
      p.ADAPTER = "Прямое подключение";
      p.PORT = "COM3";
      p.ATTEMPTSOFREAD = 3;
      return c.ok;
    };
    window->AddConnection();
    EXPECT_NE(editedId, 0);
    EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS").AsInteger(), c.rows);
    EXPECT_EQ(Scalar(*db, "select count(*) from CONNECTIONS where DEV_ID = -1").AsInteger(), 0);
    EXPECT_EQ(window->dbgConnections->rowCount(), c.rows);
    if (c.ok) {
      EXPECT_EQ(editedId, before + 2);  // the cancelled add took the one before
      EXPECT_EQ(Scalar(*db, "select DEV_ID from CONNECTIONS where ID = :I", {{"I", editedId}}).AsInteger(), 0);
      EXPECT_EQ(Scalar(*db, "select STATE from CONNECTIONS where ID = :I", {{"I", editedId}}).AsInteger(), 1);
      EXPECT_EQ(Scalar(*db, "select PORT from CONNECTPARAMS where CON_ID = :I", {{"I", editedId}}).AsString(), "COM3");
    }
  }
}

// Editing or reading with no row selected works on the row in focus, which
// becomes the selection; several selected rows are edited together.
TEST_F(SchedWindows, AnEditOrReadWithoutASelectionSelectsTheRowInFocus) {
  for (const char* n : {"10.6.0.1", "10.6.0.2", "10.6.0.3"}) AddRow(n);
  std::vector<std::pair<std::string, bool>> edits;
  window->EditParams = [&](stTableConnectParams& p, bool isNew, bool several) {
    EXPECT_FALSE(isNew);
    edits.emplace_back(p.NUMBER, several);
    return false;
  };
  QTableWidget* grid = window->dbgConnections;
  grid->clearSelection();
  grid->setCurrentCell(1, 0, QItemSelectionModel::NoUpdate);
  window->EditConnection();
  ASSERT_EQ(grid->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(grid->selectionModel()->selectedRows()[0].row(), 1);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0], std::make_pair(Cell(1, TFormConnections::cNumber), false));
  grid->selectAll();
  window->EditConnection();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_TRUE(edits[1].second);
  // A read now of no selected row reads the current row, which becomes the
  // selection.
  Exec(*db, "update CONNECTIONS set STATE = 3");  // in work: nothing starts
  window->ReopenConnectionQueries();
  grid->clearSelection();
  grid->setCurrentCell(2, 0, QItemSelectionModel::NoUpdate);
  window->actReadExecute();
  ASSERT_EQ(grid->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(grid->selectionModel()->selectedRows()[0].row(), 2);
}

TEST_F(SchedWindows, TheColumnChooserKeepsOneColumn) {
  std::vector<bool> shown(TFormConnections::cCount, false);
  EXPECT_FALSE(window->SetShownColumns(shown));
  EXPECT_FALSE(window->dbgConnections->isColumnHidden(TFormConnections::cNumber));
  shown[TFormConnections::cNumber] = true;
  EXPECT_TRUE(window->SetShownColumns(shown));
  EXPECT_FALSE(window->dbgConnections->isColumnHidden(TFormConnections::cNumber));
  EXPECT_TRUE(window->dbgConnections->isColumnHidden(TFormConnections::cState));
}

TEST_F(SchedWindows, ArchiveAndJournalOfTheSelectedRows) {
  AddRow("10.0.0.4");
  int journalOf = -1;
  window->ShowDeviceJournal = [&](int32_t devId) { journalOf = devId; };
  window->dbgConnections->selectAll();
  window->actViewDataExecute();  // no plug-ins loaded
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Библиотека для выбранного прибора не загружена");
  window->dbgConnections->setCurrentCell(0, 0);
  window->actViewLogExecute();
  EXPECT_EQ(journalOf, 0);
}

TEST_F(SchedWindows, AnExportBrokenOffWritesTheRowsDone) {
  for (int i = 0; i < 5; ++i) AddRow("10.2.0." + std::to_string(i));
  const std::string file = settings->dir() / "cut.tcp";
  window->AskSaveFile = [&] { return QString::fromStdString(file); };
  window->AskOpenFile = window->AskSaveFile;
  const auto breaker = QObject::connect(window->pb, &QProgressBar::valueChanged, window.get(), [&](int v) {
    if (v == 2) window->BitBtn1->click();
  });
  window->dbgConnections->selectAll();
  window->actExportConTableExecute();
  EXPECT_EQ(g_boxes.back().text, "Экспорт прерван. Экспортировано 2 из 5");
  EXPECT_FALSE(window->pnlProgress->isVisible());
  QObject::disconnect(breaker);
  window->dbgConnections->selectAll();
  window->DeleteSelectedConnections();
  window->actImportConTableExecute();
  EXPECT_EQ(g_boxes.back().text, "Импорт успешно завершен. Импортировано 2 из 2");
}

TEST_F(SchedWindows, TheEditorsTimeListAndAdapterIds) {
  TFormConnectParams editor(host, *db);
  std::vector<QString> offered;
  QString answer = "07:45";
  editor.AskTime = [&](QString& t) {
    offered.push_back(t);
    if (answer.isEmpty()) return false;
    t = answer;
    return true;
  };
  editor.lbTimes->clear();
  editor.btnAddTimeClick();
  answer = "06:00";
  editor.btnAddTimeClick();
  ASSERT_EQ(editor.lbTimes->count(), 2);
  EXPECT_EQ(editor.lbTimes->item(1)->text(), "06:00");  // appended, not sorted
  EXPECT_EQ(offered, (std::vector<QString>{"00:00", "00:00"}));
  editor.lbTimes->setCurrentRow(0);
  answer = "08:30";
  editor.btnEditTimeClick();
  EXPECT_EQ(offered.back(), "07:45");
  EXPECT_EQ(editor.lbTimes->item(0)->text(), "08:30");
  answer.clear();  // cancelled: the entry stays
  editor.btnEditTimeClick();
  EXPECT_EQ(editor.lbTimes->item(0)->text(), "08:30");
  editor.btnDeleteTimeClick();
  EXPECT_EQ(editor.lbTimes->count(), 1);
  editor.lbTimes->setCurrentRow(-1);
  editor.UpdateControls();
  EXPECT_FALSE(editor.btnEditTime->isEnabled());
  EXPECT_FALSE(editor.btnDeleteTime->isEnabled());

  // Without the polling module the adapter-ID list is emptied quietly; the
  // typed ID stays.
  editor.cbIDQJ02Internet->addItem("OLD");
  editor.cbIDQJ02Internet->setEditText("OBJ-1");
  editor.edIPInternet->setText("relay.example");
  editor.cbIDQJ02Internet->OnDropDown();
  EXPECT_EQ(editor.cbIDQJ02Internet->count(), 0);
  EXPECT_EQ(editor.cbIDQJ02Internet->currentText(), "OBJ-1");
  EXPECT_TRUE(g_boxes.empty());
}

// The editor's pages show the panels of the chosen method, adapter and
// family, and its schedule page the panels of the chosen mode.
TEST_F(SchedWindows, TheEditorShowsThePanelsOfTheChosenLink) {
  TFormConnectParams editor(host, *db);
  auto choose = [&](const char* method, const char* adapter, const char* device) {
    for (auto [box, text] : {std::pair{editor.cbMethod, method}, {editor.cbAdapter, adapter}, {editor.cbDevice, device}}) {
      const QSignalBlocker quiet(box);
      box->clear();
      box->addItem(text);
    }
    editor.UpdateControls();
  };
  auto caption = [](QFormLayout* form, QWidget* field) {
    return static_cast<QLabel*>(form->labelForField(field))->text().toStdString();
  };
  const char* nrv = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
  struct Local {
    const char* adapter;
    const char* device;
    bool board;  // the interface board checked
    bool boxes, addr, line, qj02;
    const char *addrCaption, *baudCaption;
  } local[] = {
      {"Прямое подключение", nrv, false, true, false, false, false, "Сетевой адрес платы интерфейса RS-232 (RS-485):",
       "Скорость соединения с оконечным устр-вом:"},
      {"Прямое подключение", nrv, true, true, true, false, false, "Сетевой адрес платы интерфейса RS-232 (RS-485):",
       "Скорость соединения с оконечным устр-вом:"},
      {"Прямое подключение", "ВКТ-7", false, false, true, false, false, "Сетевой адрес оконечного устр-ва:",
       "Скорость соединения с оконечным устр-вом:"},
      {"Адаптер линии (ЦЯ-01)", nrv, false, false, true, true, false, "Сетевой адрес оконечного устр-ва:",
       "Скорость соединения с адаптером линии:"},
      {"Адаптер модема (ЯЖ-01)", nrv, false, false, true, false, false, "Сетевой адрес оконечного устр-ва:",
       "Скорость соединения с адаптером модема:"},
      {"Адаптер модема (ЯЖ-02)", "ВКТ-7", false, false, true, false, true, "Сетевой адрес оконечного устр-ва:",
       "Скорость соединения с оконечным устр-вом:"},
  };
  for (const auto& c : local) {
    const std::string what = std::string(c.adapter) + " / " + c.device + (c.board ? " / board" : "");
    editor.chkRS232_485Local->setChecked(c.board);
    choose("COM-порт (RS-232)", c.adapter, c.device);
    EXPECT_EQ(editor.flLocal_->isRowVisible(editor.chkBifLocal), c.boxes) << what;
    EXPECT_EQ(editor.flLocal_->isRowVisible(editor.chkRS232_485Local), c.boxes) << what;
    EXPECT_EQ(editor.flLocal_->isRowVisible(editor.edNetAddrLocal), c.addr) << what;
    EXPECT_EQ(editor.flLocal_->isRowVisible(editor.edNetAddrXQ01Local), c.line) << what;
    EXPECT_EQ(editor.flLocal_->isRowVisible(editor.rbQJ02Local[0]->parentWidget()), c.qj02) << what;
    EXPECT_EQ(caption(editor.flLocal_, editor.edNetAddrLocal), c.addrCaption) << what;
    EXPECT_EQ(caption(editor.flLocal_, editor.cbBaudRateLocal), c.baudCaption) << what;
  }
  for (auto [adapter, shown] : {std::pair{"Адаптер модема (ЯЖ-02)", true}, {"Адаптер модема (ЯЖ-01)", false},
                                {"Прямое подключение", false}}) {
    choose("Модем (TAPI)", adapter, "ВКТ-7");
    EXPECT_EQ(editor.flModem_->isRowVisible(editor.cbBaudRateModem), shown) << adapter;
    EXPECT_EQ(editor.flModem_->isRowVisible(editor.rbQJ02Modem[0]->parentWidget()), shown) << adapter;
  }
  for (auto [adapter, shown] : {std::pair{"Прямое подключение", false}, {"Адаптер модема (ЯЖ-02)", true}}) {
    choose("Internet", adapter, "ВКТ-7");
    for (QWidget* w : {static_cast<QWidget*>(editor.cbBaudRateInternet), static_cast<QWidget*>(editor.edNetAddrInternet),
                       editor.rbQJ02Internet[0]->parentWidget()})
      EXPECT_EQ(editor.flInternet_->isRowVisible(w), shown) << adapter;
    EXPECT_TRUE(editor.flInternet_->isRowVisible(editor.cbIDQJ02Internet));
  }
  // Another adapter: the Internet page's interface is RS-232 again.
  editor.rbQJ02Internet[2]->setChecked(true);
  editor.cbAdapter->addItem("Адаптер модема (ЯЖ-01)");
  editor.cbAdapter->setCurrentIndex(1);
  EXPECT_TRUE(editor.rbQJ02Internet[0]->isChecked());
  // The interface board and the contactless interface exclude each other.
  choose("COM-порт (RS-232)", "Прямое подключение", nrv);
  editor.chkRS232_485Local->setChecked(true);
  editor.chkBifLocal->setChecked(true);
  EXPECT_FALSE(editor.chkRS232_485Local->isChecked());
  editor.chkRS232_485Local->setChecked(true);
  EXPECT_FALSE(editor.chkBifLocal->isChecked());
  EXPECT_EQ(editor.cbBaudRateLocal->currentText(), "38400");

  struct Plan {
    QRadioButton* mode;
    bool minute, week, times;
  } plans[] = {{editor.rbAllTimes, false, false, false},
               {editor.rbEveryHour, true, false, false},
               {editor.rbEveryDay, false, false, true},
               {editor.rbEveryWeek, false, true, true}};
  for (const auto& p : plans) {
    p.mode->setChecked(true);
    EXPECT_EQ(!editor.pnlMinute->isHidden(), p.minute) << p.mode->text().toStdString();
    EXPECT_EQ(!editor.pnlWeek->isHidden(), p.week) << p.mode->text().toStdString();
    EXPECT_EQ(!editor.pnlTimes->isHidden(), p.times) << p.mode->text().toStdString();
  }
  // The whole archive takes days and hours; the missing part clears hours.
  editor.rbReadFullData->click();
  EXPECT_TRUE(editor.chkHourData->isChecked());
  editor.rbReadNecessaryData->click();
  EXPECT_TRUE(editor.chkDayData->isChecked());
  EXPECT_TRUE(editor.chkDayData->isEnabled());
  EXPECT_FALSE(editor.chkHourData->isChecked());
  EXPECT_TRUE(editor.chkHourData->isEnabled());
}

// "ЦЯС-485.02" on the Ethernet page as the read dialog lays it out: a port
// number, not an index, no baud rate and no NPort ports; the list names it
// with its modem. A new connection after it starts at the serial device
// server again, with an index in range.
TEST_F(SchedWindows, TheTcpServerOnTheEthernetPageIsLaidOutAsInTheReadDialog) {
  const std::string bin = settings->dir() / "editor-bin";
  if (!std::filesystem::exists(bin)) schedtest::MakeProgramFolder(bin, {"MoxaChannel.so", "Socket.so", "Doz7_Dev.so"});
  ModuleLoader loader(bin, nullptr);
  loader.LoadModules(db.get());
  host.loader = &loader;
  {
    TFormConnectParams editor(host, *db);
    auto chosen = [&](QComboBox* box, const QString& text) {
      const int i = box->findText(text);
      box->setCurrentIndex(i);
      return i >= 0;
    };
    editor.RunModal = [&] {
      EXPECT_TRUE(chosen(editor.cbMethod, "Ethernet адаптер"));
      EXPECT_TRUE(chosen(editor.cbAdapter, "Прямое подключение"));
      EXPECT_TRUE(chosen(editor.cbDevice, "ВКТ-7"));
      EXPECT_EQ(editor.lbPortIx->text(), "Индекс порта:");
      EXPECT_FALSE(editor.pnlBaudRateEthernet->isHidden());
      EXPECT_TRUE(chosen(editor.cbAdapterEthernet, "ЦЯС-485.02"));
      EXPECT_EQ(editor.lbPortIx->text(), "Номер порта:");
      EXPECT_EQ(editor.lbNetAddrEthernet->text(), "Сетевой адрес оконечного устр-ва:");
      EXPECT_TRUE(editor.pnlBaudRateEthernet->isHidden());
      EXPECT_TRUE(editor.pnlPortsEthernet->isHidden());
      EXPECT_TRUE(editor.edPortIxEthernet->toolTip().isEmpty());
      // The hidden interface box was checked and its rule gave its rates;
      // the device's rates come back at the next refill, the box not shown.
      auto rates = [&] {
        QStringList r;
        for (int i = 0; i < editor.cbBaudRateEthernet->count(); ++i) r << editor.cbBaudRateEthernet->itemText(i);
        return r;
      };
      EXPECT_TRUE(editor.chkRS232_485Ethernet->isChecked());
      EXPECT_EQ(rates(), QStringList({"4800", "9600", "19200", "38400", "57600", "115200"}));
      EXPECT_EQ(editor.cbBaudRateEthernet->currentText(), "38400");
      editor.FillBaudRates();
      EXPECT_NE(rates(), QStringList({"4800", "9600", "19200", "38400", "57600", "115200"}));
      auto* shown = static_cast<QStyledItemDelegate*>(editor.cbAdapterEthernet->itemDelegate());
      EXPECT_EQ(shown->displayText(editor.cbAdapterEthernet->itemText(1), QLocale()), "ЦЯС-485.02 / GPRS модем");
      editor.edIPEthernet->setText("10.1.1.1");
      editor.edPortIxEthernet->setText("33113");
      return QDialog::Accepted;
    };
    stTableConnectParams p;
    ASSERT_TRUE(editor.Execute(p, true, false));
    EXPECT_EQ(p.METHOD, "ЦЯС-485.02");
    EXPECT_EQ(p.PORTIX, 33113);
    EXPECT_EQ(p.NUMBER, "10.1.1.1");

    QString item, index, label;
    editor.RunModal = [&] {
      item = editor.cbAdapterEthernet->currentText();
      index = editor.edPortIxEthernet->text();
      label = editor.lbPortIx->text();
      return QDialog::Rejected;
    };
    stTableConnectParams next;
    EXPECT_FALSE(editor.Execute(next, true, false));
    EXPECT_EQ(item, "Moxa NPort 5xxx, ЦЯС-xx.01");
    EXPECT_EQ(index, "1");
    EXPECT_EQ(label, "Индекс порта:");

    // The stored connection opens with its port number.
    editor.LoadParams(&p);
    EXPECT_EQ(editor.cbAdapterEthernet->currentText(), "ЦЯС-485.02");
    EXPECT_EQ(editor.edPortIxEthernet->text(), "33113");
    EXPECT_EQ(editor.lbPortIx->text(), "Номер порта:");
    EXPECT_TRUE(editor.pnlBaudRateEthernet->isHidden());
  }
  host.loader = nullptr;
  loader.UnloadModules();
}

namespace {
int g_beeps = 0;
void CountBeep() { ++g_beeps; }
}  // namespace

// The editor's lists, fields and window as the operator meets them: a new
// method keeps the adapter's position and leaves the other pages' choices;
// the TCP server takes the contactless interface away; the number fields
// refuse a key with a beep; the interval turns 0 and 75 into 1 and 59 as it
// is typed; a time added leaves the list's selection; the window keeps its
// size and names no help page of its own.
// A connection of another method leaves the Ethernet page's adapter choice
// as it is, and its port field follows that choice.
TEST_F(SchedWindows, AnotherMethodKeepsTheEthernetChoice) {
  const std::string bin = settings->dir() / "editor-bin-3";
  if (!std::filesystem::exists(bin)) schedtest::MakeProgramFolder(bin, {"Socket.so", "Doz7_Dev.so"});
  ModuleLoader loader(bin, nullptr);
  loader.LoadModules(db.get());
  host.loader = &loader;
  {
    TFormConnectParams editor(host, *db);
    stTableConnectParams tcp;
    tcp.METHOD = "ЦЯС-485.02";
    tcp.ADAPTER = "Прямое подключение";
    tcp.DEVICE = "ВКТ-7";
    tcp.PORTIX = 4001;
    editor.LoadParams(&tcp);
    ASSERT_EQ(editor.cbMethod->currentText().toStdString(), "Ethernet адаптер");
    ASSERT_EQ(editor.cbAdapterEthernet->currentIndex(), 1);
    EXPECT_EQ(editor.edPortIxEthernet->text().toStdString(), "4001");
    stTableConnectParams com = tcp;
    com.METHOD = "COM-порт (RS-232)";
    com.PORTIX = 20;
    editor.LoadParams(&com);
    ASSERT_EQ(editor.cbMethod->currentText().toStdString(), "COM-порт (RS-232)");
    EXPECT_EQ(editor.cbAdapterEthernet->currentIndex(), 1);
    EXPECT_EQ(editor.edPortIxEthernet->text().toStdString(), "20");
  }
  host.loader = nullptr;
  loader.UnloadModules();
}

TEST_F(SchedWindows, TheEditorsListsFieldsAndWindow) {
  const std::string bin = settings->dir() / "editor-bin-2";
  if (!std::filesystem::exists(bin))
    schedtest::MakeProgramFolder(bin, {"MoxaChannel.so", "Socket.so", "Doz7_Dev.so", "Nrv1_Dev.so", "Qj_Dev.so",
                                       "Xq_Dev.so"});
  ModuleLoader loader(bin, nullptr);
  loader.LoadModules(db.get());
  host.loader = &loader;
  {
    TFormConnectParams editor(host, *db);
    editor.AskTime = [](QString& t) {
      t = "07:45";
      return true;
    };
    editor.LoadParams(nullptr);
    auto choose = [](QComboBox* box, const QString& text) {
      const int i = box->findText(text);
      ASSERT_GE(i, 0) << text.toStdString();
      box->setCurrentIndex(i);
    };
    auto items = [](QComboBox* box) {
      QStringList l;
      for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
      return l;
    };
    // The adapter's position is kept where the modem's list has it, else
    // the first adapter is chosen.
    choose(editor.cbMethod, "Модем (TAPI)");
    const QStringList modemAdapters = items(editor.cbAdapter);
    choose(editor.cbMethod, "COM-порт (RS-232)");
    const QStringList comAdapters = items(editor.cbAdapter);
    ASSERT_GT(comAdapters.size(), modemAdapters.size());
    bool nameMoved = false;
    for (int i = 0; i < comAdapters.size(); ++i) {
      choose(editor.cbMethod, "COM-порт (RS-232)");
      editor.cbAdapter->setCurrentIndex(i);
      choose(editor.cbMethod, "Модем (TAPI)");
      const QString want = modemAdapters[i < modemAdapters.size() ? i : 0];
      EXPECT_EQ(editor.cbAdapter->currentText(), want) << comAdapters[i].toStdString();
      nameMoved = nameMoved || want != comAdapters[i];
    }
    EXPECT_TRUE(nameMoved);  // the position, not the name, is kept
    // Another method leaves the Ethernet adapter and the Internet interface.
    choose(editor.cbMethod, "Ethernet адаптер");
    choose(editor.cbAdapter, "Прямое подключение");
    choose(editor.cbDevice, "НРВ-Н, ZA-R1, VA-Z, ZA-01");
    editor.cbAdapterEthernet->setCurrentIndex(1);
    editor.rbQJ02Internet[2]->setChecked(true);
    choose(editor.cbMethod, "COM-порт (RS-232)");
    choose(editor.cbMethod, "Ethernet адаптер");
    EXPECT_EQ(editor.cbAdapterEthernet->currentIndex(), 1);
    EXPECT_TRUE(editor.rbQJ02Internet[2]->isChecked());
    // The TCP server clears the contactless interface: no BIF wake-up.
    editor.cbAdapterEthernet->setCurrentIndex(0);
    editor.chkBifEthernet->setChecked(true);
    editor.cbAdapterEthernet->setCurrentIndex(1);
    EXPECT_FALSE(editor.chkBifEthernet->isChecked());
    EXPECT_TRUE(editor.chkRS232_485Ethernet->isChecked());
    editor.edIPEthernet->setText("10.0.0.2");
    editor.edPortIxEthernet->setText("4001");
    std::string error;
    stTableConnectParams out;
    ASSERT_TRUE(editor.SaveParams(out, error)) << error;
    EXPECT_EQ(out.USEBIF, 0);
    EXPECT_EQ(out.USERS232485, 1);

    // The number fields: the text with the key appended must stay a whole
    // 32-bit number; a refused key beeps.
    SetBeepHandler(CountBeep);
    struct Typed {
      QLineEdit* edit;
      const char* keys;
      const char* kept;
      int beeps;
    } const typed[] = {
        {editor.edAttemptsOfRead, "-3", "3", 1},
        {editor.edNetAddrLocal, "1a2", "12", 1},
        {editor.edNetAddrXQ01Local, "2 5", "25", 1},
        {editor.edNetAddrModem, "99999999999", "999999999", 2},
        {editor.edPortIxEthernet, "2147483647", "2147483647", 0},
        {editor.edtDataPortEthernet, "2147483648", "214748364", 1},
        {editor.edtIoctlPortEthernet, "9,6", "96", 1},
        {editor.edNetAddrEthernet, "+1", "1", 1},
        {editor.edNetAddrXQ01Ethernet, "x7", "7", 1},
        {editor.edServerPortInternet, "5.1", "51", 1},
        {editor.edNetAddrInternet, "0e", "0", 1},
    };
    for (const auto& t : typed) {
      g_beeps = 0;
      t.edit->clear();
      QTest::keyClicks(t.edit, t.keys);
      EXPECT_EQ(t.edit->text().toStdString(), t.kept) << t.edit->objectName().toStdString();
      EXPECT_EQ(g_beeps, t.beeps) << t.edit->objectName().toStdString();
    }
    // The interval as it is typed, and its up-down buttons.
    struct Interval {
      const char* keys;
      const char* shown;
    } const intervals[] = {{"0", "1"}, {"75", "59"}, {"60", "59"}, {"5", "5"}, {"-7", "7"}, {"30", "30"}};
    for (const auto& c : intervals) {
      editor.edMinute->clear();
      g_boxes.clear();
      QTest::keyClicks(editor.edMinute, c.keys);
      EXPECT_EQ(editor.edMinute->text().toStdString(), c.shown) << c.keys;
    }
    SetBeepHandler(nullptr);
    auto arrows = editor.udMinute->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    editor.edMinute->setText("59");
    arrows[0]->click();
    EXPECT_EQ(editor.edMinute->text(), "59");
    editor.edMinute->setText("2");
    arrows[1]->click();
    arrows[1]->click();
    EXPECT_EQ(editor.edMinute->text(), "1");
    editor.edtDataPortEthernet->setText("4001");
    editor.edtIoctlPortEthernet->setText("966");
    editor.rbEveryHour->setChecked(true);
    editor.edMinute->setText("75");
    ASSERT_TRUE(editor.SaveParams(out, error)) << error;
    EXPECT_EQ(out.EVERYHOUR, 59);

    // The hint of the line adapter's address; the time buttons alone.
    EXPECT_EQ(editor.edNetAddrXQ01Local->toolTip(), "Сетевой адрес адаптера линии 1-254");
    EXPECT_TRUE(editor.findChildren<QTimeEdit*>().isEmpty());
    editor.lbTimes->clear();
    editor.btnAddTimeClick();
    ASSERT_EQ(editor.lbTimes->count(), 1);
    EXPECT_TRUE(editor.lbTimes->selectedItems().isEmpty());
    EXPECT_FALSE(editor.btnEditTime->isEnabled());
    EXPECT_FALSE(editor.btnDeleteTime->isEnabled());

    // A window of fixed size, with no help page of its own.
    editor.show();
    QApplication::processEvents();
    EXPECT_EQ(editor.minimumSize(), editor.maximumSize());
    EXPECT_TRUE(editor.property("helpKeyword").toString().isEmpty());
    editor.hide();
  }
  host.loader = nullptr;
  loader.UnloadModules();
}

TEST_F(SchedWindows, AFailedRowShowsWhyAndTheJournalGetsNoRow) {
  const int32_t a = AddRow("127.0.0.5", 3);
  window->Engine().LoadRows();
  window->Engine().SetNewState(a, 11, EncodeDateTime(2026, 12, 14, 10, 0, 0), 0, "Прибор не отвечает");
  QApplication::processEvents();
  QTableWidgetItem* state = window->dbgConnections->item(0, TFormConnections::cState);
  EXPECT_EQ(state->text(), "Ошибка считывания");
  EXPECT_EQ(state->toolTip(), "Прибор не отвечает");
  window->Engine().FlushStates();
  EXPECT_EQ(Scalar(*db, "select count(*) from LOG where LOG_EVENT like 'Ошибка считывания%'").AsInteger(), 0);
  // A read that stores its data leaves no reason behind.
  window->Engine().SetNewState(a, 9, EncodeDateTime(2026, 12, 14, 10, 5, 0), 0);
  QApplication::processEvents();
  EXPECT_EQ(window->dbgConnections->item(0, TFormConnections::cState)->toolTip(), "");
}

namespace {
// A grid item that notes its row whenever it is read, changed or replaced.
class WatchedItem : public QTableWidgetItem {
 public:
  WatchedItem(const QTableWidgetItem& from, int row, std::shared_ptr<std::set<int>> touched)
      : QTableWidgetItem(from), row_(row), touched_(std::move(touched)) {}
  ~WatchedItem() override { touched_->insert(row_); }
  QVariant data(int role) const override {
    touched_->insert(row_);
    return QTableWidgetItem::data(role);
  }
  void setData(int role, const QVariant& value) override {
    touched_->insert(row_);
    QTableWidgetItem::setData(role, value);
  }

 private:
  int row_;
  std::shared_ptr<std::set<int>> touched_;
};
}  // namespace

// A change of a few rows of a long table reads and repaints those rows only:
// a state shown from the engine, and a row read again because its read
// stored another device.
TEST_F(SchedWindows, AChangeOfAFewRowsTouchesOnlyThoseRows) {
  constexpr int kRowCount = 60;
  std::vector<int32_t> ids;
  for (int i = 0; i < kRowCount; ++i) {
    stTableConnectParams p;
    p.METHOD = "ЦЯС-485.02";
    p.DEVICE = "ВКТ-7";
    p.ADAPTER = "Прямое подключение";
    p.NUMBER = "127.0.3." + std::to_string(i + 1);
    p.ATTEMPTSOFREAD = 1;
    p.EVERYDAY = 1;
    ids.push_back(AddConnection(*db, p));
  }
  window->ReopenConnectionQueries();
  QTableWidget* grid = window->dbgConnections;
  ASSERT_EQ(grid->rowCount(), kRowCount);
  grid->setCurrentItem(nullptr);
  window->Engine().LoadRows();
  auto touched = std::make_shared<std::set<int>>();
  std::map<int32_t, int> rowOf;
  for (int r = 0; r < kRowCount; ++r) {
    rowOf[grid->item(r, 0)->data(Qt::UserRole).toInt()] = r;
    for (int c = 0; c < grid->columnCount(); ++c) {
      std::unique_ptr<QTableWidgetItem> old(grid->takeItem(r, c));
      grid->setItem(r, c, new WatchedItem(*old, r, touched));
    }
  }
  std::set<int> repainted;
  QObject::connect(grid->model(), &QAbstractItemModel::dataChanged, window.get(),
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     for (int r = from.row(); r <= to.row(); ++r) repainted.insert(r);
                   });
  QApplication::processEvents();
  touched->clear();

  // Three rows queued, one read that stored device 77.
  const std::vector<int32_t> queued = {ids[5], ids[30], ids[51]};
  const int32_t stored = ids[17];
  for (int32_t id : queued) window->Engine().SetNewState(id, 2, 0, 0);
  window->Engine().SetNewState(stored, 9, EncodeDateTime(2026, 12, 14, 10, 0, 0), 77);
  std::set<int> changed;
  for (int32_t id : queued) changed.insert(rowOf.at(id));
  changed.insert(rowOf.at(stored));
  auto shown = [&] {
    for (int32_t id : queued)
      if (grid->item(rowOf.at(id), TFormConnections::cState)->text() != "Ожидание линии") return false;
    return grid->item(rowOf.at(stored), TFormConnections::cState)->text() == "Прибор считан" &&
           grid->item(rowOf.at(stored), TFormConnections::cDevNum)->data(Qt::UserRole).toInt() == 77;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // catches a hang only
  while (!shown() && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(shown());
  EXPECT_EQ(*touched, changed);
  EXPECT_EQ(repainted, changed);
}

TEST_F(SchedWindows, TheWindowOpensCentredWithColumnsAsWideAsTheirTitles) {
  SettingsStore::Instance().DeleteValue(std::string(kGuiKey) + "\\ScheduleForm", "Position");
  window->show();
  QApplication::processEvents();
  const QRect area = window->screen()->availableGeometry();
  EXPECT_LE(std::abs(window->geometry().center().x() - area.center().x()), 2);
  EXPECT_LE(std::abs(window->geometry().center().y() - area.center().y()), 2);
  QTableWidget* grid = window->dbgConnections;
  for (int c = 0; c < grid->columnCount(); ++c) {
    const QString title = grid->horizontalHeaderItem(c)->text();
    EXPECT_GT(grid->columnWidth(c), grid->horizontalHeader()->fontMetrics().horizontalAdvance(title))
        << title.toStdString();
  }
  for (const char* text : {"Обнаружены некор. параметры", "Сохранение в базе данных", "Считывание отключено"})
    EXPECT_GT(grid->columnWidth(TFormConnections::cState), grid->fontMetrics().horizontalAdvance(text)) << text;
  window->hide();
}

TEST_F(SchedWindows, TheSchedulersDialogsOpenOverIt) {
  EXPECT_EQ(window->DialogOwner(), window.get());
  // A modal dialog that runs one of its commands (the cold-water dialog):
  // the scheduler's dialog opens over that one.
  QDialog running;
  QWidget* owner = nullptr;
  QTimer::singleShot(0, &running, [&] {
    owner = window->DialogOwner();
    running.reject();
  });
  running.exec();
  EXPECT_EQ(owner, &running);
}

}  // namespace
