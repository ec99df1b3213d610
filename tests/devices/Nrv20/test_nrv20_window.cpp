// The Nrv20 data window, offscreen, on what the plug-in stored from the
// simulated meter: scheme-driven columns, the system boxes, heat units,
// period totals and the cell texts.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QPrinter>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ExportedWorkbook.h"
#include "NrvPluginTest.h"
#include "Nrv20Memory.h"
#include "QtTestApp.h"
#include "TestEnv.h"
#include "ScriptedDataWindow.h"
#include "devices/Nrv20/window/Nrv20Grafik.h"
#include "devices/Nrv20/window/Nrv20Report.h"
#include "devices/Nrv20/window/Nrv20Settings.h"
#include "devices/Nrv20/window/Nrv20Window.h"
#include "plugin/excel/XlsxBook.h"

namespace {

using nrv20win::Td_Nrv20;
namespace fs = std::filesystem;

// The window with its dialogs caught; the chart steps through its five
// parameters and keeps each one's columns.
class Window : public ScriptedDataWindow<Td_Nrv20, nrv20win::Nrv20Grafik> {
 public:
  QString settingsCaption, settingsText, decodedCaption;
  std::string programDir = DORTEX_BIN_DIR, exportDir;
  std::vector<std::string> chartColumns;
  bool designer = false;  // the report manager left through "Дизайнер"
  int reportWhole = -1, exportWhole = -1;  // the whole-period flag the dialogs started with
  bool cancelReport = false;                 // the report manager is cancelled
  std::function<void(nrv20win::Nrv20Grafik&)> chartSeen;  // replaces the parameter steps

  Window() {
    chartSteps = [this](nrv20win::Nrv20Grafik& chart) {
      if (chartSeen) return chartSeen(chart);
      for (int i = 0; i < 5; ++i) {
        chart.rgParamGroup->button(i)->setChecked(true);
        chart.rgParamClick();
        std::string cols;
        for (int k = 0; k < chart.LineCount(); ++k) cols += chart.SeriesColumn(k) + ";";
        chartColumns.push_back(cols);
      }
    };
  }

 protected:
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    reportWhole = period.whole;
    if (cancelReport) return nullptr;
    const stReportOptions* o = ScriptedDataWindow::RunReportManager(m, period, index, names);
    if (o) const_cast<stReportOptions*>(o)->Designer = designer ? 1 : 0;
    return o;
  }
  const stExportOptions* AskExportOptions(const stPeriod& period) override {
    exportWhole = period.whole;
    return nullptr;
  }
  std::string ProgramDir() const override { return programDir; }
  std::string ExportBaseFolder() const override { return exportDir; }
  void ShowSettings(const QString& caption, const QString& text) override {
    settingsCaption = caption;
    settingsText = text;
  }
  void ShowDecoding(const QString& caption, const QStringList& lines) override {
    decodedCaption = caption;
    decoded = lines;
  }
};

