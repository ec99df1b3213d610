// The Wz02 data window on a seeded embedded database: the codes of ERR1 and
// SYSERR1, the explanation of a row, the totals (pressure as a mean), the
// device number, the report with the shipped template and the chart of the
// volume or the pressure.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>

#include <memory>
#include <string>

#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "devices/Wz02/Wz02Store.h"
#include "devices/Wz02/window/Wz02Window.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/DateTime.h"

namespace {

TDateTime Day(int d, int h = 0) { return EncodeDateTime(2024, 3, d, h, 0, 0); }

class TestWindow : public Td_Wz02 {
 public:
  std::function<void(dortex::datawin::ChartWindowBase&)> chartSteps;
  std::string reportText, reportError;
  int reportCurrentRows = 0;
  std::vector<double> reportTotals;  // V1 of qrTotalFirst and qrTotalLast while the report runs (-1: none)

 protected:
  std::string ProgramDir() const override { return DORTEX_BIN_DIR; }
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    m.BeginExecute(period, false, index, &names);
    for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr}) c->setChecked(true);
    m.lstRepForms->setCurrentRow(0);
    return m.EndExecute(true, index, &names);
  }
  void ShowReport(dortex::report::Report& r, bool, const std::string&) override {
    reportText = r.Prepare().PlainText();
    reportCurrentRows = qrCur->RecordCount();
    for (TIBQuery* q : {qrTotalFirst, qrTotalLast})
      reportTotals.push_back(q->Active() && !q->IsEmpty() && !q->FieldByName("V1").IsNull()
                                 ? q->FieldByName("V1").AsFloat()
                                 : -1.0);
  }
  void ShowReportError(const std::string& text) override { reportError = text; }
  void RunChart(dortex::datawin::ChartWindowBase& chart, const DbValue& hdrId, const QStringList& titles) override {
    chart.Prepare(hdrId, titles);
    if (chartSteps) chartSteps(chart);
    chart.close();
  }
};

class Wz02Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestApp();
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    const auto ids = dortex::plugin::CheckFamilySchema(*db_, wz02::Schema());
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (1234, :T, :M, 0)",
         {{"T", ids.typeId}, {"M", ids.modelIds[1]}});
    devId_ = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID, HDR_VER, GLOBAL_VER) values (:D, 256, 257)", {{"D", devId_}});
    const int hdr = Int("select max(HDR_ID) from NRV_HDR");
    Exec("insert into WZ02_CUR (HDR_ID, CURDATE, C1, V1, P1, TAU1, ERR1, SYSERR1) values (:H, :D, 1.5, 100, 4.5, 90, "
         "48, 8)",
         {{"H", hdr}, {"D", DbValue::Timestamp(Day(14, 10))}});
    for (int d = 12; d <= 14; ++d)
      Exec("insert into WZ02_DAY (HDR_ID, CURDAY, V1, P1, TAU1, ERR1, SYSERR1, UNFINISHED_DAY) values (:H, :D, 2, :P, "
           "1440, :E, 0, 0)",
           {{"H", hdr}, {"D", DbValue::Timestamp(Day(d))}, {"P", 3.0 + d - 12}, {"E", d == 13 ? 0x30 : 0}});
    // Twelve more current rows, later ones: the report takes all thirteen.
    for (int h = 11; h <= 22; ++h)
      Exec("insert into WZ02_CUR (HDR_ID, CURDATE, C1, V1, P1, TAU1, ERR1, SYSERR1) values (:H, :D, 1.5, 100, 4.5, "
           "90, 0, 0)",
           {{"H", hdr}, {"D", DbValue::Timestamp(Day(14, h))}});
    const int day14 = Int("select DAY_ID from WZ02_DAY where CURDAY = '2024-03-14'");
    for (int h = 1; h <= 3; ++h)
      Exec("insert into WZ02_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, V1, P1, TAU1, ERR1, SYSERR1) values (:H, :DI, :D, "
           ":HR, 0.5, 4.2, 60, :E, :S)",
           {{"H", hdr}, {"DI", day14}, {"D", DbValue::Timestamp(Day(14, h - 1))}, {"HR", h},
            {"E", h == 1 ? 0x30 : 0}, {"S", h == 1 ? 0x08 : 0}});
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
  static inline int devId_ = 0;
};

TEST(Wz02Flags, CodesOfTheTwoBytes) {
  EXPECT_EQ(Wz02ChannelCodes(0x30), "5,6");
  EXPECT_EQ(Wz02ChannelCodes(0x81), "1,8");
  EXPECT_EQ(Wz02SystemCodes(0x08), "D");
  EXPECT_EQ(Wz02SystemCodes(0xF5), "A,C");
}

TEST_F(Wz02Window, GridsCodesTotalsAndTheExplanation) {
  auto w = Open();
  EXPECT_EQ(w->edNumber->text().toStdString(), "00001234");
  EXPECT_EQ(Text(*w->dbgCur, 0, "SERR1"), "5,6");
  EXPECT_EQ(Text(*w->dbgCur, 0, "SERR_SYS"), "D");
  EXPECT_EQ(Text(*w->dbgDay, 1, "SERR1"), "5,6");
  EXPECT_EQ(Text(*w->dbgDay, 0, "TAU1"), "24:00");
  // The pressure of the period is the mean of its days.
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("P1").AsFloat(), 4.0);
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("V1").AsFloat(), 6.0);

  w->qrDay->Last();
  w->qrHour->First();
  const QStringList expected = {"Часовые параметры параметы на 14.03.2024 с 00:00 до 01:00",
                                "",
                                "D - Сбой данных в EEPROM",
                                "",
                                "Канал №1",
                                "5 - Давление < P_кр1",
                                "6 - Давление > P_кр2"};
  EXPECT_EQ(w->DecodingLines(*w->qrHour), expected);
  w->qrHour->Next();
  EXPECT_TRUE(w->DecodingLines(*w->qrHour).isEmpty());
}

