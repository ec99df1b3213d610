// The Jz1 data window on a seeded embedded database: sums of the period,
// the flag codes of ERR and CBYTE, the flow converter's one channel and
// texts, the report kind and templates of each model, and the chart.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ExportedWorkbook.h"
#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "devices/Jz1/Jz1Family.h"
#include "devices/Jz1/window/Jz1Window.h"
#include "devices/PluginWindows.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/report/FormCreateRep.h"

namespace {

// The chart's side panel: its groups, then its check boxes.
const std::vector<std::string> kJzChartPanel = {" Вид графика ", " Каналы ",          " Архивные данные ",
                                                "Показать значения", "Канал №1", "Канал №2"};

TDateTime Day(int d, int h = 0) { return EncodeDateTime(2024, 3, d, h, 0, 0); }

class TestWindow : public Td_Jz1 {
 public:
  using Td_Jz1::ReportKind;
  std::function<void(dortex::datawin::ChartWindowBase&)> chartSteps;
  std::string reportText, reportError, reportFile;
  std::vector<std::string> reportVariables;  // name=expression
  bool hideFirstLast = false;  // "Скрыть значения на начало/конец периода"
  std::vector<std::string> shownTotalBands;  // the start and end bands the report shows
  // While the report shows: V1 of qrTotalFirst and qrTotalLast (-1: closed
  // or empty), and whether qrTF_HC, qrTL_HC and qrErr are open.
  std::vector<double> reportSums;
  std::vector<bool> reportQueriesOpen;

  std::vector<TIBQuery*> ReportOnlyQueries() const { return {qrTotalFirst, qrTotalLast, qrTF_HC, qrTL_HC, qrErr}; }

 protected:
  std::string ProgramDir() const override { return DORTEX_BIN_DIR; }
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    m.BeginExecute(period, false, index, &names);
    for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr}) c->setChecked(true);
    m.chkFirstLast->setChecked(hideFirstLast);
    m.lstRepForms->setCurrentRow(0);
    return m.EndExecute(true, index, &names);
  }
  void ShowReport(dortex::report::Report& r, bool, const std::string& file) override {
    reportFile = file;
    reportSums.clear();
    for (TIBQuery* q : {qrTotalFirst, qrTotalLast})
      reportSums.push_back(q->Active() && !q->IsEmpty() && !q->FieldByName("V1").IsNull() ? q->FieldByName("V1").AsFloat()
                                                                                          : -1.0);
    reportQueriesOpen = {qrTF_HC->Active(), qrTL_HC->Active(), qrErr->Active()};
    reportVariables.clear();
    for (const std::string& n : r.VariableNames()) reportVariables.push_back(n + "=" + r.VariableExpression(n));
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

class Jz1Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestApp();
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    const Jz1SchemaIds ids = CheckJz1Schema(*db_);
    dortex::app::WriteInfoBaseName(*db_, "Котельная");
    for (int model : {kJz1Controller, kJz1FlowMeter, kJz1Block}) {
      const int number = model == kJz1FlowMeter ? 0x8000 + 5 : 100 + model;
      Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (:N, :T, :M, 0)",
           {{"N", number}, {"T", ids.typeIds[static_cast<size_t>(model)]},
            {"M", ids.models.modelIds[static_cast<size_t>(model)]}});
      devIds_[model] = Int("select max(DEV_ID) from DEVICES");
      Exec("insert into NRV_HDR (DEV_ID, HDR_VER) values (:D, 240)", {{"D", devIds_[model]}});
      const int hdr = Int("select max(HDR_ID) from NRV_HDR");
      Exec("insert into JZ1_CUR (HDR_ID, CURDATE, V1, V2, TAU1, ERR, CBYTE) values (:H, :D, 5, 6, 1500, 4, 32)",
           {{"H", hdr}, {"D", DbValue::Timestamp(Day(15, 14))}});
      for (int d = 10; d <= 14; ++d)
        Exec("insert into JZ1_DAY (HDR_ID, CURDAY, V1, V2, TAU1, TAU2, ERR, CBYTE) values (:H, :D, :V, 2, :T, 1440, :E, "
             "0)",
             {{"H", hdr}, {"D", DbValue::Timestamp(Day(d))}, {"V", d}, {"T", d == 11 ? 1500 : 1430},
              {"E", d == 12 ? 0x05 : 0}});
    }
  }
  static void TearDownTestSuite() {
    delete db_;
    delete tdb_;
  }
  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  static int Int(const std::string& sql) { return QueryValue(*db_, sql).AsInteger(); }
  std::unique_ptr<TestWindow> Open(int model) {
    auto w = std::make_unique<TestWindow>();
    w->OpenDevice(db_, devIds_[model]);
    return w;
  }
  static std::string Text(dortex::datawin::DataGrid& g, int row, const std::string& field) {
    return g.CellTextAt(row, g.ColumnOf(field));
  }

  static inline TestDatabase* tdb_ = nullptr;
  static inline TIBDatabase* db_ = nullptr;
  static inline int devIds_[3] = {};
};

