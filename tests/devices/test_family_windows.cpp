// The data window of every family, opened through its plug-in as the main
// program opens it (1129), on one real embedded database: the period it
// opens on, what closing keeps of it, what the next window and a refresh
// after a read show, an operator's own period over a refresh, and the
// silence of calculated columns that fail. The window is looked at as the
// operator sees it: the period action's caption and the day grid's rows.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGroupBox>
#include <QHeaderView>
#include <QTableView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <set>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "LoadedPlugin.h"
#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/DateTime.h"
#include "runtime/Period.h"
#include "runtime/settings/SettingsStore.h"

namespace {

TDateTime Day(int d) { return EncodeDate(2024, 3, d); }

// A family as the test seeds and finds it.
struct Family {
  const char* plugin;     // the library
  const char* prefix;     // its windows' names
  const char* tables;     // its tables' stem ("Doz7": Doz7_DAY, Doz7_CUR)
  bool opensOnStoredDays; // the window opens on the range of the stored days
};

const Family kFamilies[] = {
    {"Doz7_Dev", "Doz7_", "Doz7", true},       {"Nrv1_Dev", "Nrv1_", "NRV1", false},
    {"Nrv100_Dev", "Nrv100_", "Nrv100", false}, {"Nrv130_Dev", "Nrv130_", "Nrv130", false},
    {"Nrv30_Dev", "Nrv30_", "Nrv130", false},   {"Nrv20_Dev", "Nrv20_", "Nrv120", false},
    {"Nrv120_Dev", "Nrv120_", "Nrv120", false}, {"Nrv13_Dev", "Nrv13_", "NRV3", false},
    {"Nrv3_Dev", "Nrv3_", "NRV3", false},       {"Nrv12_Dev", "Nrv12_", "NRV2", false},
    {"Nrv2_Dev", "Nrv2_", "NRV2", false},       {"Spt_Dev", "Spt_", "Spt", false},
    {"Wz03_Dev", "Wz03_", "WZ03", false},       {"Jz2_Dev", "Jz2_", "JZ1", false},
    {"Jz1_Dev", "Jz1_", "JZ1", false},         {"Wz02_Dev", "Wz02_", "Wz02", false},
};

class FamilyWindows : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    TestApp();
    tdb_ = std::make_unique<TestDatabase>();
    dortex::app::CheckDatabaseSchema(*tdb_->Connect());
    db_ = tdb_->Connect();
    plugin_ = std::make_unique<LoadedPlugin>(GetParam().plugin);
    ASSERT_TRUE(plugin_->Loaded() && plugin_->sync) << GetParam().plugin;
    info_ = plugin_->init(db_.get());
    ASSERT_TRUE(info_);
    // One device of the family's first model with three days.
    const int model = Int("select min(MODEL_ID) from DEVMODELS where DLL_ID=" + std::to_string(info_->TypeId));
    ASSERT_GT(model, 0);
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) "
         "select 1234, TYPE_ID, MODEL_ID, 0 from DEVMODELS where MODEL_ID=:M",
         {{"M", model}});
    devId_ = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID, HDR_SHM, HDR_VER) values (:D, 1, 240)", {{"D", devId_}});
    hdrId_ = Int("select max(HDR_ID) from NRV_HDR");
    for (int d = 1; d <= 3; ++d) AddDay(d);
    Exec(std::string("insert into ") + GetParam().tables + "_CUR (HDR_ID, CURDATE) values (:H, :D)",
         {{"H", hdrId_}, {"D", DbValue::Timestamp(Day(3) + 0.5)}});
  }
  void TearDown() override {
    if (plugin_ && plugin_->Loaded() && info_) plugin_->deinit();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    plugin_.reset();
    db_.reset();
    tdb_.reset();
  }

  void AddDay(int d) {
    Exec(std::string("insert into ") + GetParam().tables + "_DAY (HDR_ID, CURDAY) values (:H, :D)",
         {{"H", hdrId_}, {"D", DbValue::Timestamp(Day(d))}});
  }
  void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  int Int(const std::string& sql) {
    TIBTransaction trn(*db_);
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? 0 : q.Field(0).AsInteger();
  }

  // 1129 for the device: the window it shows.
  QWidget* Open() {
    plugin_->sync(devId_, kSyncOpenDataWindow, nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName().startsWith(GetParam().prefix) && w->isVisible()) return w;
    return nullptr;
  }
  static std::string PeriodCaption(QWidget* w) {
    for (QAction* a : w->findChildren<QAction*>())
      if (a->shortcut() == QKeySequence("Ctrl+D")) return a->text().toStdString();
    return "(no period action)";
  }
  static int DayRows(QWidget* w) {
    auto* grid = w->findChild<QAbstractItemView*>("dbgDay");
    return grid && grid->model() ? grid->model()->rowCount() : -1;
  }
  static void Close(QWidget* w) {
    w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void SaveDates(TDateTime first, TDateTime last) {
    for (auto [name, v] : {std::pair{"DefaultFirstDate", first}, std::pair{"DefaultLastDate", last}}) {
      std::vector<uint8_t> bytes(sizeof v);
      std::memcpy(bytes.data(), &v, sizeof v);
      dortex::SettingsStore::Instance().WriteBinary(dortex::kSettingsKey, name, bytes);
    }
  }
  static double SavedDate(const char* name) {
    auto bytes = dortex::SettingsStore::Instance().GetBinary(dortex::kSettingsKey, name);
    double v = -1;
    if (bytes && bytes->size() == sizeof v) std::memcpy(&v, bytes->data(), sizeof v);
    return v;
  }
  static std::string Range(int first, int last) {
    return "Период с " + FormatDate(Day(first)) + " по " + FormatDate(Day(last));
  }

  std::unique_ptr<TestDatabase> tdb_;
  std::unique_ptr<TIBDatabase> db_;
  std::unique_ptr<LoadedPlugin> plugin_;
  stUBPInfo* info_ = nullptr;
  int devId_ = 0, hdrId_ = 0;
};

