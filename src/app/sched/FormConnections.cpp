/*
 * Shows the scheduler's connections as a sortable grid and turns the user's commands into calls on
 * a SchedEngine, the database and the host's callbacks. The engine reports changed rows through
 * onRowChanged; RefreshRow gathers their IDs, and RefreshChangedRows repaints their state from the
 * engine or asks GridReader to read them again on its own thread. The answer comes back as
 * kMsgGridRowsRead and is drawn by ChangedRowsRead, while ReopenConnectionQueries reads the whole
 * list on the window's thread and voids a select still out. busy_ is set for the length of an
 * import or export and makes the commands that test it return at once, because the progress panel
 * handles events in the middle of that work.
 */
#include "app/sched/FormConnections.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPalette>
#include <QTabWidget>
#include <QPainter>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>

#include <map>
#include <set>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>
#include <vector>

#include "app/sched/HandOff.h"
#include "app/sched/ReadTimes.h"
#include "app/sched/SchedEngine.h"
#include "runtime/DateTime.h"
#include "platform/db/Database.h"
#include "platform/gui/GuiEvents.h"
#include "app/loader/ModuleLoader.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/settings/SettingsStore.h"

namespace dortex::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Box(BoxKind kind, const std::string& text, const std::string& caption) {
  BoxRequest r;
  r.text = text;
  r.caption = caption;
  r.kind = kind;
  r.topmost = true;
  ShowBox(r);
}

// No is the default answer, so a stray Enter does not start a deletion or a restart of the
// polling.
bool Ask(const std::string& text) {
  BoxRequest r;
  r.text = text;
  r.caption = "Подтвердите";
  r.kind = BoxKind::Question;
  r.buttons = BoxButtons::YesNo;
  r.defaultAnswer = BoxAnswer::No;
  return ShowBox(r) == BoxAnswer::Yes;
}

// The grid's field names, by column.
const char* const kFieldNames[TFormConnections::cCount] = {
    "METHOD", "NUMBER", "IDQJ02", "DATELASTREAD", "DEV_NUM", "MODEL_NAME", "DEV_PTR",
    "DEV_PST", "STATE", "PROGRESS", "ATTEMPT", "DATA_TO_READ", "SHEDULE", "DEV_NOTES"};
// What the list orders by for each column; none: the column is calculated.
const char* const kSortColumns[TFormConnections::cCount] = {
    "CP.METHOD", "CP.NUMBER", "CP.IDQJ02", "C.DATELASTREAD", "D.DEV_NUM", "M.MODEL_NAME", "P1.PTRPST_NAME",
    "P2.PTRPST_NAME", "C.STATE", nullptr, nullptr, nullptr, nullptr, "D.DEV_NOTES"};

// Gives -1 for a name that is no column, which is how a stored sort naming an unknown field gets
// dropped. The result indexes kSortColumns as well, so both arrays must keep the order of the
// grid's columns.
int ColumnOfField(const std::string& name) {
  for (int c = 0; c < TFormConnections::cCount; ++c)
    if (name == kFieldNames[c]) return c;
  return -1;
}

// Item roles: the connection's DEV_ID and DLL_ID, the progress a bar shows.
constexpr int kDevIdRole = Qt::UserRole;      // on the device number's item
// The same role number as kDevIdRole and as the connection ID on the items of column 0: what
// Qt::UserRole holds depends on the column, so a reader must pick the column first. RowValue
// relies on this.
constexpr int kDllIdRole = Qt::UserRole;      // on the model's item
// Left invalid on a row without a bar; ProgressDelegate then draws the plain cell.
constexpr int kBarRole = Qt::UserRole + 1;    // on the progress item: the percent
// Kept with kAttemptsRole on the item because ShowRowState repaints a row without reading the
// database and has to get both values from somewhere.
constexpr int kDisabledRole = Qt::UserRole + 2;  // on the state item: the connection is disabled
constexpr int kAttemptsRole = Qt::UserRole + 3;  // on the state item: ATTEMPTSOFREAD

const char* const kFormKey = "ScheduleForm";

std::string FormKey() { return std::string(kGuiKey) + "\\" + kFormKey; }

// Splits at runs of white space, so an empty setting gives an empty list and doubled spaces give
// no empty words.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The progress column draws its bar; the other cells as usual.
class ProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base class paints first so that the cell's background and selection are there; the bar
  // then covers all but a one-pixel rim of the cell.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const QVariant bar = index.data(kBarRole);
    if (bar.isValid()) PaintProgressBar(*painter, option.rect, bar.toInt());
  }
};

}  // namespace

