// The Nrv12 data window on a real embedded database: the scheme table, the
// volume channel, condition codes, sensor groups, units, colours, the
// one-system report layout, the reports on the shipped templates, the chart
// and the plug-in opening and exporting the window.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <filesystem>
#include <memory>
#include <string>

#include "ExportedWorkbook.h"
#include "NrvTablesWindowTest.h"
#include "ScriptedDataWindow.h"
#include "WindowTestText.h"
#include "devices/Nrv12/Nrv12Family.h"
#include "devices/Nrv12/window/Nrv12Window.h"
#include "devices/NrvTables/window/Nrv3Chart.h"
#include "devices/NrvTables/window/Nrv3Report.h"
#include "plugin/datawin/ReportRun.h"
#include "plugin/excel/XlsxBook.h"

namespace {

// ---- the one-system report layout ------------------------------------------------------------------

using dortex::report::ReportObject;

// A report with the daily and hourly bands: a date column (width 30 when
// asked), Q1 (40), G1 (35), Vadd (50), ERRadd (20) and the group titles.
void LayoutReport(dortex::report::Report& r, bool dates) {
  for (const char* kind : {"Day", "Hour"}) {
    dortex::report::ReportPage page;
    page.name = std::string(kind) + "1";
    dortex::report::ReportBand band;
    band.name = std::string("h") + kind;
    auto add = [&](const std::string& name, double width) {
      ReportObject o;
      o.name = name;
      o.width = width;
      band.objects.push_back(o);
    };
    const std::string t = std::string("_") + kind + "_t", d = std::string("_") + kind + "_d";
    if (dates) add(std::string(kind) == "Day" ? "DATE1_Day_t" : "HOUR1_Hour_t", 30);
    if (std::string(kind) == "Hour") add("DATE1_Hour_t", 1);
    for (auto [n, w] : {std::pair{"Q1", 40}, {"G1", 35}, {"Vadd", 50}, {"ERRadd", 20}}) {
      add(n + t, w);
      add(n + d, w);
    }
    add("TitleK1" + t, 1);
    add("TitleAddK" + t, 1);
    page.bands.push_back(band);
    r.pages.push_back(page);
  }
}

stSettingsReport Chosen(bool q1, bool g1, bool dayVadd, bool hourVadd) {
  stSettingsReport s;
  s.Day = {{"Q1", "", q1, 0}, {"G1", "", g1, 0}, {"Vadd", "", dayVadd, 2}, {"ERRadd", "", 0, 2}};
  s.Hour = {{"Q1", "", q1, 0}, {"G1", "", g1, 0}, {"Vadd", "", hourVadd, 2}, {"ERRadd", "", 0, 2}};
  return s;
}

TEST(Nrv12Reports, TheAdditionalChannelFollowsTheHeatSystem) {
  TestApp();
  const Td_Nrv12 window;
  const nrvwin::ReportLayoutRules rules{window.Setup().additionalEntries, window.Setup().hourHeadingOverAdditional};
  ASSERT_EQ(rules.additionalEntries, (std::vector<std::string>{"Vadd", "TAUadd", "ERRadd"}));
  stReportOptions o;
  o.Pages = 2 | 4;
  auto left = [](dortex::report::Report& r, const char* n) {
    const ReportObject* obj = r.FindObject(n);
    return obj && obj->visible ? obj->left : -1.0;
  };
  {
    dortex::report::Report r;
    LayoutReport(r, true);
    nrvwin::AdaptNrv3Report(r, o, Chosen(true, true, true, false), false, "Legend4", rules);
    EXPECT_EQ(left(r, "Q1_Day_d"), 30);
    EXPECT_EQ(left(r, "G1_Day_t"), 70);
    EXPECT_EQ(left(r, "Vadd_Day_d"), 105);
    EXPECT_EQ(left(r, "TitleK1_Day_t"), 30);
    EXPECT_EQ(r.FindObject("TitleK1_Day_t")->width, 75);
    EXPECT_EQ(left(r, "TitleAddK_Day_t"), 105);
    // The flag carries over to the hourly band though its Vadd is not ticked.
    EXPECT_EQ(left(r, "TitleAddK_Hour_t"), 105);
    EXPECT_EQ(left(r, "Vadd_Hour_t"), -1);
    // The hour's date heading spans the date and the heat system's columns.
    EXPECT_EQ(r.FindObject("DATE1_Hour_t")->width, 105);
    EXPECT_EQ(r.pages.size(), 2u);
  }
  struct Case {
    bool dates, q1, g1;
    double heading;
  };
  for (Case c : {Case{true, false, false, 30}, Case{false, false, false, 0}, Case{true, true, false, 70}}) {
    dortex::report::Report r;
    LayoutReport(r, c.dates);
    nrvwin::AdaptNrv3Report(r, o, Chosen(c.q1, c.g1, false, false), false, "Legend4", rules);
    EXPECT_EQ(r.FindObject("DATE1_Hour_t")->width, c.heading);
    EXPECT_EQ(left(r, "TitleAddK_Day_t"), -1);  // nothing additional ticked anywhere
  }
  // The hour's date heading reaches over channel 3's columns placed in the
  // hourly band (over none: to the heat system's end); without that rule
  // (the Nrv2 report's) always to the heat system's end.
  struct Heading {
    bool hourVadd, overAdditional;
    double width;
  };
  for (Heading c : {Heading{true, true, 155}, Heading{false, true, 105}, Heading{true, false, 105}}) {
    dortex::report::Report r;
    LayoutReport(r, true);
    nrvwin::ReportLayoutRules hr = rules;
    hr.hourHeadingOverAdditional = c.overAdditional;
    nrvwin::AdaptNrv3Report(r, o, Chosen(true, true, false, c.hourVadd), false, "Legend4", hr);
    EXPECT_EQ(r.FindObject("DATE1_Hour_t")->width, c.width) << c.hourVadd << c.overAdditional;
  }
  // The full report places every row's header when the daily list ticks Vadd.
  dortex::report::Report full;
  LayoutReport(full, true);
  nrvwin::LayoutNrv3FullDayReport(full, Chosen(true, true, true, false), "Legend4", rules);
  EXPECT_EQ(left(full, "TitleAddK_Day_t"), 105);
}

// ---- the window on a seeded database ---------------------------------------------------------------

using TestWindow = ScriptedDataWindow<Td_Nrv12, nrvwin::Nrv3ChartWindow>;

class Nrv12Window : public NrvTablesWindowTest<TestWindow> {
 protected:
  static void SetUpTestSuite() {
    Start(Nrv12Schema(&procedures_), "Nrv12_Dev");
    // Scheme 5, channel 3 in use, sensor groups 3, 1, 0; scheme 1, channel
    // 3 not in use. Days 10..12 March (Q1 4.1868 ГДж), hours of the 12th.
    inUse_ = AddDevice(1201, Nrv12ModelId(ids_, 248), 248, 5, 0x0C, 0x04, 0x01);
    unused_ = AddDevice(1202, Nrv12ModelId(ids_, 248), 248, 1, 0, 0, 0);
    for (int dev : {inUse_, unused_}) {
      for (int d = 10; d <= 12; ++d) AddDay(dev, d, 4.1868, 5);
      SetDay(dev, 10, "TAU3 = 1440");
      AddHours(dev, 12);
    }
    SetDay(inUse_, 10, "ERR2 = 2");
    SetDay(inUse_, 11, "GG_ERROR = 1");
    SetDay(inUse_, 12, "ZG_ERROR = 2");
  }

