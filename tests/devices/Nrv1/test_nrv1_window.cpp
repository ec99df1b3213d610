// The Nrv1 data window on a real embedded database seeded with devices of
// several heat-consumption schemes: the scheme's columns, units, cell texts,
// the decoding window, the calculated columns, the Excel sheets read back,
// the chart printed to PDF, the built-in report adapted per scheme, and the
// plug-in's SyncroFunc opening and exporting the window.

#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QAction>
#include <QChart>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineSeries>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPrinter>
#include <QProgressBar>
#include <QAbstractButton>
#include <QGroupBox>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "WindowLayoutCheck.h"
#include "LoadedPlugin.h"
#include "devices/PluginWindows.h"
#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "devices/Nrv1/Nrv1Family.h"
#include "devices/Nrv1/window/Nrv1Calc.h"
#include "devices/Nrv1/window/Nrv1Grafik.h"
#include "devices/Nrv1/window/Nrv1Report.h"
#include "devices/Nrv1/window/Nrv1Window.h"
#include "platform/db/DbTestEnv.h"
#include "platform/report/ReportTestUtil.h"
#include "plugin/datawin/ReportRun.h"
#include "plugin/excel/XlsxBook.h"
#include "plugin/store/SchemaSteps.h"
#include "runtime/Plugin.h"

