// The Nrv100 data window on one seeded embedded database (the schema made by
// the plug-in loaded as the main program loads it), offscreen: columns by
// scheme, calculated columns and units, period totals, flag texts and their
// decoding, the settings text, the chart's lines, and the plug-in's
// SyncroFunc.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QToolBar>
#include <QTimer>
#include <QDialog>
#include <QChart>
#include <QListWidget>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ExportedWorkbook.h"
#include "WindowLayoutCheck.h"
#include "LoadedPlugin.h"
#include "NrvWindowDb.h"
#include "NrvWindowSuite.h"
#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "devices/PluginWindows.h"
#include "devices/Nrv100/window/Nrv100Grafik.h"
#include <QPushButton>
#include "runtime/settings/SettingsStore.h"
#include "devices/Nrv100/window/Nrv100Settings.h"
#include "devices/Nrv100/window/Nrv100Window.h"
#include "platform/db/DbTestEnv.h"
#include "platform/report/ReportRender.h"
#include "plugin/excel/ExcelExport.h"
#include "plugin/excel/XlsxBook.h"
#include "runtime/DateTime.h"

namespace {

using nrvwintest::Put16;
using nrvwintest::Put32;
using nrvwintest::PutF;
std::string ReadFile(const std::filesystem::path& p) { return nrvwintest::ReadFile(p.string()); }

// The window with its dialogs caught.
class Window : public Td_Nrv100 {
 public:
  QString settingsCaption, settingsText;
  QStringList decoded;
  std::string programDir = DORTEX_BIN_DIR;
  int reportRow = 0, reportCurRows = -1;
  std::string reportText, reportError;
  // Options the dialog is made to return (Pages 0: as the dialog has them).
  stReportOptions forced{};
  std::function<void(dortex::report::Report&)> inspect;
  // What the report and export dialogs were started with; the report
  // dialog's period button as it shows then, and the report dialog cancelled
  // when asked.
  stPeriod reportStart{9, 9, 9}, exportStart{9, 9, 9};
  std::string reportPeriodButton;
  uint8_t reportPages = 0;
  bool cancelReport = false;
  using Td_Nrv100::CellColour;
  using Td_Nrv100::ExportSheetOptions;

 protected:
  std::string ProgramDir() const override { return programDir; }
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    reportStart = period;
    m.BeginExecute(period, false, index, &names);
    reportPeriodButton = m.sbPeriod->text().toStdString();
    reportPages = m.Options().Pages;
    m.FormSettings()->LoadDefaults();  // the columns of "Показывать все столбцы", as its OK loads them
    m.lstRepForms->setCurrentRow(reportRow);
    stReportOptions* o = m.EndExecute(!cancelReport, index, &names);
    if (o && forced.Pages) {
      o->Pages = forced.Pages;
      if (forced.Systems) o->Systems = forced.Systems;
    }
    return o;
  }
  void ShowReport(dortex::report::Report& r, bool, const std::string&) override {
    reportCurRows = qrCur->RecordCount();
    if (inspect) return inspect(r);
    reportText = r.Prepare().PlainText();
  }
  void ShowReportError(const std::string& text) override { reportError = text; }
  const stExportOptions* AskExportOptions(const stPeriod& period) override {
    exportStart = period;
    return nullptr;
  }
  void ShowSettings(const QString& caption, const QString& text) override {
    settingsCaption = caption;
    settingsText = text;
  }
  void ShowDecoding(const QString&, const QStringList& lines) override { decoded = lines; }
};

// ---- settings blocks ----

size_t System(int n) { return 238 + 236 * static_cast<size_t>(n - 1); }

// Scheme 5 in system 1: impulse weights, a line test, limits and masks.
std::vector<uint8_t> Scheme5Block() {
  std::vector<uint8_t> b(nrv100win::kSettingsSize, 0);
  PutF(b, 54, 0.01f);
  Put32(b, 78, 1000);
  Put32(b, 106, 123456);
  Put16(b, 102, 0x0005);
  Put16(b, 130, 1);
  Put16(b, 146, 6);
  Put16(b, 158, 1);
  Put16(b, 206, 1);
  Put16(b, 208, 8);
  Put16(b, 212, 500);
  Put16(b, 214, 1000);
  Put16(b, 222, 1);
  Put16(b, 226, 1);
  Put16(b, 228, 1);
  Put16(b, 230, 4);
  Put16(b, 232, 15);
  Put16(b, 234, 10);
  Put16(b, 236, 1);
  const size_t s = System(1);
  Put16(b, s, 5);
  PutF(b, s + 2, 0.5f);
  Put16(b, s + 10, 300);
  Put16(b, s + 18, 0x0003);
  Put16(b, s + 28 + 2, 1);
  PutF(b, s + 46, 12.5f);
  Put16(b, s + 88, static_cast<uint16_t>(-500));
  Put16(b, s + 112, 6000);
  Put16(b, s + 130 + 2 * 3, 1);
  Put16(b, s + 190, 9);  // a reaction beyond the list
  Put32(b, s + 218, (1u << 0) | (1u << 29));
  Put16(b, s + 222, 0x8000);
  return b;
}

// Scheme 0 in system 2 with the meter's own mask and formulas.
std::vector<uint8_t> Scheme0Block() {
  std::vector<uint8_t> b(nrv100win::kSettingsSize, 0);
  Put16(b, 222, 1);
  Put16(b, 230, 4);
  Put16(b, 232, 1);
  Put16(b, 234, 10);
  Put16(b, 236, 1);
  Put16(b, System(1), 40);  // no such scheme
  const size_t s = System(2);
  Put16(b, s + 22, 0x0019);
  Put16(b, s + 24, 1);
  Put16(b, s + 26, 0);
  Put16(b, s + 20, 0x0101);
  return b;
}


TEST(Nrv100Settings, TextsOfTwoBlocksAreTheGoldenTexts) {
  const std::filesystem::path dir = std::filesystem::path(DORTEX_SOURCE_DIR) / "tests/devices/Nrv100/data";
  const struct {
    std::vector<uint8_t> block;
    const char* golden;
  } cases[] = {{Scheme5Block(), "settings_scheme5.txt"}, {Scheme0Block(), "settings_scheme0.txt"}};
  for (const auto& c : cases) {
    const std::string text = nrv100win::FormatDeviceSettings(c.block);
    if (std::getenv("NRV100_WRITE_GOLDEN")) std::ofstream(dir / c.golden, std::ios::binary) << text;
    EXPECT_EQ(text, ReadFile(dir / c.golden)) << c.golden;
  }
  // A short block reads as zeros beyond its end: the same as a zero block.
  const std::vector<uint8_t> zeros(nrv100win::kSettingsSize, 0), few(10, 0);
  EXPECT_EQ(nrv100win::FormatDeviceSettings(few), nrv100win::FormatDeviceSettings(zeros));
}

