#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QDialog>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "TestEnv.h"
#include "app/db/MainSchema.h"
#include "app/loader/ModuleLoader.h"
#include "common/ui/SimpleProgress.h"
#include <QProgressBar>
#include "app/main/FormDevices.h"
#include "app/main/Messages.h"
#include "app/main/Modems.h"
#include "app/main/PtrPst.h"
#include "app/main/StartUp.h"
#include "app/reports/FormSelectedDevices.h"
#include "app/sched/ConnectionTable.h"
#include "app/sched/FormConnectParams.h"
#include "app/sched/FormConnections.h"
#include "MainTestDb.h"
#include "app_test_main.h"
#include "platform/db/Database.h"
#include "runtime/JQException.h"
#include "runtime/events/OperatorPrompt.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/Help.h"

using namespace dortex;
using namespace dortex::app;
using namespace maintest;

namespace {

// Refreshes the list as after a read and waits until its rows are in.
bool RefreshAsAfterARead(TFormDevices& w) {
  bool in = false;
  auto c = QObject::connect(&w, &TFormDevices::DevicesRefreshed, [&] { in = true; });
  w.RefreshDevices();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!in && std::chrono::steady_clock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QObject::disconnect(c);
  return in;
}

class DeviceRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.store().WriteBool(kSettingsKey, "AskToClose", false);
    SetMessageHook([this](const MsgRequest& r) {
      messages.push_back(r);
      return answer;
    });
    path = MakeDatabase(ts.dir() / "main.fdb");
  }
  void TearDown() override {
    window.reset();
    SetMessageHook(nullptr);
  }
  TFormDevices& Open() {
    window = std::make_unique<TFormDevices>(Connect(path));
    window->show();
    QApplication::processEvents();
    return *window;
  }
  void SelectTab(const QString& name) {
    for (int i = 0; i < window->tsTypes->count(); ++i)
      if (window->tsTypes->tabText(i) == name) window->tsTypes->setCurrentIndex(i);
  }
  QStringList Texts(MsgKind kind) const {
    QStringList out;
    for (const auto& m : messages)
      if (m.kind == kind) out << m.text;
    return out;
  }

  TestSettings ts;
  std::string path;
  std::unique_ptr<TFormDevices> window;
  std::vector<MsgRequest> messages;
  bool answer = true;
};

TEST_F(DeviceRegister, ListShowsTypesModelsAndNumbers) {
  auto& w = Open();
  EXPECT_EQ(w.windowTitle(), "Дортекс - Тестовая база");
  // The database's name as stored, in the first panel of the status bar.
  auto* panel = w.findChild<QLabel*>("stPanel0");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->text(), "Тестовая база");
  ASSERT_EQ(w.tsTypes->count(), 2);
  EXPECT_EQ(w.tsTypes->tabText(0), "Расходомеры");
  EXPECT_EQ(w.tsTypes->tabText(1), "Тепловычислители");
  // The VA-Z number is shown without bit 15.
  EXPECT_EQ(Column(w.dbgDevices, 1), QStringList({"00077"}));

  SelectTab("Тепловычислители");
  auto* m = w.dbgDevices->model();
  ASSERT_EQ(m->columnCount(), 7);
  QStringList titles;
  for (int c = 0; c < 7; ++c) titles << m->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(titles, QStringList({"Дата архива", "Номер прибора", "Исполнение", "Потребитель", "Поставщик",
                                 "Номер телефона (IP)", "Примечание"}));
  EXPECT_EQ(Column(w.dbgDevices, 1), QStringList({"00042", "00001234", "00005678"}));
  QStringList models;
  for (int i = 0; i < w.cbModels->count(); ++i) models << w.cbModels->itemText(i);
  EXPECT_EQ(models, QStringList({"Все исполнения", "ВКТ-7", "НРВ-Н3", "Прибор-6"}));

  w.cbModels->setCurrentText("ВКТ-7");
  w.cbModelsSelect();
  EXPECT_EQ(Column(w.dbgDevices, 1), QStringList({"00001234", "00005678"}));
  w.cbModels->setCurrentIndex(0);
  w.cbModelsSelect();
  EXPECT_EQ(m->rowCount(), 3);

  w.cbFindBy->setCurrentIndex(0);
  EXPECT_TRUE(w.FindDevice("5678"));
  EXPECT_EQ(w.CurrentNumberText(), "00005678");
  EXPECT_FALSE(w.FindDevice("abc"));
  EXPECT_TRUE(messages.empty() || Texts(MsgKind::Information).isEmpty());
  EXPECT_FALSE(w.FindDevice("999"));
  EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Прибор не найден в базе данных."}));
}

// The search box: emptied when the operator comes to it, and after a search
// (found or not) the row the cursor stands on is selected and the search
// text is ready to be typed over; a text that is no number does nothing.
TEST_F(DeviceRegister, TheSearchBoxEmptiesOnEntryAndASearchSelectsTheCursorsRow) {
  auto& w = Open();
  SelectTab("Тепловычислители");
  auto focusIn = [&](Qt::FocusReason reason) {
    QFocusEvent in(QEvent::FocusIn, reason);
    QApplication::sendEvent(w.edFind, &in);
  };
  struct Entry {
    Qt::FocusReason reason;
    bool emptied;
  };
  for (Entry e : {Entry{Qt::MouseFocusReason, true}, Entry{Qt::TabFocusReason, true},
                  Entry{Qt::OtherFocusReason, true}, Entry{Qt::ActiveWindowFocusReason, false},
                  Entry{Qt::PopupFocusReason, false}}) {
    w.edFind->setText("5678");
    focusIn(e.reason);
    EXPECT_EQ(w.edFind->text().isEmpty(), e.emptied) << e.reason;
  }

  auto selected = [&] {
    std::vector<int> rows;
    for (const auto& i : w.dbgDevices->selectionModel()->selectedRows()) rows.push_back(i.row());
    return rows;
  };
  struct Search {
    int by;
    const char* text;
    int startRow;
    bool found;
    std::vector<int> selectedAfter;
    const char* message;
  };
  const Search searches[] = {
      {0, "5678", 0, true, {2}, nullptr},
      {0, "999", 1, false, {1}, "Прибор не найден в базе данных."},
      {1, "НРВ", 2, true, {0}, nullptr},
      {1, "нрв", 1, false, {1}, "Прибор не найден в базе данных."},  // the case counts
      {0, "12a", 1, false, {}, nullptr},                             // no number: nothing more
  };
  for (const Search& c : searches) {
    messages.clear();
    w.cbFindBy->setCurrentIndex(c.by);
    w.SelectRows({c.startRow});
    w.edFind->setText(c.text);
    w.edFind->deselect();
    EXPECT_EQ(w.FindDevice(c.text), c.found) << c.text;
    EXPECT_EQ(selected(), c.selectedAfter) << c.text;
    EXPECT_EQ(Texts(MsgKind::Information), c.message ? QStringList({c.message}) : QStringList()) << c.text;
    EXPECT_EQ(w.edFind->selectedText(), c.selectedAfter.empty() ? QString() : QString(c.text)) << c.text;
  }
  // An empty list finds nothing and says so.
  messages.clear();
  w.cbModels->setCurrentText("Прибор-6");
  w.cbModelsSelect();
  ASSERT_EQ(w.dbgDevices->model()->rowCount(), 0);
  w.cbFindBy->setCurrentIndex(0);
  EXPECT_FALSE(w.FindDevice("42"));
  EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Прибор не найден в базе данных."}));
}