namespace {

using dortex::datawin::DataWindowBase;

// A moment in March 2024, the month of all the seeded rows; with the hour and minute left out it
// is midnight, the form the day rows store.
TDateTime Day(int d, int h = 0, int mi = 0) { return EncodeDateTime(2024, 3, d, h, mi, 0); }

// ---- rules as tables ---------------------------------------------------------------------

TEST(Nrv1Rules, SituationNumbersAndTexts) {
  struct Case {
    int value;
    const char* numbers;
  };
  // A set bit b is written as the number 8 - b, highest bit first: 129 has bits 7 and 0, giving
  // "1" for bit 7 and "8" for bit 0, listed as "8,1". In 0x102 the mask 255 drops bit 8, and bit 1
  // leaves "7".
  for (Case c : {Case{0, ""}, Case{129, "8,1"}, Case{255, "8,7,6,5,4,3,2,1"}, Case{0x102, "7"}}) {
    std::string n;
    nrv1win::FormatErrorFlags(nullptr, &n, 255, c.value);
    EXPECT_EQ(n, c.numbers) << c.value;
  }
  // The text is appended to, with a comma if something is there already. Mask 0x01 leaves only bit
  // 0 of the value 3, so just "8" joins the "5".
  std::string masked = "5";
  nrv1win::FormatErrorFlags(nullptr, &masked, 0x01, 3);
  EXPECT_EQ(masked, "5,8");
  // Each output pointer may be null when the caller needs only the other one; here the long texts
  // are collected without the number list.
  std::vector<std::string> lines;
  nrv1win::FormatErrorFlags(&lines, nullptr, 255, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "8 - Температура теплоносителя меньше температуры Тхв");
  EXPECT_EQ(lines[1], "7 - Разность температур меньше 3 °C");
  // Only the top three bits count. 0xE0 has them all set, 0xC0 lacks 0x20 and loses the "9", and
  // 0x1F holds just the five low bits, which give no text.
  for (auto [cbyte, text] : {std::pair{0xE0, "9,0,8"}, std::pair{0xC0, "0,8"}, std::pair{0x1F, ""}})
    EXPECT_EQ(nrv1win::SystemErrorText(cbyte), text) << cbyte;
}

TEST(Nrv1Rules, RoundingUnitsAndMinutes) {
  // Each value is rounded before the subtraction: 1.001 - 0 = 1.001. Rounding the raw difference
  // 1.0002 instead would give 1.000.
  EXPECT_DOUBLE_EQ(nrv1win::Round3(1.0006) - nrv1win::Round3(0.0004), 1.001);
  // 20.005 has no exact binary form, so this pins that such a half still goes up to 20.01.
  EXPECT_DOUBLE_EQ(nrv1win::Round2(20.005), 20.01);
  EXPECT_DOUBLE_EQ(nrv1win::EnergyIn(1, nrv1win::kUnitGcal, nrv1win::kUnitGJ), 4.1868);
  // The way back divides by the same factor, 1 / 4.1868; equal units, as in the next check, leave
  // the value as it is.
  EXPECT_DOUBLE_EQ(nrv1win::EnergyIn(1, nrv1win::kUnitGJ, nrv1win::kUnitGcal), 0.23884589662749595);
  EXPECT_DOUBLE_EQ(nrv1win::EnergyIn(2.5, nrv1win::kUnitGcal, nrv1win::kUnitGcal), 2.5);
  // The hours do not wrap at 24 and may take three digits: 1500 / 60 = 25 and 6000 / 60 = 100.
  // Period sums of working time need this.
  for (auto [m, text] : {std::pair{0, "00:00"}, std::pair{61, "01:01"}, std::pair{1500, "25:00"}, std::pair{6000, "100:00"}})
    EXPECT_EQ(DataWindowBase::MinutesText(m), text);
  // Hours are numbered by their end, 1 to 24, so hour 24 is the last one of the day and its end is
  // written 24:00, not 00:00.
  EXPECT_EQ(DataWindowBase::HourRangeText(24), "с 23:00 до 24:00");
}

TEST(Nrv1Rules, SchemesAndReportLayouts) {
  // SchemeShows takes the row index, which is the scheme number minus one, and its result is empty
  // outside the table. That differs from a plain "hidden", which the next check reads by
  // dereferencing the result for index 32.
  EXPECT_FALSE(nrv1win::SchemeShows(-1, "G1"));
  EXPECT_FALSE(nrv1win::SchemeShows(33, "G1"));
  for (const std::string& c : nrv1win::SchemeColumns()) EXPECT_FALSE(*nrv1win::SchemeShows(32, c)) << c;
  // This rule takes the scheme number itself, not the index. 256 + 2 must answer as 2 does, its
  // low byte, while 255 is an ordinary number outside the set.
  for (int shm : {1, 9, 16, 18, 20, 25, 30, 32, 256 + 2}) EXPECT_TRUE(nrv1win::SchemeUsesStatBits(shm)) << shm;
  for (int shm : {0, 10, 15, 19, 26, 29, 33, 255}) EXPECT_FALSE(nrv1win::SchemeUsesStatBits(shm)) << shm;
  struct Case {
    int shm;
    const char *first, *second;
    int layout;
  };
  // Each case names the two page suffixes and the layout of a scheme. The table holds scheme
  // numbers, hence the c.shm - 1 in the call. The cases for 10, 19 and 29 share layout 3, those
  // for 30 and 32 layout 4.
  for (Case c : {Case{1, "1_1", "1_2", 1}, Case{2, "2_1", "2_2", 2}, Case{18, "2_1", "2_2", 2}, Case{10, "2_1", "2_3", 3},
                 Case{19, "2_1", "2_3", 3}, Case{29, "2_1", "2_3", 3}, Case{30, "2_1", "2_4", 4}, Case{32, "2_1", "2_4", 4}}) {
    auto s = nrv1win::ReportSchemeOf(c.shm - 1);
    ASSERT_TRUE(s) << c.shm;
    EXPECT_EQ(s->first, c.first) << c.shm;
    EXPECT_EQ(s->second, c.second) << c.shm;
    EXPECT_EQ(s->layout, c.layout) << c.shm;
  }
  // No header row (index -1) and scheme 33 have no report row.
  EXPECT_FALSE(nrv1win::ReportSchemeOf(-1));
  EXPECT_FALSE(nrv1win::ReportSchemeOf(32));
  // A group of 0 for every column means that layout 3 has a single title group, which is why the
  // TitleK2 objects are hidden in the adaptation test below.
  for (const auto& [name, group] : nrv1win::ReportLayout(3)) EXPECT_EQ(group, 0) << name;
  EXPECT_EQ(nrv1win::ReportLayout(1).size(), 20u);
}

// The adaptation on an in-memory template: the daily section of suffixes
// 2_1 and 2_2, start object at 5 with width 15; G1 10 wide, T1 20, G4 30.
std::string ReportXml(const std::string& second = "2_2") {
  std::string xml = "<report>";
  // Appends one text object. Only the name, left and width matter to the checks; top, height and
  // text are the same for all objects.
  auto obj = [&](const std::string& name, double left, double w) {
    xml += "<text name=\"" + name + "\" left=\"" + std::to_string(left) + "\" top=\"0\" width=\"" + std::to_string(w) +
           "\" height=\"5\" text=\"x\"/>";
  };
  for (const std::string& s : {std::string("2_1"), second}) {
    xml += std::string("<page name=\"D") + s + "\"><band type=\"MasterData\" name=\"B" + s + "\">";
    obj(std::string("Day") + s, 0, 1);
    obj(std::string("Total") + s, 0, 1);
    obj(std::string("DATE_Day_t") + s, 5, 15);
    obj(std::string("hTotalFirst") + s, 0, 1);
    // The daily and totals sections get the same columns, so their different start positions show
    // up in the results. Left 99 marks a column that has not been placed, since no packed column
    // ends up there.
    for (const char* sec : {"_Day_", "_Total_"}) {
      obj(std::string("G1") + sec + "t" + s, 99, 10), obj(std::string("G1") + sec + "d" + s, 99, 10);
      obj(std::string("T1") + sec + "t" + s, 99, 20), obj(std::string("T1") + sec + "d" + s, 99, 20);
      obj(std::string("P1") + sec + "t" + s, 99, 7), obj(std::string("P1") + sec + "d" + s, 99, 7);
      obj(std::string("G4") + sec + "t" + s, 99, 30), obj(std::string("G4") + sec + "d" + s, 99, 30);
      // Titles start at 0 with width 1, so a correct span proves that the adaptation both moved
      // and widened them.
      obj(std::string("TitleK1") + sec + "t" + s, 0, 1), obj(std::string("TitleK2") + sec + "t" + s, 0, 1);
    }
    xml += "</band></page>";
  }
  // The page with the Error object stands apart from the suffixed ones: it is kept or dropped by a
  // flag in Pages, not by the scheme.
  xml += "<page name=\"E\"><band type=\"MasterData\" name=\"BE\">";
  obj("Error", 0, 1);
  return xml + "</band></page></report>";
}

TEST(Nrv1Reports, ColumnsArePackedFromTheStartObjectAndTitlesSpanTheirGroups) {
  stSettingsReport s;
  // The third member of an entry switches the column on: G and T are shown, P is not. An entry has
  // no channel digit, so "G" governs both G1 and G4.
  for (int p = 1; p < kReportPageCount; ++p) *s.Page(p) = {{"G", "", 1, 0}, {"T", "", 1, 0}, {"P", "", 0, 0}};
  stReportOptions o;
  o.Pages = 2 | 64;
  dortex::report::Report r;
  ASSERT_TRUE(r.LoadFromXml(ReportXml())) << r.LastError();
  ASSERT_TRUE(nrv1win::AdaptNrv1Report(r, o, s, 1, true));  // scheme 2: layout 2
  struct Case {
    const char* name;
    double left, width;
    bool visible;
  };
  // Traced for the daily section: the start object ends at 5 + 15 = 20, so G1 takes 20 to 30, T1
  // 30 to 50 and G4 50 to 80. TitleK1 spans G1 and T1, 10 + 20 = 30 wide, and TitleK2 spans G4.
  // The totals section has no start object and is packed from 0. P1 is switched off and keeps its
  // 99.
  const Case cases[] = {
      {"G1_Day_t2_1", 20, 10, true},      {"T1_Day_d2_1", 30, 20, true},     {"G4_Day_t2_1", 50, 30, true},
      {"P1_Day_t2_1", 99, 7, false},      {"TitleK1_Day_t2_1", 20, 30, true}, {"TitleK2_Day_t2_1", 50, 30, true},
      {"G1_Total_t2_1", 0, 10, true},     {"TitleK1_Total_t2_1", 0, 30, true}, {"hTotalFirst2_1", 0, 1, false},
  };
  for (const Case& c : cases) {
    const auto* ob = r.FindObject(c.name);
    ASSERT_TRUE(ob) << c.name;
    EXPECT_DOUBLE_EQ(ob->left, c.left) << c.name;
    EXPECT_DOUBLE_EQ(ob->width, c.width) << c.name;
    EXPECT_EQ(ob->visible, c.visible) << c.name;
  }
  EXPECT_EQ(r.pages.size(), 2u);  // the error page is gone (flag 8 clear)

  // Layout 3 has no second group; without G3/G4 the second pages go.
  ASSERT_TRUE(r.LoadFromXml(ReportXml("2_3")));
  o.Pages = 2 | 8;
  ASSERT_TRUE(nrv1win::AdaptNrv1Report(r, o, s, 9, false));
  EXPECT_FALSE(r.FindObject("TitleK2_Day_t2_1")->visible);
  // The pages left are the one of suffix 2_1 and the error page, which flag 8 keeps this time.
  EXPECT_EQ(r.pages.size(), 2u);
  EXPECT_FALSE(r.FindObject("Day2_3"));
  // Without a scheme row the template stays as stored.
  ASSERT_TRUE(r.LoadFromXml(ReportXml()));
  // Both arguments are indexes: -1 stands for no header row and 32 for scheme 33. A false result
  // must come with an untouched template, as the position 99 and the three pages show.
  EXPECT_FALSE(nrv1win::AdaptNrv1Report(r, o, s, -1, true));
  EXPECT_FALSE(nrv1win::AdaptNrv1Report(r, o, s, 32, true));
  EXPECT_DOUBLE_EQ(r.FindObject("G1_Day_t2_1")->left, 99);
  EXPECT_EQ(r.pages.size(), 3u);
}

// ---- the window on a seeded database ------------------------------------------------------------

class TestWindow : public Td_Nrv1 {
 public:
  // The members below either record what the window would have shown or steer the replaced
  // dialogs; a test sets the steering ones before it runs an action and reads the others after it.
  QStringList decoded;
  std::function<void(TFormGrafik&)> chartSteps;
  std::function<void(TFormCreateRep&)> reportChoice;
  int reportRow = 0;
  std::string reportText, reportError;
  // -1 means that no report, or no error box, came up. Both counts are taken inside the call,
  // since the rows in qrCur during a report differ from those after it.
  int reportCurRows = -1, errorCurRows = -1;
  stPeriod managerPeriod{};              // the period the report manager was given
  std::vector<std::string> reportVariables;