TEST(Nrv100Chart, LinesOfAParameterFollowTheScheme) {
  struct Case {
    int scheme, param;
    std::vector<std::string> columns;  // "" for a line not drawn
  };
  const Case cases[] = {
      {17, 1, {"C2_G1_PER", "C2_G2_PER", "C2_G3_PER"}},
      {17, 2, {"C2_V1_PER", "C2_V2_PER", ""}},
      {31, 0, {"", "C2_QGVS_PER_CALC", ""}},
      {31, 3, {"", "", "C2_T3"}},
      {31, 4, {"", "", "C2_P3"}},
      {32, 3, {"C2_T1", "", "C2_T3"}},
      {32, 4, {"C2_P1", "", "C2_P3"}},
  };
  for (const Case& c : cases) {
    const auto lines = nrv100win::ChartLines(c.param, 2, nrv100win::ParameterMask({c.scheme, 0, 0, 0}));
    ASSERT_EQ(lines.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(lines[k].column, c.columns[k]) << c.scheme << "/" << c.param << "/" << k;
  }
}

// ---- the window on the database ----

struct Seed {
  int64_t num;
  int model;  // 0: НРВ-Н100.1.1, 1: НРВ-Н100.2.1
  int schemes[4];
  int unit;
  std::vector<uint8_t> settings;
};

class Nrv100Window : public NrvWindowSuite {
 protected:
  static void SetUpTestSuite() { OpenSuite("nrv100win.fdb", {"Nrv100_Dev"}); }
  static LoadedPlugin* Plugin() { return plugins_[0]; }

  // A device with a current row, three day rows (7..9 March 2024) and an
  // hour row of 8 March.
  static int32_t Device(const Seed& s) {
    int hdr = 0;
    const int32_t devId = AddDevice(s.model ? "НРВ-Н100.2.1" : "НРВ-Н100.1.1", s.num, hdr);
    DbParams cur = {{"HDR_ID", hdr},
                    {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 10, 12, 0, 0))},
                    {"UNITOFMEASUREHEAT", s.unit},
                    {"TOTALWORKTIME", 1380},
                    {"SYSERR", 0x0409},
                    {"DISCRETEOUTPUTS", 5},
                    {"C1_NS_CHN", int64_t{(1 << 0) | (1 << 29)}},
                    {"C1_QO_TOTAL", 150.0},
                    {"C1_T1", 70.0}};
    for (int n = 1; n <= 4; ++n) cur.push_back({"C" + std::to_string(n) + "_SHM", s.schemes[n - 1]});
    if (!s.settings.empty()) cur.push_back({"SETTINGS", std::string(s.settings.begin(), s.settings.end())});
    Insert("NRV100_CUR", cur, "CUR_ID");
    int32_t day8 = 0;
    const struct {
      int day;
      int work, cwork;
      double qo;
    } days[] = {{7, 3560, 3000, 100}, {8, 4000, 3400, 120}, {9, 5000, 4380, 150}};
    for (const auto& d : days) {
      const int32_t id = Insert("NRV100_DAY",
                                {{"HDR_ID", hdr},
                                 {"CURDAY", DbValue::Date(EncodeDate(2024, 3, d.day))},
                                 {"WORKTIME_TOTAL", d.work},
                                 {"OFFPOWER_TOTAL", 10},
                                 {"C1_WORKCONTIME_TOTAL", d.cwork},
                                 {"C1_WORKCONTIME_PER", 1380},
                                 {"C1_QO_TOTAL", d.qo},
                                 {"C1_QO_PER", 10.0},
                                 {"C1_T1", 70.0},
                                 {"C1_T2", 45.0},
                                 {"C1_T3", 5.0},
                                 {"C1_SHM", s.schemes[0]},
                                 {"C1_NS_CHN", 0b11 | (1 << 29)}},
                                "DAY_ID")
                             .AsInteger();
      if (d.day == 8) day8 = id;
    }
    Insert("NRV100_HOUR",
           {{"HDR_ID", hdr},
            {"DAY_ID", day8},
            {"CURDAY", DbValue::Timestamp(EncodeDateTime(2024, 3, 8, 13, 0, 0))},
            {"CURHOUR", 14},
            {"SYSERR", 1},
            {"C1_NS_CON", 0x8000},
            {"C1_WORKCONTIME_PER", 45}},
           "HOUR_ID");
    return devId;
  }

  // A program folder whose report folder holds one report of the
  // operator's own, "Nrv100_" + name, of one page with these bands.
  static std::string OwnReport(const char* folder, const std::string& name, const std::string& bands) {
    const std::filesystem::path dir = std::filesystem::path(DORTEX_TEST_DIR) / folder;
    std::filesystem::create_directories(dir / "report");
    std::ofstream(dir / "report" / ("Nrv100_" + name + ".fr3"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report title=\"" << name
        << "\">\n <page name=\"Page1\" width=\"210\" height=\"297\" marginLeft=\"10\" marginTop=\"10\" "
           "marginRight=\"10\" marginBottom=\"10\">\n"
        << bands << " </page>\n</report>";
    return dir.string();
  }

  static bool Visible(TIBQuery& q, const std::string& field) {
    TField* f = q.FindField(field);
    return f && f->Visible;
  }
};

TEST_F(Nrv100Window, ColumnsAndCaptionsFollowTheSchemes) {
  const int32_t a = Device({12001, 0, {1, 17, 0, 0}, 0, {}});
  const int32_t b = Device({12002, 0, {27, 28, 34, 0}, 0, {}});
  Window wa, wb;
  wa.OpenDevice(db_, a);
  wb.OpenDevice(db_, b);
  EXPECT_EQ(wa.GridLayoutPath, "Nrv100\\DataForm\\dbGrid\\1-17-0-0");
  EXPECT_EQ(wb.GridLayoutPath, "Nrv100\\DataForm\\dbGrid\\27-28-34-0");

  struct Case {
    Window* w;
    const char* grid;
    const char* field;
    bool visible;
    const char* label;  // nullptr: not checked
  };
  const Case cases[] = {
      // Scheme 1: only t1-t2 among the differences.
      {&wa, "cur", "C1_DT1", true, "t1-t2, °C"},
      {&wa, "cur", "C1_DT2", false, nullptr},
      {&wa, "day", "C1_DT1", true, "t1-t2, °C"},
      {&wa, "day", "C1_DT2", false, nullptr},
      {&wa, "hour", "C1_DT3", false, nullptr},
      {&wa, "cur", "C1_QGVS_TOTAL_CALC", false, nullptr},
      {&wa, "total", "C1_QO_CALC", true, nullptr},
      // Scheme 17: G3 stays by bit 0x0100, V3 goes.
      {&wa, "day", "C2_G3_PER", true, nullptr},
      {&wa, "day", "C2_V3_PER", false, nullptr},
      {&wa, "total", "C2_V3_CALC", false, nullptr},
      // Systems 3 and 4 unused: flags and all labelled columns go.
      {&wa, "cur", "C3_NS_CHN", false, nullptr},
      {&wa, "hour", "C4_NS_CON", false, nullptr},
      {&wa, "day", "C3_T1", false, nullptr},
      {&wa, "total", "C4_G1_CALC", false, nullptr},
      // Scheme 27: t1-t2 and t2-t3; scheme 28: t1-t2 and t1-t3.
      {&wb, "cur", "C1_DT2", true, "t2-t3, °C"},
      {&wb, "day", "C1_DT2", false, nullptr},
      {&wb, "day", "C1_DT3", true, nullptr},
      {&wb, "cur", "C2_DT2", true, "t1-t3, °C"},
      {&wb, "day", "C2_DT3", false, nullptr},
      // Scheme 34: in use, no energies.
      {&wb, "day", "C3_G1_PER", true, nullptr},
      {&wb, "day", "C3_QO_PER_CALC", false, nullptr},
      {&wb, "cur", "C3_NS_CHN", true, nullptr},
  };
  for (const Case& c : cases) {
    Window& w = *c.w;
    TIBQuery& q = std::string(c.grid) == "cur"   ? *w.qrCur
                  : std::string(c.grid) == "day" ? *w.qrDay
                  : std::string(c.grid) == "hour" ? *w.qrHour
                                                   : *w.qrTotalLast;
    EXPECT_EQ(Visible(q, c.field), c.visible) << c.grid << " " << c.field;
    if (c.label) {
      EXPECT_EQ(q.FieldByName(c.field).DisplayLabel, c.label) << c.field;
    }
  }
  for (size_t i : {2u, 3u}) {
    EXPECT_FALSE(wa.chkS[i]->isChecked());
    EXPECT_FALSE(wa.chkS[i]->isEnabled());
  }
  EXPECT_TRUE(wb.chkS[2]->isEnabled());

  // A system's box hides its columns and brings back only what its scheme shows.
  wa.chkS[1]->setChecked(false);
  wa.chbSystemClick(wa.chkS[1]);
  EXPECT_FALSE(Visible(*wa.qrDay, "C2_G1_PER"));
  wa.chkS[1]->setChecked(true);
  wa.chbSystemClick(wa.chkS[1]);
  EXPECT_TRUE(Visible(*wa.qrDay, "C2_G1_PER"));
  EXPECT_FALSE(Visible(*wa.qrDay, "C2_V3_PER"));
  EXPECT_EQ(wa.CellColour(*wa.qrDay, wa.qrDay->FieldByName("C3_T1")), QColor(144, 238, 144));
  EXPECT_FALSE(wa.CellColour(*wa.qrDay, wa.qrDay->FieldByName("CURDAY")).isValid());
}

// The scheme that hides columns is the one of the current row the cursor
// stands on: the newest row as the window opens, an older row of another
// scheme once the operator stands on it and clicks a system's box.
TEST_F(Nrv100Window, ColumnsFollowTheSchemeOfTheRowTheCursorStandsOn) {
  // Newest row scheme `newest`, one day older a row of scheme `older`, in
  // system 1; systems 2..4 unused in both.
  auto device = [](int64_t num, int newest, int older) {
    const int32_t dev = Device({num, 0, {newest, 0, 0, 0}, 0, {}});
    DbParams row = {{"HDR_ID", hdrs_},
                    {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 9, 12, 0, 0))},
                    {"UNITOFMEASUREHEAT", 0}};
    for (int n = 1; n <= 4; ++n) row.push_back({"C" + std::to_string(n) + "_SHM", n == 1 ? older : 0});
    Insert("NRV100_CUR", row, "CUR_ID");
    return dev;
  };
  Window a, b;
  a.OpenDevice(db_, device(12101, 1, 7));
  b.OpenDevice(db_, device(12102, 7, 1));
  for (Window* w : {&a, &b}) {
    ASSERT_EQ(w->qrCur->RecordCount(), 2);
    ASSERT_EQ(w->qrCur->RecNo(), 1);
  }

  const struct {
    Window* w;
    int row;  // -1: as the window opened; else the row stood on before the box is clicked off and on
    const char* grid;
    const char* field;
    bool visible;
  } cases[] = {
      // Opened on the newest row, scheme 1 ("1.1"): no G2/V2, no t3.
      {&a, -1, "cur", "C1_G2_TOTAL", false},
      {&a, -1, "cur", "C1_V2_TOTAL", false},
      {&a, -1, "cur", "C1_T3", false},
      // Opened on the newest row, scheme 7 ("1.7"), an older one of scheme 1.
      {&b, -1, "cur", "C1_G2_TOTAL", true},
      {&b, -1, "cur", "C1_V2_TOTAL", true},
      {&b, -1, "cur", "C1_T3", true},
      {&b, -1, "day", "C1_G2_PER", true},
      // Standing on the older row, scheme 7.
      {&a, 0, "cur", "C1_G2_TOTAL", true},
      {&a, 0, "cur", "C1_V2_TOTAL", true},
      {&a, 0, "cur", "C1_T3", true},
      {&a, 0, "day", "C1_G2_PER", true},
      {&a, 0, "total", "C1_T3_CALC", true},
      // Back on the newest row, scheme 1.
      {&a, 1, "cur", "C1_G2_TOTAL", false},
      {&a, 1, "cur", "C1_T3", false},
      {&a, 1, "cur", "C1_G1_TOTAL", true},
  };
  for (const auto& c : cases) {
    Window& w = *c.w;
    if (c.row >= 0) {
      w.qrCur->SetRecNo(c.row);
      w.chkS[0]->setChecked(false);
      w.chbSystemClick(w.chkS[0]);
      w.chkS[0]->setChecked(true);
      w.chbSystemClick(w.chkS[0]);
    }
    TIBQuery& q = std::string(c.grid) == "cur" ? *w.qrCur : std::string(c.grid) == "day" ? *w.qrDay : *w.qrTotalLast;
    EXPECT_EQ(Visible(q, c.field), c.visible) << (&w == &a ? "a" : "b") << " row " << c.row << " " << c.grid << " "
                                              << c.field;
  }
}

