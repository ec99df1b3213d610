// The VKT-7 data window on a real embedded database seeded with a device's
// current, daily, hourly and month-start rows; the plug-in's SyncroFunc
// opening, raising and exporting it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QLineSeries>
#include <QPrinter>
#include <QMouseEvent>
#include <QSplitter>
#include <QSplitterHandle>
#include <QAbstractButton>
#include <QPushButton>

#include <cmath>
#include <map>
#include <set>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "WindowLayoutCheck.h"
#include "ExportedWorkbook.h"
#include "QtTestApp.h"
#include "ScriptedDataWindow.h"
#include "app/db/MainSchema.h"
#include "devices/PluginWindows.h"
#include "devices/Doz7/Schema.h"
#include "devices/Doz7/window/Doz7Calc.h"
#include "devices/Doz7/window/Doz7Grafik.h"
#include "devices/Doz7/window/Doz7Window.h"
#include "plugin/datawin/WindowConnection.h"
#include "platform/report/DbReportDataSet.h"
#include "platform/report/ReportTestUtil.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/Plugin.h"

namespace {

using dortex::datawin::DataGrid;
using doz7win::ConvertEnergy;
using doz7win::ConvertPressure;

TDateTime Day(int d, int h = 0, int mi = 0) { return EncodeDateTime(2024, 3, d, h, mi, 0); }

// ---- rules as tables ---------------------------------------------------------------------

TEST(Doz7Rules, ConversionsFollowTheUnitTable) {
  struct Case {
    int from, to;
    double in, energy, pressure;
  };
  const Case cases[] = {
      {0, 1, 1, 4.1868, 0.0980665},           {0, 2, 1, 1.163, 0.980665},
      {1, 0, 1, 0.23884589662749595, 10.197162129779282},
      {1, 2, 3.6, 1.0, 36.0},                 {2, 0, 1, 0.8598452278589854, 1.0197162129779282},
      {2, 1, 1, 3.6, 0.1},                    {1, 1, 2.5, 2.5, 2.5},
      {7, 7, 2.5, 2.5, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
    EXPECT_NEAR(*ConvertEnergy(c.in, c.from, c.to), c.energy, 1e-9);
    EXPECT_NEAR(*ConvertPressure(c.in, c.from, c.to), c.pressure, 1e-9);
  }
  EXPECT_FALSE(ConvertEnergy(1, 3, 0));
  EXPECT_FALSE(ConvertPressure(1, 0, -1));
}

TEST(Doz7Rules, QualityTextsAndQualityColumns) {
  const std::pair<int, const char*> cases[] = {{4, "---"}, {12, "Вне диап."}, {8, "Вне диап."}, {5, "Вне диап."},
                                               {0, nullptr}, {1, nullptr}, {16, nullptr}};
  for (auto& [code, text] : cases) {
    auto t = doz7win::QualityText(code);
    if (text)
      EXPECT_EQ(t.value_or("?"), text) << code;
    else
      EXPECT_FALSE(t) << code;
  }
  EXPECT_EQ(doz7win::QualityColumnOf("C1_QO_CALC"), "C1_QO_Q");
  EXPECT_EQ(doz7win::QualityColumnOf("c1_p2_calc"), "C1_P2_Q");
  EXPECT_EQ(doz7win::QualityColumnOf("DI"), "DI_Q");
}

TEST(Doz7Rules, FlagLinesNameTheirBits) {
  using V = std::vector<std::string>;
  EXPECT_EQ(doz7win::ErrorParameterLines(17, 0, 0, 0, 0, 0), V{"  Следующие параметры имеют ошибки: T1, Tхв"});
  EXPECT_EQ(doz7win::ErrorParameterLines(0, 0, 0, 0, 0, 3), V{"  Следующие параметры имеют ошибки: Qот, Qг"});
  EXPECT_EQ(doz7win::ErrorParameterLines(64, 0, 8, 0, 0, 0), (V{"", "  Следующие параметры имеют ошибки: Mg"}));
  const int hours[5] = {0, 0, 0, 3, 0};
  EXPECT_EQ(doz7win::DurationLines(hours), V{"  Длительность НС по неисправности датчика температуры: 3 ч."});
  EXPECT_EQ(doz7win::SchemeNumber(0x0A00), 5u);
  EXPECT_EQ(doz7win::ErrorBits().size(), 31u);
}

TEST(Doz7Rules, MinuteCountsReadAsHoursAndMinutesWithTheirSign) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00"},     {61, "01:01"},     {1500, "25:00"},    {6000, "100:00"},
      {-61, "-01:-01"}, {-30, "00:-30"},   {-6000, "-100:00"}, {-60, "-01:00"},
  };
  for (auto& [minutes, text] : cases) EXPECT_EQ(dortex::datawin::DataWindowBase::MinutesText(minutes), text) << minutes;
}

TEST(Doz7Rules, SavedDatesAreClampedIntoTheStoredDays) {
  const stPeriod stored{Day(5), Day(14) + kDayEnd, 0};
  struct Case {
    TDateTime first, last, wantFirst, wantLast;
  };
  const Case cases[] = {
      {Day(7), Day(9), Day(7), Day(9)},
      {Day(20), Day(25), Day(5), Day(14) + kDayEnd},
      {Day(1), Day(2), Day(5), Day(14) + kDayEnd},
      {Day(1), Day(9), Day(5), Day(9)},
      {0, Day(9), 0, Day(9)},
  };
  for (const Case& c : cases) {
    const stPeriod p = dortex::datawin::ClampPeriod(c.first, c.last, stored);
    EXPECT_DOUBLE_EQ(p.first, c.wantFirst);
    EXPECT_DOUBLE_EQ(p.last, c.wantLast);
  }
}

TEST(Doz7Rules, APeriodIsTheShownOneWhenItsDaysAndEndsMatch) {
  struct Case {
    TDateTime first, last;
    bool same;
  };
  const Case cases[] = {
      {Day(5), Day(14) + kDayEnd, true},
      {Day(5) + 0.25, Day(14), true},  // the times of day do not count
      {Day(6), Day(14), false},
      {Day(5), Day(13), false},
      {0, 0, false},  // the whole period is taken from the days
  };
  for (const Case& c : cases)
    EXPECT_EQ(dortex::datawin::SamePeriod(c.first, c.last, Day(5), Day(14) + kDayEnd), c.same) << c.first;
}

// ---- the window on a seeded database ------------------------------------------------------------

class CountingWindow : public ScriptedDataWindow<Td_Doz7, TFormGrafik> {
 public:
  bool failCalc = false;
  QStringList Titles() { return ChartTitles(); }