  static inline int inUse_ = 0, unused_ = 0;
};

TEST_F(Nrv12Window, EverySchemeShowsItsColumnsAndChannelThreeItsUse) {
  auto w = Open(inUse_);
  const std::vector<std::string> names = {"G1", "G2", "G12", "T2", "T_CW", "DT12", "P2"};
  const char* kShown[] = {"x--x-xx", "-x-x-xx", "xxxx-xx", "xxxx-xx", "x---x--", "xxxxxxx", "xxxxxxx", "-------"};
  for (int s = 0; s < 8; ++s) {
    w->SetSchemeFieldsVisible(*w->qrDay, s);
    EXPECT_EQ(ShownOf(*w->qrDay, names), kShown[s]) << s + 1;
    w->SetSchemeFieldsVisible(*w->qrCur, s);
    // C1, C2 follow G1, G2; P_CW follows T_CW.
    const std::string follows = {kShown[s][0], kShown[s][1], kShown[s][4]};
    EXPECT_EQ(ShownOf(*w->qrCur, {"C1", "C2", "P_CW"}), follows) << s + 1;
  }
  const std::string before = ShownFields(*w->qrDay);
  w->SetSchemeFieldsVisible(*w->qrDay, -1);
  w->SetSchemeFieldsVisible(*w->qrDay, 8);
  EXPECT_EQ(ShownFields(*w->qrDay), before);

  // Scheme 5 as opened; channel 3 in use shows its columns, unused hides them.
  auto w5 = Open(inUse_);
  EXPECT_EQ(w5->GridLayoutPath, "Nrv12\\DataForm\\dbGrid\\4");
  EXPECT_EQ(ShownOf(*w5->qrDay, {"V3", "TAU3", "SERR3", "SERR2", "G2"}), "xxx--");
  EXPECT_EQ(ShownOf(*w5->qrCur, {"C3", "V3", "TAU3"}), "xxx");
  auto w1 = Open(unused_);
  EXPECT_EQ(ShownOf(*w1->qrDay, {"V3", "TAU3", "SERR3", "SERR2"}), "---x");
  EXPECT_EQ(ShownOf(*w1->qrCur, {"C3"}), "-");
  EXPECT_EQ(ShownOf(*w1->qrTotal, {"V3", "TAU3"}), "--");
}

TEST_F(Nrv12Window, CodesGroupsAndDetails) {
  auto w = Open(inUse_);
  EXPECT_EQ(w->lbGroups->text().toStdString(), "G1 - 3, G2 - 1, V3 - 0");
  EXPECT_EQ(w->edScheme->text().toStdString(), "5");
  struct Case {
    int row;
    const char* serr1;
    const char* serr2;
    const char* sys;
  };
  // ERR2 bit 1 is the power failure, not channel 2's condition 7.
  for (Case c : {Case{0, "", "", "0"}, Case{1, "A", "", ""}, Case{2, "", "J", ""}}) {
    w->qrDay->First();
    for (int i = 0; i < c.row; ++i) w->qrDay->Next();
    EXPECT_EQ(w->qrDay->FieldByName("SERR1").AsString(), c.serr1) << c.row;
    EXPECT_EQ(w->qrDay->FieldByName("SERR2").AsString(), c.serr2) << c.row;
    EXPECT_EQ(w->qrDay->FieldByName("SERR_SYS").AsString(), c.sys) << c.row;
    EXPECT_NE(w->qrDay->FieldByName("ERR").AsInteger(), 0) << c.row;
  }
  w->qrDay->First();
  w->qrDay->Next();
  const QStringList lines = w->DecodingLines(*w->qrDay);
  EXPECT_TRUE(lines.contains("Канал №1"));
  EXPECT_TRUE(lines.filter(QRegularExpression("^ A - ")).size() == 1);
  w->qrDay->First();
  const QStringList first = w->DecodingLines(*w->qrDay);
  ASSERT_EQ(first.size(), 3);
  EXPECT_EQ(first[2].toStdString(), "0 - Пропадание питания");
  w->qrDay->Last();
  w->qrHour->First();
  EXPECT_EQ(w->qrHour->FieldByName("SERR1").AsString(), "7");
  EXPECT_EQ(w->qrHour->FieldByName("SERR_SYS").AsString(), "");
}

TEST_F(Nrv12Window, UnitsColoursAndTheWorkbook) {
  auto w = Open(inUse_);
  EXPECT_EQ(GridText(*w->dbgDay, 0, "Q1c"), "4.187");
  w->actQdimExecute(w->UnitAction(1));
  EXPECT_EQ(GridText(*w->dbgDay, 0, "Q1c"), "1.000");
  EXPECT_EQ(w->qrDay->FieldByName("Q1c").DisplayLabel, "Q1, Гкал");
  EXPECT_EQ(w->qrCur->FieldByName("W1c").DisplayLabel, "W1, Гкал/ч");
  const QColor pink(255, 182, 193), lavender(227, 209, 241);
  for (const char* f : {"DT12", "G12"}) EXPECT_EQ(nrvwin::ChannelColour(f, 1), pink) << f;
  for (const char* f : {"V3", "C3", "TAU3", "SERR3"}) EXPECT_EQ(nrvwin::ChannelColour(f, 1), lavender) << f;
  EXPECT_FALSE(nrvwin::ChannelColour("T_CW", 1).isValid());
  EXPECT_EQ(w->qrDay->FieldByName("T_CW").DisplayLabel, "tx, °C");
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("V3").AsFloat(), 12);
}