// Reads the changed rows of the grid on a thread and a database connection
// of its own, one select at a time; the window's thread hands it the select
// without waiting and takes the rows when its message comes.
class TFormConnections::GridReader {
 public:
  // One answer to one select. The serial is copied from the request so that the window can tell an
  // answer it still wants from one that a full reload has overtaken.
  struct Rows {
    uint64_t serial = 0;
    std::vector<std::vector<DbValue>> rows;
    bool failed = false;
  };
  GridReader(std::string database, IMessageSink* sink) : database_(std::move(database)), sink_(sink) {}
  // Wakes the loop in case it sleeps, then joins, so the thread is gone before the queues it uses
  // are destroyed. Loop looks at stop_ when it finds no request waiting, so selects already queued
  // are still run first and closing can take as long as they do.
  ~GridReader() {
    stop_ = true;
    asks_.WakeAll();
    if (thread_.joinable()) thread_.join();
  }
  // Called from the window's thread and returns without waiting for the database. The thread is
  // started by the first request, so a window that never needs a partial refresh has neither the
  // thread nor the second connection.
  void Read(uint64_t serial, std::string sql) {
    asks_.Push(Ask{serial, std::move(sql)});
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  // Returns false when no answer is waiting; the caller loops on it, as one message may find
  // several answers or none.
  bool Take(Rows& out) { return rows_.TryTake(out); }

 private:
  struct Ask {
    uint64_t serial = 0;
    std::string sql;
  };
  void Loop() {
    std::unique_ptr<TIBDatabase> db;
    for (;;) {
      // The mark is taken before the queue is looked at. A push or the destructor's wake that
      // falls between the look and the wait then counts as newer than the mark, and the thread
      // does not sleep through it.
      const uint32_t mark = asks_.Mark();
      Ask ask;
      if (!asks_.TryTake(ask)) {
        if (stop_) return;
        asks_.WaitFrom(mark);
        continue;
      }
      Rows out;
      out.serial = ask.serial;
      try {
        // The connection is opened with the first select and kept for the later ones. Opening it
        // inside the try makes a failed connect an ordinary failed answer instead of an exception
        // that would end the thread and, with it, the program.
        if (!db) {
          db = std::make_unique<TIBDatabase>(database_);
          db->Open();
        }
        TIBTransaction trn(*db, {"read", "read_committed", "rec_version"});
        TIBSQL q(trn);
        q.SetSQL(ask.sql);
        q.ExecQuery();
        for (; !q.Eof(); q.Next()) {
          std::vector<DbValue> v;
          for (int i = 0; i < q.FieldCount(); ++i) v.push_back(q.Field(i));
          out.rows.push_back(std::move(v));
        }
        q.Close();
        trn.Commit();
      } catch (const std::exception&) {
        // The connection is dropped after a failure, so the next request opens a new one rather
        // than reusing one that may be broken. Rows fetched before the error are thrown away: an
        // answer is whole or marked failed.
        db.reset();
        out.rows.clear();
        out.failed = true;
      }
      // The answer is queued before the message is posted; the other way round, the window could
      // handle the message, find nothing to take and be left without a further signal. A failed
      // answer is posted too, since the window has to clear asked_ before it can send the next
      // select.
      rows_.Push(std::move(out));
      if (sink_) sink_->Post(kMsgGridRowsRead, 0, 0);
    }
  }
  const std::string database_;
  IMessageSink* sink_;
  HandOff<Ask> asks_;
  HandOff<Rows> rows_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Pads the number with leading zeros up to the count of '0' characters in the mask; the mask's
// other characters have no effect. 123 with the mask "00000" gives "00123", while 1234567 is
// already longer and stays whole.
std::string DeviceNumberText(int64_t number, const std::string& mask, int32_t dll) {
  if (number == 0) return "0";  // the mask is not applied to 0
  // For DLL 4 the low 15 bits are shown: 32773 (0x8005) becomes 5. The test for 0 came before
  // this, so 32768 turns into 0 here and is still padded by the mask.
  if (dll == 4) number &= 0x7FFF;
  std::string digits = std::to_string(number);
  const size_t zeros = static_cast<size_t>(std::count(mask.begin(), mask.end(), '0'));
  if (digits.size() < zeros) digits.insert(0, zeros - digits.size(), '0');
  return digits;
}

// The first match wins, so a method text holding both "Модем" and "Internet" is tagged "Мод". The
// first two names must match exactly, the others are searched for inside the text, and an unknown
// or empty method leaves the cell blank.
std::string MethodTag(const std::string& m) {
  if (m == "Локальный" || m == "COM-порт (RS-232)") return "Com";
  if (m.find("Модем") != std::string::npos) return "Мод";
  if (m.find("Ethernet") != std::string::npos || m.find("ЦЯС") != std::string::npos) return "Eth";
  if (m.find("Internet") != std::string::npos) return "Int";
  return "";
}

// The shortest period wins when several are set: 90, 1, 0 reads "Через интервал 90 мин" and the
// day flag is not mentioned. With all three 0 the connection is shown as waiting its turn.
std::string ScheduleText(int32_t everyHour, int32_t everyDay, int32_t everyWeek) {
  if (everyHour != 0) return "Через интервал " + std::to_string(everyHour) + " мин";
  if (everyDay != 0) return "Каждый день";
  if (everyWeek != 0) return "Каждую неделю";
  return "В порядке очереди";
}

// A TDateTime counts days, with the time of day as the fraction: 45000.5 is noon and is shown with
// its time, 45000.0 has no fraction and is shown as a date alone. FillRow passes 0 for a null
// column, which gives "никогда".
std::string LastReadText(TDateTime t) {
  if (t == 0) return "никогда";
  return t == std::floor(t) ? FormatDate(t) : FormatDateTime(t);
}

// Packs the two flags into v, days as 1 and hours as 2. Days alone give 1, both give 3, and the
// remaining values 0 and 2 share the text "Тек".
std::string DataToReadText(int32_t days, int32_t hours) {
  const int v = (days ? 1 : 0) | (hours ? 2 : 0);
  return v == 1 ? "Тек+Сут" : v == 3 ? "Тек+Сут+Час" : "Тек";
}

// Allows five pixels for each character of the number and none for the "%" sign. For a bar 100
// wide at 45 percent the offset is (100 - 10) / 2 = 45. For one 8 wide at 100 percent it is (8 -
// 15) / 2 = -3, so the text starts left of the bar and is cut by the clip.
int ProgressTextLeft(const QRect& bar, int percent) {
  // Integer division toward zero, as the bar's width may be the smaller.
  return bar.left() + (bar.width() - 5 * static_cast<int>(std::to_string(percent).size())) / 2;
}

void PaintProgressBar(QPainter& painter, const QRect& cell, int percent) {
  const QRect r = cell.adjusted(1, 1, -1, -1);
  // A column dragged down to two pixels or fewer leaves nothing inside the rim.
  if (r.width() <= 0 || r.height() <= 0) return;
  painter.save();
  painter.setClipRect(r);
  // Sky blue framed black, then the done part in navy over the frame.
  painter.fillRect(r, QColor(166, 202, 240));
  painter.setPen(Qt::black);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(r.adjusted(0, 0, -1, -1));
  // The fill is clamped but the text is not: -1, shown for a row that this program is not reading,
  // draws an empty bar with "-1%" on it. In a cell 100 wide r is 98 wide, and 50 percent fills 49
  // pixels.
  const int filled = std::clamp(percent, 0, 100) * r.width() / 100;
  if (filled > 0) painter.fillRect(QRect(r.left(), r.top(), filled, r.height()), QColor(0, 0, 128));
  // The percent in white from where five pixels a digit would centre it,
  // at the bar's top.
  painter.setPen(Qt::white);
  painter.drawText(QRect(ProgressTextLeft(r, percent), r.top(), r.width(), r.height()), Qt::AlignLeft | Qt::AlignTop,
                   QString::number(percent) + "%");
  painter.restore();
}

// Builds in an order that matters: the sink before the reader and the engine that take it, the
// grid and buttons before the first ReopenConnectionQueries, and Actions before the menus and
// before UpdateEnabling, which looks actions up by name. The scheduler starts stopped; its timer
// is set up here but started by btnRunClick.
TFormConnections::TFormConnections(IReadHost& host, TIBDatabase& db, QWidget* parent)
    : QWidget(parent), host_(host), db_(db) {
  setObjectName("FormConnections");
  setWindowTitle("Планировщик (Остановлен)");
  setProperty("helpKeyword", QStringLiteral("scheduler_read_data"));
  resize(794, 453);
  // One sink serves both senders. The reader's message is handled by the window itself and the
  // rest are passed on to the engine.
  sink_ = new QtMessageSink(
      [this](const Message& m) {
        if (m.msg == kMsgGridRowsRead) return ChangedRowsRead();
        engine_->HandleMessage(m);
      },
      this);
  // Given the database's name rather than db itself, so its selects run on a connection of their
  // own and do not share one with the window's thread.
  reader_ = std::make_unique<GridReader>(db.DatabaseName(), sink_);
  SchedOptions o;
  // A function, not a number, so that the engine can ask for the limit as it stands in the host's
  // settings at the moment it needs it.
  o.maxReads = [this] { return host_.LinkSettings().GlobalMaxQueryConnections; };
  engine_ = std::make_unique<SchedEngine>(host, db, sink_, o);
  // Goes through RefreshRow, which merely notes the ID, so a burst of changes from the engine does
  // not cost a repaint apiece.
  engine_->onRowChanged = [this](int32_t id, bool reload) { RefreshRow(id, reload); };

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  pgcConnections = new QTabWidget(this);
  pgcConnections->setObjectName("pgcConnections");
  auto* page = new QWidget;
  page->setObjectName("tsConnections");
  pgcConnections->addTab(page, "Список соединений");
  outer->addWidget(pgcConnections, 1);
  auto* layout = new QVBoxLayout(page);
  dbgConnections = new QTableWidget(0, cCount, this);
  dbgConnections->setObjectName("dbgConnections");
  dbgConnections->setHorizontalHeaderLabels({" ", "Номер тел-на (IP)", "ID QJ-02", "Дата последнего считывания",
                                             "Номер прибора", "Исполнение", "Потребитель", "Поставщик", "Статус",
                                             "Прогресс", "Попытка", "Считываемые данные", "Расписание опроса",
                                             "Примечание"});
  dbgConnections->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbgConnections->setSelectionMode(QAbstractItemView::ExtendedSelection);
  dbgConnections->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dbgConnections->setAlternatingRowColors(true);
  {
    // Every second row tinted.
    QPalette palette = dbgConnections->palette();
    palette.setColor(QPalette::AlternateBase, QColor(251, 254, 255));
    dbgConnections->setPalette(palette);
  }
  // A right-button press keeps a selection of several rows; otherwise the
  // current row alone is selected. The press does not move the current row.
  dbgConnections->viewport()->installEventFilter(this);
  dbgConnections->verticalHeader()->setMinimumSectionSize(17);
  dbgConnections->verticalHeader()->setDefaultSectionSize(17);
  dbgConnections->horizontalHeader()->setFixedHeight(17);
  dbgConnections->horizontalHeader()->setSectionsMovable(true);
  dbgConnections->horizontalHeader()->setSortIndicatorShown(true);
  // Section -1 shows no arrow: until a sort is applied the list stands in its default order.
  dbgConnections->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  dbgConnections->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dbgConnections->horizontalHeader(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addAction("Выбор колонок...", this, [this] { ChooseColumns(); });
    menu.exec(dbgConnections->horizontalHeader()->mapToGlobal(at));
  });
  dbgConnections->setItemDelegateForColumn(cProgress, new ProgressDelegate(dbgConnections));
  SizeColumns();
  layout->addWidget(dbgConnections);
  auto* buttons = new QHBoxLayout;
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  btnRun = button("btnRun", "Запустить");
  ilConnections = {style()->standardIcon(QStyle::SP_MediaPlay), style()->standardIcon(QStyle::SP_MediaStop)};
  btnBreak = button("btnBreak", "Прервать");
  btnAdd = button("btnAdd", "Добавить");
  btnEdit = button("btnEdit", "Изменить");
  btnDelete = button("btnDelete", "Удалить");
  buttons->addStretch();
  btnRestart = button("BitBtn7", "Начать опрос заново");
  layout->addLayout(buttons);

  // A child of the grid but not in a layout, so it floats over the rows; StartProgress places it
  // and brings it to the front.
  pnlProgress = new QWidget(dbgConnections);
  pnlProgress->setObjectName("pnlProgress");
  pnlProgress->setAutoFillBackground(true);
  pnlProgress->setFixedSize(266, 41);
  // The count over the bar, "Прервать" beside it.
  auto* pl = new QVBoxLayout(pnlProgress);
  pl->setContentsMargins(3, 1, 3, 2);
  pl->setSpacing(1);
  lbProgress = new QLabel(pnlProgress);
  lbProgress->setAlignment(Qt::AlignCenter);
  pb = new QProgressBar(pnlProgress);
  pb->setTextVisible(false);
  BitBtn1 = new QPushButton("Прервать", pnlProgress);
  BitBtn1->setObjectName("BitBtn1");
  pl->addWidget(lbProgress);
  auto* barRow = new QHBoxLayout;
  barRow->setSpacing(4);
  barRow->addWidget(pb, 1);
  barRow->addWidget(BitBtn1);
  pl->addLayout(barRow);
  pnlProgress->hide();
  // Merely sets a flag. StepProgress returns it to the running import or export, which stops
  // between two rows.
  connect(BitBtn1, &QPushButton::clicked, this, [this] { cancel_ = true; });

  // The status bar has one panel, 50 pixels wide: the scheduler's text.
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);
  stPanel = new QLabel(StatusBar);
  stPanel->setObjectName("stPanel0");
  stPanel->setMinimumWidth(50);
  StatusBar->addWidget(stPanel);
  outer->addWidget(StatusBar);
  engine_->onStatusText = [this](const std::string& t) { stPanel->setText(Q(t)); };
  engine_->onErrorBox = [](const std::string& t) { Box(BoxKind::Error, t, "Ошибка"); };

