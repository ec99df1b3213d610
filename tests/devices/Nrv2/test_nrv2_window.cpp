// The Nrv2 data window on a real embedded database: the Nrv12 window
// without the Nrv12 columns, the Nrv2's condition codes and masks, the
// report variable T_CW and the hour date heading, the reports on the
// shipped templates, the chart and the plug-in opening the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>

#include <filesystem>
#include <memory>
#include <string>

#include "ExportedWorkbook.h"
#include "NrvTablesWindowTest.h"
#include "ScriptedDataWindow.h"
#include "WindowTestText.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/window/Nrv2Window.h"
#include "devices/NrvTables/window/Nrv3Chart.h"
#include "devices/NrvTables/window/Nrv3Report.h"
#include "plugin/datawin/ReportRun.h"

namespace {

TEST(Nrv2Reports, OnlyVaddAndTauAddAreTheAdditionalChannel) {
  TestApp();
  dortex::report::Report r;
  dortex::report::ReportPage page;
  page.name = "Day1";
  dortex::report::ReportBand band;
  for (auto [n, w] : {std::pair{"DATE1_Day_t", 30}, {"ERRadd_Day_t", 20}, {"ERRadd_Day_d", 20}, {"TitleAddK_Day_t", 1}}) {
    dortex::report::ReportObject o;
    o.name = n;
    o.width = w;
    band.objects.push_back(o);
  }
  page.bands.push_back(band);
  r.pages.push_back(page);
  stSettingsReport s;
  s.Day = {{"Vadd", "", 0, 2}, {"ERRadd", "", 1, 2}};
  stReportOptions o;
  o.Pages = 2;
  nrvwin::AdaptNrv3Report(r, o, s, false, "Legend4", {{"Vadd", "TAUadd"}});
  // Placed as an ordinary column of its group (after the heat system), the
  // header of the additional channel stays hidden.
  EXPECT_TRUE(r.FindObject("ERRadd_Day_d")->visible);
  EXPECT_EQ(r.FindObject("ERRadd_Day_d")->left, 30);
  EXPECT_FALSE(r.FindObject("TitleAddK_Day_t")->visible);
}

using TestWindow = ScriptedDataWindow<Td_Nrv2, nrvwin::Nrv3ChartWindow>;

class Nrv2Window : public NrvTablesWindowTest<TestWindow> {
 protected:
  static void SetUpTestSuite() {
    Start(Nrv2Schema(&procedures_), "Nrv2_Dev");
    // Scheme 5 with channel 3 in use: a day from 1 March on per pair of
    // error bytes (T_CW of day n is n), hours of the 1st. Scheme 1, channel
    // 3 not in use, no days.
    inUse_ = AddDevice(201, Nrv2ModelId(ids_, 251), 251, 5, 0, 0, 1);
    for (size_t i = 0; i < kErrors.size(); ++i) {
      const int day = static_cast<int>(i) + 1;
      AddDay(inUse_, day, 1, day);
      SetDay(inUse_, day, "ERR1 = " + std::to_string(kErrors[i].err1) + ", ERR2 = " + std::to_string(kErrors[i].err2));
    }
    AddHours(inUse_, 1);
    empty_ = AddDevice(202, Nrv2ModelId(ids_, 251), 251, 1, 0, 0, 0);
  }

  struct Errors {
    int err1, err2;
    const char *serr1, *serr2, *sys;
  };
  static inline const std::vector<Errors> kErrors = {
      {0x04, 0, "", "", ""},    {0, 0x20, "", "", ""},    {0, 0x08, "", "5", ""},
      {0, 0x02, "", "", "0"},   {0x01, 0, "", "", "8"},   {0x82, 0, "7,1", "", ""},
  };