// The manager offers both built-in reports and "Nrv12_template.fr3" as the
// operator's report "template"; the standard report's hourly date heading
// spans the date, the heat system's and channel 3's columns.
TEST_F(Nrv12Window, BothBuiltInReportsPrintAndTheTemplateIsOffered) {
  const std::filesystem::path pdf = std::filesystem::path(DORTEX_TEST_DIR) / "nrv12_report.pdf";
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    TestWindow w;
    w.OpenDevice(db_, inUse_);
    w.reportRow = row;
    w.reportChoice = [](TFormCreateRep& m) {
      for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr}) c->setChecked(true);
    };
    double hourHeading = -1;
    w.reportSeen = [&](dortex::report::Report& r) {
      if (const ReportObject* d = r.FindObject("DATE1_Hour_t")) hourHeading = d->width;
    };
    std::filesystem::remove(pdf);
    w.reportPdf = pdf.string();
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    EXPECT_EQ(w.reportNames,
              (std::vector<std::string>{"Стандартный отчет", "Полный отчет по суточным данным", "template"}));
    if (row == 0) EXPECT_EQ(hourHeading, 224);
    EXPECT_NE(w.reportText.find("Условные обозначения (НРВ-Н12)"), std::string::npos);
    EXPECT_NE(w.reportText.find(row == 0 ? "Отчет о теплопотреблении" : "Полный отчет по суточным данным"),
              std::string::npos);
    EXPECT_NE(w.reportText.find("Канал 3"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_GT(std::filesystem::file_size(pdf), 1000u);
  }
}