// The device list is read whole when it opens, and read again in place when
// it is refreshed: scrolling and painting it read nothing from the database
// (where a read's store may hold the engine meanwhile), and a refresh keeps
// the rows, the scroll position and the current device without resetting
// the grid, so that only its rows are repainted, not its titles and scroll
// bar.
TEST_F(DeviceRegister, TheListIsReadWholeAndRefreshedInPlace) {
  {
    auto db = Connect(path);
    TIBTransaction trn(*db);
    TIBSQL q(trn);
    q.SetSQL("insert into DEVICES (TYPE_ID, MODEL_ID, DEV_NUM, PTR_ID, PST_ID) select TYPE_ID, MODEL_ID, :N, 0, 0 "
             "from DEVMODELS where MODEL_NAME = 'ВКТ-7'");
    for (int i = 0; i < 400; ++i) {
      q.ParamByName("N") = 100000 + i;
      q.ExecQuery();
    }
    trn.Commit();
  }
  auto& w = Open();
  SelectTab("Тепловычислители");
  auto* m = w.dbgDevices->model();
  EXPECT_EQ(m->rowCount(), 403);
  EXPECT_TRUE(w.Devices()->AllFetched());
  EXPECT_FALSE(m->canFetchMore(QModelIndex()));
  w.dbgDevices->scrollToBottom();
  w.grab();
  QApplication::processEvents();
  EXPECT_EQ(w.Devices()->FetchedCount(), 403);
  EXPECT_EQ(m->rowCount(), 403);
  EXPECT_EQ(m->data(m->index(402, 1)).toString(), "00100399");

  w.dbgDevices->setCurrentIndex(m->index(300, 0));
  ASSERT_EQ(w.CurrentNumberText(), "00100297");
  const int scrolled = w.dbgDevices->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  int resets = 0, removed = 0, inserted = 0, titles = 0;
  QObject::connect(m, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(m, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  QObject::connect(m, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(m, &QAbstractItemModel::headerDataChanged, [&] { ++titles; });
  ASSERT_TRUE(RefreshAsAfterARead(w));
  EXPECT_EQ(std::make_tuple(resets, removed, inserted, titles), std::make_tuple(0, 0, 0, 0));
  EXPECT_EQ(m->rowCount(), 403);
  EXPECT_EQ(w.dbgDevices->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(w.dbgDevices->currentIndex().row(), 300);
  EXPECT_EQ(w.CurrentNumberText(), "00100297");
  EXPECT_EQ(w.SelectedRows(false), std::vector<int>({300}));

  // A device stored meanwhile comes in as one row more; the current device
  // stays where it is.
  Exec(*Connect(path), "insert into DEVICES (TYPE_ID, MODEL_ID, DEV_NUM, PTR_ID, PST_ID) select TYPE_ID, MODEL_ID, "
                       "999999, 0, 0 from DEVMODELS where MODEL_NAME = 'ВКТ-7'");
  // The list is read beside the window's thread: the call returns with the
  // list as it was, and the rows come in with the window's events.
  bool in = false;
  QObject::connect(&w, &TFormDevices::DevicesRefreshed, [&] { in = true; });
  w.RefreshDevices();
  EXPECT_EQ(m->rowCount(), 403);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!in && std::chrono::steady_clock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(in);
  EXPECT_EQ(std::make_tuple(resets, removed, inserted), std::make_tuple(0, 0, 1));
  EXPECT_EQ(m->rowCount(), 404);
  EXPECT_EQ(m->data(m->index(403, 1)).toString(), "00999999");
  EXPECT_EQ(w.dbgDevices->currentIndex().row(), 300);
  EXPECT_EQ(w.CurrentNumberText(), "00100297");
}

// A right click keeps a selection of several rows; over one selected row it
// selects the row under the pointer.
TEST_F(DeviceRegister, ARightClickKeepsSeveralSelectedRows) {
  auto& w = Open();
  SelectTab("Тепловычислители");
  auto rightClick = [&](int row) {
    const QRect r = w.dbgDevices->visualRect(w.dbgDevices->model()->index(row, 1));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(r.center()), w.dbgDevices->viewport()->mapToGlobal(QPointF(r.center())),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(w.dbgDevices->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(r.center()),
                        w.dbgDevices->viewport()->mapToGlobal(QPointF(r.center())), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w.dbgDevices->viewport(), &release);
  };
  auto selected = [&] {
    std::vector<int> rows;
    for (const auto& i : w.dbgDevices->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  w.SelectRows({0, 1});
  rightClick(2);
  EXPECT_EQ(selected(), (std::vector<int>{0, 1}));
  w.SelectRows({0});
  rightClick(2);
  EXPECT_EQ(selected(), (std::vector<int>{2}));
}

// Once a row is selected the titles turn bold: each column is as wide as
// its bold title with the sort mark's room, whatever width was stored.
TEST_F(DeviceRegister, EveryColumnHoldsItsBoldTitle) {
  ts.store().WriteString(MainFormKey(), "ColumnWidths", "40 40 40 40 40 40 40");
  auto& w = Open();
  SelectTab("Тепловычислители");
  w.SortBy({{"NUMBER", true}});
  w.SelectRows({1});
  QHeaderView* h = w.dbgDevices->horizontalHeader();
  ASSERT_TRUE(h->highlightSections());
  QFont bold = h->font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
  const int mark = h->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, h);
  for (int c = 0; c < h->count(); ++c) {
    const QString title = h->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_GE(h->sectionSize(c), fm.horizontalAdvance(title) + 2 * margin + mark) << title.toStdString();
  }
}

TEST_F(DeviceRegister, SortIsKeptAcrossTabsAndStoredOnClose) {
  {
    auto& w = Open();
    SelectTab("Тепловычислители");
    w.SortBy({{"DEV_NUM", false}});
    EXPECT_EQ(Column(w.dbgDevices, 1), QStringList({"00005678", "00001234", "00042"}));
    SelectTab("Расходомеры");
    SelectTab("Тепловычислители");
    EXPECT_EQ(Column(w.dbgDevices, 1), QStringList({"00005678", "00001234", "00042"}));
    w.close();
  }
  EXPECT_EQ(ts.store().ReadString(MainFormKey(), "SortFields", ""), "DEV_NUM");
  EXPECT_EQ(ts.store().ReadString(MainFormKey(), "SortDirections", ""), "DESC");
  EXPECT_EQ(ts.store().ReadInteger(MainFormKey(), "tsTypes.TabIndex", -1), 1);

  // A stored sort naming anything but the grid's columns is not applied.
  ts.store().WriteString(MainFormKey(), "SortFields", "DEV_NUM+0,(select");
  ts.store().WriteString(MainFormKey(), "SortDirections", "ASC");
  window.reset();
  auto& w = Open();
  EXPECT_TRUE(w.SavedSortFields.empty());
  EXPECT_EQ(w.dbgDevices->model()->rowCount(), 3);  // the stored tab came back
  EXPECT_TRUE(Texts(MsgKind::Error).isEmpty());
}

// The close stores the window's placement, the three choices of its form
// storage and the grid's sort, nothing else; a stored column width or tool
// bar state is not applied at the next start.
TEST_F(DeviceRegister, TheCloseStoresThePlacementTheThreeChoicesAndTheSort) {
  {
    auto& w = Open();
    SelectTab("Тепловычислители");
    w.SortBy({{"DEV_NUM", true}});
    w.close();
  }
  window.reset();
  std::vector<std::string> names = ts.store().ValueNames(MainFormKey());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Geometry", "SortDirections", "SortFields", "cbFindBy.ItemIndex",
                                             "cbModels.ItemIndex", "tsTypes.TabIndex"}));
  // Widths stored by an older version are left alone: each column keeps
  // what its title needs.
  auto& first = Open();
  SelectTab("Тепловычислители");
  std::vector<int> fitted;
  for (int c = 0; c < first.dbgDevices->horizontalHeader()->count(); ++c)
    fitted.push_back(first.dbgDevices->columnWidth(c));
  window.reset();
  ts.store().WriteString(MainFormKey(), "ColumnWidths", "300 301 302 303 304 305 306");
  auto& w = Open();
  SelectTab("Тепловычислители");
  for (int c = 0; c + 1 < w.dbgDevices->horizontalHeader()->count(); ++c)
    EXPECT_EQ(w.dbgDevices->columnWidth(c), fitted[c]) << c;
}

TEST_F(DeviceRegister, ConsumersAndSuppliersAreKeptOnlyOnOk) {
  auto& w = Open();
  TFormAddPtrPst& dir = *w.FormAddPtrPst;
  WhenModal([&](QWidget*) {
    dir.sbInsert();
    dir.SetPendingName("");
    EXPECT_FALSE(dir.sbPost());
    EXPECT_EQ(dir.state(), TFormAddPtrPst::State::Insert);
    dir.SetPendingName("Абонент");
    EXPECT_TRUE(dir.sbPost());
    EXPECT_EQ(dir.Names(), QStringList({"Абонент"}));  // the first name entered is listed
    dir.SetPage(1);
    dir.sbInsert();
    dir.SetPendingName("Теплосеть");
    EXPECT_TRUE(dir.sbPost());
    // A pending consumer is posted when the page changes.
    dir.SetPage(0);
    dir.sbInsert();
    dir.SetPendingName("Ещё абонент");
    dir.SetPage(1);
    EXPECT_EQ(dir.Names(), QStringList({"Теплосеть"}));
    dir.btnOkClick();
  });
  w.actPtrPstExecute();
  EXPECT_EQ(Texts(MsgKind::Error),
            QStringList({"Поле 'Потребитель (поставщик) энергоресурсов' должно иметь значение."}));
  auto db = Connect(path);
  EXPECT_EQ(Scalar(*db, "select PTRPST_FLAG from PTRPST where PTRPST_NAME = 'Абонент'").AsInteger(), 0);
  EXPECT_EQ(Scalar(*db, "select PTRPST_FLAG from PTRPST where PTRPST_NAME = 'Теплосеть'").AsInteger(), 1);
  EXPECT_EQ(Scalar(*db, "select PTRPST_FLAG from PTRPST where PTRPST_NAME = 'Ещё абонент'").AsInteger(), 0);
  EXPECT_GT(Scalar(*db, "select min(PTRPST_ID) from PTRPST").AsInteger(), 1);

  // Added, then Cancel: nothing stays.
  WhenModal([&](QWidget*) {
    dir.sbInsert();
    dir.SetPendingName("Временный");
    EXPECT_TRUE(dir.sbPost());
    dir.reject();
  });
  w.actPtrPstExecute();
  EXPECT_EQ(Scalar(*db, "select count(*) from PTRPST where PTRPST_NAME = 'Временный'").AsInteger(), 0);

  // Delete asks; No keeps the row.
  answer = false;
  WhenModal([&](QWidget*) {
    dir.sbDelete();
    EXPECT_EQ(dir.Names(), QStringList({"Абонент", "Ещё абонент"}));
    dir.btnOkClick();
  });
  w.actPtrPstExecute();
  EXPECT_TRUE(Texts(MsgKind::Question).contains("Удалить текущую запись?"));
  EXPECT_EQ(Scalar(*db, "select count(*) from PTRPST").AsInteger(), 3);
}

// The name's cell takes at most the 128 characters PTRPST_NAME holds: a
// longer text typed in is cut there and the row is stored.
TEST_F(DeviceRegister, ANameInTheGridStopsAtItsLength) {
  auto& w = Open();
  TFormAddPtrPst& dir = *w.FormAddPtrPst;
  int maxLength = 0;
  WhenModal([&](QWidget*) {
    dir.sbInsert();
    QLineEdit* editor = nullptr;
    for (auto* e : dir.dbgPtr->viewport()->findChildren<QLineEdit*>()) editor = e;
    ASSERT_TRUE(editor);
    maxLength = editor->maxLength();
    editor->setText(QString(130, QChar(u'Я')));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QTimer::singleShot(50, &dir, [&] {
      EXPECT_EQ(dir.state(), TFormAddPtrPst::State::Browse);
      if (dir.state() == TFormAddPtrPst::State::Browse) dir.btnOkClick();
      else dir.reject();
    });
  });
  w.actPtrPstExecute();
  EXPECT_EQ(maxLength, 128);
  EXPECT_TRUE(Texts(MsgKind::Error).isEmpty());
  auto db = Connect(path);
  EXPECT_EQ(Scalar(*db, "select char_length(PTRPST_NAME) from PTRPST").AsInteger(), 128);
}

TEST_F(DeviceRegister, FailedCommitKeepsTheDirectoryOpenWithTheError) {
  {
    auto db = Connect(path);
    Exec(*db, "create exception E_REFUSED 'Запись запрещена'");
    Exec(*db,
         "create trigger TRG_REFUSE active on transaction commit as begin "
         "if (exists(select 1 from PTRPST where PTRPST_NAME = 'Запрет')) then exception E_REFUSED; end");
  }
  auto& w = Open();
  TFormAddPtrPst& dir = *w.FormAddPtrPst;
  bool openAfterOk = false;
  WhenModal([&](QWidget*) {
    dir.sbInsert();
    dir.SetPendingName("Запрет");
    EXPECT_TRUE(dir.sbPost());
    dir.btnOkClick();
    openAfterOk = dir.isVisible();
    dir.reject();
  });
  w.actPtrPstExecute();
  EXPECT_TRUE(openAfterOk);
  ASSERT_EQ(Texts(MsgKind::Error).size(), 1);
  EXPECT_TRUE(Texts(MsgKind::Error)[0].startsWith("Изменения не сохранены:"));
  EXPECT_TRUE(Texts(MsgKind::Error)[0].contains("Запись запрещена"));
  auto db = Connect(path);
  EXPECT_EQ(Scalar(*db, "select count(*) from PTRPST").AsInteger(), 0);
}

TEST_F(DeviceRegister, EditAssignsConsumerSupplierAndNotesToTheSelectedDevices) {
  {
    auto db = Connect(path);
    Exec(*db, "insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (5, 0, 'Абонент')");
    Exec(*db, "insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (6, 1, 'Теплосеть')");
  }
  auto& w = Open();
  SelectTab("Тепловычислители");
  w.SelectRows({1, 2});
  WhenModal([&](QWidget* dlg) {
    auto& ed = *w.FormEditDev;
    EXPECT_EQ(dlg, &ed);
    EXPECT_EQ(ed.cbPtr->currentText(), "Нет потребителя");
    EXPECT_EQ(ed.cbPst->currentText(), "Нет поставщика");
    ed.cbPtr->setCurrentText("Абонент");
    ed.cbPst->setCurrentText("Теплосеть");
    ed.edtNotes->setText("подвал");
    ed.accept();
  });
  w.actEditDevExecute();
  EXPECT_EQ(Column(w.dbgDevices, 3), QStringList({"", "Абонент", "Абонент"}));
  EXPECT_EQ(Column(w.dbgDevices, 4), QStringList({"", "Теплосеть", "Теплосеть"}));
  EXPECT_EQ(Column(w.dbgDevices, 6), QStringList({"", "подвал", "подвал"}));
  auto db = Connect(path);
  EXPECT_EQ(Scalar(*db, "select count(*) from DEVICES where PTR_ID = 5 and PST_ID = 6").AsInteger(), 2);
}

// After the edit the cursor is on the record number it stood on, even when
// the edited device moved away from it in the list's order.
TEST_F(DeviceRegister, EditReturnsToTheRecordNumberNotToTheDevice) {
  {
    auto db = Connect(path);
    Exec(*db, "insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (5, 0, 'Абонент')");
  }
  auto& w = Open();
  SelectTab("Тепловычислители");
  w.SortBy({{"DEV_PTR", true}, {"DEV_NUM", true}});
  const QStringList before = Column(w.dbgDevices, 1);
  ASSERT_EQ(before.size(), 3);
  w.SelectRows({0});
  WhenModal([&](QWidget*) {
    w.FormEditDev->cbPtr->setCurrentText("Абонент");
    w.FormEditDev->accept();
  });
  w.actEditDevExecute();
  // The device without a consumer sorted first; with one it goes last.
  EXPECT_EQ(Column(w.dbgDevices, 1), QStringList({before[1], before[2], before[0]}));
  EXPECT_EQ(w.Devices()->RecNo(), 0);
  EXPECT_EQ(w.dbgDevices->currentIndex().row(), 0);
  EXPECT_EQ(w.CurrentNumberText(), before[1].toStdString());
}

// The device edit dialog has its own help page, and typing in the consumer
// list picks the first consumer that begins with exactly the typed
// character (a small letter does not pick a capital's name) and opens the
// list; the supplier list opens and searches as lists do.
TEST_F(DeviceRegister, TheEditDialogsHelpAndTypingInItsLists) {
  {
    auto db = Connect(path);
    int id = 5;
    for (const char* name : {"Абонент", "Берёза", "вода", "Вокзал"})
      Exec(*db, "insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (:I, 0, :N)",
           {{"I", id++}, {"N", name}});
    Exec(*db, "insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (20, 1, 'Теплосеть')");
  }
  auto& w = Open();
  TFormEditDev& ed = *w.FormEditDev;
  EXPECT_EQ(dortex::HelpKeyword(&ed), "ptrpst");
  TEditDevResult r;
  ASSERT_EQ(ed.Execute(r, w.Database(), false), QDialog::Accepted);
  ed.show();
  auto type = [](QWidget* to, const QString& ch) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, ch);
    QApplication::sendEvent(to, &release);
    QApplication::processEvents();
  };
  auto closeList = [](QComboBox* box) {
    box->hidePopup();
    QApplication::processEvents();
  };
  struct Case {
    const char* typed;
    const char* shown;  // the consumer shown afterwards
  };
  const Case cases[] = {{"Б", "Берёза"}, {"б", "Нет потребителя"}, {"а", "Нет потребителя"},
                        {"в", "вода"},   {"В", "Вокзал"},          {"А", "Абонент"}};
  for (const Case& c : cases) {
    ed.cbPtr->setCurrentIndex(0);
    type(ed.cbPtr, c.typed);
    EXPECT_EQ(ed.cbPtr->currentText().toStdString(), c.shown) << c.typed;
    EXPECT_TRUE(ed.cbPtr->view()->isVisible()) << c.typed << ": the list opens";
    closeList(ed.cbPtr);
  }
  // With the list open, the next character picks the same way.
  ed.cbPtr->setCurrentIndex(0);
  type(ed.cbPtr, "Б");
  ASSERT_TRUE(ed.cbPtr->view()->isVisible());
  type(ed.cbPtr->view(), "а");
  EXPECT_EQ(ed.cbPtr->currentText(), "Берёза");
  type(ed.cbPtr->view(), "А");
  EXPECT_EQ(ed.cbPtr->currentText(), "Абонент");
  EXPECT_EQ(ed.cbPtr->view()->currentIndex().row(), 1);
  closeList(ed.cbPtr);
  // The supplier list: opened, and found as lists find.
  type(ed.cbPst, "т");
  EXPECT_EQ(ed.cbPst->currentText(), "Теплосеть");
  EXPECT_TRUE(ed.cbPst->view()->isVisible());
  closeList(ed.cbPst);
  ed.reject();
}

