// The Jz2 data window on a seeded embedded database: codes of the flag
// bytes, minutes, totals, the row explanation, the report of the newest ten
// current rows, the chart, and the plug-in's SyncroFunc opening and
// exporting it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPrinter>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>

#include "WindowLayoutCheck.h"
#include "ExportedWorkbook.h"
#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "devices/PluginWindows.h"
#include "devices/Jz2/Jz2Family.h"
#include "devices/Jz2/window/Jz2Journal.h"
#include "devices/Jz2/window/Jz2Window.h"
#include "platform/db/DbTestEnv.h"
#include "platform/report/ReportTestUtil.h"
#include "runtime/Plugin.h"
#include "runtime/settings/SettingsStore.h"

namespace {

TDateTime Day(int d, int h = 0, int mi = 0) { return EncodeDateTime(2024, 3, d, h, mi, 0); }

TEST(Jz2Flags, CodesAndLinesOfTheFlagBytes) {
  const JzFlagTable& t = Jz2WindowFamily().flags;
  struct Case {
    uint8_t mask, value;
    bool channel2;
    const char* codes;
  };
  const Case cases[] = {
      {0x0F, 0x05, false, "1,3"}, {0xF0, 0x10, false, "5_1"}, {0x10, 0x10, true, "5_2"},
      {0xF0, 0xE0, false, "9,8,0"}, {0x0F, 0xF0, false, ""},  {0x0F, 0x0A, true, "2,4"},
  };
  for (const Case& c : cases) {
    std::string codes;
    FormatErrorFlags(t, nullptr, &codes, c.channel2, c.mask, c.value);
    EXPECT_EQ(codes, c.codes) << int(c.value);
  }
  std::vector<std::string> lines;
  FormatErrorFlags(t, &lines, nullptr, true, 0x0F, 0x02);
  EXPECT_EQ(lines, std::vector<std::string>{"2 - Событие на входе 2"});
}

class TestWindow : public Td_Jz2 {
 public:
  QStringList decoded;
  std::function<void(dortex::datawin::ChartWindowBase&)> chartSteps;
  int reportCurRows = -1;
  std::string reportText, reportError;
  std::string reportName;  // not empty: an own report of that name is chosen
  bool hideFirstLast = false;  // "Скрыть значения на начало/конец периода"
  std::vector<std::string> shownTotalBands;  // the start and end bands the report shows
  std::vector<bool> reportQueriesOpen;  // qrTF_HC, qrTL_HC, qrErr while the report shows

 protected:
  void ShowDecoding(const QString&, const QStringList& lines) override { decoded = lines; }
  std::string ProgramDir() const override { return DORTEX_BIN_DIR; }
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    m.BeginExecute(period, false, index, &names);
    for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr}) c->setChecked(true);
    m.chkFirstLast->setChecked(hideFirstLast);
    m.lstRepForms->setCurrentRow(0);
    if (!reportName.empty()) {
      m.lstRepForms->addItem(QString::fromStdString(reportName));
      m.lstRepForms->setCurrentRow(m.lstRepForms->count() - 1);
    }
    return m.EndExecute(true, index, &names);
  }
  void ShowReport(dortex::report::Report& r, bool, const std::string&) override {
    reportCurRows = qrCur->RecordCount();
    reportQueriesOpen = {qrTF_HC->Active(), qrTL_HC->Active(), qrErr->Active()};
    reportText = r.Prepare().PlainText();
    shownTotalBands.clear();
    for (const char* n : {"hTotalFirst", "dTotalFirst", "hTotalLast", "dTotalLast"})
      if (const dortex::report::ReportBand* b = r.FindBand(n); b && b->visible) shownTotalBands.push_back(n);
  }
  void ShowReportError(const std::string& text) override { reportError = text; }
  void RunChart(dortex::datawin::ChartWindowBase& chart, const DbValue& hdrId, const QStringList& titles) override {
    chart.Prepare(hdrId, titles);
    if (chartSteps) chartSteps(chart);
    chart.close();
  }
};