TEST_P(FamilyWindows, OpensOnTheWholePeriodAndARefreshShowsTheDaysReadSince) {
  const Family& f = GetParam();
  BoxRecorder boxes;
  QWidget* w = Open();
  ASSERT_TRUE(w);
  EXPECT_EQ(PeriodCaption(w), f.opensOnStoredDays ? Range(1, 3) : "Весь период потребления");
  EXPECT_EQ(DayRows(w), 3);
  // A read stores a fourth day while the window is open; the operator asks
  // for the window again.
  AddDay(4);
  ASSERT_EQ(Open(), w);
  // The stored range is an explicit period of the window that opens on it.
  EXPECT_EQ(PeriodCaption(w), f.opensOnStoredDays ? Range(1, 3) : "Весь период потребления");
  EXPECT_EQ(DayRows(w), f.opensOnStoredDays ? 3 : 4);
  Close(w);
  if (f.opensOnStoredDays) {
    EXPECT_DOUBLE_EQ(SavedDate("DefaultFirstDate"), Day(1));
  } else {
    // The whole period is kept as two zero dates, which the next window
    // does not apply.
    EXPECT_EQ(SavedDate("DefaultFirstDate"), 0);
    EXPECT_EQ(SavedDate("DefaultLastDate"), 0);
    AddDay(5);
    w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(PeriodCaption(w), "Весь период потребления");
    EXPECT_EQ(DayRows(w), 5);
    Close(w);
  }
  // Nothing on the way is told in a box (the VKT-7 window tells a failing
  // calculation).
  int errors = 0;
  for (const auto& b : BoxRecorder::Shown()) errors += b.kind == dortex::BoxKind::Error;
  if (!f.opensOnStoredDays) {
    EXPECT_EQ(errors, 0);
  }
}