// The editor of the name cell of a directory page.
QLineEdit* CellEditor(QTableWidget* g) { return g->viewport()->findChild<QLineEdit*>(); }

void PressEnter(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::processEvents();
  QApplication::processEvents();
}

TEST_F(DeviceRegister, ASupplierAddedThroughTheEditorIsTheOneChosen) {
  {
    auto db = Connect(path);
    Exec(*db, "insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (5, 1, 'Альфа')");
    Exec(*db, "insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (6, 1, 'Гамма')");
  }
  auto& w = Open();
  SelectTab("Тепловычислители");
  w.dbgDevices->setCurrentIndex(w.dbgDevices->model()->index(2, 0));
  const QString edited = Column(w.dbgDevices, 1)[2];
  TFormAddPtrPst& dir = *w.FormAddPtrPst;
  QString chosen;
  WhenModal([&](QWidget*) {
    auto& ed = *w.FormEditDev;
    WhenModal([&](QWidget*) {
      // A new name, ended with Enter: posted, sorted in, current, buttons
      // as for a posted row.
      dir.sbInsert();
      QLineEdit* editor = CellEditor(dir.dbgPst);
      ASSERT_NE(editor, nullptr);
      editor->setText("Бета");
      PressEnter(editor);
      EXPECT_EQ(dir.state(), TFormAddPtrPst::State::Browse);
      EXPECT_EQ(dir.Names(), QStringList({"Альфа", "Бета", "Гамма"}));
      EXPECT_EQ(dir.CurrentRow(), 1);
      EXPECT_TRUE(dir.sbEditBtn->isEnabled());
      EXPECT_FALSE(dir.sbPostBtn->isEnabled());
      // An empty name with Enter says so and stays pending.
      dir.sbInsert();
      editor = CellEditor(dir.dbgPst);
      ASSERT_NE(editor, nullptr);
      PressEnter(editor);
      EXPECT_EQ(Texts(MsgKind::Error),
                QStringList({"Поле 'Потребитель (поставщик) энергоресурсов' должно иметь значение."}));
      dir.sbCancel();
      dir.SetCurrentRow(1);
      dir.btnOkClick();
    });
    ed.btnPtrPstClick(1);
    chosen = ed.cbPst->currentText();
    ed.accept();
  });
  w.actEditDevExecute();
  EXPECT_EQ(chosen, "Бета");
  // The cursor stays on the edited device.
  EXPECT_EQ(Column(w.dbgDevices, 1)[w.dbgDevices->currentIndex().row()], edited);
  EXPECT_EQ(Column(w.dbgDevices, 4)[w.dbgDevices->currentIndex().row()], "Бета");
}