class Jz2Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestApp();
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    const auto ids = dortex::plugin::CheckFamilySchema(*db_, Jz2Schema());
    dortex::app::WriteInfoBaseName(*db_, "Котельная");
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (12345, :T, :M, 0)",
         {{"T", ids.typeId}, {"M", ids.modelIds[0]}});
    devId_ = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID, HDR_VER) values (:D, 241)", {{"D", devId_}});
    hdr_ = Int("select max(HDR_ID) from NRV_HDR");
    for (int i = 1; i <= 25; ++i)
      Exec("insert into JZ1_CUR (HDR_ID, CURDATE, V1, TAU1, ERR1, ERR2) values (:H, :D, :V, 1500, 5, 16)",
           {{"H", hdr_}, {"D", DbValue::Timestamp(Day(1, 0) + i / 24.0)}, {"V", i}});
    for (int d = 10; d <= 14; ++d)
      Exec("insert into JZ1_DAY (HDR_ID, CURDAY, V1, V2, VF1, VF2, TAU1, ERR1, ERR2) values (:H, :D, 1, 2, :F, :G, "
           "1440, :E, 0)",
           {{"H", hdr_}, {"D", DbValue::Timestamp(Day(d))}, {"F", 100.0 + d}, {"G", 200.0 + 2 * d},
            {"E", d == 12 ? 0x10 : 0}});
    const int day14 = Int("select DAY_ID from JZ1_DAY where CURDAY = '2024-03-14'");
    for (int h = 1; h <= 3; ++h)
      Exec("insert into JZ1_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, V1, V2, TAU1, ERR1, ERR2) values (:H, :DI, :D, :HR, "
           "0.5, 0.25, 60, :E, :E2)",
           {{"H", hdr_}, {"DI", day14}, {"D", DbValue::Timestamp(Day(14, h - 1))}, {"HR", h},
            {"E", h == 1 ? 0x05 : 0}, {"E2", h == 1 ? 0x10 : 0}});
  }
  static void TearDownTestSuite() {
    delete db_;
    delete tdb_;
  }
  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  static int Int(const std::string& sql) { return QueryValue(*db_, sql).AsInteger(); }
  std::unique_ptr<TestWindow> Open() {
    auto w = std::make_unique<TestWindow>();
    w->OpenDevice(db_, devId_);
    return w;
  }
  static std::string Text(dortex::datawin::DataGrid& g, int row, const std::string& field) {
    return g.CellTextAt(row, g.ColumnOf(field));
  }

  static inline TestDatabase* tdb_ = nullptr;
  static inline TIBDatabase* db_ = nullptr;
  static inline int devId_ = 0, hdr_ = 0;
};