// The least size of the windows over the NRV tables (the Nrv1 window's,
// whose code the others take), of the VKT-7 window and of the Wz03 window.
TEST_P(FamilyWindows, TheWindowIsAtLeastItsLeastSize) {
  const struct {
    const char* plugin;
    QSize least;
  } kLeast[] = {{"Doz7_Dev", {760, 540}},  {"Nrv1_Dev", {626, 540}}, {"Nrv13_Dev", {626, 540}},
                {"Nrv3_Dev", {626, 540}},  {"Nrv12_Dev", {626, 540}}, {"Nrv2_Dev", {626, 540}},
                {"Wz03_Dev", {779, 540}}, {"Jz2_Dev", {540, 540}},  {"Jz1_Dev", {540, 540}},
                {"Wz02_Dev", {540, 540}}};
  const auto* c = std::find_if(std::begin(kLeast), std::end(kLeast),
                               [](const auto& l) { return std::strcmp(l.plugin, GetParam().plugin) == 0; });
  if (c == std::end(kLeast)) GTEST_SKIP() << "the family's least size is checked with its window";
  QWidget* w = Open();
  ASSERT_TRUE(w);
  QApplication::processEvents();
  EXPECT_EQ(w->minimumSize(), c->least);
  // At that size every text of the device box is still whole.
  w->resize(c->least);
  QApplication::processEvents();
  for (QGroupBox* box : w->findChildren<QGroupBox*>()) {
    if (!box->isVisible() || box->title().trimmed() != "Информация о приборе") continue;
    for (QLabel* l : box->findChildren<QLabel*>())
      if (l->isVisible() && !l->text().isEmpty())
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << l->text().toStdString();
  }
  Close(w);
}

// The grids of the Jz windows: which show a row indicator, the code columns
// centred, and the day the daily grid opens on.
TEST_P(FamilyWindows, TheJzGridsIndicatorsAndCodeColumns) {
  const struct {
    const char* prefix;
    bool total, current, day, hour;  // a row indicator
    int dayRow;                      // the row the day grid opens on (of three)
  } kGrids[] = {{"Jz2_", false, false, true, true, 0},
                {"Jz1_", false, true, true, true, 2},
                {"Wz02_", false, false, true, true, 0}};
  const auto* c = std::find_if(std::begin(kGrids), std::end(kGrids),
                               [](const auto& g) { return std::strcmp(g.prefix, GetParam().prefix) == 0; });
  if (c == std::end(kGrids)) GTEST_SKIP() << "the family's grids are checked with its window";
  QWidget* w = Open();
  ASSERT_TRUE(w);
  QApplication::processEvents();
  const std::pair<const char*, bool> grids[] = {
      {"dbgTotal", c->total}, {"dbgCur", c->current}, {"dbgDay", c->day}, {"dbgHour", c->hour}};
  for (const auto& [name, indicator] : grids) {
    SCOPED_TRACE(name);
    auto* g = w->findChild<QTableView*>(name);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->verticalHeader()->isVisible(), indicator);
    int codes = 0;
    for (int col = 0; col < g->model()->columnCount() && g->model()->rowCount() > 0; ++col) {
      const QString head = g->model()->headerData(col, Qt::Horizontal).toString();
      if (head != "НС1" && head != "НС2" && head != "Системные НС") continue;
      ++codes;
      EXPECT_TRUE(g->model()->index(0, col).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter)
          << head.toStdString();
    }
    if (std::strcmp(name, "dbgCur") == 0 || std::strcmp(name, "dbgDay") == 0) EXPECT_GT(codes, 0);
    if (std::strcmp(name, "dbgDay") == 0) EXPECT_EQ(g->currentIndex().row(), c->dayRow);
  }
  Close(w);
}