TEST_F(DeviceRegister, DeleteAsksWithTheNumbersAndWritesTheJournal) {
  auto& w = Open();
  SelectTab("Тепловычислители");
  w.SelectRows({1});
  answer = false;
  w.actDeleteDevExecute();
  EXPECT_EQ(Texts(MsgKind::Question), QStringList({"Удалить прибор №00001234 из базы данных?"}));
  EXPECT_EQ(w.dbgDevices->model()->rowCount(), 3);

  messages.clear();
  answer = true;
  w.SelectRows({0, 2});
  w.actDeleteDevExecute();
  EXPECT_EQ(Texts(MsgKind::Question), QStringList({"Удалить приборы:\n№00042, №00005678\n\nиз базы данных?"}));
  EXPECT_EQ(Column(w.dbgDevices, 1), QStringList({"00001234"}));
  auto db = Connect(path);
  EXPECT_EQ(Scalar(*db, "select count(*) from LOG where LOG_EVENT = 'Удален прибор 00005678'").AsInteger(), 1);
  EXPECT_EQ(Scalar(*db, "select count(*) from DEVICES").AsInteger(), 2);
}

TEST_F(DeviceRegister, ClearArchivesEmptiesTheCurrentAndDailyRowsOnly) {
  {
    // The family's tables as its schema makes them: hours hang on their days
    // and go with them; months and totals are kept by the device header.
    auto db = Connect(path);
    Exec(*db, "create table DOZ7_CUR (ID INTEGER, HDR_ID SMALLINT)");
    Exec(*db, "create table DOZ7_DAY (DAY_ID INTEGER NOT NULL PRIMARY KEY, HDR_ID SMALLINT)");
    Exec(*db, "create table DOZ7_HOUR (ID INTEGER, DAY_ID INTEGER, FOREIGN KEY (DAY_ID) REFERENCES DOZ7_DAY(DAY_ID) "
              "ON UPDATE CASCADE ON DELETE CASCADE)");
    Exec(*db, "create table DOZ7_MONTH (ID INTEGER, HDR_ID SMALLINT)");
    Exec(*db, "create table DOZ7_TOTAL (ID INTEGER, HDR_ID SMALLINT)");
    Exec(*db, "insert into NRV_HDR (DEV_ID) select DEV_ID from DEVICES where DEV_NUM in (1234, 5678)");
    for (const char* t : {"DOZ7_CUR", "DOZ7_MONTH", "DOZ7_TOTAL"})
      Exec(*db, std::string("insert into ") + t + " (ID, HDR_ID) select 1, HDR_ID from NRV_HDR");
    Exec(*db, "insert into DOZ7_DAY (DAY_ID, HDR_ID) select HDR_ID, HDR_ID from NRV_HDR");
    Exec(*db, "insert into DOZ7_HOUR (ID, DAY_ID) select 1, DAY_ID from DOZ7_DAY");
    Exec(*db, "update DEVICES set DEV_DATEREAD = current_timestamp");
  }
  auto& w = Open();
  SelectTab("Тепловычислители");
  // Two devices selected, No for the second: only the first is cleared.
  w.SelectRows({1, 2});
  SetMessageHook([this](const MsgRequest& r) {
    messages.push_back(r);
    return !r.text.contains("5678");
  });
  w.actClearArchiveExecute();
  EXPECT_EQ(Texts(MsgKind::Question),
            QStringList({"Очистить архивы прибора №00001234?", "Очистить архивы прибора №00005678?"}));
  auto db = Connect(path);
  const std::string hdr1234 =
      "(select HDR_ID from NRV_HDR H join DEVICES D on D.DEV_ID = H.DEV_ID where D.DEV_NUM = 1234)";
  // Table, its rows of the cleared device left, its rows in all left.
  struct Left {
    const char* table;
    const char* key;
    int cleared, all;
  } left[] = {{"DOZ7_CUR", "HDR_ID", 0, 1}, {"DOZ7_DAY", "HDR_ID", 0, 1}, {"DOZ7_HOUR", "DAY_ID", 0, 1},
              {"DOZ7_MONTH", "HDR_ID", 1, 2}, {"DOZ7_TOTAL", "HDR_ID", 1, 2}};
  for (const auto& l : left) {
    EXPECT_EQ(Scalar(*db, std::string("select count(*) from ") + l.table + " where " + l.key + " = " + hdr1234)
                  .AsInteger(),
              l.cleared)
        << l.table;
    EXPECT_EQ(Scalar(*db, std::string("select count(*) from ") + l.table).AsInteger(), l.all) << l.table;
  }
  SetMessageHook([this](const MsgRequest& r) {
    messages.push_back(r);
    return answer;
  });
  EXPECT_TRUE(Scalar(*db, "select DEV_DATEREAD from DEVICES where DEV_NUM = 1234").IsNull());
  EXPECT_FALSE(Scalar(*db, "select DEV_DATEREAD from DEVICES where DEV_NUM = 5678").IsNull());
  EXPECT_EQ(Scalar(*db, "select count(*) from LOG where LOG_EVENT = 'Очищены архивы прибора 00001234'").AsInteger(), 1);

  // A family the program does not know: a message and no journal row.
  messages.clear();
  Exec(*db, "insert into DEVICES (TYPE_ID, MODEL_ID, DEV_NUM) select TYPE_ID, MODEL_ID, 7 from DEVMODELS where "
            "MODEL_NAME = 'Прибор-6'");
  w.RefreshDevicesNow();
  w.SelectRows({0});
  ASSERT_EQ(w.CurrentNumberText(), "7");
  w.actClearArchiveExecute();
  EXPECT_EQ(Texts(MsgKind::Error), QStringList({"Неизвестный тип прибора, обратитесь к разработчику."}));
  EXPECT_EQ(Scalar(*db, "select count(*) from LOG").AsInteger(), 1);
}


// ---- device files: a plug-in of DLL_ID 15 that writes the device number
// and model name as its block --------------------------------------------------

struct FakeTransfer {
  stTransferParams params;
  stTransferResult result;
  stStoredDevice device;
};

TransferHandle FakeInitTransfer(stTransferParams* p) {
  auto* t = new FakeTransfer;
  t->params = *p;
  return t;
}

intptr_t FakeDeInitTransfer(TransferHandle h) {
  delete static_cast<FakeTransfer*>(h);
  return 0;
}

// The transfer with a fresh result block for the command.
FakeTransfer* StartFakeCommand(TransferHandle h, stFunctionParams* cmd) {
  auto* t = static_cast<FakeTransfer*>(h);
  t->result = stTransferResult{};
  t->result.Database = t->params.Database;
  t->result.UBP = t->params.UBP;
  t->result.Transfer = h;
  t->result.Command = cmd;
  return t;
}