  static inline int inUse_ = 0, empty_ = 0;
};

TEST_F(Nrv2Window, TheSchemeTableWithoutTheNrv12Columns) {
  auto w = Open(inUse_);
  EXPECT_EQ(w->GridLayoutPath, "Nrv2\\DataForm\\dbGrid\\4");
  EXPECT_EQ(ShownOf(*w->qrDay, {"G2", "G12", "T2", "DT12", "P2", "V3", "T_CW"}), "-----xx");
  EXPECT_EQ(ShownOf(*w->qrCur, {"C2", "C3", "V3", "P_CW"}), "-xxx");
  // The Nrv12 columns stay out of every grid.
  for (TIBQuery* q : {w->qrCur, w->qrDay, w->qrHour, w->qrTotal})
    EXPECT_EQ(ShownOf(*q, {"TAU3", "SERR3", "ERR3", "P_ERROR", "GG_ERROR", "ZG_ERROR", "GROUPS"}), "-------");
  EXPECT_TRUE(w->lbGroups->isHidden());
  EXPECT_EQ(w->qrCur->FieldByName("T_CW").DisplayLabel, "txв, °C");
  // The totals keep the plain caption.
  EXPECT_EQ(w->qrTotal->FieldByName("T_CW").DisplayLabel, "tx, °C");
  // Channel 3 not in use: its volume hides, its flow stays.
  auto e = Open(empty_);
  EXPECT_EQ(ShownOf(*e->qrCur, {"C3", "V3"}), "x-");
  EXPECT_EQ(ShownOf(*e->qrTotal, {"V3"}), "-");
}

TEST_F(Nrv2Window, TheNrv2CodesMasksAndDetails) {
  auto w = Open(inUse_);
  w->qrDay->First();
  for (const Errors& c : kErrors) {
    SCOPED_TRACE(std::to_string(c.err1) + "/" + std::to_string(c.err2));
    EXPECT_EQ(w->qrDay->FieldByName("SERR1").AsString(), c.serr1);
    EXPECT_EQ(w->qrDay->FieldByName("SERR2").AsString(), c.serr2);
    EXPECT_EQ(w->qrDay->FieldByName("SERR_SYS").AsString(), c.sys);
    EXPECT_NE(w->qrDay->FieldByName("ERR").AsInteger(), 0);
    const QStringList lines = w->DecodingLines(*w->qrDay);
    ASSERT_GE(lines.size(), 2);
    QStringList rest = lines.mid(2);
    if (c.err1 == 0x04) EXPECT_EQ(rest, (QStringList{"", "Канал №1"}));
    if (c.err2 == 0x02) EXPECT_EQ(rest, (QStringList{"0 - Пропадание питания", "", "Канал №2"}));
    if (c.err1 == 0x01) EXPECT_EQ(rest, (QStringList{"8 - Сброс системы", "", "Канал №1"}));
    w->qrDay->Next();
  }
}

TEST_F(Nrv2Window, ReportsPrintTheColdWaterOfTheNewestDay) {
  const std::vector<std::string> names = dortex::datawin::ReportNames(
      std::string(DORTEX_BIN_DIR) + "/report", "Nrv2_", {"Стандартный отчет", "Полный отчет по суточным данным"});
  EXPECT_EQ(names.size(), 2u);  // "Nrv2_template.fr3" is not a report
  auto e = Open(empty_);
  EXPECT_EQ(e->NewestDayColdWater(), 0);
  const std::filesystem::path pdf = std::filesystem::path(DORTEX_TEST_DIR) / "nrv2_report.pdf";
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    TestWindow w;
    w.OpenDevice(db_, inUse_);
    EXPECT_EQ(w.NewestDayColdWater(), 6);
    w.reportRow = row;
    w.reportChoice = [](TFormCreateRep& m) {
      for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr}) c->setChecked(true);
    };
    double hourHeading = -1;
    w.reportSeen = [&](dortex::report::Report& r) {
      if (const dortex::report::ReportObject* d = r.FindObject("DATE1_Hour_t")) hourHeading = d->width;
    };
    std::filesystem::remove(pdf);
    w.reportPdf = pdf.string();
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    // The manager leaves "Nrv2_template.fr3" out; the hourly date heading
    // ends with the heat system's columns.
    EXPECT_EQ(w.reportNames, (std::vector<std::string>{"Стандартный отчет", "Полный отчет по суточным данным"}));
    if (row == 0) EXPECT_EQ(hourHeading, 185);
    EXPECT_NE(w.reportText.find("Условные обозначения (НРВ-Н2)"), std::string::npos);
    if (row == 0) EXPECT_NE(w.reportText.find("Температура холодной воды: 6"), std::string::npos) << w.reportText;
    EXPECT_EQ(w.reportText.find("НС3"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_GT(std::filesystem::file_size(pdf), 1000u);
  }
}

TEST_F(Nrv2Window, TheChartHasThreeChannels) {
  TestWindow w;
  w.OpenDevice(db_, inUse_);
  std::string mass;
  w.chartSteps = [&](nrvwin::Nrv3ChartWindow& chart) {
    chart.rgParamGroup->button(1)->click();
    for (int k = 0; k < 3; ++k) mass += chart.chkK[k]->isChecked() ? '1' : '0';
  };
  w.actGraphExecute();
  EXPECT_EQ(mass, "101");
}

TEST_F(Nrv2Window, SyncroFuncOpensTheWindowOnceAndExports) {
  ExpectOneWindow(inUse_, "Nrv2_", "№201 [НРВ-Н2-2.2] - Котельная");
  dortex::excel::Workbook book;
  ExportAll(inUse_, "00201(НРВ-Н2-2.2).xlsx", &book);
  const dortex::excel::Sheet* day = book.Find("Суточные");
  ASSERT_NE(day, nullptr);
  const int serr1 = ColumnTitled(*day, "НС1");
  ASSERT_GE(serr1, 0);
  EXPECT_EQ(ColumnTitled(*day, "НС2"), -1);  // scheme 5 has no channel 2
  EXPECT_EQ(ColumnTitled(*day, "НС3"), -1);
  EXPECT_EQ(day->At(6, serr1)->text, "7,1");  // ERR1 0x82 on 6 March
  ExpectClosedOnUnload("Nrv2_");
}

TEST_F(Nrv2Window, AFlaggedTemperatureShowsAsStored) {
  // A channel's out-of-range flag (bit 6) leaves its temperature as stored.
  AddDay(empty_, 20, 1, 5);
  SetDay(empty_, 20, "ERR1 = 64");
  auto w = Open(empty_);
  EXPECT_EQ(GridText(*w->dbgDay, 0, "T1"), "60.00");
}

}  // namespace