 protected:
  void CalcFields(TIBQuery& q) override {
    if (failCalc) throw std::runtime_error("Поле C1_XX не найдено");
    Td_Doz7::CalcFields(q);
  }
};

class Doz7Window : public ::testing::Test {
 protected:
  // One seeded database for the suite (the tests only read it).
  static void SetUpTestSuite() {
    TestApp();
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    Seed();
  }
  static void TearDownTestSuite() {
    delete db_;
    delete tdb_;
    db_ = nullptr;
    tdb_ = nullptr;
  }

  static void Seed() {
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = CheckDoz7Schema(*db_);
    dortex::app::WriteInfoBaseName(*db_, "Котельная");
    Exec("insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (7, 0, 'Дом 5')");
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY, PTR_ID) values (1234, :T, :M, 0, 7)",
         {{"T", ids_.typeId}, {"M", ids_.modelIds[0]}});
    devId_ = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID) values (:D)", {{"D", devId_}});
    hdrId_ = Int("select max(HDR_ID) from NRV_HDR");

    // Current values: an older read in Гкал, the newest in ГДж.
    Exec("insert into DOZ7_CUR (HDR_ID, CURDATE, QDIM, C1_SHM, C2_SHM, C1_QO) values (:H, :D, 0, 0, 0, 9)",
         {{"H", hdrId_}, {"D", DbValue::Timestamp(Day(14, 10))}});
    Exec("insert into DOZ7_CUR (HDR_ID, CURDATE, QDIM, C1_SHM, C2_SHM, C1_QO, C1_QO_Q, C1_P1, C1_P1_Q, C1_T1, C1_T1_Q, "
         "C1_T2, C1_T2_Q, C1_T3, C1_T3_Q, C1_NS_Q, C1_NS_V, C1_M1, C1_M1_Q, C1_TA, C1_TA_Q, C1_TCW, C1_TCW_Q) "
         "values (:H, :D, 1, 2560, 1536, 3.6, 0, 0.6, 0, 70.25, 0, 50, 4, 40, 12, 3, 7, 5, 4, 21.5, 4, 5, 12)",
         {{"H", hdrId_}, {"D", DbValue::Timestamp(Day(15, 14, 5))}});
    for (int i = 1; i <= 9; ++i)
      Exec("insert into DOZ7_CUR (HDR_ID, CURDATE, QDIM, C1_QO) values (:H, :D, 0, :Q)",
           {{"H", hdrId_}, {"D", DbValue::Timestamp(Day(1, i))}, {"Q", i}});
    // Days: 5th, then 10th..14th; the 12th carries flags.
    AddDay(5, 5, 60);
    for (int d = 10; d <= 14; ++d) AddDay(d, 1, 60 + d);
    Exec("update DOZ7_DAY set C1_NS_T = 17, C1_NSTIME4 = 3 where CURDAY = :D", {{"D", DbValue::Timestamp(Day(12))}});
    const int day14 = Int("select DAY_ID from DOZ7_DAY where CURDAY = '2024-03-14'");
    for (int h = 1; h <= 3; ++h)
      Exec("insert into DOZ7_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, C1_T1, C1_NS_P) values (:H, :DI, :D, :HR, 55, :P)",
           {{"H", hdrId_}, {"DI", day14}, {"D", DbValue::Timestamp(Day(14))}, {"HR", h}, {"P", h == 1 ? 1 : 0}});
    // The month-start counters.
    Exec("insert into DOZ7_TOTAL (HDR_ID, CURDAY, C1_QO, C1_M1, C1_BHP) values (:H, :D, 100, 1000, 500)",
         {{"H", hdrId_}, {"D", DbValue::Timestamp(Day(1))}});
  }

  static void AddDay(int d, double qo, double t1) {
    Exec("insert into DOZ7_DAY (HDR_ID, CURDAY, C1_QO, C1_QO_Q, C1_M1, C1_BHP, C1_T1, C1_T1_Q, C1_P1, C1_V1, C1_V3_Q) "
         "values (:H, :D, :Q, 0, 2, 24, :T, 0, 0.5, 3, 4)",
         {{"H", hdrId_}, {"D", DbValue::Timestamp(Day(d))}, {"Q", qo}, {"T", t1}});
  }

  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  static int Int(const std::string& sql) {
    TIBTransaction trn(*db_);
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? 0 : q.Field(0).AsInteger();
  }

  std::unique_ptr<CountingWindow> Open() {
    auto w = std::make_unique<CountingWindow>();
    w->OpenDevice(db_, devId_);
    return w;
  }

  static double F(TIBQuery& q, const std::string& name) { return q.FieldByName(name).AsFloat(); }
  static std::string Text(dortex::datawin::DataGrid& g, int row, const std::string& field) {
    return g.CellTextAt(row, g.ColumnOf(field));
  }

  static inline TestDatabase* tdb_ = nullptr;
  static inline TIBDatabase* db_ = nullptr;
  static inline Doz7SchemaIds ids_;
  static inline int devId_ = 0, hdrId_ = 0;
};

TEST_F(Doz7Window, OpensInTheDevicesUnitWithFourGridsAndTheWholePeriod) {
  auto w = Open();
  EXPECT_EQ(w->windowTitle().toStdString(), "№00001234 [ВКТ-7-01] - Котельная");
  EXPECT_EQ(w->DeviceQdim, 1);
  EXPECT_EQ(w->GridLayoutPath, "Doz7\\DataForm\\dbGrid\\5-3");
  EXPECT_TRUE(w->UnitAction(1)->isChecked());
  EXPECT_EQ(w->actQdim->text().toStdString(), "ЕИ (ГДж)");
  EXPECT_EQ(w->qrCur->FieldByName("C1_P1_CALC").Label(), "P1, МПа");
  EXPECT_EQ(w->qrDay->FieldByName("C1_QO_CALC").Label(), "Qо, ГДж");
  EXPECT_EQ(w->actDatePeriod->text().toStdString(), "Период с 05.03.2024 по 14.03.2024");

  EXPECT_EQ(w->qrCur->RecordCount(), 11);
  const int newest = 10;
  EXPECT_EQ(w->qrCur->RecNo(), newest);  // the newest read
  EXPECT_EQ(w->qrDay->RecordCount(), 6);
  EXPECT_EQ(w->edScheme1->text().toStdString(), "5");
  EXPECT_EQ(w->edNumber->text().toStdString(), "00001234");
  EXPECT_EQ(w->edPtr->text().toStdString(), "Дом 5");
  // The air and cold-water temperatures read as their cells do.
  EXPECT_EQ(w->edAir->text().toStdString(), "---");
  EXPECT_EQ(w->edCold->text().toStdString(), "Вне диап.");

  // Cell texts by quality, the marker and the colours.
  DataGrid& cur = *w->dbgCur;
  const std::string t1 = Text(cur, newest, "C1_T1");
  EXPECT_TRUE(t1 == "70.25" || t1 == "70,25") << t1;
  EXPECT_EQ(Text(cur, newest, "C1_T2"), "---");
  EXPECT_EQ(Text(cur, newest, "C1_T3"), "Вне диап.");
  EXPECT_EQ(Text(cur, newest, "ERR"), "НС!");
  EXPECT_EQ(Text(cur, 0, "ERR"), "");
  EXPECT_EQ(cur.Model()->data(cur.Model()->index(newest, cur.ColumnOf("C1_QO_CALC")), Qt::BackgroundRole).value<QColor>(),
            QColor(255, 182, 193));
  EXPECT_FALSE(cur.Model()->data(cur.Model()->index(newest, cur.ColumnOf("CURDATE")), Qt::BackgroundRole).isValid());
  // A column shown only through its heat input's check box has no value
  // text of its own: its stored value, whatever its quality code.
  EXPECT_FALSE(w->FieldText(*w->qrCur, newest, w->qrCur->FieldByName("C1_M1")));
  w->chbS1->click();
  w->chbS1->click();
  ASSERT_GE(cur.ColumnOf("C1_M1"), 0);
  EXPECT_EQ(Text(cur, newest, "C1_M1"), "5");
  EXPECT_EQ(Text(cur, newest, "C1_T2"), "---");
  // ERR of a current row ignores the volume and mass words.
  EXPECT_EQ(w->qrCur->FieldByName("ERR").AsInteger(), 3);
  // The hours of the selected day follow the daily grid.
  w->qrDay->Last();
  EXPECT_EQ(w->qrHour->RecordCount(), 3);
}