intptr_t FakeExecute(TransferHandle h, stFunctionParams* cmd) {
  FakeTransfer* t = StartFakeCommand(h, cmd);
  auto* f = static_cast<std::FILE*>(cmd->Data);
  TIBDatabase& db = *t->params.Database;
  uintptr_t code = cmd->CommandCode;
  try {
    if (cmd->CommandCode == kCmdExportDevice) {
      auto num = Scalar(db, "select DEV_NUM from DEVICES where DEV_ID = :ID", {{"ID", cmd->DevId}}).AsInt64();
      auto model = Scalar(db, "select M.MODEL_NAME from DEVICES D join DEVMODELS M on M.MODEL_ID = D.MODEL_ID "
                              "where D.DEV_ID = :ID",
                          {{"ID", cmd->DevId}})
                       .AsString();
      const int32_t dll = 15;
      const uint8_t len = static_cast<uint8_t>(model.size());
      std::fwrite(&dll, 4, 1, f);
      std::fwrite(&num, 8, 1, f);
      std::fwrite(&len, 1, 1, f);
      std::fwrite(model.data(), 1, len, f);
    } else {
      int64_t num = 0;
      uint8_t len = 0;
      if (std::fread(&num, 8, 1, f) != 1 || std::fread(&len, 1, 1, f) != 1) throw std::runtime_error("короткий блок");
      std::string model(len, '\0');
      if (std::fread(model.data(), 1, len, f) != len) throw std::runtime_error("короткий блок");
      Exec(db,
           "insert into DEVICES (TYPE_ID, MODEL_ID, DEV_NUM, PTR_ID, PST_ID) select TYPE_ID, MODEL_ID, :N, 0, 0 "
           "from DEVMODELS where MODEL_NAME = :M",
           {{"N", static_cast<long long>(num)}, {"M", model}});
      t->device.DevId = Scalar(db, "select max(DEV_ID) from DEVICES").AsInteger();
      t->device.NewDevice = 1;
      t->result.Device = &t->device;
    }
  } catch (const std::exception& e) {
    t->result.ErrorCode = 1;
    std::snprintf(t->result.ErrorText, sizeof t->result.ErrorText, "%s", e.what());
    code = kCmdError;
  }
  t->params.Window->Post(kMsgFinished, code, reinterpret_cast<intptr_t>(&t->result));
  return 1;
}

stUBP FakePlugin() {
  stUBP u;
  u.TypeId = 15;
  u.FamilyName = "ВКТ-7";
  u.InitTransfer = FakeInitTransfer;
  u.DeInitTransfer = FakeDeInitTransfer;
  u.ExecuteFunctionUBP = FakeExecute;
  return u;
}

// Lets the plug-in's thread and the window's messages run until the
// transfer ends (at most a minute).
void WaitForTransfer(TFormDevices& w) {
  QElapsedTimer clock;
  clock.start();
  while (w.TransferRunning() && clock.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// Cancels every modal dialog that opens while it lives.
struct CancelDialogs {
  CancelDialogs() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        ++count;
        d->reject();
      }
    });
    timer.start(5);
  }
  QTimer timer;
  int count = 0;
};

std::vector<std::string> DeviceRows(const std::string& path) {
  auto db = Connect(path);
  TIBTransaction trn(*db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL("select D.DEV_NUM, M.MODEL_NAME from DEVICES D join DEVMODELS M on M.MODEL_ID = D.MODEL_ID "
           "where M.DLL_ID = 15 order by D.DEV_NUM");
  std::vector<std::string> out;
  for (q.ExecQuery(); !q.Eof(); q.Next()) out.push_back(q.Field(0).AsString() + " " + q.Field(1).AsString());
  return out;
}

// Either export marks the current row selected when no row is, before the
// file is asked for.
TEST_F(DeviceRegister, ExportMarksTheCurrentRowWhenNoneIsSelected) {
  auto& w = Open();
  SelectTab("Тепловычислители");
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "current device" : "list");
    w.cbFindBy->setCurrentIndex(0);
    ASSERT_TRUE(w.FindDevice("5678"));
    w.dbgDevices->clearSelection();
    ASSERT_TRUE(w.dbgDevices->selectionModel()->selectedRows().isEmpty());
    bool asked = false;
    WhenModal([&](QWidget* d) {
      asked = true;
      static_cast<QDialog*>(d)->reject();
    });
    w.actExportAllDevExecute(single);
    EXPECT_TRUE(asked);
    const auto rows = w.dbgDevices->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(w.dbgDevices->model()->data(w.dbgDevices->model()->index(rows[0].row(), 1)).toString(), "00005678");
  }
}

TEST_F(DeviceRegister, DeviceFileRoundTripBetweenTwoDatabases) {
  stUBP plugin = FakePlugin();
  const std::string file = ts.dir() / "devices.jq4";
  auto& w = Open();
  w.ExtraPlugins.push_back(&plugin);
  SelectTab("Тепловычислители");
  // The whole list: the НРВ-Н3 has no plug-in here and is left out.
  ASSERT_TRUE(w.ExportDevicesToFile(file, false));
  EXPECT_FALSE(w.Action("actImportDev")->isEnabled());
  WaitForTransfer(w);
  EXPECT_TRUE(w.Action("actImportDev")->isEnabled());
  EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Экспортированно 2 прибора из 3."}));

  const std::string second = MakeDatabase(ts.dir() / "second.fdb", false);
  messages.clear();
  TFormDevices other(Connect(second));
  other.show();
  QApplication::processEvents();
  other.ExtraPlugins.push_back(&plugin);
  {
    CancelDialogs cancel;  // the device edit dialog of each new device
    ASSERT_TRUE(other.ImportDevicesFromFile(file));
    WaitForTransfer(other);
    EXPECT_EQ(cancel.count, 2);
  }
  EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Импорт завершен."}));
  EXPECT_EQ(DeviceRows(second), DeviceRows(path));
  EXPECT_EQ(DeviceRows(second).size(), 2u);
  EXPECT_TRUE(other.Action("actExportDev")->isEnabled());
}

// The export of the list walks the devices without moving the list: it
// stays on the operator's row.
TEST_F(DeviceRegister, TheListExportKeepsTheOperatorsRow) {
  stUBP plugin = FakePlugin();
  auto& w = Open();
  w.ExtraPlugins.push_back(&plugin);
  SelectTab("Тепловычислители");
  w.cbFindBy->setCurrentIndex(0);
  ASSERT_TRUE(w.FindDevice("1234"));
  const int row = w.dbgDevices->currentIndex().row();
  ASSERT_NE(row, w.dbgDevices->model()->rowCount() - 1);  // not the last device exported
  ASSERT_TRUE(w.ExportDevicesToFile(ts.dir() / "devices.jq4", false));
  WaitForTransfer(w);
  EXPECT_EQ(w.dbgDevices->currentIndex().row(), row);
  EXPECT_EQ(w.dbgDevices->model()->data(w.dbgDevices->model()->index(w.dbgDevices->currentIndex().row(), 1)).toString(),
            "00001234");
}

// A plug-in of DLL_ID 3 whose family keeps no device-file block: its export
// finishes as done without writing anything.
intptr_t SilentExecute(TransferHandle h, stFunctionParams* cmd) {
  FakeTransfer* t = StartFakeCommand(h, cmd);
  t->params.Window->Post(kMsgFinished, cmd->CommandCode, reinterpret_cast<intptr_t>(&t->result));
  return 1;
}

TEST_F(DeviceRegister, DevicesOfAFamilyWithoutFileBlocksArePassedOver) {
  stUBP plugin = FakePlugin();
  stUBP silent = FakePlugin();
  silent.TypeId = 3;
  silent.FamilyName = "НРВ-Н3";
  silent.ExecuteFunctionUBP = SilentExecute;
  const std::string file = ts.dir() / "devices.jq4";
  auto& w = Open();
  w.ExtraPlugins.push_back(&plugin);
  w.ExtraPlugins.push_back(&silent);
  SelectTab("Тепловычислители");
  // The list goes on past the НРВ-Н3: the header and both ВКТ-7 entries
  // (DLL_ID, number, name length, name).
  ASSERT_EQ(w.Devices()->RecordCount(), 3);
  ASSERT_TRUE(w.ExportDevicesToFile(file, false));
  WaitForTransfer(w);
  EXPECT_EQ(Texts(MsgKind::Error), QStringList());
  EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Экспортированно 2 прибора из 3."}));
  EXPECT_EQ(std::filesystem::file_size(file), 32u + 2 * (4 + 8 + 1 + std::string("ВКТ-7").size()));

  // The НРВ-Н3 alone: nothing to write, said so, and no file.
  int row = -1;
  for (int i = 0; i < w.Devices()->RecordCount(); ++i) {
    w.Devices()->SetRecNo(i);
    if (w.Devices()->FieldByName("DEV_NUM").AsInteger() == 42) row = i;
  }
  ASSERT_GE(row, 0);
  w.SelectRows({row});
  messages.clear();
  const std::string single = ts.dir() / "42.jq4";
  ASSERT_TRUE(w.ExportDevicesToFile(single, true));
  // The progress window of the current device runs over the whole list.
  TfrmSimpleProgress* progress = nullptr;
  for (auto* p : w.findChildren<TfrmSimpleProgress*>())
    if (p->windowTitle() == "Экспорт приборов") progress = p;
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->pb->maximum(), w.Devices()->RecordCount());
  EXPECT_GT(w.Devices()->RecordCount(), 1);
  WaitForTransfer(w);
  EXPECT_EQ(Texts(MsgKind::Error), QStringList());
  EXPECT_EQ(Texts(MsgKind::Information),
            QStringList({"Библиотека прибора не записывает его данные в файл: записывать нечего, файл не создан."}));
  EXPECT_FALSE(std::filesystem::exists(single));
  EXPECT_TRUE(w.Action("actExportDev")->isEnabled());
}