  struct A {
    const char* name;
    const char* text;
    const char* keys;
    std::function<void()> run;
  };
  const A actions[] = {
      {"actRead", "Считать параметры прибора...", "Ctrl+R", [this] { actReadExecute(); }},
      {"actBreak", "Прервать считывание", "Ctrl+B", [this] { actBreakExecute(); }},
      {"actViewData", "Просмотр архива...", "Ctrl+V", [this] { actViewDataExecute(); }},
      {"actViewLog", "Журнал анализатора...", "Ctrl+J", [this] { actViewLogExecute(); }},
      {"actAdd", "Добавить соединение...", "Ins", [this] { AddConnection(); }},
      {"actEdit", "Изменить соединение...", "Ctrl+E", [this] { actEditExecute(); }},
      {"actDelete", "Удалить соединение...", "Del", [this] { DeleteSelectedConnections(); }},
      {"actSelectAll", "Выделить все", "Ctrl+A", [this] { dbgConnections->selectAll(); }},
      {"actModems", "Модемы", "", [this] {
         if (!busy_ && ShowModems) ShowModems();
       }},
      {"actImportConTable", "Импорт таблицы соединений из файла...", "", [this] { actImportConTableExecute(); }},
      {"actExportConTable", "Экспорт таблицы соединений в файл...", "", [this] { actExportConTableExecute(); }},
  };
  // Adding the action to the window is what makes its shortcut work, even for actions that appear
  // in no menu. The menus, the popup and UpdateEnabling then find it in Actions under its name, so
  // a renamed action must be renamed there too.
  for (const auto& a : actions) {
    auto* act = new QAction(a.text, this);
    act->setObjectName(a.name);
    if (*a.keys) act->setShortcut(QKeySequence(a.keys));
    connect(act, &QAction::triggered, this, a.run);
    addAction(act);
    Actions[a.name] = act;
  }
  // The menu bar: the modems and the connection-table files.
  auto* menu = new QMenuBar(this);
  menu->setObjectName("mmConnections");
  menu->addAction(Actions["actModems"]);
  QMenu* files = menu->addMenu("Импорт/Экспорт");
  files->addAction(Actions["actImportConTable"]);
  files->addAction(Actions["actExportConTable"]);
  outer->setMenuBar(menu);
  dbgConnections->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto separator = [this] {
    auto* a = new QAction(this);
    a->setSeparator(true);
    return a;
  };
  // The popup names two commands in its own words: its items follow their
  // actions (enabled, triggered) under these captions.
  auto popupItem = [this](QAction* action, const char* caption) {
    auto* item = new QAction(caption, this);
    item->setObjectName(action->objectName() + "Popup");
    item->setEnabled(action->isEnabled());
    connect(action, &QAction::changed, item, [action, item] { item->setEnabled(action->isEnabled()); });
    connect(item, &QAction::triggered, action, &QAction::trigger);
    return item;
  };
  dbgConnections->addActions({popupItem(Actions["actRead"], "Считать параметры прибора"), Actions["actBreak"],
                              Actions["actViewData"], Actions["actViewLog"], separator(), Actions["actAdd"],
                              Actions["actEdit"], popupItem(Actions["actDelete"], "Удалить соединение"), separator(),
                              Actions["actSelectAll"]});
  connect(btnRun, &QPushButton::clicked, this, [this] { btnRunClick(); });
  connect(btnBreak, &QPushButton::clicked, this, [this] { actBreakExecute(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddConnection(); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { actEditExecute(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteSelectedConnections(); });
  connect(btnRestart, &QPushButton::clicked, this, [this] { BitBtn7Click(); });
  connect(dbgConnections, &QTableWidget::cellDoubleClicked, this, [this] { actReadExecute(); });
  connect(dbgConnections, &QTableWidget::itemSelectionChanged, this, [this] { UpdateEnabling(); });
  connect(dbgConnections->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    // Calculated columns have no entry in kSortColumns and a click on them does nothing.
    if (column < 0 || column >= cCount || !kSortColumns[column]) return;
    // One sort column at a time; a second click turns its direction.
    const bool ascending = sort_.empty() || sort_[0].first != kFieldNames[column] || !sort_[0].second;
    ApplySort({{kFieldNames[column], ascending}});
  });

  timConnections = new QTimer(this);
  timConnections->setInterval(5000);
  connect(timConnections, &QTimer::timeout, this, [this] { timConnectionsTimer(); });

  // Done before the list is first read, so that the grid shows the states as they are after it. A
  // failure does not keep the window from opening.
  try {
    engine_->ResetUnfinishedStates();
  } catch (const std::exception&) {
  }
  // The stored sort is merely read here and is applied when the window is shown; the load below
  // still uses the default order.
  LoadStoredSort();
  ReopenConnectionQueries();
}

// The engine is destroyed by hand while the window is still whole, because its callbacks write to
// the grid and the status panel. The timer is stopped first so that no pass can be asked of an
// engine that is gone.
TFormConnections::~TFormConnections() {
  timConnections->stop();
  engine_.reset();
}

// btnRunClick is a toggle, so it may be called here only while the scheduler runs. Going through
// it also brings the button, the title and the timer in line with the stopped engine before the
// reads themselves are ended.
void TFormConnections::EndAllReads() {
  if (engine_->Running()) btnRunClick();
  engine_->EndAll();
}

bool TFormConnections::Running() const { return engine_->Running(); }

bool TFormConnections::eventFilter(QObject* watched, QEvent* event) {
  if (watched == dbgConnections->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    dbgConnectionsMouseDown();
    // Returning true keeps the press from the table, which would otherwise move the current row
    // and replace the selection. The popup still opens, since Qt sends the context menu request as
    // an event of its own.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// With two or more rows selected nothing changes, so the popup acts on them all. The current row
// is read before the selection is cleared and is then selected alone; without one the selection
// ends up empty.
void TFormConnections::dbgConnectionsMouseDown() {
  if (dbgConnections->rowCount() == 0 || dbgConnections->selectionModel()->selectedRows().size() >= 2) return;
  const int row = dbgConnections->currentRow();
  dbgConnections->clearSelection();
  if (row >= 0) dbgConnections->selectRow(row);
}

// Toggles the scheduler. The engine's own Running() is the state that counts, with no copy kept
// here, and the timer, icon, captions and titles are all set from the one value run so that they
// cannot disagree.
void TFormConnections::btnRunClick() {
  if (busy_) return;
  const bool run = !engine_->Running();
  engine_->SetRunning(run);
  if (run) timConnections->start();
  else timConnections->stop();
  const QString name = InfoBaseName ? InfoBaseName() : QString();
  btnRun->setIcon(ilConnections[run ? 1 : 0]);
  btnRun->setText(run ? "Остановить" : "Запустить");
  setWindowTitle((run ? "Планировщик (Запущен) - " : "Планировщик (Остановлен) - ") + name);
  if (OnRunText) OnRunText(run ? " Планировщик: запущен" : " Планировщик: остановлен");
}

// While an import or export runs the tick is skipped and the timer left going, so passes resume by
// themselves within five seconds of its end. Otherwise the timer is stopped for the length of the
// call, and the next interval is counted from its end.
void TFormConnections::timConnectionsTimer() {
  if (busy_) return;
  timConnections->stop();
  // The rows are read on a worker, the pass runs when they are there; it
  // logs its own failures, and the rows it changed are refreshed.
  engine_->TickInBackground();
  // Re-armed whatever the pass did, so a started scheduler never stands still.
  if (engine_->Running()) timConnections->start();
}

// Gives connection IDs from top to bottom of the grid. Qt lists selected rows in no promised
// order, so they are sorted: rows picked as 5, 2, 3 come out as 2, 3, 5. With nothing selected the
// current row stands in; the result is empty when there is neither.
std::vector<int32_t> TFormConnections::SelectedIds() const {
  std::vector<int32_t> ids;
  auto rows = dbgConnections->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const auto& r : rows) ids.push_back(dbgConnections->item(r.row(), 0)->data(Qt::UserRole).toInt());
  if (ids.empty() && dbgConnections->currentRow() >= 0)
    ids.push_back(dbgConnections->item(dbgConnections->currentRow(), 0)->data(Qt::UserRole).toInt());
  return ids;
}

int TFormConnections::RowOfId(int32_t id) const {
  // The index says where the row is; the row itself confirms it. Should
  // the grid have changed otherwise, it is walked once and the index made
  // again.
  auto at = rowOfId_.find(id);
  if (at != rowOfId_.end() && at->second < dbgConnections->rowCount()) {
    const QTableWidgetItem* item = dbgConnections->item(at->second, 0);
    if (item && item->data(Qt::UserRole).toInt() == id) return at->second;
  }
  // An index with as many entries as the grid has rows is taken as complete, so an ID missing from
  // it is not listed. This answers without a walk when 300 rows and 300 entries meet an unknown
  // ID; if the counts differ the index is made again.
  if (at == rowOfId_.end() && static_cast<int>(rowOfId_.size()) == dbgConnections->rowCount()) return -1;
  IndexRows();
  at = rowOfId_.find(id);
  return at == rowOfId_.end() ? -1 : at->second;
}

// Const, as RowOfId calls it during a lookup: it rebuilds the cached index and leaves the grid
// alone. ReopenConnectionQueries fills the same index while it fills the rows.
void TFormConnections::IndexRows() const {
  rowOfId_.clear();
  for (int r = 0; r < dbgConnections->rowCount(); ++r)
    if (const QTableWidgetItem* item = dbgConnections->item(r, 0)) rowOfId_[item->data(Qt::UserRole).toInt()] = r;
}

void TFormConnections::actReadExecute() {
  if (busy_) return;
  // None selected: the current row is.
  if (dbgConnections->selectionModel()->selectedRows().isEmpty() && dbgConnections->currentRow() >= 0)
    dbgConnections->selectRow(dbgConnections->currentRow());
  engine_->ReadNow(SelectedIds());
  ReopenConnectionQueries();
}

// Acts on the current row alone, even when several are selected, in line with UpdateEnabling,
// which enables the button by the current row's state.
void TFormConnections::actBreakExecute() {
  if (busy_ || dbgConnections->currentRow() < 0) return;
  const int32_t id = dbgConnections->item(dbgConnections->currentRow(), 0)->data(Qt::UserRole).toInt();
  try {
    engine_->Break(id, true);
  } catch (const std::exception& e) {
    Box(BoxKind::Error, e.what(), "Ошибка");
  }
  ReopenConnectionQueries();
}

// Reads the Qt::UserRole value of a cell: the DLL_ID for cModel, the DEV_ID for cDevNum. A
// negative row or a missing item gives 0, the value FillRow also stores for a null column.
int32_t TFormConnections::RowValue(int row, int column) const {
  const QTableWidgetItem* item = row >= 0 ? dbgConnections->item(row, column) : nullptr;
  return item ? item->data(Qt::UserRole).toInt() : 0;
}

void TFormConnections::actViewDataExecute() {
  if (busy_) return;
  auto rows = dbgConnections->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows) {
    const int row = index.row();
    // Makes the row current, so the user sees which device is being opened; NoUpdate keeps the
    // selection as it was while the loop goes through it.
    dbgConnections->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
    ModuleLoader* loader = host_.Loader();
    const int32_t dll = RowValue(row, cModel), devId = RowValue(row, cDevNum);
    stUBP* plugin = loader && dll ? loader->FindModuleByDllId(dll) : nullptr;
    // A device without a loaded module gets a message and the loop goes on, so one such row does
    // not keep the other selected devices from opening.
    if (!plugin || !plugin->SyncroFunc) {
      Box(BoxKind::Information, "Библиотека для выбранного прибора не загружена", "");
      continue;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
      // The exception must not leave the loop: Qt stacks override cursors, and the restore below
      // has to be reached once for the one set above.
      plugin->SyncroFunc(devId, kSyncOpenDataWindow, nullptr);
    } catch (...) {
      // A failure of the plug-in only gives the cursor back.
    }
    QApplication::restoreOverrideCursor();
  }
}

void TFormConnections::actViewLogExecute() {
  const int row = dbgConnections->currentRow();
  if (row < 0 || !ShowDeviceJournal) return;
  ShowDeviceJournal(RowValue(row, cDevNum));
}

// Makes this the order of both the grid and the engine's queue. Fields that are unknown or
// calculated, such as PROGRESS, are dropped. The grid is ordered by all the fields left, the queue
// and the header's arrow by the first alone. Returns false, with nothing changed, while an import
// or export runs.
bool TFormConnections::ApplySort(const SortList& sort) {
  if (busy_) return false;
  SortList known;
  for (const auto& entry : sort) {
    const int c = ColumnOfField(entry.first);
    if (c >= 0 && kSortColumns[c]) known.push_back(entry);
  }
  dbgConnections->clearSelection();
  // Set before the reload at the end, which builds its "order by" from sort_.
  sort_ = known;
  // The queue is taken in the grid's order.
  if (sort_.empty())
    engine_->SetQueueOrder("", true);
  else
    engine_->SetQueueOrder(sort_[0].first, sort_[0].second);
  QHeaderView* header = dbgConnections->horizontalHeader();
  if (sort_.empty())
    header->setSortIndicator(-1, Qt::AscendingOrder);
  else
    header->setSortIndicator(ColumnOfField(sort_[0].first), sort_[0].second ? Qt::AscendingOrder : Qt::DescendingOrder);
  ReopenConnectionQueries();
  return true;
}

// Field names and directions are two lists matched by position. "METHOD NUMBER" with directions
// "ASC" gives METHOD ascending and NUMBER descending, since a missing direction counts as not
// "ASC". Names are not checked here; ApplySort drops those it does not know.
void TFormConnections::LoadStoredSort() {
  try {
    auto& s = SettingsStore::Instance();
    const std::vector<std::string> fields = Words(s.GetString(FormKey(), "SortFields").value_or(""));
    const std::vector<std::string> directions = Words(s.GetString(FormKey(), "SortDirections").value_or(""));
    for (size_t i = 0; i < fields.size(); ++i)
      storedSort_.emplace_back(fields[i], i < directions.size() && directions[i] == "ASC");
  } catch (...) {
    // What was read so far stays.
  }
}

// Called when the window is hidden. A failure to store is passed over, so that it cannot keep the
// window from closing.
void TFormConnections::SaveFormState() {
  try {
    auto& s = SettingsStore::Instance();
    std::string fields, directions;
    for (const auto& [field, ascending] : sort_) {
      fields += (fields.empty() ? "" : " ") + field;
      directions += (directions.empty() ? "" : " ") + std::string(ascending ? "ASC" : "DESC");
    }
    s.WriteString(FormKey(), "SortFields", fields);
    s.WriteString(FormKey(), "SortDirections", directions);
    const QByteArray columns = dbgConnections->horizontalHeader()->saveState();
    s.WriteBinary(FormKey(), "Columns", std::vector<uint8_t>(columns.begin(), columns.end()));
    const QByteArray place = saveGeometry();
    s.WriteBinary(FormKey(), "Position", std::vector<uint8_t>(place.begin(), place.end()));
    // The next showEvent applies storedSort_, so without this copy the window would come back in
    // the order it had at its first opening.
    storedSort_ = sort_;
  } catch (...) {
  }
}

void TFormConnections::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  const QString name = InfoBaseName ? InfoBaseName() : QString();
  if (!Running()) btnRun->setIcon(ilConnections[0]);
  setWindowTitle((Running() ? "Планировщик (Запущен) - " : "Планировщик (Остановлен) - ") + name);
  if (!restored_) {
    // Set before the attempt, so a failed restore is not tried again. Later shows keep the place
    // and columns the window has by then.
    restored_ = true;
    try {
      auto& s = SettingsStore::Instance();
      if (auto columns = s.GetBinary(FormKey(), "Columns"))
        dbgConnections->horizontalHeader()->restoreState(QByteArray(reinterpret_cast<const char*>(columns->data()),
                                                                    static_cast<qsizetype>(columns->size())));
      auto place = s.GetBinary(FormKey(), "Position");
      if (!place || !restoreGeometry(QByteArray(reinterpret_cast<const char*>(place->data()),
                                                static_cast<qsizetype>(place->size())))) {
        // No place kept yet: the middle of the screen.
        if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
          const QRect area = screen->availableGeometry();
          move(area.left() + std::max(0, (area.width() - width()) / 2),
               area.top() + std::max(0, (area.height() - height()) / 2));
        }
      }
    } catch (...) {
    }
  }
  // Runs at each show and reads the list afresh through ApplySort. It follows the restore because
  // the header's saved state carries a sort arrow of its own, which ApplySort sets to match the
  // real order.
  if (!storedSort_.empty()) ApplySort(storedSort_);
}