TEST_F(Jz2Window, GridsShowCodesMinutesAndTotals) {
  auto w = Open();
  EXPECT_EQ(w->windowTitle().toStdString(), "№12345 [ZA-01.1.1] - Котельная");
  EXPECT_EQ(w->edNumber->text().toStdString(), "12345");
  EXPECT_EQ(w->actDatePeriod->text().toStdString(), "Весь период потребления");
  EXPECT_EQ(w->qrCur->RecordCount(), 25);
  EXPECT_EQ(Text(*w->dbgCur, 0, "SERR1"), "1,3");
  EXPECT_EQ(Text(*w->dbgCur, 0, "SERR2"), "");
  EXPECT_EQ(Text(*w->dbgCur, 0, "SERR_SYS"), "5_2");
  EXPECT_EQ(Text(*w->dbgCur, 0, "TAU1"), "25:00");
  EXPECT_EQ(Text(*w->dbgDay, 2, "SERR_SYS"), "5_1");
  EXPECT_EQ(Text(*w->dbgDay, 0, "TAU1"), "24:00");
  // Totals: the counters at the end of the 14th less those at the end of the 9th (none).
  EXPECT_DOUBLE_EQ(w->qrTotalLast->FieldByName("V1_CALC").AsFloat(), 114.0);
  w->SetPeriod(Day(12), Day(14) + kDayEnd);
  EXPECT_DOUBLE_EQ(w->qrTotalLast->FieldByName("V1_CALC").AsFloat(), 3.0);
  EXPECT_DOUBLE_EQ(w->qrTotalLast->FieldByName("V2_CALC").AsFloat(), 6.0);
  EXPECT_EQ(w->qrDay->RecordCount(), 3);
  w->qrDay->Last();
  EXPECT_EQ(w->qrHour->RecordCount(), 3);
  // The hours' day, hidden, as the export's day column names it.
  const TField& hourDay = w->qrHour->FieldByName("CURDAY");
  EXPECT_FALSE(hourDay.Visible);
  EXPECT_EQ(hourDay.DisplayLabel, "Дата");
  EXPECT_EQ(hourDay.DisplayFormat, "dd.mm.yyyy");

  // A double click explains the hour's situations.
  w->decoded.clear();
  w->qrHour->First();
  const QStringList lines = w->DecodingLines(*w->qrHour);
  const QStringList expected = {"Часовые параметры параметы на 14.03.2024 с 00:00 до 01:00",
                                "",
                                "5_2 - Событие таймера",
                                "",
                                "Канал №1",
                                "1 - КЗ или обрыв на линии связи между преобразователем расхода и ZA-01",
                                "3 - Расход 1 меньше gкр"};
  EXPECT_EQ(lines, expected);
  w->qrHour->Next();
  EXPECT_TRUE(w->DecodingLines(*w->qrHour).isEmpty());

  // The moment of a current row and of a day as DateTimeToStr gives it: the
  // time only when it is not midnight.
  const struct {
    TIBQuery* q;
    int row;
    const char* heading;
  } headings[] = {{w->qrCur, 22, "Текущие параметы на 01.03.2024 23:00:00"},
                  {w->qrCur, 23, "Текущие параметы на 02.03.2024"},
                  {w->qrDay, 0, "Среднесуточные параметы на 12.03.2024"}};
  w->qrDay->First();
  for (const auto& h : headings) {
    if (h.q == w->qrCur) {
      w->qrCur->First();
      for (int i = 0; i < h.row; ++i) w->qrCur->Next();
    }
    const QStringList l = w->DecodingLines(*h.q);
    ASSERT_FALSE(l.isEmpty()) << h.heading;
    EXPECT_EQ(l[0].toStdString(), h.heading);
  }
}

TEST_F(Jz2Window, TheReportGetsTheNewestTenCurrentRowsAndTheChartTheVolumes) {
  auto w = Open();
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");
  EXPECT_EQ(w->reportCurRows, 10);
  EXPECT_EQ(w->qrCur->RecordCount(), 25);
  EXPECT_NE(w->reportText.find("Среднесуточные значения"), std::string::npos) << w->reportText;
  EXPECT_NE(w->reportText.find("Период: с 10.03.2024 по 14.03.2024"), std::string::npos) << w->reportText;
  // The report's own queries are open for it and closed after it; the
  // totals grid keeps its counters.
  EXPECT_EQ(w->reportQueriesOpen, (std::vector<bool>{true, true, true}));
  for (TIBQuery* q : {w->qrTF_HC, w->qrTL_HC, w->qrErr}) EXPECT_FALSE(q->Active());
  EXPECT_TRUE(w->qrTotalFirst->Active() && w->qrTotalLast->Active());

  const std::string pdf = tdb_->settings().dir() / "chart.pdf";
  std::string printed;
  w->chartSteps = [&](dortex::datawin::ChartWindowBase& c) {
    EXPECT_EQ(c.ChartQuery(), w->qrDay);
    EXPECT_EQ(c.SeriesColumn(0), "V1");
    EXPECT_EQ(c.SeriesColumn(1), "V2");
    EXPECT_EQ(c.series[0]->count(), 5);
    const stPeriod p{Day(13), Day(14) + kDayEnd, 0};
    c.ApplyPeriod(&p);
    EXPECT_EQ(c.series[0]->count(), 2);
    EXPECT_EQ(c.TitleLines().join("").toStdString(), "Период потребления воды с 13.03.2024 по 14.03.2024");
    c.SetHourly(true);
    EXPECT_EQ(c.series[1]->count(), 3);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    c.PrintChart(printer);
    printed = PdfText(pdf);
    c.SetHourly(false);
  };
  w->actGraphExecute();
  EXPECT_NE(printed.find("Вычислитель ZA-01.1.1, зав. №12345"), std::string::npos) << printed;
  // The window takes the days the chart showed last (those of its hours).
  EXPECT_DOUBLE_EQ(w->FirstDate, Day(14));
  EXPECT_EQ(w->qrHour->Master(), w->qrDay);
}