 protected:
  void ShowDecoding(const QString&, const QStringList& lines) override { decoded = lines; }
  std::string ProgramDir() const override { return DORTEX_BIN_DIR; }
  std::string ExportBaseFolder() const override { return DORTEX_TEST_DIR; }
  // Plays the report dialog without its modal loop: begin, load the column defaults, let the test
  // change the choices, pick the row, then end as if accepted. The row is picked after
  // reportChoice because that step may add the very entry to be selected.
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    managerPeriod = period;
    m.BeginExecute(period, false, index, &names);
    m.FormSettings()->LoadDefaults();  // the columns of "Показывать все столбцы", as its OK loads them
    if (reportChoice) reportChoice(m);
    m.lstRepForms->setCurrentRow(reportRow);
    return m.EndExecute(true, index, &names);
  }
  // Takes the place of the preview. qrCur is counted here, while the report still has its own
  // selection of current rows open.
  void ShowReport(dortex::report::Report& r, bool, const std::string&) override {
    reportCurRows = qrCur->RecordCount();
    reportVariables = r.VariableNames();
    reportText = r.Prepare().PlainText();
  }
  void ShowReportError(const std::string& text) override {
    reportError = text;
    errorCurRows = qrCur->RecordCount();
  }
  // Runs the chart without a modal loop. The steps must come after Prepare, which fills the
  // series, and before close. The cast holds because the chart of this data window is a
  // TFormGrafik.
  void RunChart(dortex::datawin::ChartWindowBase& chart, const DbValue& hdrId, const QStringList& titles) override {
    chart.Prepare(hdrId, titles);
    if (chartSteps) chartSteps(static_cast<TFormGrafik&>(chart));
    chart.close();
  }
};

class Nrv1Window : public ::testing::Test {
 protected:
  // Runs once for the suite, so all its tests share one database. They leave the rows of main_ and
  // other_ alone; a test that needs changed data seeds a device of its own. The application object
  // comes first because widgets need it, and the family schema goes on top of the main one and
  // yields the ids that Seed uses.
  static void SetUpTestSuite() {
    TestApp();
    tdb_ = new TestDatabase();
    // The connection is held as a raw pointer that the suite owns; TearDownTestSuite deletes it
    // before the test database it belongs to.
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = dortex::plugin::CheckFamilySchema(*db_, Nrv1Schema());
    dortex::app::WriteInfoBaseName(*db_, "Котельная");
    // Scheme 2 with status 0xE0: this device shows its energy in Гкал and has the fourth channel
    // in use.
    main_ = Seed(1234, 2, 0xE0);
    // The main device's days: flows to round, flags, temperatures about 150.
    Exec("update NRV1_DAY set G1 = 1.0006, G2 = 0.0004, ERR1 = 129, CBYTE = 224, T1 = 150, T2 = 150.01, T3 = NULL, "
         "TAU1 = 61 where CURDAY = :D",
         {{"D", DbValue::Timestamp(Day(10))}});
    // Values that tell rounding from plain formatting: the Excel test expects G1 as 1.235 but T1
    // still as 21.456.
    Exec("update NRV1_DAY set ERR2 = 1, G1 = 1.23456, T1 = 21.456 where CURDAY = :D", {{"D", DbValue::Timestamp(Day(11))}});
    Exec("update NRV1_DAY set ERR2 = 3 where CURDAY = :D", {{"D", DbValue::Timestamp(Day(12))}});
    // Must stay after the updates above: they select by day only, with no HDR_ID, and would change
    // this device's days as well. As it is, other_ keeps the plain seeded values.
    other_ = Seed(4321, 2, 0);
    // Ten older current rows, from 01:00 to 10:00 on 1 March. With the seeded one of 15 March
    // there are eleven, one more than a report takes. Their STAT of 0 also shows that settings
    // must come from the newest row.
    for (int i = 0; i < 10; ++i)
      Exec("insert into NRV1_CUR (HDR_ID, CURDATE, STAT, Q1) values (:H, :D, 0, :Q)",
           {{"H", Hdr(main_)}, {"D", DbValue::Timestamp(Day(1, i + 1))}, {"Q", i}});
  }
  // The connection goes before the database, and the pointers are cleared so that nothing stale is
  // left behind.
  static void TearDownTestSuite() {
    delete db_;
    delete tdb_;
    db_ = nullptr;
    tdb_ = nullptr;
  }