TEST_F(Nrv12Window, TheChartDrawsChannelThreeAlwaysAndTheOthersByTheirColumns) {
  const struct {
    int* dev;
    const char* mass;
    const char* temperature;
  } cases[] = {{&inUse_, "101", "100"}, {&unused_, "101", "110"}};
  for (const auto& c : cases) {
    TestWindow w;
    w.OpenDevice(db_, *c.dev);
    std::string energy, mass, temperature;
    w.chartSteps = [&](nrvwin::Nrv3ChartWindow& chart) {
      auto ticked = [&] {
        std::string t;
        for (int k = 0; k < 3; ++k) t += chart.chkK[k]->isChecked() ? '1' : '0';
        return t;
      };
      for (auto [i, out] : {std::pair{0, &energy}, {1, &mass}, {2, &temperature}}) {
        chart.rgParamGroup->button(i)->click();
        *out = ticked();
      }
    };
    w.actGraphExecute();
    EXPECT_EQ(energy, "100");
    EXPECT_EQ(mass, c.mass) << *c.dev;
    EXPECT_EQ(temperature, c.temperature) << *c.dev;
  }
}

TEST_F(Nrv12Window, SyncroFuncOpensTheWindowAndExports) {
  ExpectOneWindow(inUse_, "Nrv12_", "№1201 [НРВ-Н12-1.0] - Котельная");
  dortex::excel::Workbook book;
  ExportAll(inUse_, "01201(НРВ-Н12-1.0).xlsx", &book);
  const dortex::excel::Sheet* day = book.Find("Суточные");
  ASSERT_NE(day, nullptr);
  const int sys = ColumnTitled(*day, "Системные НС");
  ASSERT_GE(sys, 0);
  EXPECT_EQ(ColumnTitled(*day, "G2, т"), -1);  // scheme 5 hides it
  EXPECT_EQ(day->At(1, sys)->text, "0");
  ExpectClosedOnUnload("Nrv12_");
}

TEST_F(Nrv12Window, AFlaggedTemperatureShowsAsStored) {
  // A channel's out-of-range flag (bit 6) leaves its temperature as stored.
  SetDay(unused_, 11, "ERR1 = 64");
  auto w = Open(unused_);
  EXPECT_EQ(GridText(*w->dbgDay, 1, "T1"), "60.00");
}

}  // namespace