// A dialog opened while a modal one is up has to belong to that one, or it would be blocked by it.
QWidget* TFormConnections::DialogOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return this;
}

void TFormConnections::SizeColumns() {
  const QFontMetrics cell = dbgConnections->fontMetrics();
  // Widths in characters (the width of "0" each) with the text's margins
  // on both sides; a column is never narrower than its title as the header
  // lays it out (with room for the sort arrow).
  const int margins = 2 * (dbgConnections->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, dbgConnections) + 1);
  const int zero = cell.horizontalAdvance(QLatin1Char('0'));
  const int chars[cCount] = {4, 15, 12, 13, 10, 13, 28, 25, 25, 10, 7, 5, 18, 26};
  for (int c = 0; c < cCount; ++c) {
    // With a "0" 7 pixels wide and margins of 6 in all, a column of 15 characters becomes 15 * 7 +
    // 6 = 111 pixels, or wider if its title needs more.
    int w = std::max(chars[c] * zero + margins, dbgConnections->horizontalHeader()->sectionSizeHint(c));
    // The schedule has no width of its own: as wide as its longest text.
    if (c == cSchedule) w = std::max(w, cell.horizontalAdvance(Q(ScheduleText(59, 0, 0))) + margins);
    dbgConnections->setColumnWidth(c, w);
  }
}