TEST_F(Doz7Window, TheChartTitleIsOneLineOfWordModelAndNumber) {
  {
    CountingWindow empty;  // no device read yet: both boxes empty
    EXPECT_EQ(empty.Titles(), QStringList{"ВКТ-7 , зав. №"});
  }
  auto w = Open();
  EXPECT_EQ(w->Titles(), QStringList{"ВКТ-7 ВКТ-7-01, зав. №00001234"});
}

TEST_F(Doz7Window, TheUnitSwitchCyclesConvertsAndRelabels) {
  auto w = Open();
  EXPECT_NEAR(F(*w->qrCur, "C1_QO_CALC"), 3.6, 1e-12);
  w->actQdimSwitchExecute();  // ГДж -> MWh
  EXPECT_EQ(w->ShownUnit(), 2);
  EXPECT_NEAR(F(*w->qrCur, "C1_QO_CALC"), 1.0, 1e-12);
  EXPECT_NEAR(F(*w->qrCur, "C1_P1_CALC"), 6.0, 1e-12);
  EXPECT_EQ(w->qrHour->FieldByName("C1_P2_CALC").Label(), "P2, bar");
  EXPECT_EQ(w->qrTotalLast->FieldByName("C1_QGVS_TOTAL_CALC").Label(), "Qг, MWh");
  EXPECT_EQ(w->qrDay->RecNo(), 0);  // the daily query reopened
  w->actQdimSwitchExecute();
  EXPECT_EQ(w->ShownUnit(), 0);
  w->actQdimSwitchExecute();
  EXPECT_EQ(w->ShownUnit(), 1);
  EXPECT_NEAR(F(*w->qrCur, "C1_QO_CALC"), 3.6, 1e-12);
  // A pick from the drop-down moves the mark, and the switch goes on from it.
  w->UnitAction(0)->trigger();
  EXPECT_TRUE(w->UnitAction(0)->isChecked());
  w->actQdimSwitchExecute();
  EXPECT_EQ(w->ShownUnit(), 1);
}

// Everything the hour grid shows: titles, then every row's cells.
std::vector<std::string> Shown(DataGrid& g) {
  std::vector<std::string> v;
  auto* m = g.Model();
  for (int c = 0; c < m->columnCount(); ++c) v.push_back(m->headerData(c, Qt::Horizontal).toString().toStdString());
  for (int r = 0; r < m->rowCount(); ++r)
    for (int c = 0; c < m->columnCount(); ++c) v.push_back(std::to_string(r) + ":" + g.CellTextAt(r, c));
  return v;
}

void Press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
  QApplication::processEvents();
}

TEST_F(Doz7Window, SteppingTheDaysShowsEachDaysHoursAsAFreshWindowDoes) {
  // Two hours of the 13th besides the three of the 14th, so that steps add,
  // change and drop rows; taken out again at the end.
  const int day13 = Int("select DAY_ID from DOZ7_DAY where CURDAY = '2024-03-13'");
  struct Hours13 {
    ~Hours13() { Exec("delete from DOZ7_HOUR where CURDAY = '2024-03-13'"); }
  } cleanup;
  for (int h = 1; h <= 2; ++h)
    Exec("insert into DOZ7_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, C1_T1, C1_T1_Q, C1_QO) values (:H, :DI, :D, :HR, :T, "
         ":Q, 0.25)",
         {{"H", hdrId_}, {"DI", day13}, {"D", DbValue::Timestamp(Day(13))}, {"HR", h}, {"T", 40 + h}, {"Q", h == 2 ? 4 : 0}});

  auto w = Open();
  w->SetStorage(nullptr);
  w->show();
  QApplication::processEvents();
  DataGrid& days = *w->dbgDay;
  DataGrid& hours = *w->dbgHour;
  const int t1 = hours.ColumnOf("C1_T1");
  hours.setColumnWidth(t1, 77);  // the operator's width

  // The cells the view was told of since the last look (it redraws only those).
  std::set<std::pair<int, int>> told;
  bool reset = false;
  auto* model = hours.Model();
  QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
    for (int r = a.row(); r <= b.row(); ++r)
      for (int c = a.column(); c <= b.column(); ++c) told.insert({r, c});
  });
  QObject::connect(model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    for (int r = first; r <= last; ++r)
      for (int c = 0; c < model->columnCount(); ++c) told.insert({r, c});
  });
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { reset = true; });
  auto texts = [&] {
    std::map<std::pair<int, int>, std::string> t;
    for (int r = 0; r < model->rowCount(); ++r)
      for (int c = 0; c < model->columnCount(); ++c) t[{r, c}] = hours.CellTextAt(r, c);
    return t;
  };
  auto before = texts();
  auto expectLikeAFreshWindow = [&](int day) {
    SCOPED_TRACE("day row " + std::to_string(day));
    for (auto& [cell, text] : texts()) {
      auto old = before.find(cell);
      if (!reset && (old == before.end() || old->second != text))
        EXPECT_TRUE(told.count(cell)) << "not redrawn: row " << cell.first << " column " << cell.second;
    }
    before = texts();
    told.clear();
    reset = false;
    ASSERT_EQ(days.currentIndex().row(), day);
    auto fresh = Open();
    fresh->qrDay->SetRecNo(day);
    EXPECT_EQ(Shown(hours), Shown(*fresh->dbgHour));
    EXPECT_EQ(hours.currentIndex().row(), hours.Model()->rowCount() > 0 ? 0 : -1);
    EXPECT_EQ(w->qrHour->RecNo(), hours.Model()->rowCount() > 0 ? 0 : -1);
    EXPECT_EQ(hours.columnWidth(t1), 77);
  };
  Press(&days, Qt::Key_Home, Qt::ControlModifier);
  expectLikeAFreshWindow(0);
  for (int d = 1; d < 6; ++d) {  // 10th..14th: no hours, then 2 and 3
    Press(&days, Qt::Key_Down);
    expectLikeAFreshWindow(d);
  }
  EXPECT_EQ(hours.Model()->rowCount(), 3);
  EXPECT_EQ(hours.CellTextAt(0, hours.ColumnOf("ERR")), "НС!");
  Press(&days, Qt::Key_Up);  // back to the 13th: a row fewer
  expectLikeAFreshWindow(4);
  EXPECT_EQ(hours.CellTextAt(1, t1), "---");

  // A new unit retitles the hour columns in place.
  w->actQdimSwitchExecute();  // ГДж -> MWh
  QApplication::processEvents();
  EXPECT_EQ(hours.Model()->headerData(hours.ColumnOf("C1_QO_CALC"), Qt::Horizontal).toString().toStdString(),
            "Qо, MWh");
  EXPECT_EQ(hours.columnWidth(t1), 77);

  // Closed with no opening after it, the hour grid empties when the events run.
  w->qrHour->Close();
  QApplication::processEvents();
  EXPECT_EQ(hours.Model()->rowCount(), 0);
  // An empty period empties both grids at once.
  w->qrHour->Open();
  w->SetPeriod(Day(20), Day(21));
  EXPECT_EQ(days.Model()->rowCount(), 0);
  EXPECT_EQ(hours.Model()->rowCount(), 0);
}