// The option to hide the values at the start and end of the period takes
// the standard report's bands "hTotalFirst", "dTotalFirst", "hTotalLast"
// and "dTotalLast" out; without it they are printed.
TEST_F(Jz2Window, TheStartAndEndOfThePeriodAreHiddenByTheirOption) {
  for (const bool hide : {false, true}) {
    SCOPED_TRACE(hide);
    auto w = Open();
    w->hideFirstLast = hide;
    w->actReportExecute();
    EXPECT_EQ(w->reportError, "");
    EXPECT_NE(w->reportText.find("Среднесуточные значения"), std::string::npos) << w->reportText;
    EXPECT_EQ(w->reportText.find("Потребление V1, м3") == std::string::npos, hide) << w->reportText;
    EXPECT_EQ(w->shownTotalBands.size(), hide ? 0u : 4u);
  }
}

// A chosen report whose file is gone is named with its path in the box.
TEST_F(Jz2Window, AMissingReportFileIsNamedWithItsPath) {
  auto w = Open();
  w->reportName = "Нет такого";
  w->actReportExecute();
  EXPECT_EQ(w->reportError, std::string("Файл отчета не найден\n") + DORTEX_BIN_DIR + "/report/Jz2_Нет такого.fr3");
  EXPECT_EQ(w->reportText, "");
}

// The toolbar's actions: caption, hint and short cut.
TEST_F(Jz2Window, TheToolbarActions) {
  auto w = Open();
  struct Row {
    QAction* action;
    const char* caption;  // "" : not compared
    const char* hint;     // "" : none (Qt shows the caption)
    const char* keys;
  };
  const Row rows[] = {
      {w->actReport, "Отчет", "Сформировать отчет", "Ctrl+R"},
      {w->actGraph, "График", "Вывести график", "Ctrl+G"},
      {w->actExport, "Экспорт", "Экспорт данных", ""},
      {w->actExpToExcel, "В &Excel...", "", ""},
      {w->actDatePeriod, "", "Отчетный период потребления воды", "Ctrl+D"},  // the caption names the period
      {w->actClose, "Закрыть", "Закрыть окно", "Ctrl+C"},
      {w->actData, "Данные", "Выбор архивных данных", ""},
      {w->actTotal, "Итоговые", "", ""},
      {w->actCurrent, "Текущие", "", ""},
      {w->actDay, "Суточные", "", ""},
      {w->actHour, "Часовые", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hint);
    if (*r.caption) EXPECT_EQ(r.action->text().toStdString(), r.caption);
    if (*r.hint) EXPECT_EQ(r.action->toolTip().toStdString(), r.hint);
    EXPECT_EQ(r.action->shortcut().toString().toStdString(), r.keys);
  }
}