  // A device of the scheme with its newest current row's STAT, three days
  // (10th..12th March 2024) and hours 1 and 24 of the 12th. Returns DEV_ID.
  static int Seed(int number, int shm, int stat) {
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (:N, :T, :M, 0)",
         {{"N", number}, {"T", ids_.typeId}, {"M", ids_.modelIds[0]}});
    // Finds the row just inserted; this relies on growing ids and on no other writer in the test
    // database.
    const int dev = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID, HDR_SHM) values (:D, :S)", {{"D", dev}, {"S", shm}});
    const int hdr = Hdr(dev);
    Exec("insert into NRV1_CUR (HDR_ID, CURDATE, STAT, Q1, T_CW, P_CW) values (:H, :D, :S, 1, 5, 2)",
         {{"H", hdr}, {"D", DbValue::Timestamp(Day(15, 14, 5))}, {"S", stat}});
    // Equal days make the sums easy to follow: Q1 totals 3 * 2 = 6, and G1 - G2 is 10 - 8 = 2 for
    // each day. T3, T4 and P2 to P4 stay null.
    for (int d = 10; d <= 12; ++d)
      Exec("insert into NRV1_DAY (HDR_ID, CURDAY, Q1, Q3, G1, G2, G3, G4, T1, T2, P1, TAU1) "
           "values (:H, :D, 2, 1, 10, 8, 3, 1, 60, 40, 5, 1440)",
           {{"H", hdr}, {"D", DbValue::Timestamp(Day(d))}});
    const int day12 = Int("select DAY_ID from NRV1_DAY where CURDAY = '2024-03-12' and HDR_ID = " + std::to_string(hdr));
    // The first and the last hour, the two ends of the hour range texts. ERR4 = 4 puts a situation
    // on channel 4 in both rows.
    for (int h : {1, 24})
      Exec("insert into NRV1_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, T1, ERR4) values (:H, :DI, :D, :HR, 55, 4)",
           {{"H", hdr}, {"DI", day12}, {"D", DbValue::Timestamp(Day(12))}, {"HR", h}});
    return dev;
  }
  static int Hdr(int dev) { return Int("select HDR_ID from NRV_HDR where DEV_ID = " + std::to_string(dev)); }
  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  // The first field of the first row, or 0 when nothing is selected. A lookup that fails thus
  // yields the id 0 rather than an error.
  static int Int(const std::string& sql) {
    TIBTransaction trn(*db_);
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? 0 : q.Field(0).AsInteger();
  }

  // The caller owns the window. It works on the shared connection, so it must be gone before the
  // suite is torn down.
  std::unique_ptr<TestWindow> Open(int dev) {
    auto w = std::make_unique<TestWindow>();
    w->OpenDevice(db_, dev);
    return w;
  }
  // The text as the grid paints it, which can differ from the field's value: a temperature above
  // 150 is painted as ">150" but stays a number in the dataset.
  static std::string Text(dortex::datawin::DataGrid& g, int row, const std::string& field) {
    return g.CellTextAt(row, g.ColumnOf(field));
  }
  // A space follows every name, the last one too, so the expected lists must also end in a space.
  static std::string Shown(TIBQuery& q) {
    std::string s;
    for (int i = 0; i < q.FieldCount(); ++i)
      if (q.Fields(i).Visible) s += q.Fields(i).FieldName() + " ";
    return s;
  }

  static inline TestDatabase* tdb_ = nullptr;
  static inline TIBDatabase* db_ = nullptr;
  static inline dortex::plugin::FamilySchemaIds ids_;
  static inline int main_ = 0, other_ = 0;
};

// The columns shown as designed (no scheme).
const char kDesignDay[] =
    "CURDAY Q1c Q3c G1 G2 G3 G4 sG12 sG34 aG12 aG34 T1 T2 T3 T4 DT12 DT13 DT23 DT34 P1 P2 P3 P4 TAU1 TAU2 "
    "TAU3 TAU4 SERR1 SERR2 SERR3 SERR4 SERR_SYS ";
// Unlike the daily list, this one starts with CURDATE and has the cold-water columns T_CW and
// P_CW.
const char kDesignCur[] =
    "CURDATE Q1c Q3c G1 G2 G3 G4 sG12 sG34 aG12 aG34 T1 T2 T3 T4 T_CW DT12 DT13 DT23 DT34 P1 P2 P3 P4 P_CW TAU1 TAU2 "
    "TAU3 TAU4 SERR1 SERR2 SERR3 SERR4 SERR_SYS ";