TEST_P(FamilyWindows, TheOperatorsOwnPeriodIsAppliedAndKeptOverARefresh) {
  SaveDates(Day(2), Day(3) + kDayEnd);
  BoxRecorder boxes;
  QWidget* w = Open();
  ASSERT_TRUE(w);
  EXPECT_EQ(PeriodCaption(w), Range(2, 3));
  EXPECT_EQ(DayRows(w), 2);
  AddDay(4);
  ASSERT_EQ(Open(), w);
  EXPECT_EQ(PeriodCaption(w), Range(2, 3));
  EXPECT_EQ(DayRows(w), 2);
  Close(w);
  EXPECT_DOUBLE_EQ(SavedDate("DefaultFirstDate"), Day(2));
  EXPECT_NEAR(SavedDate("DefaultLastDate"), Day(3) + kDayEnd, 1e-9);
}

// The Nrv Modbus and SPT windows keep a period of two dates as it is given
// (the period dialog's interval ends at 23:59:59) and store it so at closing;
// the others widen it to whole days, the last to the end of its day.
bool KeepsPeriodAsGiven(const Family& f) {
  for (const char* p : {"Nrv100_", "Nrv130_", "Nrv30_", "Nrv20_", "Nrv120_", "Spt_"})
    if (std::string(p) == f.prefix) return true;
  return false;
}

TEST_P(FamilyWindows, ThePeriodStoredAtClosingIsTheOneTheWindowKeeps) {
  AddDay(4);
  const TDateTime last = Day(3) + 0.999988425925926;
  SaveDates(Day(2), last);
  QWidget* w = Open();
  ASSERT_TRUE(w);
  EXPECT_EQ(PeriodCaption(w), Range(2, 3));
  EXPECT_EQ(DayRows(w), 2);
  Close(w);
  EXPECT_DOUBLE_EQ(SavedDate("DefaultFirstDate"), Day(2));
  EXPECT_NEAR(SavedDate("DefaultLastDate"), KeepsPeriodAsGiven(GetParam()) ? last : Day(3) + kDayEnd, 1e-10);
}

// The windows whose form has a menu: "Файл" with the report, chart, export
// and close actions, and an empty "Сервис"; the others have none.
TEST_P(FamilyWindows, OnlyTheFormsWithAMenuHaveOne) {
  const std::string prefix = GetParam().prefix;
  const bool hasMenu = prefix == "Nrv20_" || prefix == "Nrv120_" || prefix == "Wz03_";
  QWidget* w = Open();
  ASSERT_TRUE(w);
  auto* bar = w->findChild<QMenuBar*>();
  ASSERT_EQ(bar != nullptr, hasMenu);
  if (bar) {
    std::vector<std::string> menus, file;
    for (QAction* a : bar->actions()) menus.push_back(a->text().toStdString());
    EXPECT_EQ(menus, (std::vector<std::string>{"Файл", "Сервис"}));
    for (QAction* a : bar->actions().front()->menu()->actions())
      file.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(file, (std::vector<std::string>{"Отчет", "График", "Экспорт", "-", "Закрыть"}));
    EXPECT_TRUE(bar->actions().back()->menu()->actions().isEmpty());
  }
  Close(w);
}

// What a family's chart shows of itself, as its chart action opens it.
struct ChartLook {
  const char* prefix;
  bool blueTitle;
  bool marksShown;  // the first parameter's lines draw the seeded days
  // The side panel's groups top to bottom, then its line boxes (empty: not
  // compared here); the tool bar's line actions; the values kept at closing.
  std::vector<std::string> panel, lines, kept;
};