TEST_F(Nrv100Window, UnitsPeriodTotalsMinutesAndFlags) {
  const int32_t dev = Device({12003, 0, {1, 0, 0, 0}, 0, {}});
  Window w;
  w.OpenDevice(db_, dev);
  EXPECT_EQ(w.DeviceHeatUnit, 0);
  EXPECT_EQ(w.actQdim->text().toStdString(), "ЕИ (Гкал)");

  // Whole period: no day before the first, so the start is its total less its own day.
  EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_QO_CALC").AsFloat(), 150 - (100 - 10));
  // 8..9 March: the day before is 7 March.
  w.SetPeriod(EncodeDate(2024, 3, 8), EncodeDate(2024, 3, 9));
  EXPECT_EQ(w.qrDay->RecordCount(), 2);
  EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_QO_CALC").AsFloat(), 50);
  EXPECT_EQ(w.qrTotalLast->FieldByName("WORKTIME_CALC").AsInteger(), 1440);
  TField& work = w.qrTotalLast->FieldByName("WORKTIME_CALC");
  EXPECT_EQ(*w.FieldText(*w.qrTotalLast, 0, work), "24:00");
  EXPECT_EQ(w.qrTotalLast->FieldByName("C1_WORKTIME_CALC").AsInteger(), 4380 - 3000);
  EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_T1_CALC").AsFloat(), 70);

  // Гкал shown in ГДж.
  w.actQdimSwitchExecute();
  EXPECT_EQ(w.ShownUnit(), 1);
  EXPECT_EQ(w.qrDay->FieldByName("C1_QO_PER_CALC").DisplayLabel, "Qот, ГДж");
  w.qrDay->First();
  EXPECT_NEAR(w.qrDay->FieldByName("C1_QO_PER_CALC").AsFloat(), 41.868, 1e-9);
  EXPECT_NEAR(w.qrTotalLast->FieldByName("C1_QO_CALC").AsFloat(), 209.34, 1e-9);
  w.qrCur->Last();
  EXPECT_NEAR(w.qrCur->FieldByName("C1_QO_TOTAL_CALC").AsFloat(), 150 * 4.1868, 1e-9);

  // Day-row differences and scheme names.
  EXPECT_DOUBLE_EQ(w.qrDay->FieldByName("C1_DT2").AsFloat(), 65);
  EXPECT_DOUBLE_EQ(w.qrDay->FieldByName("C1_DT3").AsFloat(), 40);
  EXPECT_EQ(w.qrDay->FieldByName("C1_SHM_CALC").AsString(), "1.1");
  EXPECT_EQ(w.qrDay->FieldByName("C1_NS_CHN_CALC").AsString(), "0,1,T");
  EXPECT_EQ(w.qrCur->FieldByName("C2_SHM_CALC").AsString(), "Конф.");

  // Minutes and flag lists of the current grid.
  const int row = w.qrCur->RecordCount() - 1;
  struct Cell {
    const char* field;
    const char* text;
  };
  for (Cell c : {Cell{"TOTALWORKTIME", "23:00"}, Cell{"SYSERR", "0,3,A"}, Cell{"C1_NS_CHN", "0,T"},
                 Cell{"DISCRETEOUTPUTS", "1,3"}, Cell{"SYSFLAG", ""}})
    EXPECT_EQ(*w.FieldText(*w.qrCur, row, w.qrCur->FieldByName(c.field)), c.text) << c.field;

  // The error queries of the reports.
  w.OpenErrorQueries(EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 31));
  ASSERT_EQ(w.qrErrC[0]->RecordCount(), 1);
  EXPECT_EQ(w.qrErrC[0]->FieldByName("C1_NS_CON_STR").AsString(), "F");
  EXPECT_EQ(w.qrErrC[0]->FieldByName("C1_STOPCONTIME_PER").AsInteger(), 15);
  EXPECT_EQ(w.qrErrSYS->FieldByName("SYSERR_STR").AsString(), "0");
}