TEST_F(Nrv1Window, SchemesAndStatusBitsChooseTheColumns) {
  struct Case {
    int shm, stat;
    const char* day;  // visible daily columns in grid order
    const char* g4label;
    const char* g1label;
  };
  // Schemes 1 and 2 use the status bits, so the STAT values matter there: both show G4, in м3,
  // while G1 is in м3 with 0x40 and in т with 0x60. Scheme 10 ignores the bits and keeps т for G4
  // under the same 0x60. Schemes 0 and 40 are outside the table.
  const Case cases[] = {
      {1, 0x40, "CURDAY G1 G2 G3 G4 T1 T2 T3 T4 P1 P2 P3 P4 TAU1 TAU2 TAU3 TAU4 SERR1 SERR2 SERR3 SERR4 SERR_SYS ",
       "G4, м3", "G1, м3"},
      {2, 0x60, "CURDAY Q1c G1 G4 T1 T2 DT12 P1 P2 TAU1 TAU4 SERR1 SERR2 SERR4 SERR_SYS ", "G4, м3", "G1, т"},
      {10, 0x60,
       "CURDAY Q1c Q3c G1 G2 G3 G4 sG12 aG34 T1 T2 T3 T4 DT12 P1 P2 P3 P4 TAU1 TAU3 TAU4 SERR1 SERR2 SERR3 SERR4 SERR_SYS ",
       "G4, т", "G1, т"},
      {33, 0x60, "CURDAY T1 P1 TAU1 SERR1 SERR_SYS ", "G4, т", "G1, т"},
      {0, 0, kDesignDay, "G4, т", "G1, т"},
      {40, 0x60, kDesignDay, "G4, т", "G1, т"},
  };
  int number = 2000;
  for (const Case& c : cases) {
    auto w = Open(Seed(++number, c.shm, c.stat));
    EXPECT_EQ(Shown(*w->qrDay), c.day) << c.shm;
    // A scheme outside the table: every grid as designed.
    if (c.shm == 0 || c.shm == 40) {
      // The current grid is checked too, because a scheme outside the table must not leave it half
      // hidden.
      EXPECT_EQ(Shown(*w->qrCur), kDesignCur) << c.shm;
    }
    EXPECT_EQ(w->qrDay->FieldByName("G4").DisplayLabel, c.g4label) << c.shm;
    EXPECT_EQ(w->qrTotal->FieldByName("G1").DisplayLabel, c.g1label) << c.shm;
    // The saved grid layout is kept per scheme, under the row index: scheme 1 uses "0", and scheme
    // 0 gets "-1".
    EXPECT_EQ(w->GridLayoutPath, "Nrv1\\DataForm\\dbGrid\\" + std::to_string(c.shm - 1));
    if (c.shm == 33) EXPECT_EQ(Shown(*w->qrCur), "CURDATE T1 T_CW P1 P_CW TAU1 SERR1 SERR_SYS ");
  }
  // A refresh after the scheme number changed to one outside the table.
  const int dev = Seed(++number, 2, 0);
  auto w = Open(dev);
  // Against the case of scheme 2 with 0x60 above, status 0 takes away G4, TAU4 and SERR4, the
  // columns of the fourth channel.
  EXPECT_EQ(Shown(*w->qrDay), "CURDAY Q1c G1 T1 T2 DT12 P1 P2 TAU1 SERR1 SERR2 SERR_SYS ");
  // The window is already open with columns hidden by scheme 2, so Reopen has to bring them back,
  // not merely skip the hiding.
  Exec("update NRV_HDR set HDR_SHM = 40 where DEV_ID = " + std::to_string(dev));
  w->Reopen();
  EXPECT_EQ(Shown(*w->qrDay), kDesignDay);
  EXPECT_EQ(Shown(*w->qrCur), kDesignCur);
  // The situation columns are centred, the values right-aligned.
  auto align = [&](const char* field) {
    return w->dbgDay->model()->data(w->dbgDay->model()->index(0, w->dbgDay->ColumnOf(field)), Qt::TextAlignmentRole).toInt();
  };
  EXPECT_EQ(align("SERR1"), int(Qt::AlignHCenter | Qt::AlignVCenter));
  EXPECT_EQ(align("SERR_SYS"), int(Qt::AlignHCenter | Qt::AlignVCenter));
  EXPECT_EQ(align("G1"), int(Qt::AlignRight | Qt::AlignVCenter));
}

TEST_F(Nrv1Window, TheWindowIsAtLeast626By540) {
  auto w = Open(main_);
  w->show();
  // Lets the pending show and layout events run before the size is read.
  QApplication::processEvents();
  EXPECT_EQ(w->minimumSize(), QSize(626, 540));
}

TEST_F(Nrv1Window, TheFirstAndLastDaysTemperaturesOfTheReportTotals) {
  // qrFirst open on a day with a row, on a day without one, and closed.
  struct Case {
    TDateTime day;
    bool open;
    const char* t1;     // T1 of the first totals ("" null)
    const char* sg12;   // sG12, computed after the temperatures
  };
  // sG12 of 11 March is 10 - 8 = 2, one day's difference and not the 6 of all three. In the last
  // case the sums exist, yet sG12 is empty as well: with qrFirst closed the calculation ends
  // before it gets there.
  const Case cases[] = {
      {Day(11), true, "60", "2"},
      {Day(1), true, "0", "0"},  // no day rows: null sums and temperatures read as 0
      {Day(11), false, "", ""},
  };
  auto w = Open(other_);
  const DbValue hdr = w->qrHdr->FieldByName("HDR_ID").Value();
  for (const Case& c : cases) {
    // qrFirst goes first because the totals take their temperatures and pressures from it while
    // they are calculated. Opened the other way round, the totals would find it closed.
    for (TIBQuery* q : {w->qrFirst, w->qrTotalFirst}) {
      q->Close();
      q->ParamByName("HDR_ID") = hdr;
      q->ParamByName("FIRSTDATE") = DbValue::Timestamp(c.day);
      if (c.open || q == w->qrTotalFirst) q->Open();
    }
    // A null gives an empty text, so it can be told from a real 0; P2, null in the seeded rows,
    // must read as "0" when qrFirst is open.
    auto text = [&](const char* f) {
      const TField& field = w->qrTotalFirst->FieldByName(f);
      if (field.IsNull()) return std::string();
      char b[32];
      std::snprintf(b, sizeof b, "%g", field.AsFloat());
      return std::string(b);
    };
    EXPECT_EQ(text("T1"), c.t1) << c.day << c.open;
    EXPECT_EQ(text("P2"), c.open ? "0" : "") << c.day << c.open;
    EXPECT_EQ(text("sG12"), c.sg12) << c.day << c.open;
  }
}