class Nrv20Window : public NrvPluginTestOf {
 protected:
  Nrv20Window() : NrvPluginTestOf("Nrv20_Dev", nrvsim::Nrv20Table(), nrvsim::SampleNrv20Memory()) {}
  void SetUp() override {
    TestApp();
    NrvPluginTestOf::SetUp();
    Finished f = Run(Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    devId_ = f.devId;
  }
  static bool Shown(TIBQuery* q, const char* field) {
    TField* f = q->FindField(field);
    return f && f->Visible;
  }
  static double Num(TIBQuery* q, const char* field) { return q->FieldByName(field).AsFloat(); }
  void Exec(const std::string& sql) { ExecSql(*tdb_.Connect(), sql); }
  int32_t devId_ = 0;
};

TEST_P(Nrv20Window, SchemeUnitsTotalsAndTexts) {
  Td_Nrv20 w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  // Scheme 2.1 (C1_SHM 0xC4), ГДж, channel V3: nothing hidden.
  EXPECT_EQ(w.Scheme, 4);
  EXPECT_EQ(w.GridLayoutPath, "Nrv20\\DataForm\\dbGrid\\2.1");
  EXPECT_TRUE(w.UnitAction(1)->isChecked());
  EXPECT_EQ(w.actQdim->text().toStdString(), "ЕИ (ГДж)");
  EXPECT_EQ(w.qrCur->FieldByName("C1_QO_TOTAL_CALC").DisplayLabel, "Qот, ГДж");
  EXPECT_TRUE(w.chkV3->isEnabled() && w.chkV3->isChecked());
  for (const char* f : {"C1_G2_PER", "C1_V3_PER", "C1_QO_PER_CALC", "C1_DT1_CALC", "C1_SHM_CALC"})
    EXPECT_TRUE(Shown(w.qrDay, f)) << f;
  EXPECT_FALSE(Shown(w.qrDay, "C1_QO_PER"));
  EXPECT_EQ(w.qrDay->RecordCount(), 6);
  EXPECT_EQ(w.edScheme->text().toStdString(), "2.1");
  EXPECT_DOUBLE_EQ(Num(w.qrCur, "C1_QO_TOTAL_CALC"), 1234.25);

  // The cell texts of a day: times, flag codes, the scheme.
  w.qrDay->First();
  w.qrDay->Next();
  w.qrDay->Next();
  w.qrDay->Next();
  w.qrDay->Next();  // 14 March
  const int row = w.qrDay->RecNo();
  auto cell = [&](const char* field) { return w.dbgDay->CellTextAt(row, w.dbgDay->ColumnOf(field)); };
  EXPECT_EQ(cell("WORKTIME_PER"), "24:00");
  EXPECT_EQ(cell("SYSERR"), "4");
  EXPECT_EQ(cell("C1_NS_CHN"), "2");  // bit 31 lies beyond the 20 shown
  EXPECT_EQ(cell("C1_SHM_CALC"), "2.1");
  EXPECT_EQ(w.dbgDay->CellTextAt(0, w.dbgDay->ColumnOf("C1_SHM_CALC")), "1.1");  // each day its own scheme
  EXPECT_EQ(w.dbgDay->ColumnOf("C1_SHM"), -1);

  // The whole period: no day before 10 March, so the totals run from 10
  // March's start (its total less its own minutes) to 15 March.
  ASSERT_FALSE(w.qrTotalLast->IsEmpty());
  EXPECT_EQ(w.qrTotalLast->FieldByName("WORKTIME_CALC").AsInteger(), 1440 * 5 + 600);
  EXPECT_NEAR(Num(w.qrTotalLast, "C1_T1_CALC"), Num(w.qrTotal, "C1_T1"), 1e-9);

  // Гкал: every heat value by 1 / 4.1868.
  w.actQdimExecute(w.UnitAction(0));
  EXPECT_EQ(w.qrCur->FieldByName("C1_QO_TOTAL_CALC").DisplayLabel, "Qот, Гкал");
  EXPECT_EQ(w.qrTotalLast->FieldByName("C1_QO_CALC").DisplayLabel, "Qот, Гкал");
  EXPECT_NEAR(Num(w.qrCur, "C1_QO_TOTAL_CALC"), 1234.25 * 0.23884589662749595, 1e-6);

  // The system box hides every system-1 column, the scheme column too.
  w.chkS1->setChecked(false);
  w.chkSystemClick();
  EXPECT_FALSE(Shown(w.qrTotalLast, "C1_G1_CALC"));
  EXPECT_FALSE(Shown(w.qrDay, "C1_SHM_CALC"));
  EXPECT_FALSE(Shown(w.qrCur, "C1_T1"));
  EXPECT_TRUE(Shown(w.qrDay, "C1_V3_PER"));
  w.chkS1->setChecked(true);
  w.chkSystemClick();
  EXPECT_TRUE(Shown(w.qrDay, "C1_SHM_CALC"));
  w.close();
}

TEST_P(Nrv20Window, SchemeFourOneAndTheDeviceUnit) {
  // The newest read says scheme 4.1, Гкал, no V3; one day's heat is 1.000.
  Exec("update NRV120_CUR set C1_SHM = 9, UNITOFMEASUREHEAT = 0, V3VIS = 0");
  Exec("update NRV120_DAY set C1_QO_PER = 1 where CURDAY = '2024-03-14'");
  Td_Nrv20 w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  EXPECT_EQ(w.GridLayoutPath, "Nrv20\\DataForm\\dbGrid\\4.1");
  // The device box and the caption name the device's model as stored (the
  // short family name is the report preview's only).
  EXPECT_EQ(w.edModel->text().toStdString(), "НРВ-Н20.1.1");
  EXPECT_NE(w.windowTitle().toStdString().find(" [НРВ-Н20.1.1] - "), std::string::npos) << w.windowTitle().toStdString();
  EXPECT_TRUE(w.UnitAction(0)->isChecked());
  EXPECT_FALSE(w.chkV3->isEnabled());
  for (const char* f : {"C1_QO_PER_CALC", "C1_G2_PER", "C1_V2_PER", "C1_T2", "C1_P2", "C1_G12_PER_CALC", "C1_DT1_CALC",
                        "C1_V3_PER"})
    EXPECT_FALSE(Shown(w.qrDay, f)) << f;
  for (const char* f : {"C1_G1_PER", "C1_V1_PER", "C1_T1", "C1_P1"}) EXPECT_TRUE(Shown(w.qrDay, f)) << f;
  EXPECT_FALSE(Shown(w.qrCur, "C1_WO_CURR_CALC"));
  EXPECT_FALSE(Shown(w.qrTotalLast, "C1_QO_CALC"));
  EXPECT_TRUE(Shown(w.qrTotalLast, "C1_P1_CALC"));

  // Shown in ГДж: the stored 1.000 Гкал is 4.187.
  w.actQdimExecute(w.UnitAction(1));
  w.qrDay->First();
  while (!w.qrDay->Eof() && w.qrDay->FieldByName("CURDAY").AsDateTime() != EncodeDate(2024, 3, 14)) w.qrDay->Next();
  EXPECT_EQ(w.qrDay->FieldByName("C1_QO_PER_CALC").DisplayText(), "4.187");
  w.close();
}

TEST_P(Nrv20Window, FlagDecodingAndSettings) {
  Exec("update NRV120_DAY set SYSERR = 0, SYSFLAG = 0, C1_NS_CON = 0, C1_NS_CHN = 1025, C1_WORKCONTIME_PER = 1380, "
       "C1_NSTIME1_PER = 0, C1_NSTIME2_PER = 75, C1_NSTIME3_PER = 0 where CURDAY = '2024-03-14'");
  Exec("update NRV120_HOUR set SYSERR = 0, SYSFLAG = 1, C1_NS_CON = 0, C1_NS_CHN = 0 where CURHOUR = 1");
  Window w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  int row = 0;
  for (w.qrDay->First(); w.qrDay->FieldByName("CURDAY").AsDateTime() != EncodeDate(2024, 3, 14); w.qrDay->Next()) ++row;
  w.dbgDay->DoubleClickRow(row);
  EXPECT_EQ(w.decodedCaption.toStdString(), "Расшифровка флагов");
  const QStringList day = {"Среднесуточные параметы на 14.03.2024", "", "", "НС тепловой системы: ",
                           " Время остановки тепловой системы: 01:00", "", "  Канальные НС:", "   0 - Отказ ПР1",
                           "   A - g2 < g_мин2", "   Время НС2: 01:15"};
  EXPECT_EQ(w.decoded, day);
  int hour = 0;
  for (w.qrHour->First(); w.qrHour->FieldByName("CURHOUR").AsInteger() != 1; w.qrHour->Next()) ++hour;
  w.dbgHour->DoubleClickRow(hour);
  ASSERT_GE(w.decoded.size(), 5);
  EXPECT_EQ(w.decoded[0].toStdString(), "Часовые параметры параметы на 14.03.2024 с 00:00 до 01:00");
  EXPECT_EQ(w.decoded[4].toStdString(), " 0 - Сигнал на входе DIN1");

  // The settings of the newest current row.
  w.actSettings->trigger();
  EXPECT_EQ(w.settingsCaption.toStdString(), "Настройки прибора");
  const std::string stored = w.qrCur->FieldByName("SETTINGS").AsString();
  std::vector<uint8_t> block(464, 0);
  std::copy_n(stored.begin(), std::min<size_t>(stored.size(), 464), block.begin());
  EXPECT_EQ(w.settingsText.toStdString(), nrv20win::FormatDeviceSettings(block, false));
  // No settings: no dialog.
  Exec("update NRV120_CUR set SETTINGS = NULL");
  Window v;
  v.OpenDevice(db_.mainDb.get(), devId_);
  v.actSettingsExecute();
  EXPECT_TRUE(v.settingsCaption.isEmpty());
  w.close();
  v.close();
}

TEST_P(Nrv20Window, ReportsWorkbookAndChart) {
  // An own report of the flag hours and the settings variables.
  const fs::path dir = fs::path(DORTEX_TEST_DIR) / "nrv20report";
  fs::create_directories(dir / "report");
  std::ofstream(dir / "report" / "Nrv120_Флаги.fr3") << R"(<?xml version="1.0" encoding="UTF-8"?>
<report title="Флаги">
 <page name="Page1" width="210" height="297" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10">
 <band type="ReportTitle" name="Title" height="5">
  <text name="Vars" left="0" top="0" width="190" height="5" text="Лето [summerStart] V3 [V3_vis] Qo [Qo_vis] Модель [dsModels.MODEL_NAME] с [FirstDateF]"/>
 </band>
 <band type="MasterData" name="dSys" height="5" dataSet="dsErrSYS">
  <text name="Sys" left="0" top="0" width="190" height="5" text="SYS [CURHOUR]: [SYSERR_STR]/[SYSFLAG_STR]"/>
 </band>
 <band type="MasterData" name="dC1" height="5" dataSet="dsErrC1">
  <text name="C1" left="0" top="0" width="190" height="5" text="C1 [CURHOUR]: [C1_NS_CHN_STR]/[C1_NS_CON_STR] [C1_STOPCONTIME_PER]"/>
 </band>
 </page>
</report>)";
  Exec("update NRV120_HOUR set SYSERR = 0, SYSFLAG = 0, C1_NS_CHN = 0, C1_NS_CON = 0");
  Exec("update NRV120_HOUR set SYSERR = 1025, C1_NS_CON = 32768, C1_WORKCONTIME_PER = 45 where CURHOUR = 3 and "
       "cast(CURDAY as date) = '2024-03-14'");
  for (int h = 0; h < 10; ++h)
    Exec("insert into NRV120_CUR (HDR_ID, CURDATE, C1_SHM, UNITOFMEASUREHEAT, V3VIS, SETTINGS) select HDR_ID, "
         "dateadd(" + std::to_string(h + 1) + " minute to CURDATE), 196, 1, 1, SETTINGS from NRV120_CUR where CUR_ID = "
         "(select min(CUR_ID) from NRV120_CUR)");
  Window w;
  w.programDir = dir.string();
  w.OpenDevice(db_.mainDb.get(), devId_);
  const int rows = w.qrCur->RecordCount();
  ASSERT_GT(rows, 10);
  w.reportRow = 3;
  w.actReportExecute();
  EXPECT_EQ(w.reportError, "");
  EXPECT_EQ(w.reportCurRows, 10);
  EXPECT_EQ(w.qrCur->RecordCount(), rows);
  EXPECT_NE(w.reportText.find("SYS 3: 0,A/"), std::string::npos) << w.reportText;
  EXPECT_NE(w.reportText.find("C1 3: /F 15"), std::string::npos) << w.reportText;
  EXPECT_NE(w.reportText.find("Лето 0.00 V3 "), std::string::npos) << w.reportText;
  // Without the model version the preview's model row names the meter by
  // its family; the report gets the variables the Part lists, no more.
  EXPECT_NE(w.reportText.find("Модель НРВ-Н20 с 10.03.2024"), std::string::npos) << w.reportText;
  const std::vector<std::string> head = {"FirstDate", "LastDate", "FirstDateF", "LastDateF", "Qdim", "PgNums"};
  ASSERT_GE(w.reportVariables.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(w.reportVariables.begin(), w.reportVariables.begin() + 6), head);
  for (const char* extra : {"Pdim", "ModelName"})
    EXPECT_EQ(std::count(w.reportVariables.begin(), w.reportVariables.end(), extra), 0) << extra;
  EXPECT_FALSE(w.qrErrC1->Active());
  // The designer gets the model row as stored: the short name is the preview's.
  w.designer = true;
  w.actReportExecute();
  EXPECT_TRUE(w.designerOpened);
  EXPECT_NE(w.reportText.find("Модель НРВ-Н20.1.1 с 10.03.2024"), std::string::npos) << w.reportText;
  EXPECT_EQ(w.qrCur->RecordCount(), rows);
  w.designer = false;
  // The shipped reports come out.
  w.programDir = DORTEX_BIN_DIR;
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    w.reportRow = r;
    w.reportText.clear();
    w.reportError.clear();
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    EXPECT_FALSE(w.reportText.empty());
    if (getenv("NRV20_DUMP")) fprintf(stderr, "%s\n", w.reportText.c_str());
  }
  EXPECT_NE(w.reportText.find("Полный отчет по часовым данным"), std::string::npos) << w.reportText;

  // The workbook: minutes titled as minutes, flag codes, the V3 columns in their own colour.
  w.exportDir = (fs::path(DORTEX_TEST_DIR) / "nrv20export").string();
  fs::remove_all(w.exportDir);
  stExportOptions options;
  options.flags = kExportTitles | kExportTotals | kExportCurrent | kExportDays | kExportHours;
  w.ExportToExcel(options);
  std::vector<fs::path> books;
  for (const auto& e : fs::directory_iterator(fs::path(w.exportDir) / "export")) books.push_back(e.path());
  ASSERT_EQ(books.size(), 1u);
  dortex::excel::Workbook book;
  std::string error;
  ASSERT_EQ(dortex::excel::LoadWorkbook(books[0].string(), &book, &error), dortex::excel::LoadResult::Loaded) << error;
  ExpectHourDays(book.Find("Часовые"));
  const dortex::excel::Sheet* days = book.Find("Суточные");
  ASSERT_NE(days, nullptr);
  auto column = [&](const std::string& title) {
    for (int c = 0; days->At(0, c); ++c)
      if (days->At(0, c)->text == title) return c;
    return -1;
  };
  const int off = column("Tотс пит, мин."), v1 = column("V1, м3"), v3 = column("V3, м3"), err = column("Аппаратные НС");
  ASSERT_GE(off, 0);
  ASSERT_GE(v1, 0);
  ASSERT_GE(v3, 0);
  ASSERT_GE(err, 0);
  EXPECT_EQ(days->At(1, v1)->style.fill, 0xFFB6C1);
  EXPECT_EQ(days->At(1, v3)->style.fill, 0xE3D1F1);
  EXPECT_EQ(days->At(1, err)->style.fill, -1);
  // The columns have their fields' widths: a number without a width of its
  // own has its type's ten characters.
  ASSERT_TRUE(days->widths.count(v1));
  EXPECT_EQ(days->widths.at(v1), 10);

  // Without titles row 1 stays empty and the records start in row 2; the
  // daily data set is left on its last record.
  const int dayRows = w.qrDay->RecordCount();
  ASSERT_GT(dayRows, 1);
  w.qrDay->First();
  fs::remove_all(w.exportDir);
  options.flags = kExportDays;
  w.ExportToExcel(options);
  books.clear();
  for (const auto& e : fs::directory_iterator(fs::path(w.exportDir) / "export")) books.push_back(e.path());
  ASSERT_EQ(books.size(), 1u);
  dortex::excel::Workbook untitled;
  ASSERT_EQ(dortex::excel::LoadWorkbook(books[0].string(), &untitled, &error), dortex::excel::LoadResult::Loaded)
      << error;
  const dortex::excel::Sheet* plain = untitled.Find("Суточные");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->At(0, v1), nullptr);
  ASSERT_NE(plain->At(1, v1), nullptr);
  EXPECT_EQ(plain->At(1, v1)->number, days->At(1, v1)->number);
  EXPECT_NE(plain->At(dayRows, v1), nullptr);
  EXPECT_EQ(plain->At(dayRows + 1, v1), nullptr);
  EXPECT_EQ(w.qrDay->RecNo(), dayRows - 1);

  // The chart: energy in the shown unit; the V3 line follows the scheme
  // (none of the table offers it).
  w.actGraphExecute();
  const std::vector<std::string> charted = {"C1_QO_PER_CALC;;;", "C1_G1_PER;C1_G2_PER;;",
                                            "C1_V1_PER;C1_V2_PER;;", "C1_T1;C1_T2;;", "C1_P1;C1_P2;;"};
  EXPECT_EQ(w.chartColumns, charted);
  w.close();
}