void TFormConnections::hideEvent(QHideEvent* e) {
  SaveFormState();
  QWidget::hideEvent(e);
}

// Flags go by column number, not by the place a column was dragged to. With no flag set, an empty
// list included, it returns false and changes nothing, because a grid with every column hidden
// would have no header left to open the chooser from. Surplus flags are ignored and columns
// without a flag stay as they are.
bool TFormConnections::SetShownColumns(const std::vector<bool>& shown) {
  if (std::none_of(shown.begin(), shown.end(), [](bool b) { return b; })) return false;
  for (int c = 0; c < cCount && c < static_cast<int>(shown.size()); ++c) dbgConnections->setColumnHidden(c, !shown[c]);
  return true;
}

void TFormConnections::ChooseColumns() {
  QDialog dlg(this);
  dlg.setWindowTitle("Выбор колонок");
  auto* lay = new QVBoxLayout(&dlg);
  std::vector<QCheckBox*> boxes;
  for (int c = 0; c < cCount; ++c) {
    auto* cb = new QCheckBox(dbgConnections->horizontalHeaderItem(c)->text(), &dlg);
    cb->setChecked(!dbgConnections->isColumnHidden(c));
    lay->addWidget(cb);
    boxes.push_back(cb);
  }
  auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
  bb->button(QDialogButtonBox::Ok)->setText("&OK");
  lay->addWidget(bb);
  // The dialog closes on OK only if SetShownColumns took the choice; after the warning it stays
  // open with the boxes as they were. The lambda may hold locals by reference because exec() below
  // does not return before the dialog is closed.
  connect(bb, &QDialogButtonBox::accepted, &dlg, [&] {
    std::vector<bool> shown;
    for (QCheckBox* cb : boxes) shown.push_back(cb->isChecked());
    if (!SetShownColumns(shown)) {
      Box(BoxKind::Warning, "Невозможно скрыть все колонки!", "Выбор колонок");
      return;
    }
    dlg.accept();
  });
  dlg.exec();
}

void TFormConnections::StartProgress(int n) {
  cancel_ = false;
  // At least 1, since a QProgressBar whose minimum and maximum are both 0 shows an endless busy
  // animation.
  pb->setMaximum(std::max(n, 1));
  pb->setValue(0);
  lbProgress->clear();
  // Centres the panel: on a grid 780 wide it starts at 390 - 133 = 257. On a grid smaller than the
  // panel it starts at 0, which keeps the left edge in view.
  pnlProgress->move(std::max(0, dbgConnections->width() / 2 - pnlProgress->width() / 2),
                    std::max(0, dbgConnections->height() / 2 - pnlProgress->height() / 2));
  pnlProgress->show();
  pnlProgress->raise();
}

bool TFormConnections::StepProgress(int i, int n) {
  if (i > 0) {
    pb->setValue(std::min(i, pb->maximum()));
    lbProgress->setText("Обработано " + QString::number(i) + " из " + QString::number(n));
  }
  // "Прервать" is honoured before the next row.
  QApplication::processEvents();
  return !cancel_;
}