TEST_F(Nrv1Window, CalculatedColumnsTextsUnitsAndDecoding) {
  auto w = Open(main_);
  // These settings follow STAT 0xE0 of the row of 15 March, not the 0 of the ten older rows.
  EXPECT_EQ(w->DeviceQdim, 1);
  EXPECT_TRUE(w->Channel4);
  EXPECT_EQ(w->actQdim->text().toStdString(), "ЕИ (Гкал)");
  // The units' sub-items: Гкал, then ГДж.
  QStringList units;
  for (QAction* a : w->actQdim->menu()->actions()) units << a->text();
  EXPECT_EQ(units.join("|").toStdString(), "Гкал|ГДж");
  // rfind with position 0 tests only the beginning, so whatever follows the base name in the title
  // is left open.
  EXPECT_EQ(w->windowTitle().toStdString().rfind("№1234 [НРВ-Н1-1.1] - Котельная", 0), 0u) << w->windowTitle().toStdString();
  ASSERT_EQ(w->qrDay->RecordCount(), 3);
  w->qrDay->First();
  // Round3(1.0006) - Round3(0.0004) = 1.001 - 0, the rounding rule tested above now seen through
  // the calculated column.
  EXPECT_DOUBLE_EQ(w->qrDay->FieldByName("sG12").AsFloat(), 1.001);
  EXPECT_EQ(w->qrDay->FieldByName("SERR1").AsString(), "8,1");
  EXPECT_EQ(w->qrDay->FieldByName("SERR_SYS").AsString(), "9,0,8");
  EXPECT_DOUBLE_EQ(w->qrDay->FieldByName("Q1c").AsFloat(), 2);
  // The limit itself is still shown as a number; only values above it turn into ">150". The DT12
  // check below shows that the difference is still taken from the stored 150.01.
  EXPECT_EQ(Text(*w->dbgDay, 0, "T1"), "150.00");
  EXPECT_EQ(Text(*w->dbgDay, 0, "T2"), ">150");
  EXPECT_EQ(Text(*w->dbgDay, 0, "TAU1"), "01:01");
  EXPECT_EQ(w->edColdT->text().toStdString(), "5.00");  // the newest current row's
  EXPECT_EQ(w->edColdP->text().toStdString(), "2.0");
  EXPECT_DOUBLE_EQ(w->qrDay->FieldByName("DT12").AsFloat(), 150 - 150.01);
  EXPECT_EQ(w->qrDay->FieldByName("DT23").AsFloat(), 150.01);  // null T3 reads as 0

  // Гкал to ГДж and back.
  w->actQdimSwitchExecute();
  // 0 is ГДж here; the device's own unit was 1, Гкал. The switch converts only what is shown, so
  // the second call gets back exactly 2.
  EXPECT_EQ(w->ShownUnit(), 0);
  w->qrDay->First();
  EXPECT_DOUBLE_EQ(w->qrDay->FieldByName("Q1c").AsFloat(), 2 * 4.1868);
  EXPECT_EQ(w->qrDay->FieldByName("Q1c").DisplayLabel, "Q1, ГДж");
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("Q1c").AsFloat(), 6 * 4.1868);
  w->actQdimSwitchExecute();
  w->qrDay->First();
  EXPECT_DOUBLE_EQ(w->qrDay->FieldByName("Q1c").AsFloat(), 2);

  // Decoding: ERR2 = 1 alone opens only the title; ERR2 = 3 lists 8 and 7.
  w->dbgDay->DoubleClickRow(0);
  // Row 0 is 10 March, whose CBYTE 224 (0xE0) sets all three system situations, number 8 among
  // them.
  EXPECT_TRUE(w->decoded.contains("8 - Сброс системы"));
  w->dbgDay->DoubleClickRow(1);
  // The joined text is the title and one empty line, hence the single trailing bar.
  EXPECT_EQ(w->decoded.join("|").toStdString(), "Среднесуточные параметы на 11.03.2024|");
  // ERR2 = 3 has bits 0 and 1 set, which are the numbers 8 and 7. Two empty lines separate the
  // title from the first channel heading, so that heading is entry 3 of the list.
  w->dbgDay->DoubleClickRow(2);
  EXPECT_EQ(w->decoded.join("|").toStdString(),
            "Среднесуточные параметы на 12.03.2024|||Канал №2|8 - Температура теплоносителя меньше температуры Тхв|"
            "7 - Разность температур меньше 3 °C");
  ASSERT_EQ(w->qrHour->RecordCount(), 2);
  w->dbgHour->DoubleClickRow(0);
  EXPECT_EQ(w->decoded.value(0).toStdString(), "Часовые параметры параметы на 12.03.2024 с 00:00 до 01:00");
  w->dbgHour->DoubleClickRow(1);
  EXPECT_EQ(w->decoded.value(0).toStdString(), "Часовые параметры параметы на 12.03.2024 с 23:00 до 24:00");
  // Entry 3 is the first channel heading, and ERR4 is the only channel flag seeded in the hours.
  EXPECT_EQ(w->decoded.value(3).toStdString(), "Канал №4");
}

TEST_F(Nrv1Window, TheColdWaterTemperatureReadsAsTheGridsTemperatures) {
  struct Case {
    const char* value;
    const char* shown;
  };
  // Null reads as 0, the limit 150 is still a number, and 4.567 is rounded to two digits. The edit
  // box and the grid cell must agree in each case.
  const Case cases[] = {{"NULL", "0.00"}, {"150", "150.00"}, {"150.01", ">150"}, {"4.567", "4.57"}};
  int number = 5000;
  for (const Case& c : cases) {
    const int dev = Seed(++number, 2, 0);
    Exec(std::string("update NRV1_CUR set T_CW = ") + c.value + " where HDR_ID = " + std::to_string(Hdr(dev)));
    auto w = Open(dev);
    EXPECT_EQ(w->edColdT->text().toStdString(), c.shown) << c.value;
    EXPECT_EQ(Text(*w->dbgCur, 0, "T_CW"), c.shown) << c.value;
  }
}

TEST_F(Nrv1Window, PeriodChoicesAndTheWholePeriod) {
  auto w = Open(main_);
  w->SetPeriod(Day(11), Day(12));
  EXPECT_EQ(w->actDatePeriod->text().toStdString(), "Период с 11.03.2024 по 12.03.2024");
  EXPECT_EQ(w->qrDay->RecordCount(), 2);
  // Two days of 2 each: the totals follow the chosen period and not the whole archive.
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("Q1").AsFloat(), 4);
  // The whole period (0/0, or the flag) selects every day again.
  w->SetPeriod(0, 0);
  EXPECT_EQ(w->qrDay->RecordCount(), 2);  // the days shown stay the period
  // Zero dates alone keep the period in force, as just seen; it is the third member, the flag,
  // that asks for all days.
  const stPeriod whole{0, 0, 1};
  w->ApplyChosenPeriod(&whole);
  EXPECT_EQ(w->qrDay->RecordCount(), 3);
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("Q1").AsFloat(), 6);
  EXPECT_EQ(w->actDatePeriod->text().toStdString(), "Весь период потребления");
}