TEST_F(Doz7Window, TotalsGiveCountersAtBothEndsAndTheConsumptionBetween) {
  auto w = Open();
  // Whole period: month start on the 1st, days 5..14.
  EXPECT_NEAR(F(*w->qrTotalFirst, "C1_QO_CALC"), 100, 1e-9);
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_QO_CALC"), 110, 1e-9);
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_QO_TOTAL_CALC"), 10, 1e-9);
  EXPECT_EQ(w->qrTotalLast->FieldByName("C1_BHP_TOTAL_CALC").AsInteger(), 6 * 24);
  EXPECT_EQ(w->qrTotalLast->FieldByName("C1_BHP_CALC").AsInteger(), 500 + 6 * 24);
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_M1_TOTAL_CALC"), 12, 1e-9);
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_T1_CALC"), 74, 1e-9);  // the last day

  w->SetPeriod(Day(10, 12), Day(14, 3));
  EXPECT_DOUBLE_EQ(w->FirstDate, Day(10));
  EXPECT_DOUBLE_EQ(w->LastDate, Day(14) + kDayEnd);
  EXPECT_EQ(w->qrDay->RecordCount(), 5);
  EXPECT_NEAR(F(*w->qrTotalFirst, "C1_QO_CALC"), 105, 1e-9);
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_QO_TOTAL_CALC"), 5, 1e-9);
  // No day before the period's first day: the start temperatures are 0.
  EXPECT_EQ(F(*w->qrTotalFirst, "C1_T1_CALC"), 0);
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_T1_TOTAL_CALC"), 72, 1e-9);  // average of 70..74

  // In MWh the consumption is converted after the month start is added.
  w->actQdimExecute(w->UnitAction(2));
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_QO_CALC"), 110 / 3.6, 1e-9);
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_QO_TOTAL_CALC"), 5 / 3.6, 1e-9);

  // The whole period again.
  stPeriod whole{0, 0, 1};
  w->ApplyChosenPeriod(&whole);
  EXPECT_EQ(w->FirstDate, 0);
  EXPECT_EQ(w->actDatePeriod->text().toStdString(), "Весь период потребления");
  EXPECT_EQ(w->qrDay->RecordCount(), 6);
  EXPECT_NEAR(F(*w->qrTotalLast, "C1_QO_TOTAL_CALC"), 10 / 3.6, 1e-9);
}

TEST_F(Doz7Window, DoubleClickDecodesTheRowsSituations) {
  auto w = Open();
  ASSERT_TRUE(w->qrDay->Locate("CURDAY", DbValue::Timestamp(Day(12))));
  const int row = w->qrDay->RecNo();
  EXPECT_EQ(w->qrDay->FieldByName("ERR").AsInteger(), 17);
  EXPECT_EQ(w->qrDay->FieldByName("C1_ERR_T1").AsInteger(), 1);
  EXPECT_EQ(w->qrDay->FieldByName("C1_ERR_TCW").AsInteger(), 1);
  EXPECT_EQ(w->qrDay->FieldByName("C1_ERR_T2").AsInteger(), 0);
  w->dbgDay->DoubleClickRow(row);
  const QStringList want = {"Среднесуточные параметы на 12.03.2024", "", "Тепловой ввод 1",
                            "  Длительность НС по неисправности датчика температуры: 3 ч.",
                            "  Следующие параметры имеют ошибки: T1, Tхв"};
  EXPECT_EQ(w->decoded, want);

  w->decoded.clear();
  w->dbgDay->DoubleClickRow(0);  // ERR 0: nothing
  EXPECT_TRUE(w->decoded.isEmpty());

  w->qrDay->Last();
  w->dbgHour->DoubleClickRow(0);
  ASSERT_FALSE(w->decoded.isEmpty());
  EXPECT_EQ(w->decoded[0].toStdString(), "Часовые параметры параметы на 14.03.2024 с 00:00 до 01:00");
  EXPECT_EQ(w->decoded.last().toStdString(), "  Следующие параметры имеют ошибки: P1");

  w->dbgCur->DoubleClickRow(10);
  EXPECT_EQ(w->decoded.size(), 4);
  EXPECT_EQ(w->decoded.last().toStdString(), "  Следующие параметры имеют ошибки: Qот, Qг");
}