const ChartLook kCharts[] = {
    {"Doz7_", false, true, {}, {}, {}},    {"Nrv1_", false, false, {}, {}, {}},
    {"Nrv100_", true, false, {}, {}, {}},  {"Nrv130_", false, false, {}, {}, {}},
    {"Nrv30_", false, false, {}, {}, {}},  {"Nrv20_", false, false, {}, {}, {}},
    {"Nrv120_", false, false, {}, {}, {}}, {"Nrv13_", true, false, {}, {}, {}},
    {"Nrv3_", false, false, {}, {}, {}},   {"Nrv12_", false, false, {}, {}, {}},
    {"Nrv2_", false, false, {}, {}, {}},   {"Spt_", true, true, {}, {}, {}},
    {"Wz03_", false, false, {}, {}, {}},
    {"Jz2_",
     true,
     true,
     {" Вид графика ", " Каналы ", " Архивные данные ", "Канал №1", "Канал №2"},
     {"К1", "К2"},
     {"Series1Color", "Series1Style", "Series1Width", "Series2Color", "Series2Style", "Series2Width",
      "chkMarks.Checked", "rgData.ItemIndex"}},
    {"Jz1_",
     true,
     true,
     {" Вид графика ", " Каналы ", " Архивные данные ", "Канал №1", "Канал №2"},
     {"К&1", "К&2"},
     {"Series1Color", "Series1Style", "Series1Width", "Series2Color", "Series2Style", "Series2Width",
      "chkMarks.Checked", "rgData.ItemIndex"}},
    {"Wz02_",
     true,
     true,
     {" Вид графика ", " Каналы ", " Архивные данные ", " Параметр ", "Канал №1"},
     {"К1", "К2"},
     {"Series1Color", "Series1Style", "Series1Width", "Series2Color", "Series2Style", "Series2Width",
      "chkMarks.Checked", "rgData.ItemIndex", "rgParam.ItemIndex"}},
};

// A chart's least size, and the size its form opens with where the family
// has one (the inside of a frame of the least size: it opens at its least
// size then).
struct ChartSize {
  const char* prefix;
  QSize least, first;
};
const ChartSize kChartSizes[] = {
    {"Doz7_", {600, 461}, {}},          {"Nrv1_", {600, 422}, {}},          {"Nrv100_", {600, 461}, {592, 427}},
    {"Nrv130_", {640, 512}, {632, 478}}, {"Nrv30_", {640, 512}, {632, 478}}, {"Nrv20_", {600, 461}, {592, 427}},
    {"Nrv120_", {600, 461}, {592, 427}}, {"Nrv13_", {600, 422}, {}},         {"Spt_", {600, 461}, {}},
    {"Wz03_", {640, 512}, {}},          {"Jz2_", {600, 440}, {}},           {"Jz1_", {560, 400}, {}},
    {"Wz02_", {600, 406}, {}},
};

class FamilyCharts : public FamilyWindows {};