// The columns' formats and widths (characters; 0: the field's own): the
// pressure keeps one decimal in the current values only.
TEST_F(Wz02Window, ColumnFormatsAndWidths) {
  auto w = Open();
  struct Case {
    const char* grid;
    TIBQuery* q;
    const char* field;
    std::string format;
    int width;
  };
  const Case cases[] = {
      {"totals", w->qrTotal, "V1", "0.000", 15},        {"totals", w->qrTotal, "P1", "", 0},
      {"totals", w->qrTotal, "TAU1", "", 11},           {"current", w->qrCur, "CURDATE", "dd.mm.yy hh:nn", 15},
      {"current", w->qrCur, "C1", "0.000", 0},          {"current", w->qrCur, "V1", "0.000", 15},
      {"current", w->qrCur, "P1", "0.0", 0},            {"current", w->qrCur, "TAU1", "", 11},
      {"current", w->qrCur, "SERR1", "", 12},           {"current", w->qrCur, "SERR_SYS", "", 12},
      {"days", w->qrDay, "CURDAY", "dd.mm.yyyy", 13},   {"days", w->qrDay, "V1", "0.000", 15},
      {"days", w->qrDay, "P1", "", 0},                  {"days", w->qrDay, "TAU1", "", 11},
      {"hours", w->qrHour, "V1", "0.000", 0},           {"hours", w->qrHour, "P1", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.grid) + " " + c.field);
    const TField& f = c.q->FieldByName(c.field);
    EXPECT_EQ(f.DisplayFormat, c.format);
    EXPECT_EQ(f.DisplayWidth, c.width);
  }
  EXPECT_EQ(w->qrDay->FieldByName("P1").DisplayLabel, "Давление, кгс/см2");
}

TEST_F(Wz02Window, TheTotalsAreSumsOfThePeriodAndOfTheDaysBeforeItsEnds) {
  auto w = Open();
  // The totals grid: the sums of the period (three days of 2 m3, 1440 min).
  EXPECT_EQ(w->dbgTotal->DataSet(), w->qrTotal);
  EXPECT_EQ(Text(*w->dbgTotal, 0, "V1"), "6.000");
  EXPECT_EQ(Text(*w->dbgTotal, 0, "TAU1"), "72:00");
  // The sums before the period's ends are the report's alone: the opening
  // does not open them.
  EXPECT_FALSE(w->qrTotalFirst->Active());
  EXPECT_FALSE(w->qrTotalLast->Active());
  // The report over 12-14 March (to the end of the 14th): the sums of the
  // days before its start (none) and before its end (all three), every
  // current row; its own queries are closed after it.
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");
  EXPECT_EQ(w->reportTotals, (std::vector<double>{-1.0, 6.0}));
  EXPECT_EQ(w->reportCurrentRows, 13);
  for (TIBQuery* q : {w->qrTotalFirst, w->qrTotalLast, w->qrErr}) EXPECT_FALSE(q->Active());
  // Nor does a period of the operator's.
  w->SetPeriod(Day(13), Day(14));
  EXPECT_EQ(Text(*w->dbgTotal, 0, "V1"), "4.000");
  EXPECT_FALSE(w->qrTotalFirst->Active());
  EXPECT_FALSE(w->qrTotalLast->Active());
}

TEST_F(Wz02Window, TheReportAndTheChartOfVolumeAndPressure) {
  auto w = Open();
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");
  EXPECT_NE(w->reportText.find("Среднесуточные значения"), std::string::npos) << w->reportText;
  EXPECT_NE(w->reportText.find("Блок индикации ЩЮ-02.1.1, зав. № 00001234"), std::string::npos) << w->reportText;

  std::vector<std::string> seen;
  w->chartSteps = [&](dortex::datawin::ChartWindowBase& c) {
    auto& g = dynamic_cast<Wz02Grafik&>(c);
    // The second line of the water meters' chart carries nothing here.
    EXPECT_EQ(g.LineCount(), 2);
    EXPECT_FALSE(g.series[1]->isVisible());
    EXPECT_TRUE(g.chkK[1]->isHidden());
    EXPECT_FALSE(g.Shape[1]->isHidden());  // its colour square stays
    seen.push_back(g.SeriesColumn(0) + " " + g.Axis() + " " + g.PrintHeader().join("|").toStdString());
    EXPECT_EQ(g.series[0]->count(), 3);
    g.rgParamGroup->button(1)->click();
    seen.push_back(g.SeriesColumn(0) + " " + g.Axis() + " " + g.PrintHeader().join("|").toStdString());
    EXPECT_NEAR(g.series[0]->at(2).y(), 5.0, 1e-9);
    g.SetHourly(true);
    EXPECT_EQ(g.SeriesColumn(0), "P1");  // the parameter stays
  };
  w->actGraphExecute();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("V1 м3"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("объема (V)"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("Блок индикации ЩЮ-02.1.1, зав. №00001234"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("P1 кгс/см2"), std::string::npos) << seen[1];
  EXPECT_NE(seen[1].find("давления (P)"), std::string::npos) << seen[1];
}

}  // namespace