TEST_F(Doz7Window, PanelsAndHeatInputsShowWhatIsChosen) {
  auto w = Open();
  w->actDay->setChecked(false);
  w->actDataExecute();
  EXPECT_FALSE(w->actHour->isChecked());
  EXPECT_TRUE(w->gbDay->isHidden());
  EXPECT_TRUE(w->gbHour->isHidden());
  w->actHour->setChecked(true);
  w->actDataExecute();
  EXPECT_FALSE(w->actHour->isChecked());
  w->actAllDataExecute();
  EXPECT_FALSE(w->gbHour->isHidden());

  EXPECT_GE(w->dbgDay->ColumnOf("C1_T1"), 0);
  w->chbS1->setChecked(false);
  w->chbS1Click(w->chbS1);
  EXPECT_LT(w->dbgDay->ColumnOf("C1_T1"), 0);
  EXPECT_LT(w->dbgTotal->ColumnOf("C1_QO_TOTAL_CALC"), 0);
  EXPECT_GE(w->dbgDay->ColumnOf("C2_T1"), 0);
  EXPECT_FALSE(w->qrDay->FieldByName("C1_T1_Q").Visible);
  w->chbS1->setChecked(true);
  w->chbS1Click(w->chbS1);
  EXPECT_GE(w->dbgDay->ColumnOf("C1_T1"), 0);
  // Columns hidden from the start without a label of their own come too.
  EXPECT_GE(w->dbgCur->ColumnOf("C1_V1"), 0);
  EXPECT_LT(w->dbgCur->ColumnOf("C1_T1_Q"), 0);
}

TEST_F(Doz7Window, LayoutsAndThePeriodSurviveAReopen) {
  {
    auto w = Open();
    w->SetStorage(nullptr);
    w->show();
    w->SetPeriod(Day(11), Day(13));
    const int col = w->dbgDay->ColumnOf("C1_T1");
    w->dbgDay->setColumnWidth(col, 123);
    w->actTotal->setChecked(false);
    w->actDataExecute();
    w->close();
  }
  auto w = Open();
  w->SetStorage(nullptr);
  w->show();
  EXPECT_DOUBLE_EQ(w->FirstDate, Day(11));
  EXPECT_DOUBLE_EQ(w->LastDate, Day(13) + kDayEnd);
  EXPECT_EQ(w->qrDay->RecordCount(), 3);
  EXPECT_EQ(w->dbgDay->columnWidth(w->dbgDay->ColumnOf("C1_T1")), 123);
  EXPECT_FALSE(w->actTotal->isChecked());
  EXPECT_TRUE(w->gbTotal->isHidden());
  w->close();

  // Saved dates beyond the stored days are pulled in: the whole range the
  // window opened with, so its days are not read a second time.
  dortex::datawin::WriteDateValue(dortex::kSettingsKey, "DefaultFirstDate", Day(20));
  dortex::datawin::WriteDateValue(dortex::kSettingsKey, "DefaultLastDate", Day(25));
  auto w2 = Open();
  w2->SetStorage(nullptr);
  int dayReads = 0;  // a reread closes the query first
  w2->qrDay->AddObserver([&](DataSetEvent e) { dayReads += e == DataSetEvent::Closed; });
  w2->show();
  EXPECT_DOUBLE_EQ(w2->FirstDate, Day(5));
  EXPECT_DOUBLE_EQ(w2->LastDate, Day(14) + kDayEnd);
  EXPECT_EQ(dayReads, 0);
  EXPECT_EQ(w2->qrDay->RecordCount(), 6);
  w2->close();
}

