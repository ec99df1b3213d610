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

#include "LoadedPlugin.h"
#include "QtTestApp.h"
#include "ScriptedDataWindow.h"
#include "WindowTestText.h"
#include "app/db/MainSchema.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/window/Nrv2Window.h"
#include "devices/NrvTables/window/Nrv3Chart.h"
#include "devices/NrvTables/window/Nrv3Report.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/datawin/ReportRun.h"
#include "plugin/store/SchemaSteps.h"
#include "runtime/DateTime.h"

namespace {

TDateTime Day(int d, int h = 0) { return EncodeDateTime(2024, 3, d, h, 0, 0); }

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

class Nrv2Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestApp();
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = dortex::plugin::CheckFamilySchema(*db_, Nrv2Schema(&procedures_));
    dortex::app::WriteInfoBaseName(*db_, "Котельная");
    // Scheme 5 with channel 3 in use; a day per pair of error bytes.
    inUse_ = Seed(201, 5, 1, kErrors);
    // Scheme 1, channel 3 not in use, no days.
    empty_ = Seed(202, 1, 0, {});
    plugin_ = new LoadedPlugin("Nrv2_Dev");
  }
  static void TearDownTestSuite() {
    delete plugin_;
    delete db_;
    delete tdb_;
  }

  struct Errors {
    int err1, err2;
    const char *serr1, *serr2, *sys;
  };
  static inline const std::vector<Errors> kErrors = {
      {0x04, 0, "", "", ""},    {0, 0x20, "", "", ""},    {0, 0x08, "", "5", ""},
      {0, 0x02, "", "", "0"},   {0x01, 0, "", "", "8"},   {0x82, 0, "7,1", "", ""},
  };

  // A current row of 15 March and a day from 1 March on per error pair
  // (T_CW of day n is n), with hours 14 and 24 of the first. Returns DEV_ID.
  static int Seed(int number, int shm, int stat3, const std::vector<Errors>& days) {
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (:N, :T, :M, 0)",
         {{"N", number}, {"T", ids_.typeId}, {"M", Nrv2ModelId(ids_, 251)}});
    const int dev = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID, HDR_SHM, HDR_VER) values (:D, :S, 251)", {{"D", dev}, {"S", shm}});
    const int hdr = Hdr(dev);
    Exec("insert into NRV2_CUR (HDR_ID, CURDATE, STAT3, STATTP, Q1, W1, T_CW, P_CW, C3) "
         "values (:H, :D, :S3, 0, 1, 2, 5, 2, 0.5)",
         {{"H", hdr}, {"D", DbValue::Timestamp(Day(15, 14))}, {"S3", stat3}});
    for (size_t i = 0; i < days.size(); ++i)
      Exec("insert into NRV2_DAY (HDR_ID, CURDAY, Q1, G1, G2, V3, T1, T2, T_CW, P1, TAU1, ERR1, ERR2) "
           "values (:H, :D, 1, 10, 8, 4, 60, 40, :TCW, 5, 1440, :E1, :E2)",
           {{"H", hdr}, {"D", DbValue::Timestamp(Day(static_cast<int>(i) + 1))}, {"TCW", static_cast<int>(i) + 1},
            {"E1", days[i].err1}, {"E2", days[i].err2}});
    if (!days.empty()) {
      const int day1 = Int("select DAY_ID from NRV2_DAY where CURDAY = '2024-03-01' and HDR_ID = " + std::to_string(hdr));
      for (int h : {14, 24})
        Exec("insert into NRV2_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, T1, G1, ERR1) values (:H, :DI, :D, :HR, 55, 1, 2)",
             {{"H", hdr}, {"DI", day1}, {"D", DbValue::Timestamp(Day(1, h - 1))}, {"HR", h}});
    }
    return dev;
  }
  static int Hdr(int dev) { return Int("select HDR_ID from NRV_HDR where DEV_ID = " + std::to_string(dev)); }
  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  static int Int(const std::string& sql) { return QueryValue(*db_, sql).AsInteger(); }

  std::unique_ptr<TestWindow> Open(int dev) {
    auto w = std::make_unique<TestWindow>();
    w->OpenDevice(db_, dev);
    return w;
  }

  static inline TestDatabase* tdb_ = nullptr;
  static inline TIBDatabase* db_ = nullptr;
  static inline dortex::plugin::FamilySchemaIds ids_;
  static inline uint32_t procedures_ = 0;
  static inline int inUse_ = 0, empty_ = 0;
  static inline LoadedPlugin* plugin_ = nullptr;
};

std::string ShownOf(TIBQuery& q, const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += q.FindField(n) && q.FieldByName(n).Visible ? 'x' : '-';
  return s;
}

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
    std::filesystem::remove(pdf);
    w.reportPdf = pdf.string();
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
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

TEST_F(Nrv2Window, SyncroFuncOpensTheWindowOnce) {
  ASSERT_TRUE(plugin_->Loaded() && plugin_->sync);
  ASSERT_TRUE(plugin_->init(db_));
  auto windows = [] {
    std::vector<QWidget*> v;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName().startsWith("Nrv2_") && w->isVisible()) v.push_back(w);
    return v;
  };
  plugin_->sync(inUse_, kSyncOpenDataWindow, nullptr);
  plugin_->sync(inUse_, kSyncOpenDataWindow, nullptr);
  ASSERT_EQ(windows().size(), 1u);
  EXPECT_EQ(windows()[0]->windowTitle().toStdString(), "№00201 [НРВ-Н2-2.2] - Котельная");
  plugin_->deinit();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(windows().empty());
}

}  // namespace