// The chart starts on the first heat system in use whatever index it kept
// at closing.
TEST_F(Nrv100Window, TheChartOpensOnTheFirstHeatSystemInUse) {
  const int32_t dev = Device({12192, 0, {1, 0, 1, 0}, 0, {}});
  Window w;
  w.OpenDevice(db_, dev);
  auto& store = dortex::SettingsStore::Instance();
  const std::string key = std::string(dortex::kGuiKey) + "\\Nrv100\\GraphForm";
  store.DeleteKey(key);
  store.WriteInteger(key, "cbSystem.ItemIndex", 1);
  store.WriteInteger(key, "rgParam.ItemIndex", 3);
  {
    nrv100win::Nrv100Grafik chart(&w, {1, 3}, "Гкал");
    chart.dayQuery = w.qrDay;
    chart.hourQuery = w.qrHour;
    chart.curQuery = w.qrCur;
    chart.storageAttached = true;
    chart.Prepare(w.qrCur->FieldByName("HDR_ID").Value(), {});
    EXPECT_EQ(chart.cbSystem->currentIndex(), 0);
    EXPECT_EQ(chart.SeriesColumn(0), "C1_T1");
    chart.close();
  }
  store.DeleteKey(key);
}

// Columns out of the grids keep their labels: the hour grid's day and the
// key columns (under their own names) are offered by the column chooser.
TEST_F(Nrv100Window, HiddenColumnsKeepTheirLabels) {
  const int32_t dev = Device({12191, 0, {1, 0, 0, 0}, 0, {}});
  Window w;
  w.OpenDevice(db_, dev);
  const struct {
    TIBQuery* q;
    const char* field;
    const char* label;
    const char* format;
  } cases[] = {{w.qrHour, "CURDAY", "День", "dd.mm.yyyy"}, {w.qrHour, "HOUR_ID", "HOUR_ID", ""},
               {w.qrHour, "DAY_ID", "DAY_ID", ""},          {w.qrHour, "HDR_ID", "HDR_ID", ""},
               {w.qrDay, "DAY_ID", "DAY_ID", ""},           {w.qrDay, "HDR_ID", "HDR_ID", ""},
               {w.qrCur, "CUR_ID", "CUR_ID", ""},           {w.qrCur, "HDR_ID", "HDR_ID", ""}};
  for (const auto& c : cases) {
    TField& f = c.q->FieldByName(c.field);
    EXPECT_FALSE(f.Visible) << c.field;
    EXPECT_EQ(f.DisplayLabel, c.label) << c.field;
    EXPECT_EQ(f.DisplayFormat, c.format) << c.field;
  }
}

// The error lists of the reports take the hours whose flag words are above 0.
TEST_F(Nrv100Window, ErrorListsTakeTheHoursWithFlagWordsAboveZero) {
  int hdr = 0;
  const int32_t dev = AddDevice("НРВ-Н100.1.1", 12190, hdr);
  Insert("NRV100_CUR", {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 5, 2, 12, 0, 0))},
                        {"C1_SHM", 1}}, "CUR_ID");
  const int32_t day = Insert("NRV100_DAY", {{"HDR_ID", hdr}, {"CURDAY", DbValue::Date(EncodeDate(2024, 5, 1))},
                                            {"C1_SHM", 1}}, "DAY_ID").AsInteger();
  const struct {
    int hour;
    int64_t chn, con, syserr, total;
  } hours[] = {{1, 1, 0, 0, 0}, {2, -2147483647 - 1, 0, -1, 0}, {3, 0, -5, 0, -2}, {4, 0, 3, 0, 4}, {5, 0, 0, 0, 0}};
  for (const auto& h : hours)
    Insert("NRV100_HOUR", {{"HDR_ID", hdr}, {"DAY_ID", day},
                           {"CURDAY", DbValue::Timestamp(EncodeDateTime(2024, 5, 1, 0, 0, 0))},
                           {"CURHOUR", h.hour}, {"C1_NS_CHN", h.chn}, {"C1_NS_CON", h.con},
                           {"SYSERR", h.syserr}, {"NS_TOTAL", h.total}},
           "HOUR_ID");
  Window w;
  w.OpenDevice(db_, dev);
  w.OpenErrorQueries(EncodeDate(2024, 5, 1), EncodeDate(2024, 5, 1));
  const auto hoursOf = [](TIBQuery& q) {
    std::vector<int> listed;
    for (int r = 0; r < q.RecordCount(); ++r)
      listed.push_back(static_cast<int>(q.ValueAt(r, q.FieldByName("CURHOUR").Index()).AsInt64()));
    return listed;
  };
  EXPECT_EQ(hoursOf(*w.qrErrC[0]), (std::vector<int>{1, 4}));
  EXPECT_EQ(hoursOf(*w.qrErrSYS), (std::vector<int>{4}));
}

// Minutes show as hours and minutes, each truncated toward zero and signed
// on its own: a counter that went back gives a negative period time.
TEST_F(Nrv100Window, MinutesOfThePeriodShowTheirSignInBothParts) {
  int hdr = 0;
  const int32_t dev = AddDevice("НРВ-Н100.1.1", 12103, hdr);
  DbParams cur = {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 4, 10, 12, 0, 0))},
                  {"UNITOFMEASUREHEAT", 0}, {"C1_SHM", 1}};
  Insert("NRV100_CUR", cur, "CUR_ID");
  // Working-time counters of 6..10 April.
  const int work[] = {5000, 4925, 4895, 5020, 6400};
  for (int d = 0; d < 5; ++d)
    Insert("NRV100_DAY", {{"HDR_ID", hdr}, {"CURDAY", DbValue::Date(EncodeDate(2024, 4, 6 + d))},
                          {"WORKTIME_TOTAL", work[d]}, {"C1_SHM", 1}},
           "DAY_ID");
  Window w;
  w.OpenDevice(db_, dev);
  const struct {
    int day;  // the one day of the period
    int minutes;
    const char* text;
  } cases[] = {{7, -75, "-01:-15"}, {8, -30, "00:-30"}, {9, 125, "02:05"}, {10, 1380, "23:00"}};
  for (const auto& c : cases) {
    w.SetPeriod(EncodeDate(2024, 4, c.day), EncodeDate(2024, 4, c.day));
    TField& f = w.qrTotalLast->FieldByName("WORKTIME_CALC");
    ASSERT_EQ(f.AsInteger(), c.minutes) << c.day;
    EXPECT_EQ(*w.FieldText(*w.qrTotalLast, 0, f), c.text) << c.day;
  }
}