TEST_F(Jz1Window, SumsCodesAndTheControllerReport) {
  auto w = Open(kJz1Controller);
  EXPECT_EQ(w->edNumber->text().toStdString(), "00100");
  EXPECT_EQ(w->ReportKind(), 5);
  // ERR 0x04: channel 2 short circuit; CBYTE 0x20: low supply.
  EXPECT_EQ(Text(*w->dbgCur, 0, "SERR1"), "");
  EXPECT_EQ(Text(*w->dbgCur, 0, "SERR2"), "1");
  EXPECT_EQ(Text(*w->dbgCur, 0, "SERR_SYS"), "9");
  EXPECT_EQ(Text(*w->dbgCur, 0, "TAU1"), "25:00");
  EXPECT_EQ(Text(*w->dbgDay, 2, "SERR1"), "1");
  EXPECT_EQ(Text(*w->dbgDay, 2, "SERR2"), "1");
  // The sums of the period.
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("V1").AsFloat(), 60.0);
  w->SetPeriod(Day(12), Day(14) + kDayEnd);
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("V1").AsFloat(), 39.0);
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("V2").AsFloat(), 6.0);
  // The sums before the period's ends are read for a report only.
  for (TIBQuery* q : w->ReportOnlyQueries()) EXPECT_FALSE(q->Active());

  w->qrCur->First();
  const QStringList lines = w->DecodingLines(*w->qrCur);
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[2].toStdString(), "9 - Пониженное напряжение питания");
  EXPECT_EQ(lines[4].toStdString(), "Канал №2");
  EXPECT_EQ(lines[5].toStdString(), "1 - Короткое замыкание датчика расхода");

  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");
  EXPECT_NE(w->reportText.find("Вычислитель ZA-R1"), std::string::npos) << w->reportText;
  // The days before the 12th (10 + 11) and before the end of the 14th (10
  // to 14) for the report; its own queries are closed after it.
  EXPECT_EQ(w->reportSums, (std::vector<double>{21.0, 60.0}));
  EXPECT_EQ(w->reportQueriesOpen, (std::vector<bool>{true, true, true}));
  for (TIBQuery* q : w->ReportOnlyQueries()) EXPECT_FALSE(q->Active());
  // The period's dates, also under the names the flow converter's templates use.
  for (const char* v : {"FirstDate=\"12.03.2024\"", "LastDate=\"14.03.2024\"", "FirstDateF=\"12.03.2024\"",
                        "LastDateF=\"14.03.2024\""})
    EXPECT_NE(std::find(w->reportVariables.begin(), w->reportVariables.end(), v), w->reportVariables.end()) << v;

  w->chartSteps = [&](dortex::datawin::ChartWindowBase& c) {
    EXPECT_EQ(c.SeriesColumn(0), "V1");
    EXPECT_EQ(c.SeriesColumn(1), "V2");
    EXPECT_EQ(c.series[1]->count(), 3);
  };
  w->actGraphExecute();
}

TEST_F(Jz1Window, TheFlowConverterHasOneChannelAndItsOwnTexts) {
  auto w = Open(kJz1FlowMeter);
  EXPECT_EQ(w->edNumber->text().toStdString(), "00005");
  EXPECT_EQ(w->ReportKind(), 6);
  EXPECT_FALSE(w->qrCur->FieldByName("V2").Visible);
  EXPECT_FALSE(w->qrCur->FieldByName("C2").Visible);
  EXPECT_FALSE(w->qrDay->FieldByName("SERR2").Visible);
  EXPECT_TRUE(w->qrDay->FieldByName("V1").Visible);
  w->qrDay->First();
  w->qrDay->Next();
  w->qrDay->Next();  // the 12th: ERR 0x05
  const QStringList lines = w->DecodingLines(*w->qrDay);
  EXPECT_FALSE(lines.join("\n").contains("Канал №2"));
  EXPECT_TRUE(lines.join("\n").contains("КЗ на линии связи между преобразователем расхода и ZA-01"));
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");

  auto block = Open(kJz1Block);
  EXPECT_EQ(block->ReportKind(), 7);
  EXPECT_TRUE(block->qrCur->FieldByName("V2").Visible);
  block->actReportExecute();
  EXPECT_EQ(block->reportError, "");
}