// The dialog needs a row to stand on, so the row is inserted and committed before it opens, and a
// DEV_ID of -1 marks it as unfinished until the dialog is accepted and its values are stored.
void TFormConnections::AddConnection() {
  if (busy_ || !EditParams) return;
  dbgConnections->clearSelection();
  // The new connection's row comes first, marked by DEV_ID -1 while it is
  // edited (the scheduler passes such rows over); it stands in the list,
  // selected.
  int32_t id = -1;
  try {
    {
      // Nowait makes a lock held by another transaction an error at once instead of a frozen
      // window. The block ends this transaction before the select below begins its own.
      TIBTransaction trn(db_, {"read_committed", "rec_version", "nowait"});
      TIBSQL q(trn);
      q.SetSQL("insert into CONNECTIONS (DEV_ID) values (-1)");
      q.ExecQuery();
      trn.Commit();
    }
    TIBTransaction trn(db_, {"read", "read_committed", "rec_version"});
    TIBSQL q(trn);
    // The new ID is found by the marker, since the insert does not return it.
    q.SetSQL("select Id from CONNECTIONS where DEV_ID = -1");
    q.ExecQuery();
    if (!q.Eof()) id = q.Field(0).AsInteger();
    q.Close();
    trn.Commit();
  } catch (const std::exception& e) {
    Box(BoxKind::Error, e.what(), "Ошибка");
    return;
  }
  if (id < 0) return;
  ReopenConnectionQueries();
  dbgConnections->clearSelection();
  // Not in the list (it could not be read): no edit; the row goes with the
  // next add.
  if (RowOfId(id) < 0) return ReopenConnectionQueries();
  dbgConnections->selectRow(RowOfId(id));
  stTableConnectParams p;
  // The dialog runs with no transaction open, so nothing is held in the database while the user
  // types.
  const bool ok = EditParams(p, true, false);
  try {
    if (ok) {
      // The parameters, then the row becomes a connection without a device.
      SaveConnectParams(db_, id, p);
      TIBTransaction trn(db_, {"read_committed", "rec_version", "nowait"});
      TIBSQL q(trn);
      // Moving DEV_ID off -1 is what saves the row from the delete below, so it comes last, after
      // the parameters are stored. If either step throws, the marker stays and the delete takes
      // the row away, as it does after a cancel.
      q.SetSQL("update CONNECTIONS set DEV_ID = 0, STATE = 1 where ID = " + std::to_string(id));
      q.ExecQuery();
      trn.Commit();
    }
  } catch (const std::exception& e) {
    Box(BoxKind::Error, e.what(), "Ошибка");
  }
  // A cancelled or failed add leaves no row behind (nor one an earlier add
  // left).
  try {
    TIBTransaction trn(db_, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL("delete from CONNECTIONS where DEV_ID = -1");
    q.ExecQuery();
    trn.Commit();
  } catch (const std::exception& e) {
    Box(BoxKind::Error, e.what(), "Ошибка");
  }
  ReopenConnectionQueries();
  // After a cancelled or failed add the ID is no longer listed and the current row is left as the
  // reload set it.
  if (RowOfId(id) >= 0) dbgConnections->setCurrentCell(RowOfId(id), 0);
}

void TFormConnections::actEditExecute() {
  if (ShowFirstParamsPage) ShowFirstParamsPage();
  EditConnection();
}

void TFormConnections::EditConnection() {
  if (busy_ || !EditParams || dbgConnections->rowCount() == 0) return;
  // None selected: the row in focus is.
  if (dbgConnections->selectionModel()->selectedRows().isEmpty() && dbgConnections->currentRow() >= 0)
    dbgConnections->selectRow(dbgConnections->currentRow());
  const std::vector<int32_t> ids = SelectedIds();
  if (ids.empty()) return;
  stTableConnectParams p;
  // The dialog is filled from the current row, or from the first when none is current, even if
  // several connections are to be changed; the flag several tells the dialog and the save that the
  // values go to more than one.
  LoadConnectParams(db_, dbgConnections->item(dbgConnections->currentRow() >= 0 ? dbgConnections->currentRow() : 0, 0)
                             ->data(Qt::UserRole)
                             .toInt(),
                    p);
  const bool several = ids.size() > 1;
  if (!EditParams(p, false, several)) return;
  bool skipped = false;
  try {
    // The result counts the connections that were passed over, so anything above 0 brings up the
    // warning below.
    skipped = SaveConnectParams(db_, ids, p, several) > 0;
  } catch (const std::exception& e) {
    // Nothing of the edit is stored.
    Box(BoxKind::Error, e.what(), "Ошибка");
  }
  if (skipped)
    Box(BoxKind::Warning, "Некоторые соединения находились в режиме опроса и их параметры не были изменены",
        "Предупреждение");
  ReopenConnectionQueries();
}

// The question names the number of rows. All deletes share one transaction and one prepared
// statement with a new ID each time; the commit comes after the last, so an error on the third of
// five leaves the commit unreached for the first two as well.
void TFormConnections::DeleteSelectedConnections() {
  if (busy_ || dbgConnections->rowCount() == 0) return;
  const std::vector<int32_t> ids = SelectedIds();
  if (!Ask("Удалить " + std::to_string(ids.size()) + ConnectionWordEnding(static_cast<int64_t>(ids.size())))) return;
  engine_->FlushStates();  // no state of a row deleted is being written meanwhile
  try {
    TIBTransaction trn(db_);
    TIBSQL q(trn);
    q.SetSQL("delete from CONNECTIONS where ID = :ID");
    for (int32_t id : ids) {
      q.SetParams({{"ID", id}});
      q.ExecQuery();
    }
    trn.Commit();
  } catch (const std::exception& e) {
    Box(BoxKind::Error, e.what(), "Ошибка");
  }
  dbgConnections->clearSelection();
  // Reads the list after a failure too, so the grid shows what the database really holds.
  ReopenConnectionQueries();
}

void TFormConnections::BitBtn7Click() {
  if (busy_ || !Ask("Начать цикл опроса приборов сначала?")) return;
  try {
    engine_->RestartPolling();
  } catch (const std::exception& e) {
    Box(BoxKind::Error, e.what(), "Ошибка");
  }
  ReopenConnectionQueries();
}

// Override cursors stack in Qt, so each Busy(true) must be met by exactly one Busy(false); a path
// that misses it would leave the wait cursor on and the commands dead. The engine is told as well.
void TFormConnections::Busy(bool busy) {
  busy_ = busy;
  engine_->SetBusy(busy);
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

// Returns an empty string on cancel, which both callers take as "do nothing". A name typed without
// an ending gets the suffix: "list" becomes "list.tcp".
QString TableFileDialog(QWidget* parent, bool save) {
  QFileDialog d(parent);
  d.setNameFilter("Файлы таблицы соединений (*.tcp)");
  d.setDefaultSuffix("tcp");
  d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The save dialog asks before it overwrites a file.
  d.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
  return d.selectedFiles().front();
}

void TFormConnections::actExportConTableExecute() {
  if (busy_) return;
  const QString file = AskSaveFile ? AskSaveFile() : TableFileDialog(this, true);
  if (file.isEmpty()) return;
  Busy(true);
  // The selected rows only: with none, a file of no rows.
  std::vector<int32_t> ids;
  auto rows = dbgConnections->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const auto& r : rows) ids.push_back(dbgConnections->item(r.row(), 0)->data(Qt::UserRole).toInt());
  const int n = static_cast<int>(ids.size());
  StartProgress(n);
  bool cancelled = false;
  // Hides the panel and ends the busy state; each way out from here on must go through it.
  auto done = [this] {
    pnlProgress->hide();
    Busy(false);
  };
  stAllTableConnectParams table;
  try {
    table = ExportConnections(db_, ids, [&](int i, int total) {
      // StepProgress answers "go on", so its inverse is kept for the closing message and the
      // answer itself goes back to the exporter.
      cancelled = !StepProgress(i, total);
      return !cancelled;
    });
  } catch (const std::exception&) {
    // A database error ends the export without a message.
    return done();
  }
  // The rows gathered before a cancel are written too.
  const std::string bytes = WriteConnectionTable(table);
  std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
  if (!out) {
    Box(BoxKind::Error, "Невозможно открыть файл", "Ошибка");
    return done();
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream buffers, so a full disk may show up only when the rest is flushed on closing. The
  // test has to come after close(), not after write().
  out.close();
  if (!out) {
    // A file not written whole is not reported as exported.
    Box(BoxKind::Error, "Не удалось записать файл", "Ошибка");
    return done();
  }
  Box(BoxKind::Information,
      std::string(cancelled ? "Экспорт прерван. Экспортировано " : "Экспорт успешно завершен. Экспортировано ") +
          std::to_string(table.rows.size()) + " из " + std::to_string(n),
      "");
  done();
}

void TFormConnections::actImportConTableExecute() {
  if (busy_) return;
  const QString file = AskOpenFile ? AskOpenFile() : TableFileDialog(this, false);
  if (file.isEmpty()) return;
  Busy(true);
  std::ifstream in(file.toStdString(), std::ios::binary);
  if (!in) {
    Box(BoxKind::Error, "Невозможно открыть файл", "Ошибка");
    // Nothing has been imported and the panel has not been shown yet, so ending the busy state is
    // enough here; later exits use done, which also reads the list again.
    return Busy(false);
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  in.close();
  auto done = [this] {
    pnlProgress->hide();
    Busy(false);
    ReopenConnectionQueries();
  };
  stAllTableConnectParams table;
  try {
    table = ReadConnectionTable(bytes.str());
  } catch (const std::exception& e) {
    Box(BoxKind::Error, e.what(), "Ошибка");
    return done();
  }
  const std::string n = std::to_string(table.rows.size());
  StartProgress(static_cast<int>(table.rows.size()));
  // Rows the database refuses are gathered in r.failed with their number and reason, and a cancel
  // is noted in r.cancelled. The closing message gives the rows imported against the rows in the
  // file, so the two numbers may differ without a cancel.
  const ImportResult r = ImportConnections(db_, table, [&](int i, int total) { return StepProgress(i, total); });
  if (!r.failed.empty()) {
    // Rows the database refused are named, so that none is lost unseen.
    std::string text;
    for (const auto& [row, why] : r.failed)
      text += (text.empty() ? "" : "\n") + std::string("Строка ") + std::to_string(row) +
              " файла не импортирована: " + why;
    Box(BoxKind::Error, text, "Ошибка");
  }
  Box(BoxKind::Information,
      std::string(r.cancelled ? "Импорт прерван. Импортировано " : "Импорт успешно завершен. Импортировано ") +
          std::to_string(r.imported) + " из " + n,
      "");
  done();
}

namespace {
// The grid's columns of every connection (a new one being edited too).
const char* const kConnectionRows =
    "select C.ID, C.STATE, C.DATELASTREAD, D.DEV_NUM, M.DLL_ID, M.NUM_MASK, M.MODEL_NAME, P1.PTRPST_NAME, "
    "P2.PTRPST_NAME, D.DEV_NOTES, CP.METHOD, CP.NUMBER, CP.IDQJ02, CP.DISABLECONNECTION, CP.ATTEMPTSOFREAD, "
    "CP.READDAYDATA, CP.READHOURDATA, CP.EVERYHOUR, CP.EVERYDAY, CP.EVERYWEEK, C.DEV_ID from CONNECTIONS C "
    "left join DEVICES D on D.DEV_ID = C.DEV_ID left join DEVMODELS M on M.MODEL_ID = D.MODEL_ID left join "
    "PTRPST P1 on P1.PTRPST_ID = D.PTR_ID left join PTRPST P2 on P2.PTRPST_ID = D.PST_ID left join "
    "CONNECTPARAMS CP on CP.CON_ID = C.ID where C.ID is not null";
// Rows read again by one select; more wait until its rows are in, so that
// no single refresh holds the window long.
constexpr size_t kRowsPerSelect = 20;
}  // namespace

// Reads the whole list on the window's thread and fills the grid anew. It makes pending partial
// refreshes needless, so their sets are emptied, and the raised serial makes ChangedRowsRead drop
// the answer of a select still out: one sent as 7 is ignored once readSerial_ is 8. If the select
// fails the grid keeps its rows.
void TFormConnections::ReopenConnectionQueries() {
  changedRows_.clear();
  shownRows_.clear();
  asked_.clear();  // the rows of a select still out are older than these
  ++readSerial_;
  // Taken before the select. A state written in between is then in both places; taken afterwards,
  // a state written just after the select read its row would be in neither and the grid would show
  // the old one.
  unwritten_ = engine_->UnwrittenStates();
  // The current row is remembered by connection ID, since its row number may change with the order
  // or with rows added and deleted.
  const int32_t current =
      dbgConnections->currentRow() >= 0 ? dbgConnections->item(dbgConnections->currentRow(), 0)->data(Qt::UserRole).toInt()
                                        : 0;
  // Only the list's own columns go into the order (the sort is known to
  // name one of them).
  std::string order;
  for (const auto& [field, ascending] : sort_) {
    const int c = ColumnOfField(field);
    if (c >= 0 && kSortColumns[c]) order += std::string(kSortColumns[c]) + (ascending ? " ASC, " : " DESC, ");
  }
  // C.ID is put after this, so rows with equal values keep a fixed order from one reading to the
  // next. A click on the first column gives "order by CP.METHOD ASC, C.ID".
  if (order.empty()) order = "CP.DEVICE, ";
  std::vector<std::vector<DbValue>> rows;
  try {
    TIBTransaction trn(db_, {"read", "read_committed", "rec_version"});
    TIBSQL q(trn);
    q.SetSQL(std::string(kConnectionRows) + " order by " + order + "C.ID");
    q.ExecQuery();
    while (!q.Eof()) {
      std::vector<DbValue> r;
      for (int i = 0; i < q.FieldCount(); ++i) r.push_back(q.Field(i));
      rows.push_back(std::move(r));
      q.Next();
    }
    trn.Commit();
  } catch (const std::exception& e) {
    return;
  }
  // Keeps itemSelectionChanged from running UpdateEnabling on rows that are half filled; it is
  // called once by hand at the end instead. The block covers the table's own signals, not its
  // model's, so the view still repaints.
  QSignalBlocker block(dbgConnections);
  dbgConnections->setRowCount(static_cast<int>(rows.size()));
  rowOfId_.clear();
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    FillRow(r, rows[r]);
    rowOfId_[rows[r][0].AsInteger()] = r;
  }
  const int row = RowOfId(current);
  if (row >= 0) dbgConnections->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
  UpdateEnabling();
}

// The indexes into v follow the column order of kConnectionRows, from v[0] for C.ID to v[20] for
// C.DEV_ID, so a column added to the select belongs at its end. Device fields are null for a
// connection without a device, because the select uses left joins.
void TFormConnections::FillRow(int r, const std::vector<DbValue>& v) {
  const int32_t id = v[0].AsInteger();
  int32_t state = v[1].AsInteger();
  // States reach the database later than they arise, so one the engine has not stored yet replaces
  // the value just read; otherwise the row would jump back to its earlier state.
  if (auto it = unwritten_.find(id); it != unwritten_.end()) state = it->second;  // not written yet
  const bool disabled = v[13].AsInteger() != 0;
  std::string texts[cCount];
  texts[cMethod] = MethodTag(v[10].AsString());
  texts[cNumber] = v[11].AsString();
  texts[cIdQj02] = v[12].AsString();
  texts[cLastRead] = LastReadText(v[2].IsNull() ? 0 : v[2].AsDateTime());
  texts[cDevNum] = v[3].IsNull() ? "" : DeviceNumberText(v[3].AsInt64(), v[5].AsString(), v[4].AsInteger());
  texts[cModel] = v[6].AsString();
  texts[cPtr] = v[7].AsString();
  texts[cPst] = v[8].AsString();
  texts[cData] = DataToReadText(v[15].AsInteger(), v[16].AsInteger());
  texts[cSchedule] = ScheduleText(v[17].AsInteger(), v[18].AsInteger(), v[19].AsInteger());
  texts[cNotes] = v[9].AsString();
  for (int c = 0; c < cCount; ++c) {
    auto* item = new QTableWidgetItem(Q(texts[c]));
    if (c == 0) item->setData(Qt::UserRole, id);
    if (c == cDevNum) item->setData(kDevIdRole, v[20].IsNull() ? 0 : v[20].AsInteger());
    if (c == cModel) item->setData(kDllIdRole, v[4].IsNull() ? 0 : v[4].AsInteger());
    if (c == cAttempt) item->setTextAlignment(Qt::AlignCenter);
    // The table takes ownership of the item and deletes the one it replaces, so no item pointer
    // may be kept across a refresh.
    dbgConnections->setItem(r, c, item);
  }
  // Comes after the loop because it writes to the state, progress and attempt items created there.
  FillStateCells(r, id, state, disabled, v[14].AsInteger());
}

// Sets what changes while a device is read, and is shared by a full fill and by ShowRowState.
// Disabled wins over the state: the row gets its own text, no bar and grey, so state 11 is red on
// an enabled connection but not on a disabled one. The real state is stored on the item all the
// same, for UpdateEnabling.
void TFormConnections::FillStateCells(int r, int32_t id, int32_t state, bool disabled, int32_t attempts) {
  // Null when this program is not reading the connection. The attempt cell is then empty, and a
  // row in state 6, for example, shows its bar at -1.
  const ActiveReadEntry* e = engine_->Entry(id);
  QTableWidgetItem* st = dbgConnections->item(r, cState);
  st->setText(disabled ? "Считывание отключено" : Q(ConnectionStateText(state)));
  st->setData(Qt::UserRole, state);
  st->setData(kDisabledRole, disabled);
  st->setData(kAttemptsRole, attempts);
  // Why the last read failed, as the read gave it.
  const std::string reason = disabled ? std::string() : engine_->FailureReason(id);
  st->setToolTip(Q(reason));
  // The bar of the reading states; a row that this program is not reading
  // shows -1 %.
  const bool bar = !disabled && (state == 4 || state == 6 || state == 7 || state == 8 || state == 12);
  QTableWidgetItem* progress = dbgConnections->item(r, cProgress);
  progress->setData(kBarRole, bar ? QVariant(e ? static_cast<int>(e->progress) : -1) : QVariant());
  dbgConnections->item(r, cAttempt)
      ->setText(e ? QString::number(e->attempt) + " из " + QString::number(attempts) : QString());
  const QColor colour = disabled                     ? QColor(192, 192, 192)
                        : state == 11 || state == 17 ? QColor(255, 0, 0)
                        : state == 18                ? QColor(0, 0, 255)
                                                     : QColor();
  for (int c = 0; c < cCount; ++c)
    dbgConnections->item(r, c)->setData(Qt::ForegroundRole, colour.isValid() ? QVariant(colour) : QVariant());
}

// Repaints from the engine's memory without a select. The engine must know the row, which
// RefreshChangedRows checks before the call. The disabled flag and the number of attempts come
// from the last FillRow, so a change to either needs a refresh with reload set.
void TFormConnections::ShowRowState(int r, int32_t id) {
  const ConnectionRow* row = engine_->RowOf(id);
  QTableWidgetItem* st = dbgConnections->item(r, cState);
  dbgConnections->item(r, cLastRead)->setText(Q(LastReadText(row->lastRead)));
  FillStateCells(r, id, row->state, st->data(kDisabledRole).toBool(), st->data(kAttemptsRole).toInt());
}

void TFormConnections::RefreshRow(int32_t id, bool reload) {
  // The rows changed meanwhile are refreshed together once the events of
  // now have been handled: from the engine when only their state,
  // progress or attempt changed, else read again, each on its own, or the
  // whole list when many changed or one is not listed yet.
  (reload ? changedRows_ : shownRows_).insert(id);
  // One timer at a time: fifty calls for the same connection before it fires leave one ID in the
  // set and cause one refresh. If the program is busy when it fires, the IDs stay in the sets for
  // a later refresh.
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    if (!busy_) RefreshChangedRows();
  });
}