// After the chart the period action runs without its dialog: the window's
// own period comes back, the whole period as the whole period and a chosen
// period with its own dates, not the days it happens to hold.
TEST_F(Nrv100Window, PeriodActionWithoutTheDialogKeepsTheWindowsPeriod) {
  const int32_t dev = Device({12104, 0, {1, 0, 0, 0}, 0, {}});  // days 7..9 March 2024
  Window w;
  w.OpenDevice(db_, dev);
  const struct {
    TDateTime first, last;  // 0, 0: the whole period
    const char* caption;
    int days;
  } cases[] = {
      {0, 0, "Весь период потребления", 3},
      {EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 31), "Период с 01.03.2024 по 31.03.2024", 3},
      {EncodeDate(2024, 3, 8), EncodeDate(2024, 3, 20), "Период с 08.03.2024 по 20.03.2024", 2},
  };
  for (const auto& c : cases) {
    if (c.first == 0)
      w.ApplyChosenPeriod(std::make_unique<stPeriod>(stPeriod{0, 0, 1}).get());
    else
      w.SetPeriod(c.first, c.last);
    w.actDatePeriodExecute(false);
    EXPECT_EQ(w.actDatePeriod->text().toStdString(), c.caption);
    EXPECT_EQ(w.WholePeriod(), c.first == 0) << c.caption;
    EXPECT_EQ(w.qrDay->RecordCount(), c.days) << c.caption;
  }

  // Cancel in the period dialog gives back the window's mode: the whole
  // period is read again as the whole period.
  w.ApplyChosenPeriod(std::make_unique<stPeriod>(stPeriod{0, 0, 1}).get());
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [&cancel] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      cancel.stop();
      d->reject();
    }
  });
  cancel.start(10);
  w.actDatePeriodExecute(true);
  EXPECT_FALSE(cancel.isActive());
  EXPECT_EQ(w.actDatePeriod->text().toStdString(), "Весь период потребления");
  EXPECT_TRUE(w.WholePeriod());
}

// The report and export dialogs start with the data period and the window's
// whole-period flag: in whole-period mode the report dialog's period button
// reads "Весь период потребления" (and its whole-period bit is set).
TEST_F(Nrv100Window, ReportAndExportDialogsStartInTheWindowsPeriodMode) {
  const int32_t dev = Device({12105, 0, {1, 0, 0, 0}, 0, {}});  // days 7..9 March 2024
  Window w;
  w.OpenDevice(db_, dev);
  w.cancelReport = true;
  const struct {
    TDateTime first, last;  // 0, 0: the whole period
    uint8_t whole;
    const char* button;
  } cases[] = {
      {0, 0, 1, "Весь период потребления"},
      {EncodeDate(2024, 3, 8), EncodeDate(2024, 3, 9) + kDayEnd, 0, "Период с 08.03.2024 по 09.03.2024"},
  };
  for (const auto& c : cases) {
    if (c.first == 0)
      w.ApplyChosenPeriod(std::make_unique<stPeriod>(stPeriod{0, 0, 1}).get());
    else
      w.SetPeriod(c.first, c.last);
    stPeriod out{};
    ASSERT_NE(w.GetDataPeriod(&out), nullptr);
    EXPECT_EQ(out.whole, c.whole) << c.button;
    w.actReportExecute();
    EXPECT_EQ(w.reportStart.whole, c.whole) << c.button;
    EXPECT_EQ(w.reportPeriodButton, c.button);
    EXPECT_EQ((w.reportPages & 128) != 0, c.whole == 1) << c.button;
    w.actExportExecute();
    EXPECT_EQ(w.exportStart.whole, c.whole) << c.button;
    // Both start with the dates of the days shown.
    EXPECT_DOUBLE_EQ(w.exportStart.first, c.first == 0 ? EncodeDate(2024, 3, 7) : EncodeDate(2024, 3, 8));
    EXPECT_NEAR(w.exportStart.last, EncodeDate(2024, 3, 9) + kDayEnd, 1e-9);
    EXPECT_DOUBLE_EQ(w.reportStart.first, w.exportStart.first);
  }
}

TEST_F(Nrv100Window, DecodingOfTheRows) {
  const int32_t dev = Device({12004, 0, {1, 0, 0, 0}, 0, {}});
  Window w;
  w.OpenDevice(db_, dev);
  w.SetPeriod(EncodeDate(2024, 3, 8), EncodeDate(2024, 3, 9));
  w.qrDay->First();
  ASSERT_EQ(w.qrHour->RecordCount(), 1);
  w.dbgHour->DoubleClickRow(0);
  const QStringList expected = {"Часовые параметры параметы на 08.03.2024 с 13:00 до 14:00",
                                "",
                                "",
                                "Аппаратные флаги:",
                                " 0 - Сброс питания",
                                "",
                                "Флаги тепловой системы №1:",
                                " F - Останов ТС",
                                " Время остановки тепловой системы: 00:15"};
  EXPECT_EQ(w.decoded, expected);
  // A day row: its channel flags and the day's stop time.
  w.decoded.clear();
  w.dbgDay->DoubleClickRow(0);
  ASSERT_GE(w.decoded.size(), 3);
  EXPECT_EQ(w.decoded[0].toStdString(), "Среднесуточные параметы на 08.03.2024");
  EXPECT_TRUE(w.decoded.join("\n").contains("Время остановки тепловой системы: 01:00"));
  // The current row.
  w.decoded.clear();
  w.dbgCur->DoubleClickRow(w.qrCur->RecordCount() - 1);
  ASSERT_FALSE(w.decoded.isEmpty());
  EXPECT_EQ(w.decoded[0].toStdString(), "Текущие параметы на 10.03.2024 12:00:00");
  EXPECT_TRUE(w.decoded.join("\n").contains("Аппаратные флаги:"));
}

TEST_F(Nrv100Window, SettingsOfTheCurrentRow) {
  const int32_t with = Device({12005, 0, {5, 0, 0, 0}, 1, Scheme5Block()});
  const int32_t without = Device({12006, 0, {5, 0, 0, 0}, 7, {}});
  Window w;
  w.OpenDevice(db_, with);
  w.actSettings->trigger();
  EXPECT_EQ(w.settingsCaption.toStdString(), "Настройки прибора");
  EXPECT_EQ(w.settingsText.toStdString(), nrv100win::FormatDeviceSettings(Scheme5Block()));
  EXPECT_EQ(w.ShownUnit(), 1);

  // No settings: no dialog; an unknown unit converts nothing and names none.
  Window v;
  v.OpenDevice(db_, without);
  v.actSettingsExecute();
  EXPECT_TRUE(v.settingsCaption.isEmpty());
  EXPECT_EQ(v.DeviceHeatUnit, 7);
  EXPECT_EQ(v.actQdim->text().toStdString(), "ЕИ");
  EXPECT_EQ(v.qrDay->FieldByName("C1_QO_PER_CALC").DisplayLabel, "Qот, ?");
  v.qrDay->First();
  EXPECT_DOUBLE_EQ(v.qrDay->FieldByName("C1_QO_PER_CALC").AsFloat(), 10);
}

TEST_F(Nrv100Window, SettingsOfTheSelectedCurrentRow) {
  const int32_t dev = Device({12021, 0, {5, 0, 0, 0}, 0, Scheme0Block()});
  const std::vector<uint8_t> older = Scheme5Block();
  Insert("NRV100_CUR",
         {{"HDR_ID", hdrs_},
          {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 9, 12, 0, 0))},
          {"C1_SHM", 5},
          {"SETTINGS", std::string(older.begin(), older.end())}},
         "CUR_ID");
  Window w;
  w.OpenDevice(db_, dev);
  EXPECT_EQ(w.actDatePeriod->toolTip().toStdString(), "Отчетный период потребления воды");
  ASSERT_EQ(w.qrCur->RecordCount(), 2);
  // The window stands on the newest row; the operator picks the older one.
  w.actSettings->trigger();
  EXPECT_EQ(w.settingsText.toStdString(), nrv100win::FormatDeviceSettings(Scheme0Block()));
  w.qrCur->First();
  w.actSettings->trigger();
  EXPECT_EQ(w.settingsText.toStdString(), nrv100win::FormatDeviceSettings(older));
}