// A second request for the open window after a read that changed the
// scheme: the system boxes are applied again before the new scheme's rules,
// so the columns the old scheme hid show again.
TEST_P(Nrv20Window, ASecondOpeningShowsTheColumnsOfTheNewScheme) {
  Exec("update NRV120_CUR set C1_SHM = 9, V3VIS = 1");  // 4.1
  Td_Nrv20 w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  ASSERT_TRUE(w.chkV3->isChecked());
  for (const char* f : {"C1_G2_PER", "C1_QO_PER_CALC", "C1_DT1_CALC"}) EXPECT_FALSE(Shown(w.qrDay, f)) << f;
  Exec("update NRV120_CUR set C1_SHM = 196");  // 2.1, channel V3 as before
  w.Reopen();
  EXPECT_EQ(w.edScheme->text().toStdString(), "2.1");
  for (const char* f : {"C1_G2_PER", "C1_QO_PER_CALC", "C1_DT1_CALC", "C1_V3_PER"}) EXPECT_TRUE(Shown(w.qrDay, f)) << f;
  EXPECT_TRUE(Shown(w.qrTotalLast, "C1_G2_CALC"));
  w.close();
}

// The form's sizes; the report and export dialogs start in the window's
// mode (the whole period, or the operator's days).
TEST_P(Nrv20Window, TheFormsSizeAndThePeriodTheDialogsStartWith) {
  Window w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  w.SetStorage(nullptr);
  w.show();
  EXPECT_EQ(w.minimumSize(), QSize(779, 540));
  // It opens at its least size (771 x 506 inside would be less).
  EXPECT_EQ(w.size(), w.minimumSize());
  // The menu "Файл" holds the report, chart, export and close actions,
  // "Сервис" nothing; the export's item is "В &Excel...".
  ASSERT_NE(w.mnuMain, nullptr);
  const QList<QAction*> menus = w.mnuMain->actions();
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->text().toStdString(), "Файл");
  EXPECT_EQ(menus[1]->text().toStdString(), "Сервис");
  ASSERT_NE(menus[0]->menu(), nullptr);
  std::string items;
  for (QAction* a : menus[0]->menu()->actions()) items += (a->isSeparator() ? std::string("-") : a->text().toStdString()) + "|";
  EXPECT_EQ(items, "Отчет|График|Экспорт|-|Закрыть|");
  EXPECT_TRUE(menus[1]->menu() && menus[1]->menu()->actions().isEmpty());
  EXPECT_EQ(w.actExpToExcel->text().toStdString(), "В &Excel...");
  ASSERT_TRUE(w.WholePeriod());
  w.cancelReport = true;
  w.actReportExecute();
  EXPECT_EQ(w.reportWhole, 1);
  w.actExportExecute();
  EXPECT_EQ(w.exportWhole, 1);
  w.SetPeriod(EncodeDate(2024, 3, 12), EncodeDate(2024, 3, 14));
  ASSERT_FALSE(w.WholePeriod());
  w.actReportExecute();
  EXPECT_EQ(w.reportWhole, 0);
  w.actExportExecute();
  EXPECT_EQ(w.exportWhole, 0);
  w.close();
}