void TFormConnections::RefreshChangedRows() {
  // Only the rows changed are looked up, read and repainted: the cost
  // follows the rows changed, not the length of the list.
  if (changedRows_.empty() && shownRows_.empty()) return;
  std::set<int32_t> shown;
  shown.swap(shownRows_);
  for (int32_t id : shown) {
    // A row that is to be read again is skipped here, as FillRow will set its state cells too.
    if (changedRows_.count(id)) continue;
    const int at = RowOfId(id);
    // Not in the grid, or unknown to the engine: it joins the rows to be read, and the loop below
    // decides between a select and a full reload.
    if (at < 0 || !engine_->RowOf(id)) changedRows_.insert(id);
    else ShowRowState(at, id);
  }
  if (changedRows_.empty()) return UpdateEnabling();
  for (int32_t id : changedRows_)
    if (RowOfId(id) < 0) return ReopenConnectionQueries();  // a new row: the list is read again
  if (!asked_.empty()) return UpdateEnabling();  // a select is out: the rest when its rows are in
  std::vector<int32_t> ids;
  // With 45 rows changed the selects take 20, 20 and 5, lowest IDs first. An ID is removed as it
  // is taken, so a change that comes while the select is out puts it back in and the row is read
  // once more.
  while (!changedRows_.empty() && ids.size() < kRowsPerSelect) {
    ids.push_back(*changedRows_.begin());
    changedRows_.erase(changedRows_.begin());
  }
  // Only the changed rows, by one select, on the reader's thread: the
  // window's thread does not wait for the database while reads store. The
  // states not written yet are taken now and again when the rows are in.
  std::string list;
  for (int32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
  asked_ = ids;
  unwrittenAsked_ = engine_->UnwrittenStates();
  // The base select ends in a "where" that is true for every connection, so a further condition
  // can be added with "and", for example "and C.ID in (3, 8, 15)". The serial is raised for this
  // request and identifies its answer.
  reader_->Read(++readSerial_, std::string(kConnectionRows) + " and C.ID in (" + list + ")");
}

// Takes the answers that are waiting and draws the current one. asked_ is emptied in each case
// that accepts an answer, failed or not, because a select counts as out for as long as it holds
// IDs.
void TFormConnections::ChangedRowsRead() {
  GridReader::Rows rows;
  while (reader_->Take(rows)) {
    if (rows.serial != readSerial_ || asked_.empty()) continue;  // the list was read whole since
    std::vector<int32_t> ids;
    ids.swap(asked_);
    if (busy_) {
      // An import or export runs: the rows wait for the next refresh.
      changedRows_.insert(ids.begin(), ids.end());
      continue;
    }
    // The cells keep what they show.
    if (rows.failed) continue;
    unwritten_ = std::move(unwrittenAsked_);
    // The newer snapshot is laid over the one taken with the request. A state unwritten then but
    // stored since is still covered by the first, and one that arose meanwhile comes from the
    // second, so whichever moment the select ran at, FillRow does not show an outdated state.
    for (const auto& [id, state] : engine_->UnwrittenStates()) unwritten_[id] = state;
    {
      QSignalBlocker block(dbgConnections);
      for (const auto& v : rows.rows) {
        const int at = RowOfId(v[0].AsInteger());
        if (at >= 0) FillRow(at, v);
      }
    }
    // Twenty asked and nineteen returned means a connection was deleted elsewhere. An update of
    // single rows cannot remove it, so the list is loaded anew.
    if (rows.rows.size() < ids.size()) {
      ReopenConnectionQueries();  // one is gone: the list is read again
      continue;
    }
    UpdateEnabling();
  }
  // The rows changed meanwhile.
  if (asked_.empty() && !changedRows_.empty() && !refreshPending_) {
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
      refreshPending_ = false;
      if (!busy_) RefreshChangedRows();
    });
  }
}

// Decides by the current row, not by the selection. It has to be called after a refill, because
// the table's signals are blocked then. With no current row "Прервать" is off and the other
// commands stay on.
void TFormConnections::UpdateEnabling() {
  const int row = dbgConnections->currentRow();
  bool inWork = false;
  if (row >= 0) {
    const int32_t id = dbgConnections->item(row, 0)->data(Qt::UserRole).toInt();
    const int32_t state = dbgConnections->item(row, cState)->data(Qt::UserRole).toInt();
    // In work means that the engine holds an entry for it or that its state is outside the listed
    // ones. State 6 without an entry thus still allows a break and bars edit and delete, while
    // state 11 with no entry does the reverse.
    inWork = engine_->Entry(id) != nullptr || !(state <= 1 || state == 9 || state == 10 || state == 11 ||
                                                state == 17 || state == 18);
  }
  btnBreak->setEnabled(inWork);
  Actions["actBreak"]->setEnabled(inWork);
  for (QPushButton* b : {btnEdit, btnDelete}) b->setEnabled(!inWork);
  for (const char* n : {"actRead", "actEdit", "actDelete"}) Actions[n]->setEnabled(!inWork);
}

}  // namespace dortex::app