TEST(Nrv100Excel, CellsOfAHeatSystemTakeItsColour) {
  TestApp();
  Window w;
  const dortex::excel::SheetOptions o = w.ExportSheetOptions();
  ASSERT_TRUE(o.fillOf);
  const struct {
    const char* field;
    int32_t fill;
  } cases[] = {{"C1_T1", 0xFFB6C1}, {"C2_G1_PER", 0xF0E68C}, {"C3_T1", 0x90EE90}, {"C4_V3_CALC", 0xAFEEEE},
               {"SYSERR", -1},      {"CURDAY", -1}};
  for (const auto& c : cases) EXPECT_EQ(o.fillOf(c.field), c.fill) << c.field;
}

TEST_F(Nrv100Window, ReportsReadTheWindowsQueries) {
  const int32_t dev = Device({12007, 0, {1, 0, 0, 0}, 0, Scheme5Block()});
  const int hdr = hdrs_;
  for (int h = 0; h < 11; ++h)
    Insert("NRV100_CUR", {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 1, h, 0, 0))}},
           "CUR_ID");
  // An own report listing the flag hours of system 1.
  Window w;
  w.programDir = OwnReport("nrv100report", "Флаги", R"( <band type="ReportTitle" name="Title" height="5">
  <text name="Vars" left="0" top="0" width="150" height="5" text="Лето [summerStart] день [monthArchiveDay] с [FirstDateF]"/>
 </band>
 <band type="MasterData" name="dErr" height="5" dataSet="dsErrC1">
  <text name="Err" left="0" top="0" width="150" height="5" text="Флаги [dsErrC1.C1_NS_CON_STR] останов [dsErrC1.C1_STOPCONTIME_PER]"/>
 </band>
)");
  w.OpenDevice(db_, dev);
  ASSERT_EQ(w.qrCur->RecordCount(), 12);
  w.reportRow = 3;
  w.actReportExecute();
  EXPECT_EQ(w.reportError, "");
  EXPECT_NE(w.reportText.find("Флаги F останов 15"), std::string::npos) << w.reportText;
  EXPECT_NE(w.reportText.find("Лето 15.04 день 1 с 07.03.2024"), std::string::npos) << w.reportText;
  EXPECT_EQ(w.reportCurRows, 10);
  EXPECT_EQ(w.qrCur->RecordCount(), 12);
  // The built-in reports are not in this folder.
  w.reportRow = 0;
  w.actReportExecute();
  EXPECT_EQ(w.reportError, "Файл отчета не найден");
  EXPECT_EQ(w.qrCur->RecordCount(), 12);
}

TEST_F(Nrv100Window, ReportFlagsOfVolumeThreeNeedBothOfItsMaskBits) {
  // System 1: scheme 1.5 (0x003D: bit 0x0004 alone); system 2 set up by
  // hand with 0x0104; system 3: scheme 2.9 (0x015B: bit 0x0100 alone);
  // system 4 by hand with 0x0004 alone.
  const struct {
    int scheme;
    int64_t mask;
    const char* v1;
    const char* v3;
  } cases[] = {{5, 0, "True", "False"}, {0, 0x0104, "False", "True"}, {18, 0, "True", "False"},
               {0, 0x0004, "False", "False"}};
  const int32_t dev = Device({12010, 0, {5, 0, 18, 0}, 0, Scheme5Block()});
  for (int n = 1; n <= 4; ++n)
    if (cases[n - 1].mask)
      Exec("update NRV100_CUR set C" + std::to_string(n) + "_PARAMSMASK = " + std::to_string(cases[n - 1].mask) +
               " where HDR_ID = " + std::to_string(hdrs_),
           {});
  Window w;
  w.programDir = OwnReport("nrv100v3", "Объемы", R"( <band type="ReportTitle" name="Title" height="25">
  <text name="S1" left="0" top="0" width="150" height="5" text="C1 [C1_V1_vis] [C1_V3_vis];"/>
  <text name="S2" left="0" top="5" width="150" height="5" text="C2 [C2_V1_vis] [C2_V3_vis];"/>
  <text name="S3" left="0" top="10" width="150" height="5" text="C3 [C3_V1_vis] [C3_V3_vis];"/>
  <text name="S4" left="0" top="15" width="150" height="5" text="C4 [C4_V1_vis] [C4_V3_vis];"/>
 </band>
)");
  w.OpenDevice(db_, dev);
  w.reportRow = 3;
  w.actReportExecute();
  ASSERT_EQ(w.reportError, "");
  for (int n = 1; n <= 4; ++n) {
    const std::string line = "C" + std::to_string(n) + " " + cases[n - 1].v1 + " " + cases[n - 1].v3 + ";";
    EXPECT_NE(w.reportText.find(line), std::string::npos) << line << "\n" << w.reportText;
  }
}

// The report reads the meter's settings and schemes from the row the
// current values stand on: among ten rows or fewer the row the operator
// chose, else the newest row the narrowed current values open on.
TEST_F(Nrv100Window, ReportsTakeTheCurrentRowTheValuesStandOn) {
  // Newest row: scheme 1.1 (heating), summer from 15.04, 5 °C; one day
  // older: scheme 5.1 (hot water), summer from 1.04, 12.34 °C.
  std::vector<uint8_t> older = Scheme5Block();
  Put16(older, 230, 4);
  Put16(older, 232, 1);
  Put16(older, 212, 1234);
  auto device = [&](int64_t num, int moreRows) {
    const int32_t dev = Device({num, 0, {1, 0, 0, 0}, 0, Scheme5Block()});
    DbParams row = {{"HDR_ID", hdrs_},
                    {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 9, 12, 0, 0))},
                    {"C1_SHM", 31},
                    {"SETTINGS", std::string(older.begin(), older.end())}};
    Insert("NRV100_CUR", row, "CUR_ID");
    for (int h = 0; h < moreRows; ++h)
      Insert("NRV100_CUR", {{"HDR_ID", hdrs_}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 1, h, 0, 0))}},
             "CUR_ID");
    return dev;
  };
  const std::string folder = OwnReport("nrv100currow", "Строка", R"( <band type="ReportTitle" name="Title" height="5">
  <text name="Vars" left="0" top="0" width="180" height="5" text="Лето [summerStart] Qo [C1_Qo_vis] Qgvs [C1_Qgvs_vis];"/>
 </band>
)");
  const struct {
    int moreRows;  // older rows without settings
    bool onOlder;  // the operator stands on the row of scheme 5.1
    const char* line;
    const char* tcw;  // "tcw_summer" as the report holds it (a single)
    const char* kind;
    const char* scheme;
  } cases[] = {
      {0, false, "Лето 15.04 Qo True Qgvs False;", "5", "Отопление", "1.1"},
      {0, true, "Лето 1.04 Qo False Qgvs True;", "12.3400001525879", "ГВС", "5.1"},
      // Twelve rows: the report's ten newest, standing on the newest.
      {10, true, "Лето 15.04 Qo True Qgvs False;", "5", nullptr, nullptr},
  };
  int64_t num = 12030;
  for (const auto& c : cases) {
    const int32_t dev = device(num++, c.moreRows);
    Window w;
    w.programDir = folder;
    std::string tcw;
    w.inspect = [&](dortex::report::Report& r) {
      tcw = r.VariableExpression("tcw_summer");
      w.reportText = r.Prepare().PlainText();
    };
    w.OpenDevice(db_, dev);
    ASSERT_EQ(w.qrCur->RecordCount(), 2 + c.moreRows);
    // The row of 9 March, the second newest.
    if (c.onOlder) w.qrCur->SetRecNo(w.qrCur->RecordCount() - 2);
    if (c.kind) {
      // The titles of the built-in reports name these.
      EXPECT_EQ(w.SystemKind(1), c.kind);
      EXPECT_EQ(w.SchemeNameOf(1), c.scheme);
    }
    w.reportRow = 3;
    w.actReportExecute();
    ASSERT_EQ(w.reportError, "");
    EXPECT_NE(w.reportText.find(c.line), std::string::npos) << c.moreRows << " " << c.onOlder << "\n" << w.reportText;
    EXPECT_EQ(tcw, c.tcw) << c.moreRows << " " << c.onOlder;
  }
}