TEST_F(DeviceRegister, FilesOfTheFirstFormatStayReadable) {
  // "jq40", 28 zero bytes, then DLL_ID words each followed by the plug-in's
  // block as it stands.
  const std::string file = ts.dir() / "old.jq4";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    uint8_t h[32] = {'j', 'q', '4', '0'};
    std::fwrite(h, 1, 32, f);
    const std::string model = "ВКТ-7";
    for (int64_t num : {111, 222}) {
      const int32_t dll = 15;
      const uint8_t len = static_cast<uint8_t>(model.size());
      std::fwrite(&dll, 4, 1, f);
      std::fwrite(&num, 8, 1, f);
      std::fwrite(&len, 1, 1, f);
      std::fwrite(model.data(), 1, len, f);
    }
    std::fclose(f);
  }
  stUBP plugin = FakePlugin();
  auto& w = Open();
  w.ExtraPlugins.push_back(&plugin);
  {
    CancelDialogs cancel;
    ASSERT_TRUE(w.ImportDevicesFromFile(file));
    WaitForTransfer(w);
  }
  EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Импорт завершен."}));
  auto db = Connect(path);
  EXPECT_EQ(Scalar(*db, "select count(*) from DEVICES where DEV_NUM in (111, 222)").AsInteger(), 2);
}

// A plug-in of DLL_ID 15 whose export ends with the code of the test's
// choice and no error text.
uintptr_t gEndCode = kCmdError;
intptr_t EndWithoutTextExecute(TransferHandle h, stFunctionParams* cmd) {
  FakeTransfer* t = StartFakeCommand(h, cmd);
  t->result.ErrorCode = 1003;
  t->params.Window->Post(kMsgFinished, gEndCode, reinterpret_cast<intptr_t>(&t->result));
  return 1;
}

TEST_F(DeviceRegister, AFailedOrBrokenExportShowsThePluginsOwnTextAndEndsTheTransfer) {
  for (uintptr_t code : {static_cast<uintptr_t>(kCmdError), static_cast<uintptr_t>(kCmdBreak)}) {
    gEndCode = code;
    stUBP plugin = FakePlugin();
    plugin.ExecuteFunctionUBP = EndWithoutTextExecute;
    auto& w = Open();
    w.ExtraPlugins.push_back(&plugin);
    SelectTab("Тепловычислители");
    messages.clear();
    ASSERT_TRUE(w.ExportDevicesToFile(ts.dir() / "devices.jq4", false)) << code;
    WaitForTransfer(w);
    EXPECT_FALSE(w.TransferRunning()) << code;
    EXPECT_EQ(Texts(MsgKind::Error), QStringList({""})) << code;
    EXPECT_EQ(Texts(MsgKind::Information), QStringList()) << code;
    EXPECT_TRUE(w.Action("actExportAllDev")->isEnabled()) << code;
    w.ExtraPlugins.clear();
  }
}

TEST_F(DeviceRegister, ImportReadsAnyHeaderWithoutComplaintAndSkipsBlocksWithoutPlugin) {
  auto& w = Open();
  // The first 32 bytes are skipped whatever they hold; a file that ends
  // there ends the import at once.
  const struct {
    const char* name;
    std::string bytes;
  } headers[] = {{"junk.jq4", std::string(32, 'x')},
                 {"short.jq4", "jq4"},
                 {"other.jq4", std::string("jq41") + std::string(28, '\0')},
                 {"plain.jq4", std::string("jq40") + std::string(28, '\0')}};
  for (const auto& h : headers) {
    const std::string file = ts.dir() / h.name;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(h.bytes.data(), 1, h.bytes.size(), f);
    std::fclose(f);
    messages.clear();
    EXPECT_TRUE(w.ImportDevicesFromFile(file)) << h.name;
    WaitForTransfer(w);
    EXPECT_EQ(Texts(MsgKind::Error), QStringList()) << h.name;
    EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Импорт завершен."})) << h.name;
    EXPECT_TRUE(w.Action("actImportDev")->isEnabled()) << h.name;
    EXPECT_TRUE(w.Action("actEditDev")->isEnabled()) << h.name;
  }

  // One entry of a plug-in that is not loaded: skipped, and the transfer ends.
  const std::string file = ts.dir() / "foreign.jq4";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    uint8_t h[32] = {'j', 'q', '4', '0', 1};
    std::fwrite(h, 1, 32, f);
    const uint8_t entry[] = {99, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3};
    std::fwrite(entry, 1, sizeof entry, f);
    std::fclose(f);
  }
  messages.clear();
  EXPECT_TRUE(w.ImportDevicesFromFile(file));
  WaitForTransfer(w);
  EXPECT_FALSE(w.TransferRunning());
  EXPECT_EQ(Texts(MsgKind::Information),
            QStringList({"Импорт завершен. Пропущено приборов без загруженной библиотеки: 1."}));
  EXPECT_TRUE(w.Action("actEditDev")->isEnabled());
}

TEST_F(DeviceRegister, ProgressCallsOfThePluginsAreRelayed) {
  auto& w = Open();
  static std::vector<std::pair<intptr_t, int32_t>> calls;
  calls.clear();
  TSyncroFunc f = [](intptr_t arg, int32_t code, void* storage) {
    calls.emplace_back(arg, code);
    EXPECT_EQ(storage, nullptr);
  };
  w.MessageSink()->Post(kMsgProgress, 77, reinterpret_cast<intptr_t>(f));
  w.MessageSink()->Post(kMsgModuleProgress, 78, reinterpret_cast<intptr_t>(f));
  QApplication::processEvents();
  EXPECT_EQ(calls, (std::vector<std::pair<intptr_t, int32_t>>{{77, 1127}, {78, 1128}}));
}

TEST_F(DeviceRegister, StartUpWithoutAUsableDatabaseHandsOverToTheManager) {
  // No DortexDb beside the tests: the hand-over says so.
  EXPECT_EQ(RunDortex({}), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.startsWith("Программа выбора базы данных DortexDb не найдена"));

  messages.clear();
  const std::string junk = ts.dir() / "junk.fdb";
  {
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a database", f);
    std::fclose(f);
  }
  EXPECT_EQ(RunDortex({junk}), 0);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].text.startsWith("Ошибка доступа к БД:\n\n")) << messages[0].text.toStdString();
  EXPECT_GT(messages[0].text.size(), QString("Ошибка доступа к БД:\n\n").size());
  EXPECT_TRUE(messages[1].text.startsWith("Программа выбора базы данных DortexDb не найдена"));
}

// An exception that leaves the program's body is shown in the standard
// exception box with its message, one of no standard class with an empty
// message; the entry returns 0 either way.
TEST_F(DeviceRegister, TheEntryShowsAnExceptionThatLeavesTheProgram) {
  EXPECT_EQ(RunGuarded([] { throw JQException(1003, "Невозможно выполнить команду"); }), 0);
  EXPECT_EQ(RunGuarded([] { throw 5; }), 0);
  EXPECT_EQ(RunGuarded([] {}), 0);
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.kind, MsgKind::Error);
    EXPECT_EQ(m.caption, "Дортекс");
    EXPECT_FALSE(m.yesNo);
  }
  EXPECT_EQ(messages[0].text, "Невозможно выполнить команду");
  EXPECT_EQ(messages[1].text, "");
}

// A read-only database starts as any other: no message before the window.
TEST_F(DeviceRegister, AReadOnlyDatabaseStartsWithoutAMessage) {
  ASSERT_EQ(CommandOutput("gfix -mode read_only -user SYSDBA '" + path + "' 2>&1"), "");
  bool shown = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TFormDevices* w = dortex::app::FormDevices();
    if (w && w->FirstShowDone() && w->isVisible()) {
      shown = true;
      w->close();
    }
  });
  poll.start(20);
  EXPECT_EQ(RunDortex({path}), 0);
  poll.stop();
  EXPECT_TRUE(shown);
  // (Beside the tests the transports are missing: their plain messages.)
  QStringList others;
  for (const auto& m : messages)
    if (m.kind != MsgKind::Plain) others << m.text;
  EXPECT_EQ(others, QStringList());
}

// The program's windows are made once, with the main window, in their
// order.
TEST_F(DeviceRegister, TheWindowsAreMadeWithTheMainWindowInTheirOrder) {
  const QStringList order = {"FormAbout",         "FormAddPtrPst",  "FormAddTime",         "FormConnections",
                             "FormDeleteModem",   "FormEditDev",    "FormRegistryModem",   "FormSelectedDevices",
                             "FormModems",        "FormConnectParams", "FormAdvanced",     "FormSetCW",
                             "FormDatePeriod",    "FormExport2File", "frmSimpleProgress",  "FormEvents",
                             "frmZln2Archives"};
  TFormDevices w(Connect(path));
  QStringList made;
  for (QObject* o : w.children())
    if (order.contains(o->objectName())) made << o->objectName();
  EXPECT_EQ(made, order);
}

// The tool bar has no title of its own, and the window no menu that would
// hide its bars.
TEST_F(DeviceRegister, TheToolBarCannotBeHiddenFromAMenuOfTheWindow) {
  auto& w = Open();
  auto* bar = w.findChild<QToolBar*>("tbMain");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->windowTitle(), "");
  std::unique_ptr<QMenu> menu(static_cast<QMainWindow&>(w).createPopupMenu());
  EXPECT_EQ(menu, nullptr);
}