TEST_P(FamilyCharts, TheChartAsTheFamilyHasIt) {
  const ChartLook* look = nullptr;
  for (const ChartLook& c : kCharts)
    if (std::string(c.prefix) == GetParam().prefix) look = &c;
  ASSERT_TRUE(look);
  // Every stored number of the days: a float as the meters give it.
  {
    std::string table = std::string(GetParam().tables) + "_DAY";
    for (char& ch : table) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    TIBTransaction trn(*db_);
    TIBSQL q(trn);
    q.SetSQL("select trim(RF.RDB$FIELD_NAME) from RDB$RELATION_FIELDS RF join RDB$FIELDS F on "
             "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE where RF.RDB$RELATION_NAME = '" + table +
             "' and F.RDB$FIELD_TYPE in (10, 27)");
    q.ExecQuery();
    std::string set;
    for (; !q.Eof(); q.Next()) set += (set.empty() ? "" : ", ") + q.Field(0).AsString() + " = 0.721099972724915";
    q.Close();
    trn.Commit();
    if (!set.empty()) Exec("update " + table + " set " + set);
  }
  QWidget* w = Open();
  ASSERT_TRUE(w);
  const std::string word = std::string(look->prefix).substr(0, std::string(look->prefix).size() - 1);
  const std::string key = std::string(dortex::kGuiKey) + "\\" + word + "\\GraphForm";
  dortex::SettingsStore::Instance().DeleteKey(key);
  bool seen = false;
  QTimer::singleShot(0, [&] {
    QWidget* chart = QApplication::activeModalWidget();
    if (!chart) return;
    seen = true;
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    for (const ChartSize& c : kChartSizes) {
      if (std::string(c.prefix) != GetParam().prefix) continue;
      // The title may widen it.
      EXPECT_GE(chart->minimumWidth(), c.least.width());
      EXPECT_EQ(chart->minimumHeight(), c.least.height());
      // It opens at its first size, or at what its panel of choices needs
      // where that is more.
      if (c.first.isValid()) {
        EXPECT_GE(chart->width(), std::max(c.first.width(), chart->minimumWidth()));
        EXPECT_GE(chart->height(), std::max(c.first.height(), chart->minimumHeight()));
      }
    }
    auto* view = chart->findChild<QChartView*>();
    EXPECT_TRUE(view);
    if (view) EXPECT_EQ(view->chart()->titleBrush().color() == QColor(Qt::blue), look->blueTitle);
    if (!look->panel.empty()) {
      std::vector<QGroupBox*> groups;
      for (QGroupBox* g : chart->findChildren<QGroupBox*>())
        if (g->isVisible()) groups.push_back(g);
      std::sort(groups.begin(), groups.end(), [](QGroupBox* a, QGroupBox* b) { return a->y() < b->y(); });
      std::vector<std::string> panel;
      for (QGroupBox* g : groups) panel.push_back(g->title().toStdString());
      for (QCheckBox* c : chart->findChildren<QCheckBox*>())
        if (c->isVisible() && c->text() != "Показать значения") panel.push_back(c->text().toStdString());
      EXPECT_EQ(panel, look->panel);
      std::vector<std::string> lines;
      for (QAction* a : chart->findChild<QToolBar*>()->actions())
        if (a->text().startsWith(QString::fromUtf8("К"))) lines.push_back(a->text().toStdString());
      EXPECT_EQ(lines, look->lines);
    }
    // "Показать значения": each mark reads as the day grid shows a value of
    // its rows (every stored number of the days is 0.721099972724915 here).
    if (auto* marks = chart->findChild<QCheckBox*>(QString(), Qt::FindChildrenRecursively)) {
      for (QCheckBox* c : chart->findChildren<QCheckBox*>())
        if (c->text() == "Показать значения") c->setChecked(true);
      for (int i = 0; i < 10; ++i) QApplication::processEvents();
      std::set<std::string> shown;
      auto* grid = w->findChild<QAbstractItemView*>("dbgDay");
      for (int r = 0; grid && r < grid->model()->rowCount(); ++r)
        for (int c = 0; c < grid->model()->columnCount(); ++c)
          shown.insert(grid->model()->index(r, c).data().toString().toStdString());
      int count = 0;
      for (QGraphicsItem* item : view->chart()->scene()->items())
        if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item); t && t->isVisible()) {
          ++count;
          EXPECT_TRUE(shown.count(t->text().toStdString())) << t->text().toStdString();
        }
      if (look->marksShown) EXPECT_GT(count, 0);
      (void)marks;
    }
    chart->close();
  });
  for (QAction* a : w->findChildren<QAction*>())
    if (a->shortcut() == QKeySequence("Ctrl+G")) a->trigger();
  EXPECT_TRUE(seen);
  if (!look->kept.empty()) {
    std::vector<std::string> kept = dortex::SettingsStore::Instance().ValueNames(key);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, look->kept);
  }
  Close(w);
}

INSTANTIATE_TEST_SUITE_P(Every, FamilyCharts, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& i) {
                           std::string n = i.param.prefix;
                           n.pop_back();
                           return n;
                         });

INSTANTIATE_TEST_SUITE_P(Every, FamilyWindows, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& i) {
                           std::string n = i.param.prefix;
                           n.pop_back();
                           return n;
                         });

}  // namespace