// The chart form: its least size, and a side panel of the view, the two
// channels and the kind of data, with no choice of input or parameter.
TEST_F(Jz2Window, TheChartFormShowsTheTwoChannels) {
  auto w = Open();
  const std::vector<std::string> panel = {" Вид графика ", " Каналы ",          " Архивные данные ",
                                          "Показать значения", "Канал №1", "Канал №2"};
  bool charted = false;
  w->chartSteps = [&](dortex::datawin::ChartWindowBase& c) {
    charted = true;
    EXPECT_GE(c.minimumWidth(), 600);
    EXPECT_EQ(c.minimumHeight(), 440);
    EXPECT_EQ(c.windowTitle().toStdString(), "График");
    EXPECT_EQ(ChartPanel(c), panel);
    EXPECT_EQ(c.series[0]->name().toStdString(), "Канал №1");
    EXPECT_EQ(c.series[1]->name().toStdString(), "Канал №2");
    EXPECT_EQ(c.series[0]->color(), QColor(255, 0, 0));
    EXPECT_EQ(c.series[1]->color(), QColor(0, 128, 0));
    // Unchecked and shown again: both boxes are checked at every showing.
    c.chkK[1]->setChecked(false);
    EXPECT_FALSE(c.series[1]->isVisible());
    c.rgParamClick();
    EXPECT_TRUE(c.chkK[1]->isChecked() && c.series[1]->isVisible());
    // What the chart keeps in the layout storage when it closes.
    auto& store = dortex::SettingsStore::Instance();
    const std::string key = std::string(dortex::kGuiKey) + "\\Jz2\\GraphForm";
    store.DeleteKey(key);
    c.storageAttached = true;
    c.FormClose();
    c.storageAttached = false;
    std::vector<std::string> kept = store.ValueNames(key);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"Series1Color", "Series1Style", "Series1Width", "Series2Color",
                                              "Series2Style", "Series2Width", "chkMarks.Checked", "rgData.ItemIndex"}));
    EXPECT_EQ(store.ReadInteger(key, "Series1Color", -1), 255);
    EXPECT_EQ(store.ReadInteger(key, "Series2Color", -1), 32768);
  };
  w->actGraphExecute();
  EXPECT_TRUE(charted);
}