TEST_F(DeviceRegister, ReportListKeepsEachDeviceOnce) {
  auto& w = Open();
  SelectTab("Тепловычислители");
  w.SelectRows({0, 1});  // НРВ-Н3 and a ВКТ-7, which has no report family
  w.AddSelectedToReportList();
  w.AddSelectedToReportList();
  ASSERT_EQ(w.ReportList.size(), 1u);
  EXPECT_EQ(w.ReportList[0].family, 2);
}

TEST_F(DeviceRegister, AFailingDataWindowOnlyGivesTheCursorBackAndAReportWithoutItsDevicesStaysClosed) {
  auto& w = Open();
  SelectTab("Тепловычислители");
  // A plug-in whose data window cannot open.
  stUBP plugin = FakePlugin();
  plugin.SyncroFunc = [](intptr_t, int32_t, void*) { throw JQException(1009, "Невозможно открыть окно данных"); };
  w.ExtraPlugins.push_back(&plugin);
  w.SelectRows({1});  // a ВКТ-7
  messages.clear();
  w.Action("actOpenArchive")->trigger();
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string() : messages[0].text.toStdString());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Without a loaded plug-in the row is named in a message.
  w.ExtraPlugins.clear();
  w.Action("actOpenArchive")->trigger();
  EXPECT_EQ(Texts(MsgKind::Error), QStringList({"Библиотека для выбранного прибора не загружена."}));
  // A device the consumption report does not cover: the report window
  // stays closed and nothing is said.
  messages.clear();
  w.Action("actAddToReport")->trigger();
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string() : messages[0].text.toStdString());
  ASSERT_NE(w.FormSelectedDevices, nullptr);
  EXPECT_FALSE(w.FormSelectedDevices->isVisible());
}

TEST_F(DeviceRegister, HelperProgramsAndTemplatesMissingFromTheFolderDoNothingSilently) {
  auto& w = Open();
  // A program folder without the adapter configurator and the collector
  // information program.
  const std::string folder = ts.dir() / "empty";
  std::filesystem::create_directories(folder);
  w.ProgramFolder = folder + "/";
  // The device table's template is missing from that folder too: printing
  // shows nothing either.
  for (const char* action : {"actQjXqConf", "actZlnInfo", "actPrintDevTable"}) {
    SCOPED_TRACE(action);
    messages.clear();
    w.Action(action)->trigger();
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string() : messages[0].text.toStdString());
  }
}

// "Выбор рабочей базы данных..." closes the window and starts the database
// list manager of the program folder, working in this program's own working
// folder.
TEST_F(DeviceRegister, TheCloseForAnotherDatabaseStartsTheManagerInTheProgramsWorkingFolder) {
  auto& w = Open();
  const std::string folder = ts.dir() / "program";
  std::filesystem::create_directories(folder);
  const std::string cwdFile = folder + "/cwd.txt";
  {
    std::FILE* f = std::fopen((folder + "/DortexDb").c_str(), "w");
    std::fprintf(f, "#!/bin/sh\npwd > '%s.part' && mv '%s.part' '%s'\n", cwdFile.c_str(), cwdFile.c_str(),
                 cwdFile.c_str());
    std::fclose(f);
  }
  std::filesystem::permissions(folder + "/DortexDb", std::filesystem::perms::owner_all);
  w.ProgramFolder = folder + "/";
  w.SelectDbOnClose = true;
  messages.clear();
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(messages.empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(cwdFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(cwdFile)) << "the manager was not started";
  std::ifstream in(cwdFile);
  std::string cwd;
  std::getline(in, cwd);
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(std::filesystem::current_path()));
}

// The adapter configurator and the collector information program start
// from the program folder with no working folder of their own: they work
// in this program's working folder.
TEST_F(DeviceRegister, TheHelperProgramsStartWithoutAWorkingFolder) {
  auto& w = Open();
  const std::string folder = ts.dir() / "helpers";
  std::filesystem::create_directories(folder);
  w.ProgramFolder = folder + "/";
  for (const auto& [action, program] : {std::pair{"actQjXqConf", "QjXqIni"}, {"actZlnInfo", "ZlnInfo"}}) {
    SCOPED_TRACE(action);
    const std::string cwdFile = folder + "/" + program + ".cwd";
    {
      std::FILE* f = std::fopen((folder + "/" + program).c_str(), "w");
      std::fprintf(f, "#!/bin/sh\npwd > '%s.part' && mv '%s.part' '%s'\n", cwdFile.c_str(), cwdFile.c_str(),
                   cwdFile.c_str());
      std::fclose(f);
    }
    std::filesystem::permissions(folder + "/" + program, std::filesystem::perms::owner_all);
    w.Action(action)->trigger();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(cwdFile) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(cwdFile)) << "the program was not started";
    std::ifstream in(cwdFile);
    std::string cwd;
    std::getline(in, cwd);
    EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(std::filesystem::current_path()));
  }
}

TEST_F(DeviceRegister, MissingExchangeLogIsReported) {
  auto& w = Open();
  messages.clear();
  w.Action("actConnectLog")->trigger();
  EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Журнал не найден."}));
}

TEST_F(DeviceRegister, FirstShowLoadsOnceAndAskToCloseCanRefuse) {
  ts.store().WriteBool(kSettingsKey, "AskToClose", true);
  auto& w = Open();
  EXPECT_TRUE(w.FirstShowDone());
  w.hide();
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(w.tsTypes->count(), 2);  // the list was not loaded a second time
  answer = false;
  w.SelectDbOnClose = true;
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(Texts(MsgKind::Question).contains("Закрыть программу?"));
  EXPECT_FALSE(w.SelectDbOnClose);
  answer = true;
  messages.clear();
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(Texts(MsgKind::Error).isEmpty());  // no DortexDb start was asked for
  EXPECT_EQ(ts.store().GetInteger(kSettingsKey, "AskToClose"), 1);
}

// The tray icon's hint and the status bar tell the scheduler's state as it
// starts and stops, not only as it was at the first show.
TEST_F(DeviceRegister, TrayHintFollowsTheSchedulerAsTheStatusBarDoes) {
  auto& w = Open();
  ASSERT_TRUE(w.FirstShowDone());
  ASSERT_NE(w.FormConnections, nullptr);
  const QString hint = "Дортекс\nБаза данных: Тестовая база\nПланировщик: ";
  EXPECT_EQ(w.trayIcon->toolTip().toStdString(), (hint + "остановлен").toStdString());
  for (const char* state : {"запущен", "остановлен", "запущен", "остановлен"}) {
    w.FormConnections->btnRunClick();
    EXPECT_EQ(w.stPanels[1]->text().toStdString(), std::string(" Планировщик: ") + state);
    EXPECT_EQ(w.trayIcon->toolTip().toStdString(), (hint + state).toStdString());
  }
}