TEST_F(Nrv1Window, TheExcelSheetsHoldTheGridsVisibleColumns) {
  auto w = Open(main_);
  const std::filesystem::path file = std::filesystem::path(DORTEX_TEST_DIR) / "export" / "01234(НРВ-Н1-1.1).xlsx";
  // Removes a file left by an earlier run, so that what is read back can only come from this
  // export. The name is the device number padded to five digits and the model.
  std::filesystem::remove(file);
  stExportOptions options;
  options.flags = kExportTitles | kExportTotals | kExportCurrent | kExportDays | kExportHours;
  w->ExportToExcel(options);
  dortex::excel::Workbook book;
  std::string why;
  ASSERT_EQ(dortex::excel::LoadWorkbook(file.string(), &book, &why), dortex::excel::LoadResult::Loaded) << why;
  for (const char* name : {"Итоговые", "Текущие", "Суточные", "Часовые"}) ASSERT_TRUE(book.Find(name)) << name;
  const dortex::excel::Sheet& day = *book.Find("Суточные");
  // Finds a column by its title in row 0 and gives -1 if there is none among the first 60.
  // Searching by title keeps the checks independent of how many columns the scheme hides.
  auto column = [](const dortex::excel::Sheet& s, const std::string& title) {
    for (int c = 0; c < 60; ++c)
      if (const auto* cell = s.At(0, c); cell && cell->text == title) return c;
    return -1;
  };
  const int g1 = column(day, "G1, т"), tau = column(day, "Tp1, мин."), t1 = column(day, "t1, °C"), serr = column(day, "НС1");
  ASSERT_GE(g1, 0);
  ASSERT_GE(tau, 0);
  ASSERT_GE(serr, 0);
  EXPECT_EQ(column(day, "G2, т"), -1);  // hidden by scheme 2
  // Column 0 is the date, so the exported columns are packed: hidden fields leave no gaps.
  EXPECT_EQ(column(day, "Q1, Гкал"), 1);  // the next visible field takes the column
  const auto* cell = day.At(2, g1);  // 11 March: row 2 below the titles
  ASSERT_TRUE(cell);
  // The flow is written rounded, 1.23456 as 1.235, whereas the temperature below keeps all its
  // digits and only its number format shortens it.
  EXPECT_DOUBLE_EQ(cell->number, 1.235);
  EXPECT_EQ(cell->style.numFormat, "0.000");
  EXPECT_EQ(cell->style.fill, -1);
  EXPECT_DOUBLE_EQ(day.At(2, t1)->number, 21.456);
  EXPECT_EQ(day.At(2, t1)->style.numFormat, "0.00");
  // Working time goes out as plain minutes, 61, where the grid shows 01:01; this keeps it usable
  // in formulas.
  EXPECT_DOUBLE_EQ(day.At(1, tau)->number, 61);
  EXPECT_EQ(day.At(1, tau)->style.numFormat, "0");
  EXPECT_EQ(day.At(1, serr)->text, "8,1");
  EXPECT_EQ(day.At(1, serr)->style.numFormat, "0");
  const dortex::excel::Sheet& cur = *book.Find("Текущие");
  EXPECT_EQ(cur.At(1, 0)->style.numFormat, "dd/mm/yy hh:mm");
  // The progress bar must reach its end whatever the number of sheets exported.
  EXPECT_EQ(w->pb->value(), w->pb->maximum());
  std::filesystem::remove(file);
}