// The operator's drag of a splitter handle by `dy` pixels, with the mouse.
void DragHandle(QSplitterHandle* h, int dy) {
  const QPoint from(h->width() / 2, h->height() / 2), to = from + QPoint(0, dy);
  QMouseEvent press(QEvent::MouseButtonPress, from, h->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(h, &press);
  QMouseEvent move(QEvent::MouseMove, to, h->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(h, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, h->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(h, &release);
}

// Rows and title rows 17 pixels high; a fresh window opens at its least
// size (its client area would be less) with boxes of 75, 75 and 100 pixels.
TEST_F(Doz7Window, AFreshWindowHas17PixelRowsAndItsDesignedBoxes) {
  const std::string key = std::string(dortex::kGuiKey) + "\\Doz7\\DataForm";
  auto& st = dortex::SettingsStore::Instance();
  for (const char* n : {"gbTotal.Height", "gbCurrent.Height", "gbDay.Height"}) st.DeleteValue(key, n);
  auto w = Open();
  w->SetStorage(nullptr);
  w->show();
  w->actAllDataExecute();
  for (dortex::datawin::DataGrid* g : {w->dbgTotal, w->dbgCur, w->dbgDay, w->dbgHour}) {
    EXPECT_EQ(g->verticalHeader()->defaultSectionSize(), 17) << g->objectName().toStdString();
    EXPECT_EQ(g->horizontalHeader()->height(), 17) << g->objectName().toStdString();
    if (g->model()->rowCount() > 0) EXPECT_EQ(g->rowHeight(0), 17) << g->objectName().toStdString();
  }
  EXPECT_EQ(w->gbTotal->height(), 75);
  EXPECT_EQ(w->gbCurrent->height(), 75);
  EXPECT_EQ(w->gbDay->height(), 100);
  EXPECT_EQ(w->size(), w->minimumSize());
  EXPECT_EQ(w->minimumSize(), QSize(760, 540));
  w->close();
}

TEST_F(Doz7Window, TheHeightsOfTheBoxesAreKeptAsTheyWereOnClosing) {
  const std::string key = std::string(dortex::kGuiKey) + "\\Doz7\\DataForm";
  auto& st = dortex::SettingsStore::Instance();
  for (const char* n : {"gbTotal.Height", "gbCurrent.Height", "gbDay.Height"}) st.DeleteValue(key, n);
  int opened = 0;
  {
    auto w = Open();
    w->SetStorage(nullptr);
    w->show();
    w->actAllDataExecute();  // all four boxes, as a fresh window has them
    opened = w->gbCurrent->height();
    // Totals 75 pixels, current values 75, days 100, hours the rest; a box
    // never lower than its title, grid header and one row need.
    auto least = [](QGroupBox* b, int h) { return std::max(h, b->minimumSizeHint().height()); };
    EXPECT_EQ(w->gbTotal->height(), least(w->gbTotal, 75));
    EXPECT_EQ(opened, least(w->gbCurrent, 75));
    EXPECT_EQ(w->gbDay->height(), least(w->gbDay, 100));
    EXPECT_GT(w->gbHour->height(), 75);
    EXPECT_GE(RowsInView(w->dbgTotal), 1);
    EXPECT_GE(RowsInView(w->dbgCur), 1);
    EXPECT_GE(RowsInView(w->dbgDay), 1);
    w->close();
  }
  // Left as it opened: the heights it opened with are kept.
  EXPECT_EQ(st.ReadInteger(key, "gbCurrent.Height", -1), opened);
  {
    auto w = Open();
    w->SetStorage(nullptr);
    w->show();
    EXPECT_EQ(w->gbCurrent->height(), opened);
    const int handle = w->splitter->indexOf(w->gbDay);
    DragHandle(w->splitter->handle(handle), 30);
    w->close();
  }
  const int kept = st.ReadInteger(key, "gbCurrent.Height", -1);
  EXPECT_GT(kept, opened);
  auto w = Open();
  w->SetStorage(nullptr);
  w->show();
  EXPECT_EQ(w->gbCurrent->height(), kept);
  w->close();
  EXPECT_EQ(st.ReadInteger(key, "gbCurrent.Height", -1), kept);
  for (const char* n : {"gbTotal.Height", "gbCurrent.Height", "gbDay.Height"}) st.DeleteValue(key, n);
}

TEST_F(Doz7Window, WindowsShareOneConnectionThatOutlivesAClosedOneAndIsReplacedWhenLost) {
  using dortex::datawin::KeptWindowConnection;
  auto attachment = [](TIBDatabase& c) { return QueryValue(c, "select CURRENT_CONNECTION from RDB$DATABASE").AsInteger(); };
  auto w1 = Open();
  auto w2 = Open();
  ASSERT_TRUE(KeptWindowConnection());
  const int shared = attachment(*KeptWindowConnection());
  EXPECT_EQ(attachment(w1->db), shared);
  EXPECT_EQ(attachment(w2->db), shared);
  EXPECT_NE(attachment(*db_), shared);  // not the main connection

  // One closes: its statements wait prepared, the other window goes on.
  w1->close();
  w1.reset();
  const size_t kept = KeptWindowConnection()->CachedStatements();
  EXPECT_GT(kept, 5u);
  w2->Reopen();
  EXPECT_EQ(w2->qrDay->RecordCount(), 6);
  auto w3 = Open();  // takes the kept statements
  EXPECT_LT(KeptWindowConnection()->CachedStatements(), kept);
  EXPECT_EQ(w3->qrDay->RecordCount(), 6);
  EXPECT_EQ(w3->qrCur->RecordCount(), 11);

  // The server ends the shared attachment: the next window gets a new one,
  // the old windows close without a fuss.
  ExecSql(*db_, "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = " + std::to_string(shared));
  auto w4 = Open();
  EXPECT_NE(attachment(*KeptWindowConnection()), shared);
  EXPECT_EQ(w4->qrDay->RecordCount(), 6);
  EXPECT_DOUBLE_EQ(w4->LastDate, Day(14) + kDayEnd);
  w2->close();
  w3->close();
  w4->close();
  EXPECT_TRUE(KeptWindowConnection());  // kept for the next window while the main connection is open
}

TEST_F(Doz7Window, AFailingCalculationIsReportedOncePerOpen) {
  auto w = std::make_unique<CountingWindow>();
  w->failCalc = true;
  w->OpenDevice(db_, devId_);
  const int afterOpen = w->calcMessages;
  EXPECT_GT(afterOpen, 0);
  // Six daily rows fail: one message for the open.
  w->qrDay->Close();
  w->qrDay->Open();
  EXPECT_EQ(w->qrDay->RecordCount(), 6);
  EXPECT_EQ(w->calcMessages, afterOpen + 1);
}

TEST_F(Doz7Window, ClosingDuringAnExportWaitsForItAndBreaksIt) {
  auto w = Open();
  w->show();
  // The progress panel's "Прервать" has no action in this window.
  w->BitBtn1->click();
  EXPECT_FALSE(w->ExportBreak);
  stExportOptions options;
  options.flags = kExportTotals | kExportDays;
  options.hasPeriod = 1;
  options.period = {Day(10), Day(14), 0};
  // The close request arrives while the export lets events through.
  QMetaObject::invokeMethod(w.get(), [&] { w->close(); }, Qt::QueuedConnection);
  w->ExportToExcel(options);
  EXPECT_TRUE(w->ExportBreak);
  EXPECT_FALSE(w->Exporting());
  EXPECT_FALSE(w->isVisible());  // closed once the export had ended
  EXPECT_FALSE(w->qrDay->Active());
}

TEST_F(Doz7Window, TheChartSwitchesPrintsKeepsLineLooksAndHandsBackItsDays) {
  auto w = Open();
  w->SetStorage(nullptr);
  const std::string pdf = tdb_->settings().dir() / "chart.pdf";
  std::string printed;
  w->chartSteps = [&](TFormGrafik& c) {
    EXPECT_EQ(c.ChartQuery(), w->qrDay);
    EXPECT_EQ(c.SeriesColumn(0), "C1_QO");
    EXPECT_EQ(c.series[0]->count(), 6);
    EXPECT_TRUE(c.chkK[2]->isHidden());  // energy has two lines
    // The boxes name the parameters; the series keep their own titles.
    EXPECT_EQ(c.chkK[0]->text().toStdString(), "Qотопл");
    EXPECT_EQ(c.series[0]->name().toStdString(), "Канал №1");
    EXPECT_EQ(c.series[1]->name().toStdString(), "Канал №2");
    // Volume: V3 has no value on the charted row.
    c.rgParamGroup->button(2)->click();
    EXPECT_FALSE(c.chkK[1]->isHidden());
    EXPECT_TRUE(c.chkK[2]->isHidden());
    EXPECT_FALSE(c.series[2]->isVisible());
    c.rgParamGroup->button(0)->click();
    EXPECT_TRUE(c.chkK[2]->isHidden());
    // Three days, then their hours.
    const stPeriod p{Day(12), Day(14) + kDayEnd, 0};
    c.ApplyPeriod(&p);
    EXPECT_EQ(c.series[0]->count(), 3);
    EXPECT_EQ(c.TitleLines().join("").toStdString(), "Период теплопотребления с 12.03.2024 по 14.03.2024");
    c.SetHourly(true);
    EXPECT_EQ(c.ChartQuery(), w->qrHour);
    EXPECT_EQ(c.series[0]->count(), 3);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    c.PrintChart(printer);
    printed = PdfText(pdf);
    // After printing the title names the days the chart shows.
    EXPECT_EQ(c.TitleLines().join("").toStdString(), "Период теплопотребления с 14.03.2024 по 14.03.2024");
    QPen pen = c.series[0]->pen();
    pen.setColor(QColor(0, 0, 255));
    pen.setWidth(3);
    c.series[0]->setPen(pen);
  };
  w->actGraphExecute();
  EXPECT_NE(printed.find("ВКТ-7 ВКТ-7-01, зав. №00001234"), std::string::npos) << printed;
  // The legend printed with the chart lists the series by their titles.
  EXPECT_NE(printed.find("Канал №1"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Среднечасовые значения энергии (Q), за период с 14.03.2024 по 14.03.2024"), std::string::npos)
      << printed;
  // The window takes the days the chart left in its daily query, and its
  // hours follow the days again.
  EXPECT_DOUBLE_EQ(w->FirstDate, Day(12));
  EXPECT_DOUBLE_EQ(w->LastDate, Day(14) + kDayEnd);
  EXPECT_EQ(w->qrHour->Master(), w->qrDay);
  w->qrDay->Last();
  EXPECT_EQ(w->qrHour->RecordCount(), 3);
  // The line looks were kept.
  const std::string key = std::string(dortex::kGuiKey) + "\\Doz7\\GraphForm";
  EXPECT_EQ(dortex::SettingsStore::Instance().ReadInteger(key, "Series1Color", 0), 0xFF0000);
  EXPECT_EQ(dortex::SettingsStore::Instance().ReadInteger(key, "Series1Width", 0), 3);
  EXPECT_EQ(dortex::SettingsStore::Instance().ReadInteger(key, "rgData.ItemIndex", -1), 1);
}

// The chart's rows cannot be read (its query lacks the day column): the
// switch opens the other archive without a period, titled as the whole
// period, and shows nothing.
TEST_F(Doz7Window, ASwitchWithoutTheChartsPeriodShowsNoDates) {
  struct Case {
    bool fromHourly;
  };
  for (const Case& k : {Case{false}, Case{true}}) {
    auto w = Open();
    w->SetStorage(nullptr);
    bool ran = false;
    w->chartSteps = [&](TFormGrafik& c) {
      ran = true;
      if (k.fromHourly) c.SetHourly(true);
      TIBQuery* q = c.ChartQuery();
      ASSERT_TRUE(q);
      q->Close();
      q->SetMaster(nullptr);
      q->SetSQL("select HDR_ID from DOZ7_DAY");
      q->Open();
      c.SetHourly(!k.fromHourly);
      EXPECT_EQ(c.TitleLines().join("").toStdString(), "Весь период теплопотребления") << k.fromHourly;
      EXPECT_EQ(c.ChartQuery()->RecordCount(), 0) << k.fromHourly;
      EXPECT_EQ(c.series[0]->count(), 0) << k.fromHourly;
    };
    w->actGraphExecute();
    EXPECT_TRUE(ran);
  }
}

TEST_F(Doz7Window, TheStandardReportIsAdaptedAndGetsTheNewestTenCurrentRows) {
  auto w = Open();
  w->reportChoice = [](TFormCreateRep& m) {
    for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr, m.chkTC1}) c->setChecked(true);
    m.chkTC2->setChecked(false);
  };
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");
  EXPECT_EQ(w->reportCurRows, 10);
  EXPECT_EQ(w->qrCur->RecordCount(), 11);  // all rows again afterwards
  const std::string& t = w->reportText;
  EXPECT_NE(t.find("Тепловой ввод 1. Текущие значения"), std::string::npos) << t;
  EXPECT_NE(t.find("Тепловой ввод 1. Среднечасовые значения"), std::string::npos);
  EXPECT_EQ(t.find("Тепловой ввод 2"), std::string::npos);  // input 2 not chosen
  EXPECT_NE(t.find("Qот, ГДж"), std::string::npos);
  EXPECT_NE(t.find("Нештатные ситуации"), std::string::npos);
  EXPECT_NE(t.find("Период: с 05.03.2024 по 14.03.2024"), std::string::npos);

  // The designer gets the template unchanged; a missing or unsafe name is reported.
  w->reportChoice = [](TFormCreateRep& m) { m.lstRepForms->addItem("Нет такого"); };
  w->reportRow = 2;
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "Файл отчета не найден");
  EXPECT_EQ(w->qrCur->RecordCount(), 11);
  w->reportError.clear();
  w->reportChoice = [](TFormCreateRep& m) { m.lstRepForms->addItem("../Doz7_Стандартный отчет"); };
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "Недопустимое имя отчета");

  // A template the report engine cannot load: the engine's own text.
  const std::string broken = std::string(DORTEX_BIN_DIR) + "/report/Doz7_Не шаблон.fr3";
  std::ofstream(broken) << "not a report";
  w->reportError.clear();
  w->reportChoice = [](TFormCreateRep& m) { m.lstRepForms->addItem("Не шаблон"); };
  w->actReportExecute();
  std::filesystem::remove(broken);
  EXPECT_EQ(w->reportError, broken + ": файл не является шаблоном отчета");
}

// The manager gives back no column at all: the standard report keeps its
// title page and leaves out the pages of the heat inputs.
TEST_F(Doz7Window, AStandardReportWithoutColumnsHasNoInputPages) {
  auto w = Open();
  w->reportLoadsColumns = false;
  w->reportChoice = [](TFormCreateRep& m) {
    for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkTC1, m.chkTC2}) c->setChecked(true);
  };
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");
  const std::string& t = w->reportText;
  EXPECT_EQ(t.find("Тепловой ввод 1"), std::string::npos) << t;
  EXPECT_EQ(t.find("Тепловой ввод 2"), std::string::npos) << t;
  EXPECT_NE(t.find("Период: с 05.03.2024 по 14.03.2024"), std::string::npos) << t;
}