// An operator's report whose name holds two dots is listed and shown.
TEST_P(Nrv20Window, AnOwnReportWithDotsInItsName) {
  const fs::path dir = fs::path(DORTEX_TEST_DIR) / "nrv20dots";
  fs::create_directories(dir / "report");
  std::ofstream(dir / "report" / "Nrv120_a..b.fr3") << R"(<?xml version="1.0" encoding="UTF-8"?>
<report title="Точки">
 <page name="Page1" width="210" height="297" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10">
 <band type="ReportTitle" name="Title" height="5">
  <text name="T" left="0" top="0" width="190" height="5" text="Свой отчет с [FirstDateF]"/>
 </band>
 </page>
</report>)";
  Window w;
  w.programDir = dir.string();
  w.OpenDevice(db_.mainDb.get(), devId_);
  w.reportRow = 3;
  w.actReportExecute();
  ASSERT_EQ(w.reportNames.size(), 4u);
  EXPECT_EQ(w.reportNames[3], "a..b");
  EXPECT_EQ(w.reportError, "");
  EXPECT_NE(w.reportText.find("Свой отчет с 10.03.2024"), std::string::npos) << w.reportText;
  w.close();
}

// After the chart the window shows its own period again: the whole period
// stays whole, a chosen period keeps its dates, whatever days the chart showed.
TEST_P(Nrv20Window, AfterTheChartTheWindowKeepsItsPeriod) {
  Window w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  const int days = w.qrDay->RecordCount();
  w.chartSeen = [](nrv20win::Nrv20Grafik& chart) {
    const stPeriod p{EncodeDate(2024, 3, 13), EncodeDate(2024, 3, 14) + 0.9999881796690308, 0};
    chart.ApplyPeriod(&p);
  };
  w.actGraphExecute();
  EXPECT_TRUE(w.WholePeriod());
  EXPECT_EQ(w.actDatePeriod->text().toStdString(), "Весь период потребления");
  EXPECT_EQ(w.qrDay->RecordCount(), days);
  w.SetPeriod(EncodeDate(2024, 3, 11), EncodeDate(2024, 3, 12));
  w.actGraphExecute();
  EXPECT_DOUBLE_EQ(w.FirstDate, EncodeDate(2024, 3, 11));
  EXPECT_DOUBLE_EQ(w.LastDate, EncodeDate(2024, 3, 12));
  EXPECT_EQ(w.actDatePeriod->text().toStdString(), "Период с 11.03.2024 по 12.03.2024");
  EXPECT_EQ(w.qrDay->RecordCount(), 2);
  w.close();
}