TEST_F(Nrv1Window, TheChartOffersTheShownChannelsAndPrintsItsHeader) {
  auto w = Open(main_);
  const std::string pdf = tdb_->settings().dir() / "chart.pdf";
  std::string printed;
  // Runs inside actGraphExecute, between Prepare and close, so the printed text is already filled
  // when the checks after that call read it.
  w->chartSteps = [&](TFormGrafik& c) {
    // The right-hand panel from the top.
    c.show();
    QApplication::processEvents();
    // The boxes are sorted by their top edge in the window's coordinates, since the order in which
    // findChildren returns them says nothing about their place on the screen.
    std::vector<std::pair<int, std::string>> boxes;
    for (QGroupBox* b : c.findChildren<QGroupBox*>())
      if (b->isVisible()) boxes.emplace_back(b->mapTo(&c, QPoint(0, 0)).y(), b->title().toStdString());
    std::sort(boxes.begin(), boxes.end());
    std::string order;
    for (const auto& b : boxes) order += b.second + "|";
    EXPECT_EQ(order, " Вид графика | Каналы | Архивные данные | Параметр |");
    EXPECT_TRUE(c.EnergyGcal);
    EXPECT_EQ(c.SeriesColumn(0), "Q1c");
    EXPECT_TRUE(c.chkK[0]->isChecked());
    EXPECT_FALSE(c.chkK[2]->isChecked());  // Q3c hidden by scheme 2
    EXPECT_FALSE(c.chkK[2]->isEnabled());
    // One point for each seeded day.
    EXPECT_EQ(c.series[0]->count(), 3);
    // The value axis of each parameter; energy in the unit the data window
    // showed, in the words of the Nrv charts.
    const char* const axes[] = {"Гкалл", "т(м3)", "°C", "кг/см2"};
    // Goes from the last parameter to the first: energy is already selected at the start, so in
    // this order every click, also the one on button 0, really changes the parameter.
    for (int i = 3; i >= 0; --i) {
      c.rgParamGroup->button(i)->click();
      const auto vertical = c.chart->axes(Qt::Vertical);
      ASSERT_FALSE(vertical.isEmpty());
      EXPECT_EQ(vertical[0]->titleText().toStdString(), axes[i]) << i;
    }
    c.rgParamGroup->button(1)->click();
    std::string ticked;
    for (int k = 0; k < 4; ++k) ticked += c.chkK[k]->isChecked() ? '1' : '0';
    // Choosing a parameter ticks the channels whose columns the scheme shows: G1 and G4 for flow,
    // T1 and T2 for temperature.
    EXPECT_EQ(ticked, "1001");  // G1 and, with the fourth channel, G4
    c.rgParamGroup->button(2)->click();
    ticked.clear();
    for (int k = 0; k < 4; ++k) ticked += c.chkK[k]->isChecked() ? '1' : '0';
    EXPECT_EQ(ticked, "1100");
    EXPECT_EQ(c.chkK[3]->text().toStdString(), "Канал №4");
    // Printed while temperature is the chosen parameter; the header expected at the end of the
    // test depends on that.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    c.PrintChart(printer);
    printed = PdfText(pdf);
    // A printed chart names its days again in heat words.
    const std::string title = c.TitleLines().join("").toStdString();
    EXPECT_EQ(title.rfind("Период теплопотребления с ", 0), 0u) << title;
  };
  w->actGraphExecute();
  EXPECT_NE(printed.find("НРВ-Н1-1.1, зав. №01234 схема теплопотребления №2"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Среднесуточные значения температуры (t), за период с 10.03.2024 по 12.03.2024"),
            std::string::npos)
      << printed;
}

TEST_F(Nrv1Window, TheStandardReportPerLayoutAndTheNewestTenCurrentRows) {
  int number = 3000;
  // One scheme for each report layout, 1 to 4. Scheme 2 takes the main device, as only that one
  // has eleven current rows and the fourth channel in use.
  for (int shm : {1, 2, 10, 30}) {
    auto w = Open(shm == 2 ? main_ : Seed(++number, shm, 0));
    w->reportChoice = [](TFormCreateRep& m) {
      for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr}) c->setChecked(true);
    };
    w->actReportExecute();
    EXPECT_EQ(w->reportError, "") << shm;
    const std::string& t = w->reportText;
    EXPECT_NE(t.find("Отчет о теплопотреблении"), std::string::npos) << shm;
    EXPECT_NE(t.find("Период: с 10.03.2024 по 12.03.2024"), std::string::npos) << shm << t;
    // Scheme 1 has page suffixes of its own, 1_1 and 1_2, and its daily heading leaves out channel
    // 2.
    EXPECT_NE(t.find(shm == 1 ? "Среднесуточные значения (каналы 1, 3)" : "Среднесуточные значения (каналы 1, 2, 3)"),
              std::string::npos)
        << shm;
    if (shm == 2) {
      // Ten rows while the report runs and eleven once it is over: the limit holds only for the
      // run and must be lifted again.
      EXPECT_EQ(w->reportCurRows, 10);
      EXPECT_EQ(w->qrCur->RecordCount(), 11);
      EXPECT_NE(t.find("Нештатные ситуации"), std::string::npos);
      EXPECT_NE(t.find("Q1, Гкал"), std::string::npos);
      EXPECT_NE(t.find("G4, м3"), std::string::npos);  // the second pages: channel 4 in use
    }
    // The queries opened just for the report must be closed afterwards, whatever the layout.
    for (TIBQuery* q : {w->qrTotalFirst, w->qrTotalLast, w->qrFirst, w->qrLast, w->qrErr}) EXPECT_FALSE(q->Active());
  }
  // A report of the operator's own is listed; a missing one is reported.
  const std::filesystem::path own = std::filesystem::path(DORTEX_BIN_DIR) / "report" / "Nrv1_Свой.fr3";
  // Overwriting lets the test pass even if an aborted run left its copy behind; the file is
  // removed again below, so that other tests do not find it in the list.
  std::filesystem::copy_file(std::filesystem::path(DORTEX_BIN_DIR) / "report" / "Nrv1_template.fr3", own,
                             std::filesystem::copy_options::overwrite_existing);
  // The built-in names come first, then the files found, without their prefix and extension.
  EXPECT_EQ(dortex::datawin::ReportNames(std::string(DORTEX_BIN_DIR) + "/report", "Nrv1_", {"Стандартный отчет"}),
            (std::vector<std::string>{"Стандартный отчет", "Свой"}));
  auto w = Open(main_);
  w->reportRow = 1;
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "");
  std::filesystem::remove(own);
  // With the operator's file removed the list holds the standard report alone, so the added name
  // lands on row 1, which reportRow still selects.
  w->reportChoice = [](TFormCreateRep& m) { m.lstRepForms->addItem("Нет такого"); };
  w->actReportExecute();
  EXPECT_EQ(w->reportError, "Файл отчета не найден");
  // The run has ended before the box: the window shows all current rows.
  EXPECT_EQ(w->errorCurRows, 11);
}

TEST_F(Nrv1Window, TheReportsVariablesAndThePeriodOfADeviceWithoutDays) {
  auto w = Open(main_);
  w->actReportExecute();
  ASSERT_EQ(w->reportError, "");
  // The names and their order are what the report template can refer to, so a renamed variable
  // would break templates already stored.
  EXPECT_EQ(w->reportVariables,
            (std::vector<std::string>{"FirstDate", "LastDate", "Qdim", "Gdim", "G4dim", "V4vis", "PgNums"}));
  // Without day rows the report starts on the newest current values' time.
  const int dev = Seed(3999, 2, 0);
  // Hours go before days, because each hour row carries the DAY_ID of its day.
  Exec("delete from NRV1_HOUR where HDR_ID = " + std::to_string(Hdr(dev)));
  Exec("delete from NRV1_DAY where HDR_ID = " + std::to_string(Hdr(dev)));
  auto bare = Open(dev);
  bare->actReportExecute();
  // Both ends of the period fall on the seeded current row, 15 March 14:05, with its time of day
  // kept.
  EXPECT_DOUBLE_EQ(bare->managerPeriod.first, Day(15, 14, 5));
  EXPECT_DOUBLE_EQ(bare->managerPeriod.last, Day(15, 14, 5));
}

TEST_F(Nrv1Window, SyncroFuncOpensRaisesAndExports) {
  LoadedPlugin plugin("Nrv1_Dev");
  ASSERT_TRUE(plugin.Loaded() && plugin.sync);
  ASSERT_TRUE(plugin.init(db_));
  // Opened twice for the same device, the plug-in must raise the window it already has, hence a
  // single window in the list.
  const auto shown = OpenedTwice(plugin, other_, "Nrv1_");
  ASSERT_EQ(shown.size(), 1u);
  ExpectDefaultLayout(shown[0]);

  // 1135: the window made hidden, exported and closed.
  dortex::excel::Workbook book;
  ASSERT_TRUE(ExportedWorkbook(plugin, other_, "04321(НРВ-Н1-1.1).xlsx", &book, kExportTitles | kExportDays));
  ASSERT_TRUE(book.Find("Суточные"));
  // Row 0 holds the titles, so row 3 is the third day; daily dates are written without a time,
  // unlike those on the sheet of current values.
  EXPECT_EQ(book.Find("Суточные")->At(3, 0)->style.numFormat, "dd/mm/yyyy");
  plugin.deinit();
  // Windows closed with a deferred delete are destroyed only when that event is handled, and no
  // event loop runs here. Sending it by hand makes the last check see the final state.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(VisibleWindows("Nrv1_").empty());
}

}  // namespace