TEST(Doz7Reports, NamesAndNameChecks) {
  TempDir dir;
  for (const char* f : {"Doz7_template.fr3", "Doz7_Стандартный отчет.fr3", "Doz7_Свой.fr3", "Nrv3_Чужой.fr3", "Doz7_x.txt"})
    std::ofstream(dir / f) << "<report/>";
  const std::vector<std::string> want = {"Стандартный отчет", "Полный отчет по суточным данным", "Свой"};
  EXPECT_EQ(dortex::datawin::ReportNames(dir.path(), "Doz7_", {want[0], want[1]}), want);
  for (const char* bad : {"", "a/b", "a\\b", ".."}) EXPECT_FALSE(dortex::datawin::IsSafeReportName(bad)) << bad;
  EXPECT_TRUE(dortex::datawin::IsSafeReportName("Отчет 1"));
}

TEST(Doz7Reports, ColumnsArePackedFromTheStartObject) {
  // One section of each kind for input 1: widths 10 (T1), 20 (V1), 30 (P1);
  // the start object of the daily section is 15 wide.
  std::string xml = "<report><page name=\"P\"><band type=\"MasterData\" name=\"B\">";
  auto obj = [&](const std::string& name, double w) {
    xml += "<text name=\"" + name + "\" left=\"99\" top=\"0\" width=\"" + std::to_string(w) + "\" height=\"5\" text=\"x\"/>";
  };
  obj("DATE1_Day_t", 15);
  obj("Day1", 1);
  obj("Total1", 1);
  for (const char* sec : {"_Total", "_Day"}) {
    obj(std::string("C1_T1") + sec + "_t", 10), obj(std::string("C1_T1") + sec + "_d", 10);
    obj(std::string("C1_V1") + sec + "_t", 20), obj(std::string("C1_V1") + sec + "_d", 20);
    obj(std::string("C1_P1") + sec + "_t", 30), obj(std::string("C1_P1") + sec + "_d", 30);
    obj(std::string("TitleK1") + sec + "_t", 5);
  }
  xml += "</band></page></report>";
  stSettingsReport s;
  for (int p = 1; p < kReportPageCount; ++p) *s.Page(p) = {{"T1", "", 1, 0}, {"V1", "", 0, 0}, {"P1", "", 1, 0}};
  stReportOptions o;
  o.Pages = 1 | 2 | 4 | 8;
  o.Systems = 1;
  dortex::report::Report r;
  ASSERT_TRUE(r.LoadFromXml(xml)) << r.LastError();
  dortex::datawin::AdaptStandardReport(r, o, s, 2);
  struct Case {
    const char* name;
    double left;
    bool visible;
  };
  const Case cases[] = {
      {"C1_T1_Total_t", 0, true},  {"C1_P1_Total_d", 10, true}, {"C1_V1_Total_t", 99, false},
      {"TitleK1_Total_t", 0, true}, {"C1_T1_Day_d", 15, true},   {"C1_P1_Day_t", 25, true},
      {"TitleK1_Day_t", 15, true},
  };
  for (const Case& c : cases) {
    const auto* ob = r.FindObject(c.name);
    ASSERT_TRUE(ob) << c.name;
    EXPECT_DOUBLE_EQ(ob->left, c.left) << c.name;
    EXPECT_EQ(ob->visible, c.visible) << c.name;
  }
  EXPECT_DOUBLE_EQ(r.FindObject("TitleK1_Total_t")->width, 40);
  EXPECT_DOUBLE_EQ(r.FindObject("TitleK1_Day_t")->width, 40);
  // A chosen input without any shown column loses its pages.
  for (int p = 1; p < kReportPageCount; ++p)
    for (auto& f : *s.Page(p)) f.Shown = 0;
  ASSERT_TRUE(r.LoadFromXml(xml));
  dortex::datawin::AdaptStandardReport(r, o, s, 2);
  EXPECT_TRUE(r.pages.empty());
}