// The report's own queries: the error lists are open while the report
// shows and closed after it, also when its template is missing; the
// current values are narrowed to the newest ten under the report's own
// text and get their full text back.
TEST_F(Nrv100Window, ReportQueriesOpenOnlyWhileTheReportRuns) {
  const int32_t dev = Device({12040, 0, {1, 0, 0, 0}, 0, Scheme5Block()});
  for (int h = 0; h < 10; ++h)
    Insert("NRV100_CUR", {{"HDR_ID", hdrs_}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 1, h, 0, 0))}},
           "CUR_ID");
  Window w;
  w.programDir = OwnReport("nrv100errq", "Пусто", R"( <band type="ReportTitle" name="Title" height="5">
  <text name="T" left="0" top="0" width="100" height="5" text="Отчет"/>
 </band>
)");
  std::vector<bool> open;
  std::string curSql;
  w.inspect = [&](dortex::report::Report&) {
    curSql = w.qrCur->SQL();
    for (TIBQuery* q : w.qrErrC) open.push_back(q->Active());
    open.push_back(w.qrErrSYS->Active());
  };
  w.OpenDevice(db_, dev);
  ASSERT_EQ(w.qrCur->RecordCount(), 11);
  auto closed = [&] {
    bool any = false;
    for (TIBQuery* q : w.qrErrC) any = any || q->Active();
    return !any && !w.qrErrSYS->Active();
  };
  const struct {
    int row;  // 3: the own report; 0: the standard report, missing here
    std::vector<bool> open;
    const char* sqlWhileShown;
    const char* error;
  } cases[] = {
      {3, {true, true, true, true, true}, "select skip(1) * from NRV100_CUR where HDR_ID=:HDR_ID order by CURDATE", ""},
      {0, {}, "", "Файл отчета не найден"},
  };
  for (const auto& c : cases) {
    open.clear();
    curSql.clear();
    w.reportRow = c.row;
    w.actReportExecute();
    EXPECT_EQ(w.reportError, c.error) << c.row;
    EXPECT_EQ(open, c.open) << c.row;
    EXPECT_EQ(curSql, c.sqlWhileShown) << c.row;
    EXPECT_TRUE(closed()) << c.row;
    EXPECT_EQ(w.qrCur->SQL(), "select * from NRV100_CUR where HDR_ID=:HDR_ID order by CURDATE") << c.row;
    EXPECT_EQ(w.qrCur->RecordCount(), 11) << c.row;
    EXPECT_EQ(w.qrCur->RecNo(), 10) << c.row;
    w.reportError.clear();
  }
}

TEST_F(Nrv100Window, HourGridShowsSystemOnesDifferencesInItsOwnOrder) {
  const int32_t dev = Device({12008, 0, {27, 27, 0, 0}, 0, {}});
  Window w;
  w.OpenDevice(db_, dev);
  auto at = [&](const char* f) { return w.qrHour->FieldByName(f).Index(); };
  EXPECT_LT(at("C1_DT1"), at("C1_DT3"));
  EXPECT_LT(at("C1_DT3"), at("C1_DT2"));
  EXPECT_LT(at("C2_DT2"), at("C2_DT3"));
  EXPECT_LT(at("C1_DT2"), at("C1_P1"));
}

TEST_F(Nrv100Window, BuiltInReportsAreLaidOutForTheSystems) {
  const int32_t dev = Device({12009, 0, {1, 17, 0, 0}, 0, Scheme5Block()});
  Window w;
  w.programDir = DORTEX_SOURCE_DIR;
  w.OpenDevice(db_, dev);
  w.forced.Pages = 1 | 2 | 4 | 8 | 16;
  w.forced.Systems = 1 | 2 | 4 | 8;
  struct Seen {
    std::vector<std::string> pages;
    double qo = -1, g1 = -1, g1Left = -1, qoWidth = 0, dateWidth = 0;
    bool qgvs = true, v3 = true;
    std::string title, pdf;
  } seen;
  w.inspect = [&](dortex::report::Report& r) {
    seen.pages.clear();
    for (const auto& p : r.pages) seen.pages.push_back(p.name);
    if (auto* o = r.FindObject("C1_QO_Day_t")) seen.qo = o->left, seen.qoWidth = o->width;
    if (auto* o = r.FindObject("C1_G1_Day_t")) seen.g1Left = o->left;
    if (auto* o = r.FindObject("C1_DATE_Day_t")) seen.dateWidth = o->width;
    if (auto* o = r.FindObject("C1_QGVS_Day_t")) seen.qgvs = o->visible;
    if (auto* o = r.FindObject("C2_V3_Day_t")) seen.v3 = o->visible;
    if (auto* o = r.FindObject("C1_rt_Day_t")) seen.title = o->text;
    const auto prepared = r.Prepare();
    w.reportText = prepared.PlainText();
    seen.pdf = (std::filesystem::path(DORTEX_TEST_DIR) / "nrv100_standard.pdf").string();
    ASSERT_TRUE(dortex::report::ExportPdf(prepared, seen.pdf));
  };
  auto has = [&](const char* page) { return std::find(seen.pages.begin(), seen.pages.end(), page) != seen.pages.end(); };
  w.reportRow = 0;
  // The dialog starts with the systems the window shows: 3 and 4 are
  // unused, their boxes cleared, so their pages go.
  w.forced.Systems = 0;
  w.actReportExecute();
  EXPECT_EQ(w.reportError, "");
  for (const std::string& p : seen.pages) EXPECT_EQ(p.find_first_of("34"), std::string::npos) << p;
  EXPECT_TRUE(has("PageDay2"));
  // Chosen in the dialog all the same, an unused system keeps its pages.
  w.forced.Systems = 1 | 2 | 4 | 8;
  w.actReportExecute();
  EXPECT_EQ(w.reportError, "");
  for (const char* p : {"PageDay3", "PageTotal4", "PageError3"}) EXPECT_TRUE(has(p)) << p;
  // Scheme 1.1 heats only: the hot-water column goes and the rest close up.
  EXPECT_EQ(seen.qo, seen.dateWidth);
  EXPECT_FALSE(seen.qgvs);
  EXPECT_DOUBLE_EQ(seen.g1Left, seen.qo + seen.qoWidth);
  EXPECT_FALSE(seen.v3);
  EXPECT_EQ(seen.title, "Среднесуточные значения\nТепловая система 1 (Отопление). Схема теплопотребления №1.1");
  EXPECT_NE(w.reportText.find("Тепловая система 1 (Отопление). Схема теплопотребления №1.1"), std::string::npos)
      << w.reportText.substr(0, 1000);
  EXPECT_GT(std::filesystem::file_size(seen.pdf), 1000u);
  // The full reports name each system's kind.
  for (int row : {1, 2}) {
    w.reportRow = row;
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    EXPECT_NE(w.reportText.find("Тепловая система 2 (Отопление+ГВС)"), std::string::npos) << row << w.reportText.substr(0, 600);
  }
}

