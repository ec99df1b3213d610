// The Jz2 data window on a seeded embedded database: codes of the flag
// bytes, minutes, totals, the row explanation, the report of the newest ten
// current rows, the chart, and the plug-in's SyncroFunc opening and
// exporting it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPrinter>

#include <filesystem>
#include <memory>
#include <string>

#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "devices/Jz2/Jz2Family.h"
#include "devices/Jz2/window/Jz2Window.h"
#include "platform/db/DbTestEnv.h"
#include "platform/report/ReportTestUtil.h"
#include "runtime/Plugin.h"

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

 protected:
  void ShowDecoding(const QString&, const QStringList& lines) override { decoded = lines; }
  std::string ProgramDir() const override { return DORTEX_BIN_DIR; }
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    m.BeginExecute(period, false, index, &names);
    for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr}) c->setChecked(true);
    m.lstRepForms->setCurrentRow(0);
    return m.EndExecute(true, index, &names);
  }
  void ShowReport(dortex::report::Report& r, bool, const std::string&) override {
    reportCurRows = qrCur->RecordCount();
    reportText = r.Prepare().PlainText();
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
  EXPECT_EQ(w->actDatePeriod->text().toStdString(), "Период с 10.03.2024 по 14.03.2024");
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
}

TEST_F(Jz2Window, TheReportGetsTheNewestTenCurrentRowsAndTheChartTheVolumes) {
  auto w = Open();
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");
  EXPECT_EQ(w->reportCurRows, 10);
  EXPECT_EQ(w->qrCur->RecordCount(), 25);
  EXPECT_NE(w->reportText.find("Среднесуточные значения"), std::string::npos) << w->reportText;
  EXPECT_NE(w->reportText.find("Период: с 10.03.2024 по 14.03.2024"), std::string::npos) << w->reportText;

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

TEST_F(Jz2Window, SyncroFuncOpensOneWindowAndExports) {
  void* module = ::dlopen(DORTEX_BIN_DIR "/Jz2_Dev.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(module) << ::dlerror();
  auto init = reinterpret_cast<TInitUBP>(::dlsym(module, "InitUBP"));
  auto deinit = reinterpret_cast<TDeInitUBP>(::dlsym(module, "DeInitUBP"));
  auto execute = reinterpret_cast<intptr_t (*)(TransferHandle, stFunctionParams*)>(::dlsym(module, "ExecuteFunctionUBP"));
  auto sync = reinterpret_cast<TSyncroFunc>(::dlsym(module, "SyncroFunc"));
  ASSERT_TRUE(init && deinit && execute && sync);
  ASSERT_TRUE(init(db_));
  auto windows = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName().startsWith("Jz2_") && w->isVisible()) ++n;
    return n;
  };
  sync(devId_, kSyncOpenDataWindow, nullptr);
  sync(devId_, kSyncOpenDataWindow, nullptr);
  EXPECT_EQ(windows(), 1);

  stExportOptions options;
  options.flags = kExportTitles | kExportTotals | kExportCurrent | kExportDays | kExportHours;
  stFunctionParams cmd{};
  cmd.CommandCode = kCmdExportOptions;
  cmd.Data = &options;
  execute(nullptr, &cmd);
  const std::filesystem::path file = std::filesystem::path(DORTEX_TEST_DIR) / "export" / "12345(ZA-01.1.1).xlsx";
  std::filesystem::remove(file);
  sync(devId_, kSyncExportExcel, nullptr);
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove(file);
  deinit();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ::dlclose(module);
}

}  // namespace