// ---- through the plug-in --------------------------------------------------------------------------

TEST_F(Doz7Window, SyncroFuncOpensRaisesAndExports) {
  LoadedPlugin plugin("Doz7_Dev");
  ASSERT_TRUE(plugin.Loaded() && plugin.sync);
  ASSERT_TRUE(plugin.init(db_));
  const auto shown = OpenedTwice(plugin, devId_, "Doz7_");
  ASSERT_EQ(shown.size(), 1u);
  ExpectDefaultLayout(shown[0]);
  dortex::excel::Workbook book;
  EXPECT_TRUE(ExportedWorkbook(plugin, devId_, "00001234(ВКТ-7-01).xlsx", &book));
  ExpectHourDays(book.Find("Часовые"));

  // The hours of a period: its dates are bound to the hour query.
  stExportOptions options;
  options.flags = kExportHours;
  options.period = {Day(1), Day(2, 23, 59), 0};
  options.hasPeriod = 1;
  stFunctionParams cmd{};
  cmd.CommandCode = kCmdExportOptions;
  cmd.Data = &options;
  plugin.execute(nullptr, &cmd);
  const std::filesystem::path file = std::filesystem::path(DORTEX_TEST_DIR) / "export" / "00001234(ВКТ-7-01).xlsx";
  std::filesystem::remove(file);
  plugin.sync(devId_, kSyncExportExcel, nullptr);
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove(file);
  plugin.deinit();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// While a report is laid out its walk through the days leaves the grids
// where they stand; once the events run again they take the rows the walk
// left. The report reads the same values either way.
TEST_F(Doz7Window, TheGridsFollowAReportOnlyOnceItIsLaidOut) {
  auto w = Open();
  w->show();
  w->qrDay->First();
  QApplication::processEvents();
  ASSERT_GE(w->qrDay->RecordCount(), 2);
  ASSERT_EQ(w->dbgDay->currentIndex().row(), 0);
  std::vector<int> gridRows;
  const int id = w->qrDay->AddObserver([&](DataSetEvent e) {
    if (e == DataSetEvent::Scrolled) gridRows.push_back(w->dbgDay->currentIndex().row());
  });
  w->reportChoice = [](TFormCreateRep& m) {
    for (QCheckBox* c : {m.chkDay, m.chkHour, m.chkTC1}) c->setChecked(true);
  };
  w->actReportExecute();
  w->qrDay->RemoveObserver(id);
  EXPECT_EQ(w->reportError, "");
  EXPECT_NE(w->reportText.find("Тепловой ввод 1. Среднечасовые значения"), std::string::npos) << w->reportText;
  ASSERT_FALSE(gridRows.empty());
  for (int row : gridRows) EXPECT_EQ(row, 0);
  const int left = w->qrDay->RecNo();
  EXPECT_GT(left, 0);
  for (int i = 0; i < 1000 && w->dbgDay->currentIndex().row() != left; ++i) QApplication::processEvents();
  EXPECT_EQ(w->dbgDay->currentIndex().row(), left);
}

// A report data set reads a field once found by its place in the query,
// and again by its name when the query's fields have changed.
TEST_F(Doz7Window, AReportDataSetReadsTheFieldsTheQueryHasNow) {
  TIBTransaction trn(*db_);
  TIBQuery q(trn);
  dortex::report::DbReportDataSet ds(q);
  struct Step {
    const char* sql;
    int a;  // -1: no field A
    int b;
  };
  const Step steps[] = {
      {"select 1 as A, 2 as B from RDB$DATABASE", 1, 2},
      {"select 3 as B from RDB$DATABASE", -1, 3},
      {"select 6 as B, 5 as A from RDB$DATABASE", 5, 6},
      {"select 7 as A, 8 as B from RDB$DATABASE", 7, 8},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sql);
    q.SetSQL(s.sql);
    q.Open();
    ds.First();
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(ds.HasField("A"), s.a >= 0);
      EXPECT_EQ(ds.Value("a").type, s.a >= 0 ? dortex::report::ReportValue::Type::Int
                                             : dortex::report::ReportValue::Type::Null);
      if (s.a >= 0) EXPECT_EQ(ds.Value("A").i, s.a);
      EXPECT_EQ(ds.Value("B").i, s.b);
    }
    q.Close();
  }
}