TEST_F(Nrv100Window, SyncroFuncOpensRaisesAndExports) {
  const int32_t dev = Device({12345, 0, {1, 17, 0, 0}, 0, {}});
  const auto shown = OpenedTwice(*Plugin(), dev, "Nrv100_");
  ASSERT_FALSE(shown.empty());
  ExpectDefaultLayout(shown[0]);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->windowTitle().toStdString(), "№00012345 [НРВ-Н100.1.1] - База");

  dortex::excel::Workbook book;
  ASSERT_TRUE(ExportedWorkbook(*Plugin(), dev, "00012345(НРВ-Н100.1.1).xlsx", &book));
  ASSERT_EQ(book.sheets.size(), 4u);
  // The current values: minutes under their own title, flag words as the grid shows them.
  const dortex::excel::Sheet* cur = book.Find("Текущие");
  ASSERT_NE(cur, nullptr);
  auto column = [](const dortex::excel::Sheet& sheet, const std::string& title) {
    for (int c = 0; sheet.At(0, c); ++c)
      if (sheet.At(0, c)->text == title) return c;
    return -1;
  };
  const int work = column(*cur, "Тр общ, мин."), err = column(*cur, "Аппаратные НС");
  ASSERT_GE(work, 0);
  ASSERT_GE(err, 0);
  EXPECT_EQ(cur->At(1, work)->number, 1380);
  EXPECT_EQ(cur->At(1, err)->text, "0,3,A");
  const dortex::excel::Sheet* days = book.Find("Суточные");
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(days->At(1, 0)->style.numFormat, "dd/mm/yyyy");
  // The power-off minutes are minutes in the sheet, as the working time.
  EXPECT_GE(column(*days, "Tотс пит, мин."), 0);
  EXPECT_EQ(column(*days, "Tотс пит, чч:мм"), -1);
  ExpectHourDays(book.Find("Часовые"));
  const int chn = column(*days, "Канальные НС");
  ASSERT_GE(chn, 0);
  EXPECT_EQ(days->At(1, chn)->text, "0,1,T");
  EXPECT_GE(days->At(1, chn)->style.fill, 0);
  shown[0]->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// The window's least size, the version its stored form layout is kept and
// compared under, and the chart's box of heat systems.
TEST_F(Nrv100Window, FormSizeLayoutVersionAndChartBoxes) {
  const int32_t dev = Device({12060, 0, {1, 0, 0, 0}, 0, {}});
  auto& store = dortex::SettingsStore::Instance();
  const std::string key = std::string(dortex::kGuiKey) + "\\Nrv100\\DataForm";
  store.DeleteKey(key);
  {
    Window w;
    w.OpenDevice(db_, dev);
    EXPECT_GE(w.minimumWidth(), 779);
    EXPECT_GE(w.minimumHeight(), 550);
    w.SetStorage(nullptr);
    w.show();
    EXPECT_GE(w.minimumWidth(), 779);
    EXPECT_GE(w.minimumHeight(), 550);
    // It opens at its least size (771 x 516 inside would be less).
    EXPECT_EQ(w.size(), w.minimumSize());
    w.actTotal->setChecked(false);
    w.actDataExecute();
    w.close();
  }
  EXPECT_EQ(store.ReadInteger(key, "FormVersion", 0), 3);
  {
    // Kept under version 3: restored.
    Window w;
    w.OpenDevice(db_, dev);
    w.SetStorage(nullptr);
    w.show();
    EXPECT_FALSE(w.actTotal->isChecked());
    w.close();
  }
  // A layout kept by an older form (version 1) is not restored.
  store.WriteInteger(key, "FormVersion", 1);
  {
    Window w;
    w.OpenDevice(db_, dev);
    w.SetStorage(nullptr);
    w.show();
    EXPECT_TRUE(w.actTotal->isChecked());
    w.close();
  }
  store.DeleteKey(key);

  nrv100win::Nrv100Grafik chart(nullptr, {1, 3}, "Гкал");
  auto* box = qobject_cast<QGroupBox*>(chart.cbSystem->parentWidget());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title().toStdString(), "Тепловые системы");
  ASSERT_EQ(chart.cbSystem->count(), 2);
  EXPECT_EQ(chart.cbSystem->itemText(1).toStdString(), "Система 3");
  EXPECT_EQ(chart.chart->titleBrush().color(), QColor(Qt::blue));
  // The tool bar: print and period, the three lines, closing, in groups.
  std::vector<std::string> bar;
  auto* tb = chart.findChild<QToolBar*>();
  ASSERT_NE(tb, nullptr);
  for (QAction* a : tb->actions())
    bar.push_back(a->isSeparator() ? "|" : a->text().toStdString());
  EXPECT_EQ(bar, (std::vector<std::string>{"Печать графика", "Выбор периода", "|", "К1", "К2", "К3", "|", "Закрыть"}));
}

// At its first size the window's texts are whole: the model name, the
// scheme names beside "Система n, схема:", and every column title (each
// also the tooltip of its column).
TEST_F(Nrv100Window, TextsAreWholeAtTheFirstSize) {
  const int32_t dev = Device({12071, 0, {1, 0, 0, 0}, 0, {}});
  Window w;
  w.OpenDevice(db_, dev);
  w.SetStorage(nullptr);
  w.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  auto whole = [](QLineEdit* e) {
    const QMargins m = e->textMargins();
    return e->contentsRect().width() - m.left() - m.right() - 4 >= e->fontMetrics().horizontalAdvance(e->text());
  };
  EXPECT_EQ(w.DBEdit1->text().toStdString(), "НРВ-Н100.1.1");
  EXPECT_TRUE(whole(w.DBEdit1)) << w.DBEdit1->width();
  for (QLineEdit* e : w.edScheme) {
    EXPECT_FALSE(e->text().isEmpty());
    EXPECT_TRUE(whole(e)) << e->text().toStdString() << " in " << e->width();
  }
  // The hours of the selected day have room for a few rows.
  EXPECT_GE(w.dbgHour->viewport()->height() / w.dbgHour->verticalHeader()->defaultSectionSize(), 3);
  for (dortex::datawin::DataGrid* g : {w.dbgTotal, w.dbgCur, w.dbgDay, w.dbgHour}) {
    QHeaderView* h = g->horizontalHeader();
    for (int c = 0; c < g->model()->columnCount(); ++c) {
      const QString title = g->model()->headerData(c, Qt::Horizontal).toString();
      EXPECT_GE(g->columnWidth(c), h->sectionSizeHint(c)) << g->objectName().toStdString() << " " << title.toStdString();
      EXPECT_EQ(g->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(), title);
    }
  }
  w.close();
}

// The grid layouts of all scheme combinations carry a version of their own;
// the grids' keys beside the form's layout go on every show.
TEST_F(Nrv100Window, OldGridLayoutsGoByTheirOwnVersion) {
  const int32_t dev = Device({12061, 0, {1, 0, 0, 0}, 0, {}});
  auto& store = dortex::SettingsStore::Instance();
  const std::string form = std::string(dortex::kGuiKey) + "\\Nrv100\\DataForm";
  const std::string grids = form + "\\dbGrid", kept = grids + "\\7-0-0-0\\dbgCur";
  struct Case {
    int version;  // under dbGrid; 0: none
    bool layoutStays;
  };
  const Case cases[] = {{0, false}, {2, false}, {3, true}, {4, true}};
  for (const Case& c : cases) {
    store.DeleteKey(form);
    store.WriteInteger(form, "FormVersion", 3);
    if (c.version) store.WriteInteger(grids, "Version", c.version);
    store.WriteInteger(kept, "Width", 5);
    store.WriteInteger(form + "\\dbgDay", "Width", 5);
    Window w;
    w.OpenDevice(db_, dev);
    w.SetStorage(nullptr);
    w.show();
    EXPECT_EQ(store.KeyExists(kept), c.layoutStays) << c.version;
    EXPECT_EQ(store.ReadInteger(grids, "Version", 0), 3) << c.version;
    EXPECT_FALSE(store.KeyExists(form + "\\dbgDay")) << c.version;
    w.close();
  }
  store.DeleteKey(form);
}