TEST_F(Jz2Window, SyncroFuncOpensOneWindowAndExports) {
  LoadedPlugin plugin("Jz2_Dev");
  ASSERT_TRUE(plugin.Loaded() && plugin.sync);
  ASSERT_TRUE(plugin.init(db_));
  const auto shown = OpenedTwice(plugin, devId_, "Jz2_");
  ASSERT_EQ(shown.size(), 1u);
  ExpectDefaultLayout(shown[0]);
  dortex::excel::Workbook book;
  EXPECT_TRUE(ExportedWorkbook(plugin, devId_, "12345(ZA-01.1.1).xlsx", &book));
  plugin.deinit();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The value formats of the parameter-change journal (b0 the lowest byte).
TEST(Jz2Journal, ValueFormats) {
  struct Case {
    int format;
    uint64_t param;
    const char* text;
  };
  const Case cases[] = {
      {0, 0x2612170000ull, "17.12.26"},
      {1, 0x3014, "14:30"},
      {30, 0x0523, "23:05"},
      {2, 0, "значения нет"},
      {3, 0x55, ""},
      {4, 0x07, "7"},
      {5, 0x02, "0.0005"},
      {6, 0x09, "1"},
      {6, 0x0A, ""},
      {7, 0x04D2, "1.234"},
      {8, 0x0005, "0.005"},
      {10, 0x04D2, "1234"},
      {11, 0x100080, "вкл. НС1, выкл. НС2, вкл. НС3, выкл. НС4, выкл. НС5"},
      {13, 0x0100, "влияние НС1 1-го канала на время работы 1-го канала с ошибкой"},
      {15, 0x010001, "влияние НС3 1-го канала на выход, влияние НС3 1-го канала на Vg 1-го канала"},
      {18, 0x010100000000ull,
       "влияние НС5 1-го канала на время работы 2-го канала с ошибкой, влияние НС5 1-го канала на Vg 2-го канала"},
      {19, 0x01000000, "влияние НС1 2-го канала на выход"},
      {22, 0x010000000000ull, "влияние НС4 2-го канала на Vg 2-го канала"},
      {23, 0x01, "влияние НС5 2-го канала на выход"},
      {23, 0x00, ""},
      {24, 0x452301, "12.345"},
      {27, 0x0A, ""},
      {28, 0x80000100, "активный уровень 1-го входа, пассивный уровень 2-го входа, активный уровень 3-го входа"},
      {31, 0x01, ""},
      {-1, 0x01, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatJournalValue(c.format, c.param), c.text) << c.format;
  // The formats "0.000" take the locale's decimal separator, as the grids'
  // numbers do; the pulse weights are texts of their own.
  if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) GTEST_SKIP() << "no Russian locale";
  const Case ru[] = {{7, 0x04D2, "1,234"}, {24, 0x452301, "12,345"}, {5, 0x02, "0.0005"}};
  for (const Case& c : ru) EXPECT_EQ(FormatJournalValue(c.format, c.param), c.text) << c.format;
  std::setlocale(LC_NUMERIC, "C");
}

TEST(Jz2Journal, ParameterTexts) {
  const std::pair<int, const char*> cases[] = {
      {0, " Изменение внутренней даты"},
      {3, " Изменение сетевого номера"},
      {16, " Изменение зависимости параметров от НС5 1-го канала"},
      {18, " Изменение зависимости параметров от НС1 2-го канала"},
      {29, " Изменение времени остановки события ALARM"},
      {30, " Изменение неизвестного параметра №30"},
      {-2, " Изменение неизвестного параметра №-2"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(JournalParamText(n), text) << n;
}

// The listing: per row the time, the parameter and its value in the
// parameter's own format, then an empty line; an unknown number has no value.
TEST_F(Jz2Window, TheParameterChangeJournalListing) {
  const TDateTime t1 = Day(2, 10), t2 = Day(3, 11), midnight = Day(4);
  Exec("insert into JZ2_JOURNAL (HDR_ID, CURDATE, N_PARAM, PARAM) values (:H, :D, 4, 2)",
       {{"H", hdr_}, {"D", DbValue::Timestamp(t2)}});
  Exec("insert into JZ2_JOURNAL (HDR_ID, CURDATE, N_PARAM, PARAM) values (:H, :D, 3, 7)",
       {{"H", hdr_}, {"D", DbValue::Timestamp(t1)}});
  Exec("insert into JZ2_JOURNAL (HDR_ID, CURDATE, N_PARAM, PARAM) values (:H, :D, 40, 1)",
       {{"H", hdr_}, {"D", DbValue::Timestamp(t2 + 0.01)}});
  Exec("insert into JZ2_JOURNAL (HDR_ID, CURDATE, N_PARAM, PARAM) values (:H, :D, 2, 0)",
       {{"H", hdr_}, {"D", DbValue::Timestamp(midnight)}});
  auto w = Open();
  w->actChParamAttemptsExecute();
  const QStringList expected = {
      QString::fromStdString(FormatDateTime(t1) + " Изменение сетевого номера (7)"), "",
      QString::fromStdString(FormatDateTime(t2) + " Изменение цены 1-го канала (0.0005)"), "",
      QString::fromStdString(FormatDateTime(t2 + 0.01) + " Изменение неизвестного параметра №40"), "",
      // At midnight the time is left out, as DateTimeToStr does.
      "04.03.2024 Сброс времени работы прибора (значения нет)", ""};
  EXPECT_EQ(w->decoded, expected);
  EXPECT_FALSE(w->qrJournal->Active());
  Exec("delete from JZ2_JOURNAL");
}

}  // namespace

// The Excel columns take the grids' display widths (10 characters where a
// column has none of its own, the workbook's for a calculated text).
TEST_F(Jz2Window, TheExcelColumnsHaveTheGridsWidths) {
  auto w = Open();
  ExpectExportWidths({
      {w->qrTotalLast, "VF1", 10}, {w->qrTotalLast, "VF2", 10}, {w->qrCur, "CURDATE", 15},
      {w->qrCur, "C1", 10},        {w->qrCur, "V1", 15},        {w->qrCur, "V2", 15},
      {w->qrCur, "TAU_WORK", 11},  {w->qrCur, "TAU1", 11},      {w->qrCur, "TAU2", 11},
      {w->qrCur, "SERR1", 12},     {w->qrCur, "SERR2", 12},     {w->qrCur, "SERR_SYS", 12},
      {w->qrDay, "CURDAY", 13},    {w->qrDay, "V1", 15},        {w->qrDay, "V2", 15},
      {w->qrDay, "TAU1", 11},      {w->qrDay, "TAU2", 11},      {w->qrDay, "SERR1", 0},
      {w->qrHour, "CURHOUR", 13},  {w->qrHour, "V1", 15},       {w->qrHour, "V2", 15},
      {w->qrHour, "TAU1", 11},     {w->qrHour, "TAU2", 11},
  });
}