// The chart's boxes and what a printed chart leaves as its title.
TEST_P(Nrv20Window, TheChartsSystemBoxAndItsTitleAfterPrinting) {
  Window w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  std::string systems, before, after;
  TempDir dir;
  w.chartSeen = [&](nrv20win::Nrv20Grafik& chart) {
    for (QGroupBox* b : chart.findChildren<QGroupBox*>())
      if (b->isAncestorOf(chart.cbSystem)) systems = b->title().toStdString();
    const stPeriod p{EncodeDate(2024, 3, 12), EncodeDate(2024, 3, 14) + 0.9999881796690308, 0};
    chart.ApplyPeriod(&p);
    before = chart.TitleLines().join("").toStdString();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir / "chart.pdf"));
    chart.PrintChart(printer);
    after = chart.TitleLines().join("").toStdString();
  };
  w.actGraphExecute();
  EXPECT_EQ(systems, "Тепловые системы");
  EXPECT_EQ(before, "Период теплопотребления с 12.03.2024 по 14.03.2024");
  EXPECT_EQ(after, "Период потребления воды с 12.03.2024 по 14.03.2024");
  w.close();
}

TEST(Nrv20Grafik, LinesFollowTheScheme) {
  struct Case {
    int param, scheme;
    std::vector<std::string> captions;
  };
  // No scheme of the table sets bit 0x0004: the V3 line is never offered.
  const Case cases[] = {
      {0, 9, {"", "", ""}},          // 4.1: no heat
      {1, 9, {"G1", "", ""}},
      {2, 9, {"V1", "", ""}},
      {3, 9, {"T1", "", ""}},
      {4, 9, {"P1", "", ""}},
      {0, 3, {"Qотопл", "", ""}},  // 1.4
      {1, 3, {"G1", "G2", ""}},
      {2, 3, {"V1", "V2", ""}},
      {4, 3, {"P1", "P2", ""}},
      {2, 4, {"V1", "V2", ""}},    // 2.1
      {2, 40, {"", "", ""}},       // no such scheme
  };
  for (const Case& c : cases) {
    const auto lines = nrv20win::GrafikLines(c.param, c.scheme);
    std::vector<std::string> captions;
    for (const auto& l : lines) captions.push_back(l.caption);
    EXPECT_EQ(captions, c.captions) << c.param << " " << c.scheme;
  }
  EXPECT_EQ(nrv20win::GrafikAxis(0, "ГДж"), "ГДж");
  EXPECT_EQ(nrv20win::GrafikAxis(4, "ГДж"), "кгс/см2");
}