// The parameter editor shows the page its last use left; only the
// connection window's edit command turns it to the first page before the
// edit. Adding, and an edit the cold-water dialog starts, keep the page.
TEST_F(DeviceRegister, OnlyTheConnectionWindowsEditShowsTheEditorsFirstPage) {
  auto& w = Open();
  ASSERT_NE(w.FormConnections, nullptr);
  ASSERT_NE(w.FormConnectParams, nullptr);
  w.FormConnectParams->RunModal = [] { return int(QDialog::Rejected); };
  stTableConnectParams p;
  p.METHOD = "COM-порт (RS-232)";
  p.DEVICE = "ВКТ-7";
  p.ADAPTER = "Прямое подключение";
  p.PORT = "COM1";
  p.EVERYDAY = 1;
  AddConnection(*Connect(path), p);
  TFormConnections& sched = *w.FormConnections;
  sched.ReopenConnectionQueries();
  ASSERT_EQ(sched.dbgConnections->rowCount(), 1);
  sched.dbgConnections->setCurrentCell(0, 0);
  QTabWidget* pages = w.FormConnectParams->pgcParams;
  struct Case {
    const char* what;
    std::function<void()> run;
    int page;
  } cases[] = {
      {"add", [&] { sched.Actions["actAdd"]->trigger(); }, 2},
      {"edit of the cold-water dialog", [&] { sched.EditConnection(); }, 2},
      {"actEdit", [&] { sched.Actions["actEdit"]->trigger(); }, 0},
      {"the edit button", [&] { sched.btnEdit->click(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pages->setCurrentIndex(2);
    c.run();
    EXPECT_EQ(pages->currentIndex(), c.page);
  }
}

// A click on the status bar's scheduler panel starts or stops the
// scheduler when the button comes up.
TEST_F(DeviceRegister, TheSchedulersPanelActsWhenTheButtonComesUp) {
  auto& w = Open();
  ASSERT_TRUE(w.FirstShowDone());
  QLabel* panel = w.stPanels[1];
  const QPointF at(panel->width() / 2.0, panel->height() / 2.0);
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, panel->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  EXPECT_EQ(panel->text().toStdString(), " Планировщик: остановлен");
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_EQ(panel->text().toStdString(), " Планировщик: запущен");
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_EQ(panel->text().toStdString(), " Планировщик: остановлен");
}

// The real VKT-7 plug-in of the program folder, when it is built: two
// devices exported from one database and imported into another.
TEST_F(DeviceRegister, Doz7DevicesTravelBetweenDatabases) {
  if (!std::filesystem::exists(std::string(DORTEX_BIN_DIR) + "/Doz7_Dev.so")) GTEST_SKIP() << "no Doz7_Dev";
  auto fresh = [&](const std::string& name) {
    const std::string p = ts.dir() / name;
    TIBDatabase::CreateDatabase(p);
    auto db = Connect(p);
    CheckDatabaseSchema(*db);
    return p;
  };
  const std::string a = fresh("a.fdb"), b = fresh("b.fdb"), file = ts.dir() / "vkt.jq4";
  {
    auto dbA = Connect(a);
    ModuleLoader loader(DORTEX_BIN_DIR, nullptr);
    loader.LoadModules(dbA.get());
    stUBP* doz7 = loader.FindModuleByDllId(15);
    ASSERT_NE(doz7, nullptr);
    // Two models; the archive dates are those of the last reads.
    const std::tuple<long long, const char*, int, const char*> devs[] = {
        {1234, "ВКТ-7-01", 1, "2024-03-15 14:05:00"}, {5678, "ВКТ-7-03", 3, "2024-02-01 09:30:00"}};
    for (const auto& [num, model, code, read] : devs) {
      Exec(*dbA,
           "insert into DEVICES (TYPE_ID, MODEL_ID, DEV_NUM, PTR_ID, PST_ID, DEV_DATEREAD) select TYPE_ID, "
           "MODEL_ID, :N, 0, 0, :R from DEVMODELS where MODEL_NAME = :M",
           {{"N", num}, {"M", model}, {"R", read}});
      Exec(*dbA,
           "insert into NRV_HDR (DEV_ID, HDR_NET, HDR_VER, GLOBAL_VER) select DEV_ID, 0, 3, :C from DEVICES "
           "where DEV_NUM = :N",
           {{"N", num}, {"C", code}});
      Exec(*dbA,
           "insert into DOZ7_CUR (HDR_ID, CURDATE, QDIM) select H.HDR_ID, :R, 0 from NRV_HDR H join DEVICES D on "
           "D.DEV_ID = H.DEV_ID where D.DEV_NUM = :N",
           {{"N", num}, {"R", read}});
    }
    TFormDevices w(Connect(a));
    w.show();
    QApplication::processEvents();
    // Other loaded plug-ins may add device types: the VKT-7's tab.
    for (int i = 0; i < w.tsTypes->count(); ++i)
      if (w.tsTypes->tabText(i) == "Тепловычислители") w.tsTypes->setCurrentIndex(i);
    w.ExtraPlugins.push_back(doz7);
    w.RefreshDevicesNow();
    ASSERT_EQ(w.Devices()->RecordCount(), 2);
    ASSERT_TRUE(w.ExportDevicesToFile(file, false));
    WaitForTransfer(w);
    EXPECT_EQ(Texts(MsgKind::Error), QStringList());
    EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Экспортированно 2 прибора из 2."}));
    w.close();
    loader.UnloadModules();
  }
  messages.clear();
  // The plug-in asks whether to register each new device: yes.
  static int asked = 0;
  asked = 0;
  dortex::SetBoxHandler([](const dortex::BoxRequest&) {
    ++asked;
    return dortex::BoxAnswer::Yes;
  });
  {
    auto dbB = Connect(b);
    ModuleLoader loader(DORTEX_BIN_DIR, nullptr);
    loader.LoadModules(dbB.get());
    stUBP* doz7 = loader.FindModuleByDllId(15);
    ASSERT_NE(doz7, nullptr);
    TFormDevices w(Connect(b));
    w.show();
    QApplication::processEvents();
    w.ExtraPlugins.push_back(doz7);
    {
      CancelDialogs cancel;
      ASSERT_TRUE(w.ImportDevicesFromFile(file));
      WaitForTransfer(w);
    }
    EXPECT_EQ(Texts(MsgKind::Error), QStringList());
    EXPECT_EQ(Texts(MsgKind::Information), QStringList({"Импорт завершен."}));
    w.close();
    loader.UnloadModules();
  }
  dortex::SetBoxHandler(nullptr);
  EXPECT_EQ(DeviceRows(b), DeviceRows(a));
  EXPECT_EQ(DeviceRows(b), (std::vector<std::string>{"1234 ВКТ-7-01", "5678 ВКТ-7-03"}));
  const std::string dates = "select cast(DEV_DATEREAD as varchar(24)) from DEVICES order by DEV_NUM";
  EXPECT_EQ(Scalar(*Connect(b), dates).AsString(), Scalar(*Connect(a), dates).AsString());
  EXPECT_EQ(Scalar(*Connect(b), "select count(*) from DEVICES where DEV_DATEREAD = '2024-02-01 09:30:00'").AsInteger(), 1);
}

// ---- modem register ------------------------------------------------------------

class ModemRegister : public DeviceRegister {
 protected:
  void SetUp() override {
    DeviceRegister::SetUp();
    db = Connect(path);
    Exec(*db, "insert into MODEMS (NAME, INSTALLED) values ('USB Modem', 1)");
    Exec(*db, "insert into MODEMS (NAME, INSTALLED) values ('Old Modem', 0)");
    Exec(*db, "insert into CONNECTIONS (DEV_ID) select DEV_ID from DEVICES");
    // Three connections use the old modem.
    Exec(*db, "insert into CONNECTPARAMS (CON_ID, MODEM_ID) select first 3 ID, 2 from CONNECTIONS");
  }
  void TearDown() override {
    db.reset();
    DeviceRegister::TearDown();
  }
  int Count(const std::string& sql) { return Scalar(*db, sql).AsInteger(); }
  std::unique_ptr<TIBDatabase> db;
};

TEST_F(ModemRegister, AddingAllAsksOnlyForModemsNotRegistered) {
  TFormModems w(db.get(), {"usb modem", "GSM Modem", "Old Modem"});
  EXPECT_EQ(w.listModems->count(), 3);
  ASSERT_EQ(w.Registered().size(), 2u);
  EXPECT_EQ(w.dbgModems->item(1, 0)->foreground().color(), QColor(Qt::red));
  QStringList asked;
  WhenModal([&](QWidget* d) {
    asked << d->windowTitle();
    w.FormRegistryModem->rbNewModem->setChecked(true);
    w.FormRegistryModem->accept();
  });
  w.btnAddModemsClick();
  EXPECT_EQ(asked, QStringList({"GSM Modem"}));
  EXPECT_EQ(Count("select count(*) from MODEMS where NAME = 'GSM Modem' and INSTALLED = 1"), 1);
  EXPECT_EQ(Count("select count(*) from MODEMS"), 3);
}

// The first statement that fails ends "Добавить все модемы": one question,
// one message, nothing further registered.
TEST_F(ModemRegister, AddingAllStopsAtTheFirstFailedInsert) {
  // NAME holds 256 characters: each of these fails at the server.
  const std::string tooLong(300, 'M');
  TFormModems w(db.get(), {tooLong + "1", tooLong + "2", tooLong + "3"});
  int asked = 0;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != w.FormRegistryModem) return;
    ++asked;
    w.FormRegistryModem->rbNewModem->setChecked(true);
    w.FormRegistryModem->accept();
  });
  answer.start(5);
  w.btnAddModemsClick();
  answer.stop();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Texts(MsgKind::Error).size(), 1);
  EXPECT_EQ(Count("select count(*) from MODEMS"), 2);
}

TEST_F(ModemRegister, ReplacementKeepsTheIdAndInstallsIt) {
  TFormModems w(db.get(), {"New Modem"});
  w.listModems->setCurrentRow(0);
  WhenModal([&](QWidget*) {
    auto& r = *w.FormRegistryModem;
    EXPECT_TRUE(r.rbReplaceModem->isEnabled());
    r.cbModems->setCurrentText("Old Modem");
    r.rbReplaceModem->setChecked(true);
    r.accept();
  });
  w.btnAddModemClick();
  EXPECT_EQ(Count("select ID from MODEMS where NAME = 'New Modem' and INSTALLED = 1"), 2);
  EXPECT_EQ(Count("select count(*) from CONNECTPARAMS where MODEM_ID = 2"), 3);
}

TEST_F(ModemRegister, DeletingAUsedModemMovesItsConnections) {
  TFormModems w(db.get(), {});
  w.SetCurrentModem(1);  // "Old Modem", used by three connections
  EXPECT_TRUE(w.btnRepairModem->isEnabled());
  QStringList offered;
  WhenModal([&](QWidget*) {
    auto* cb = w.FormDeleteModem->cbModems;
    for (int i = 0; i < cb->count(); ++i) offered << cb->itemText(i);
    cb->setCurrentIndex(0);
    w.FormDeleteModem->accept();
  });
  w.btnDeleteModemClick();
  EXPECT_EQ(Texts(MsgKind::Question), QStringList({"Удаляемый модем содержится в 3 соединениях"}));
  EXPECT_EQ(offered, QStringList({"Любой свободный модем", "USB Modem"}));
  EXPECT_EQ(Count("select count(*) from CONNECTPARAMS where MODEM_ID = 0"), 3);
  EXPECT_EQ(Count("select count(*) from MODEMS where ID = 2"), 0);

  // A modem used by no connection goes at once.
  messages.clear();
  w.SetCurrentModem(0);
  EXPECT_FALSE(w.btnRepairModem->isEnabled());
  w.btnDeleteModemClick();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Count("select count(*) from MODEMS"), 0);
}
}  // namespace