// The option to hide the values at the start and end of the period takes
// the bands "hTotalFirst", "dTotalFirst", "hTotalLast" and "dTotalLast" out
// of each model's standard report; without it they are printed.
TEST_F(Jz1Window, TheStartAndEndOfThePeriodAreHiddenByTheirOption) {
  for (const int model : {kJz1Controller, kJz1FlowMeter, kJz1Block})
    for (const bool hide : {false, true}) {
      SCOPED_TRACE(std::to_string(model) + (hide ? " hidden" : " shown"));
      auto w = Open(model);
      w->hideFirstLast = hide;
      w->actReportExecute();
      EXPECT_EQ(w->reportError, "");
      EXPECT_NE(w->reportText.find("Среднесуточные значения"), std::string::npos) << w->reportText;
      EXPECT_EQ(w->reportText.find("Сумма V1 за период, м3") == std::string::npos, hide) << w->reportText;
      EXPECT_EQ(w->shownTotalBands.size(), hide ? 0u : 4u);
    }
}

// Each model: the caption, the report's title and template, and the chart
// all show the number without the model bit.
TEST_F(Jz1Window, CaptionReportAndChartOfEachModel) {
  struct Case {
    int model;
    const char* caption;
    const char* number;
    const char* file;
  };
  const Case cases[] = {
      {kJz1Controller, "№00100 [ZA-R1] - Котельная", "00100", "report/Jz1_Стандартный отчет.fr3"},
      {kJz1FlowMeter, "№00005 [VA-Z] - Котельная", "00005", "report/Yqi_Стандартный отчет.fr3"},
      {kJz1Block, "№00102 [DO-01.0.1] - Котельная", "00102", "report/Jz1_Стандартный отчет.fr3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    auto w = Open(c.model);
    EXPECT_EQ(w->windowTitle().toStdString(), c.caption);
    w->actReportExecute();
    EXPECT_EQ(w->reportError, "");
    EXPECT_NE(w->reportText.find(std::string("зав. № ") + c.number), std::string::npos) << w->reportText;
    EXPECT_EQ(w->reportText.find("32773"), std::string::npos);
    const std::string& f = w->reportFile;
    ASSERT_GE(f.size(), std::string(c.file).size());
    EXPECT_EQ(f.substr(f.size() - std::string(c.file).size()), c.file);

    bool charted = false;
    w->chartSteps = [&](dortex::datawin::ChartWindowBase& chart) {
      charted = true;
      // At least the form's own minimum; wider where its period title needs it.
      EXPECT_GE(chart.minimumWidth(), 560);
      EXPECT_EQ(chart.minimumHeight(), 400);
      ASSERT_EQ(chart.actLine.size(), 2u);
      EXPECT_EQ(chart.actLine[0]->text().toStdString(), "К&1");
      EXPECT_EQ(chart.actLine[1]->text().toStdString(), "К&2");
      EXPECT_EQ(ChartPanel(chart), kJzChartPanel);
      const QString titles = chart.PrintHeader().join("\n");
      EXPECT_TRUE(titles.contains(QString::fromStdString(std::string(", зав. №") + c.number + "\n")) ||
                  titles.endsWith(QString::fromStdString(std::string(", зав. №") + c.number)))
          << titles.toStdString();
    };
    w->actGraphExecute();
    EXPECT_TRUE(charted);
  }
}

}  // namespace

// The Excel columns take the grids' display widths (10 characters where a
// column has none of its own).
TEST_F(Jz1Window, TheExcelColumnsHaveTheGridsWidths) {
  auto w = Open(kJz1Controller);
  ExpectExportWidths({
      {w->qrTotal, "V1", 15},      {w->qrTotal, "V2", 15},      {w->qrTotal, "TAU1", 11},
      {w->qrTotal, "TAU2", 11},    {w->qrCur, "CURDATE", 15},   {w->qrCur, "C1", 10},
      {w->qrCur, "C2", 10},        {w->qrCur, "V1", 15},        {w->qrCur, "V2", 15},
      {w->qrCur, "TAU1", 11},      {w->qrCur, "TAU2", 11},      {w->qrCur, "SERR1", 12},
      {w->qrCur, "SERR2", 12},     {w->qrCur, "SERR_SYS", 12},  {w->qrDay, "CURDAY", 13},
      {w->qrHour, "CURHOUR", 13},
  });
}