// The shipped standard report laid out for scheme 4.1 without channel V3.
TEST(Nrv20Report, StandardReportFollowsTheScheme) {
  dortex::report::Report r;
  ASSERT_TRUE(r.LoadFromFile(std::string(DORTEX_BIN_DIR) + "/report/Nrv120_Стандартный отчет.fr3")) << r.LastError();
  stSettingsReport settings;
  dortex::reportui::LoadDefaultFields(16, settings);
  stReportOptions o;
  o.Pages = 1 | 2 | 4 | 16 | 64;
  o.Systems = 1 | 4;
  const std::string text = "настройки";
  nrv20win::LayoutStandardReport(r, o, settings, nrv20win::ReportSchemeOf(9, false), &text);
  auto shown = [&](const char* name) {
    const dortex::report::ReportObject* obj = r.FindObject(name);
    return obj && obj->visible;
  };
  for (const char* n : {"C1_QO_Day_t", "C1_G12_Day_d", "C1_G2_Day_t", "C1_V2_Day_d", "C1_T2_Day_t", "C1_P2_Day_t",
                        "C1_DT1_Day_t", "C1_V3_Day_t", "C1_Tv3_Total_d", "C1_G2_Current_t"})
    EXPECT_FALSE(shown(n)) << n;
  for (const char* n : {"C1_G1_Day_t", "C1_V1_Day_d", "C1_T1_Day_t", "C1_P1_Day_d", "C1_Tp_Day_t", "C1_Title_Day_t"})
    EXPECT_TRUE(shown(n)) << n;
  // Packed from the date column: G1 first, then V1.
  const double date = r.FindObject("C1_DATE_Day_t")->width;
  EXPECT_DOUBLE_EQ(r.FindObject("C1_G1_Day_t")->left, date);
  EXPECT_DOUBLE_EQ(r.FindObject("C1_V1_Day_d")->left, date + r.FindObject("C1_G1_Day_t")->width);
  EXPECT_FALSE(r.FindObject("C1_dTotalFirst") && r.FindObject("C1_dTotalFirst")->visible);
  EXPECT_EQ(r.FindObject("SYS_Error"), nullptr);  // the page of abnormal situations is left out
  EXPECT_NE(r.VariableExpression("Settings").find("настройки"), std::string::npos);

  // Only the additional channel: the titles name it, only its columns stay.
  dortex::report::Report v;
  ASSERT_TRUE(v.LoadFromFile(std::string(DORTEX_BIN_DIR) + "/report/Nrv120_Стандартный отчет.fr3"));
  o.Systems = 4;
  nrv20win::LayoutStandardReport(v, o, settings, nrv20win::ReportSchemeOf(3, true), nullptr);
  EXPECT_EQ(v.FindObject("C1_rt_Day_t")->text,
            "Среднесуточные значения параметров для доп. канала V3\nза период с [FirstDateF] по [LastDateF]");
  EXPECT_FALSE(v.FindObject("C1_G1_Day_t")->visible);
  EXPECT_TRUE(v.FindObject("C1_V3_Day_t")->visible);
  EXPECT_DOUBLE_EQ(v.FindObject("C1_V3_Day_t")->left, v.FindObject("C1_DATE_Day_t")->width);
}

INSTANTIATE_TEST_SUITE_P(Serial, Nrv20Window, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace
