// The SPT data window on a seeded embedded database, offscreen: grids of
// each model, calculated columns in the chosen units, totals from the month
// and day archives, scheme limits, and the abnormal-situation texts.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QChart>
#include <QComboBox>
#include <QLineSeries>
#include <QPrinter>
#include <QValueAxis>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "QtTestApp.h"
#include "ScriptedDataWindow.h"
#include "SptWindowDb.h"
#include "TestEnv.h"
#include "app/db/MainSchema.h"
#include "devices/Spt/SptSchema.h"
#include "devices/Spt/SptStore.h"
#include "devices/Spt/window/SptCalc.h"
#include "devices/Spt/window/SptGrafik.h"
#include "devices/Spt/window/SptWindow.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/datawin/HeatUnits.h"
#include "platform/report/ReportTestUtil.h"

namespace {

using Page = archive_spt::arch_page;

TEST(SptTexts, SchemesAndAbnormalSituations) {
  struct Case {
    int64_t scheme;
    bool oneInput;
    const char* text;
  };
  // The highest scheme shown as a number depends on the count of inputs: 11 with one input, 10
  // with two. One step above it gives dashes, so 11 reads "11" for one input and "---" for two.
  // There is no lower limit: -1 comes out as a number.
  for (Case c : {Case{11, true, "11"}, Case{12, true, "---"}, Case{10, false, "10"}, Case{11, false, "---"},
                 Case{0, false, "0"}, Case{-1, false, "-1"}})
    EXPECT_EQ(sptwin::SchemeText(c.scheme, c.oneInput), c.text) << c.scheme;

  std::vector<std::string> lines;
  // Bits 0 and 2 of the first mask are joined by a comma into one line. The two zero masks add no
  // line at all, hence a size of 1 and not 3.
  sptwin::FormatErrorConditions(&lines, 0b101, 0, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "НС00 - Разряд батареи (Uб < 3,2 В). Следует в течение месяца заменить батарею, "
                      "НС02 - Изменение сигнала на дискретном входе");
  lines.clear();
  // A mask other than zero makes its line even when none of its bits has a text: bit 5 of the
  // first and bit 14 of the second give empty lines. In the third mask bit n stands for situation
  // n + 8, so bit 5 becomes НС13 and bit 13 becomes НС21.
  sptwin::FormatErrorConditions(&lines, 1u << 5, 1u << 14, (1u << 5) | (1u << 13));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].rfind("НС13 - ", 0), 0u);
  EXPECT_NE(lines[2].find(", НС21 - "), std::string::npos);
  // A null list has to be accepted even with bits set in all three masks; there is nothing to
  // compare, the call just has to return.
  sptwin::FormatErrorConditions(nullptr, 1, 1, 1);

  using dortex::datawin::DataWindowBase;
  // An hour is numbered by its end: 7 covers 06:00 to 07:00. Hour 0 wraps round to the last hour
  // before midnight, 23:00 to 00:00.
  EXPECT_EQ(DataWindowBase::HourRangeText(7), "с 06:00 до 07:00");
  EXPECT_EQ(DataWindowBase::HourRangeText(1), "с 00:00 до 01:00");
  EXPECT_EQ(DataWindowBase::HourRangeText(0), "с 23:00 до 00:00");
}

TEST(SptTexts, UnitSystems) {
  using dortex::datawin::ConvertHeatEnergy;
  using dortex::datawin::ConvertHeatPressure;
  struct Case {
    int device, shown;
    double energy, pressure;  // of 1 unit of energy and 10 of pressure
  };
  // Unit systems are numbered 0 for Гкал, 1 for ГДж and МПа, 2 for MWh and bar. One Гкал is 1.163
  // MWh, one MWh is 3.6 ГДж, and 10 bar are 1 МПа. Equal numbers, as in 1 to 1, leave the value as
  // it is.
  for (Case c : {Case{1, 1, 1, 10}, Case{0, 2, 1.163, 9.80665}, Case{2, 1, 3.6, 1},
                 Case{1, 0, 0.23884589662749595, 101.97162129779281}, Case{0, 1, 4.1868, 0.980665}}) {
    EXPECT_NEAR(*ConvertHeatEnergy(1, c.device, c.shown), c.energy, 1e-12) << c.device << "->" << c.shown;
    EXPECT_NEAR(*ConvertHeatPressure(10, c.device, c.shown), c.pressure, 1e-9) << c.device << "->" << c.shown;
  }
  // A device unit outside 0 to 2 gives an empty result instead of an unconverted number, so
  // callers must test the result before they dereference it.
  EXPECT_FALSE(ConvertHeatEnergy(1, 3, 0));
  EXPECT_FALSE(ConvertHeatPressure(1, 3, 0));
}

// One window goes through all the steps, so their order counts: the values in the device's Гкал
// are compared before another unit is chosen, and later steps read whichever row First, Next or
// Last left current.
TEST_F(SptWindow, Spt943GridsTotalsAndUnits) {
  const int32_t devId = Seed(kSpt943Model, Archive(kSpt943Model), 0);
  Td_Spt w;
  w.OpenDevice(db_.get(), devId);
  EXPECT_FALSE(w.FOneInput);
  EXPECT_EQ(w.GridLayoutPath, "Spt\\DataForm\\dbGrid\\4-11");
  for (TIBQuery* q : {w.qrCur, w.qrDay, w.qrTotalLast}) EXPECT_TRUE(AnyVisible(*q, "C2_"));
  EXPECT_EQ(w.qrDay->RecordCount(), 3);

  // Totals: the month archive up to the period's start plus the days.
  EXPECT_DOUBLE_EQ(w.qrTotalFirst->FieldByName("C1_M1_CALC").AsFloat(), 500);
  // The reading at the end is the one at the start plus the days between: 500 + 180 = 680. The
  // TOTAL columns hold just the consumption of the period, and their mass difference of -30 is
  // three days of -10 each.
  EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_M1_CALC").AsFloat(), 680);
  EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_M1_TOTAL_CALC").AsFloat(), 180);
  EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_M12_TOTAL_CALC").AsFloat(), -30);
  EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_QO_CALC").AsFloat(), 103);
  // The month row is looked up newest first; the operating time of the
  // totals has a format only at the end of the period.
  const std::string month = w.qrMonthFirst->SQL();
  // 21 is the length of the newline and the clause together, so the clause must be the very end of
  // the statement. Text added after it breaks the comparison.
  EXPECT_EQ(month.substr(month.size() - 21), "\norder by CURDAY DESC") << month;
  struct Format {
    TIBQuery* q;
    const char* column;
    const char* format;
  };
  for (Format f : {Format{w.qrTotalFirst, "C1_BHP_CALC", ""}, Format{w.qrTotalFirst, "C2_BHP_CALC", ""},
                   Format{w.qrTotalLast, "C1_BHP_CALC", "0.00"}, Format{w.qrTotalLast, "C2_BHP_CALC", "0.00"},
                   Format{w.qrTotalFirst, "C1_P1_CALC", "0.00"}, Format{w.qrTotalFirst, "C1_M1_CALC", "0.000"}})
    EXPECT_EQ(f.q->FieldByName(f.column).DisplayFormat, f.format) << f.column;

  // Differences and the device's own units.
  w.qrDay->First();
  // The days run from the oldest to the newest, so First stands on 8 March.
  EXPECT_DOUBLE_EQ(w.qrDay->FieldByName("C1_M12_CALC").AsFloat(), -10);
  EXPECT_DOUBLE_EQ(w.qrDay->FieldByName("C1_DT_CALC").AsFloat(), -10);
  EXPECT_DOUBLE_EQ(w.qrDay->FieldByName("C1_QO_CALC").AsFloat(), 1);

  // MWh shown for a device in Гкал.
  w.actQdimExecute(w.UnitAction(2));
  EXPECT_EQ(w.actQdim->text().toStdString(), "ЕИ (MWh)");
  w.qrDay->First();
  EXPECT_NEAR(w.qrDay->FieldByName("C1_QO_CALC").AsFloat(), 1.163, 1e-12);
  EXPECT_NEAR(w.qrDay->FieldByName("C1_P1_CALC").AsFloat(), 9.80665, 1e-12);
  EXPECT_EQ(w.qrDay->FieldByName("C1_P1_CALC").DisplayLabel, "P1, bar");
  EXPECT_EQ(w.qrDay->FieldByName("C2_QGVS_CALC").DisplayLabel, "Qгвс, MWh");
  EXPECT_NEAR(w.qrTotalLast->FieldByName("C1_QO_TOTAL_CALC").AsFloat(), 3 * 1.163, 1e-9);
  // The switch action steps to the next unit and wraps round: after 2 comes 0.
  w.actQdimSwitchExecute();
  EXPECT_EQ(w.ShownUnit(), 0);

  // Input 2 of the current row lies above the SPT-943's scheme limit.
  w.qrCur->Last();
  const int row = w.qrCur->RecordCount() - 1;
  // Two different limits meet in this row, where input 2 has scheme 11. The value cells turn to
  // dashes only above 11, so the temperature stays "50.00", while the scheme's own text uses the
  // two-input limit of 10 and becomes "---".
  EXPECT_EQ(w.FieldText(*w.qrCur, row, w.qrCur->FieldByName("C2_T1")), std::string("50.00"));
  EXPECT_EQ(w.FieldText(*w.qrCur, row, w.qrCur->FieldByName("C1_T1")), std::string("70.00"));
  EXPECT_EQ(w.qrCur->FieldByName("C2_SSHM").AsString(), "---");
  EXPECT_EQ(w.qrCur->FieldByName("C1_SSHM").AsString(), "4");

  // The abnormal situations of the hour row of 9 March, hour 1.
  w.qrDay->First();
  // The hour query follows the current day row, so moving from 8 to 9 March is what brings in the
  // one hour record.
  w.qrDay->Next();
  ASSERT_EQ(w.qrHour->RecordCount(), 1);
  EXPECT_EQ(w.FieldText(*w.qrHour, 0, w.qrHour->FieldByName("ERR")), std::string("НС!"));
  QStringList lines = w.DecodingLines(*w.qrHour);
  // The size is asserted because the lines after it are read by index up to 4. The list opens with
  // the date and hour, the system's situations come next, and those of an input follow under that
  // input's heading.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0].toStdString(), "Часовые параметры параметы на 09.03.2012 с 00:00 до 01:00");
  EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("НС00")));
  EXPECT_EQ(lines[3].toStdString(), "Тепловой ввод 1");
  EXPECT_TRUE(lines[4].contains(QString::fromUtf8("НС21")));
  EXPECT_TRUE(w.DecodingLines(*w.qrDay).isEmpty());

  // The Excel export writes the device's workbook.
  const std::filesystem::path file = std::filesystem::path(DORTEX_TEST_DIR) / "export" / "00004321(СПТ-943).xlsx";
  // A workbook left by an earlier run would satisfy the existence check below, so it is removed
  // first.
  std::filesystem::remove(file);
  stExportOptions options;
  options.flags = kExportTitles | kExportTotals | kExportCurrent | kExportDays | kExportHours;
  w.ExportToExcel(options);
  EXPECT_TRUE(std::filesystem::exists(file));
  // The check above does not end the test when the workbook is absent, and file_size throws for a
  // missing file, so the size is asked only if the file exists.
  EXPECT_GT(std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0, 0u);
  std::filesystem::remove(file);
}

// Value cells of an input show "---" above scheme 11 on both models; the
// temperature difference of the archive rows always shows its value.
TEST_F(SptWindow, ValueCellsShowDashesAboveSchemeEleven) {
  // A changed copy of the archive is seeded, so the stored rows differ from the other tests only
  // in these schemes.
  archive_spt a = Archive(kSpt943Model);
  a.C1_SHM = 12;           // the current row: input 1 above 11, input 2 at 11
  a.Days[0].C1_SHM = 12;   // 10 March
  a.Days[1].C1_SHM = 11;   // 9 March
  const int32_t devId = Seed(kSpt943Model, a, 0);
  Td_Spt w;
  w.OpenDevice(db_.get(), devId);
  ASSERT_EQ(w.qrDay->RecordCount(), 3);
  struct Case {
    TIBQuery* q;
    int row;
    const char* column;
    std::optional<std::string> text;  // nullopt: the field's own display text
  };
  const int cur = w.qrCur->RecordCount() - 1;
  // Archive days are stored newest first, grid rows oldest first: Days[0] is row 2 and Days[1] is
  // row 1. Row 2 has scheme 12 and shows dashes, apart from C1_DT_CALC, which keeps its own text;
  // row 1 has scheme 11, the last one that still shows values.
  const Case cases[] = {
      {w.qrCur, cur, "C1_T1", "---"},           {w.qrCur, cur, "C2_T1", "50.00"},
      {w.qrCur, cur, "C1_P1_CALC", "---"},      {w.qrDay, 2, "C1_T1", "---"},
      {w.qrDay, 2, "C1_QO_CALC", "---"},        {w.qrDay, 2, "C1_DT_CALC", std::nullopt},
      {w.qrDay, 1, "C1_T1", "60.00"},           {w.qrDay, 1, "C1_M12_CALC", "-10.000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(w.FieldText(*c.q, c.row, c.q->FieldByName(c.column)), c.text) << c.column << " row " << c.row;
}

TEST_F(SptWindow, SavedPeriodOutOfTheDateRangeIsIgnored) {
  // Damaged settings: day numbers no date has. The window keeps its period.
  const int32_t devId = Seed(kSpt941Model, Archive(kSpt941Model), 1);
  // The two values lie on either side of the valid range of day numbers, one far above it and one
  // far below.
  for (double bad : {1e300, -1e7}) {
    // The settings keep a date as the raw bytes of a double, so the bad number is copied in byte
    // by byte.
    std::vector<uint8_t> bytes(sizeof bad);
    std::memcpy(bytes.data(), &bad, sizeof bad);
    auto& settings = dortex::SettingsStore::Instance();
    settings.WriteBinary(dortex::kSettingsKey, "DefaultFirstDate", bytes);
    settings.WriteBinary(dortex::kSettingsKey, "DefaultLastDate", bytes);
    // A fresh window for each value, made after the settings are written, so that no period from
    // the previous pass can hide a bad one being taken over.
    Td_Spt w;
    w.OpenDevice(db_.get(), devId);
    w.SetStorage(nullptr);
    w.FormShow();
    EXPECT_TRUE(IsValidDateTime(w.FirstDate)) << bad;
    EXPECT_TRUE(IsValidDateTime(w.LastDate)) << bad;
  }
}

TEST_F(SptWindow, Spt941ShowsOneInput) {
  const int32_t devId = Seed(kSpt941Model, Archive(kSpt941Model), 1);
  Td_Spt w;
  w.OpenDevice(db_.get(), devId);
  EXPECT_TRUE(w.FOneInput);
  // A newly opened window shows the unit the device was seeded with, here 1, without any unit
  // action.
  EXPECT_EQ(w.ShownUnit(), 1);
  EXPECT_EQ(w.actQdim->text().toStdString(), "ЕИ (ГДж)");
  EXPECT_FALSE(w.chbS2->isEnabled());
  EXPECT_FALSE(w.chbS2->isChecked());
  for (TIBQuery* q : {w.qrCur, w.qrDay, w.qrHour, w.qrTotalLast}) EXPECT_FALSE(AnyVisible(*q, "C2_"));
  w.chbS1->setChecked(false);
  // In Qt setChecked does not emit clicked, so the handler is called by hand after each change of
  // the box.
  w.CheckBox1Click(w.chbS1);
  EXPECT_FALSE(AnyVisible(*w.qrDay, "C1_"));
  w.chbS1->setChecked(true);
  w.CheckBox1Click(w.chbS1);
  EXPECT_TRUE(AnyVisible(*w.qrDay, "C1_"));
  // Switching input 1 back on must not bring out the columns of the second input, which this model
  // lacks.
  for (TIBQuery* q : {w.qrCur, w.qrDay, w.qrTotalLast}) EXPECT_FALSE(AnyVisible(*q, "C2_"));
  // Scheme 11 is within the SPT-941's limit.
  w.qrCur->Last();
  EXPECT_EQ(w.qrCur->FieldByName("C2_SSHM").AsString(), "11");
}

}  // namespace

namespace {

TEST_F(SptWindow, SyncroFuncOpensTheDevicesWindowOnce) {
  const int32_t devId = Seed(kSpt943Model, Archive(kSpt943Model), 0);
  LoadedPlugin plugin("Spt_Dev");
  // Asserted, because the calls below go through the functions found in the plugin and cannot be
  // made if it did not load.
  ASSERT_TRUE(plugin.Loaded() && plugin.sync);
  ASSERT_TRUE(plugin.init(db_.get()));
  auto windows = [] {
    int n = 0;
    // Top-level widgets include hidden ones and those of other origin, so only visible windows
    // with the plugin's name prefix are counted.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName().startsWith("Spt_") && w->isVisible()) ++n;
    return n;
  };
  plugin.sync(devId, kSyncOpenDataWindow, nullptr);
  // The second request for the same device has to find the window that is already open; a second
  // window would make the count 2.
  plugin.sync(devId, kSyncOpenDataWindow, nullptr);
  EXPECT_EQ(windows(), 1);
  plugin.deinit();
  // No event loop runs in the test, so windows handed to deleteLater would stay alive. Sending the
  // deferred deletions by hand lets the next count see them gone.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(windows(), 0);
}

}  // namespace

namespace {

TEST_F(SptWindow, TheSchemaIsMadeOnceWithItsRows) {
  // The fixture already holds the ids of a first run in ids_, so this call meets an existing
  // schema. It has to return the same ids and add nothing.
  const SptSchemaIds again = CheckSptSchema(*db_);
  EXPECT_EQ(again.typeId, ids_.typeId);
  EXPECT_EQ(again.modelIds, ids_.modelIds);
  TIBTransaction trn(*db_, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  // One statement object serves all the counts; each result is closed before the next text is set.
  auto count = [&q](const std::string& sql) {
    q.SetSQL(sql);
    q.ExecQuery();
    const int n = q.Field(0).AsInteger();
    q.Close();
    return n;
  };
  struct Table {
    const char* name;
    int columns;
  };
  // The numbers cover the columns of the whole table, so a column added to or taken from the
  // schema has to be counted here as well.
  for (Table t : {Table{"SPT_MONTH", 40}, Table{"SPT_DAY", 41}, Table{"SPT_HOUR", 42}, Table{"SPT_CUR", 31}})
    EXPECT_EQ(count(std::string("select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = '") + t.name + "'"),
              t.columns)
        << t.name;
  // Exactly two rows, one for each model: inserting them again on the second run would give 4.
  EXPECT_EQ(count("select count(*) from DEVMODELS where DLL_ID = 17 and NUM_MASK = '00000000' and MODEL_NAME in "
                  "('СПТ-941', 'СПТ-943')"),
            2);
  EXPECT_EQ(count("select count(*) from DEVTYPES where TYPE_NAME = 'Тепловычислители'"), 1);
  // "starting with" takes the underscores literally, whereas "like" would treat each as a
  // wildcard.
  EXPECT_EQ(count("select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME starting with 'TRG_SPT_'"), 4);
}

}  // namespace

namespace {

using SptTestWindow = ScriptedDataWindow<Td_Spt, TFormGrafik>;

struct SptTitledWindow : SptTestWindow {
  // Lets the test ask for the titles directly, without opening a chart.
  QStringList Titles() { return ChartTitles(); }
};

TEST_F(SptWindow, TheChartTitleIsOneLineAlsoWithEmptyBoxes) {
  SptTitledWindow w;  // no device read yet: both boxes empty
  // The fixed words stay when the model and the number are empty, which leaves a space before the
  // comma. With a device read, the same line becomes "СПТ-94х СПТ-943, зав. №00004321".
  EXPECT_EQ(w.Titles(), QStringList{"СПТ-94х , зав. №"});
}

std::string AxisTitle(TFormGrafik& c) {
  const auto axes = c.chart->axes(Qt::Vertical);
  // A chart without a vertical axis gives an empty text, so the comparison fails in the ordinary
  // way instead of indexing an empty list.
  return axes.isEmpty() ? std::string() : axes[0]->titleText().toStdString();
}

TEST_F(SptWindow, TheChartDrawsOneInputsParameterAndHandsBackItsDays) {
  const int32_t devId = Seed(kSpt943Model, Archive(kSpt943Model), 1);  // the device keeps ГДж
  SptTestWindow w;
  w.OpenDevice(db_.get(), devId);
  w.SetStorage(nullptr);
  QStringList header;
  // These steps run inside actGraphExecute, while the chart form exists. They capture by
  // reference, so the header they fill can be checked after the form is gone.
  w.chartSteps = [&](TFormGrafik& c) {
    EXPECT_EQ(c.ChartQuery(), w.qrDay);
    EXPECT_EQ(c.series[0]->count(), 3);
    // Input 2's energy: two lines in the device's unit.
    c.cbSystem->setCurrentIndex(1);
    // click() is used because it emits the button's signals as an operator's click does, and the
    // chart redraws from those.
    c.rgParamGroup->button(0)->click();
    EXPECT_EQ(c.SeriesColumn(0), "C2_QO");
    EXPECT_EQ(c.SeriesColumn(1), "C2_QGVS");
    EXPECT_EQ(c.chkK[0]->text().toStdString(), "Qотопл");
    // isHidden tells whether the box itself was hidden; isVisible would also be false when a
    // parent is not shown.
    EXPECT_TRUE(c.chkK[2]->isHidden());
    EXPECT_EQ(AxisTitle(c), "ГДж");
    // The device keeps ГДж and the axis shows ГДж, so the stored 2 is drawn without conversion.
    EXPECT_DOUBLE_EQ(c.series[1]->at(0).y(), 2);
    // Mass has three lines; pressure two again, in МПа.
    c.rgParamGroup->button(1)->click();
    EXPECT_FALSE(c.chkK[2]->isHidden());
    EXPECT_EQ(c.SeriesColumn(2), "C2_M3");
    c.rgParamGroup->button(4)->click();
    EXPECT_TRUE(c.chkK[2]->isHidden());
    EXPECT_FALSE(c.series[2]->isVisible());
    EXPECT_EQ(c.SeriesColumn(1), "C2_P2");
    EXPECT_EQ(AxisTitle(c), "МПа");
    // The heat input switch keeps the parameter.
    c.cbSystem->setCurrentIndex(0);
    EXPECT_EQ(c.SeriesColumn(0), "C1_P1");
    EXPECT_DOUBLE_EQ(c.series[0]->at(0).y(), 10);
    // The end lies at the close of 10 March, so that day still counts: 9 and 10 March make two
    // points, down from three.
    const stPeriod p{EncodeDate(2012, 3, 9), EncodeDate(2012, 3, 10) + kDayEnd, 0};
    c.ApplyPeriod(&p);
    EXPECT_EQ(c.series[0]->count(), 2);
    // A printed chart names its days again: "Период потребления воды с …".
    {
      // Declared before the printer, so the folder is destroyed after it, once the PDF is no
      // longer in use.
      TempDir printDir;
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(printDir / "chart.pdf"));
      c.PrintChart(printer);
      const std::string title = c.TitleLines().join("").toStdString();
      EXPECT_EQ(title.rfind("Период потребления воды с ", 0), 0u) << title;
    }
    c.SetHourly(true);
    EXPECT_EQ(c.ChartQuery(), w.qrHour);
    // Only 9 March has an hour record. Going back to days afterwards keeps just the days of those
    // hours, so the daily line shrinks from two points to one.
    EXPECT_EQ(c.series[0]->count(), 1);
    // Taken while the chart is hourly, which is why it speaks of hourly means and of 9 March
    // alone.
    header = c.PrintHeader();
    c.SetHourly(false);  // the days of the hours shown
    EXPECT_EQ(c.series[0]->count(), 1);
  };
  w.actGraphExecute();
  // Also proves that the chart steps ran: if they had not, the header would still be empty and the
  // indexing below would be out of range.
  ASSERT_EQ(header.size(), 2);
  EXPECT_EQ(header[0].toStdString(), "СПТ-94х СПТ-943, зав. №00004321");
  EXPECT_EQ(header[1].toStdString(), "Среднечасовые значения давления (P), за период с 09.03.2012 по 09.03.2012");
  // The window takes the days the chart left in its day query.
  EXPECT_DOUBLE_EQ(w.FirstDate, EncodeDate(2012, 3, 9));
  EXPECT_DOUBLE_EQ(w.LastDate, EncodeDate(2012, 3, 9) + kDayEnd);
  // The hour query has to be tied to the day query again, or the hour grid would no longer follow
  // the selected day.
  EXPECT_EQ(w.qrHour->Master(), w.qrDay);
}

TEST_F(SptWindow, TheStandardReportsOfBothModels) {
  const int32_t dev943 = Seed(kSpt943Model, Archive(kSpt943Model), 1);
  SptTestWindow w;
  w.OpenDevice(db_.get(), dev943);
  std::vector<std::string> offered;
  // The script stands in for the operator in the report manager: it notes the reports on offer,
  // then ticks the pages and inputs wanted.
  w.reportChoice = [&](TFormCreateRep& m) {
    offered.clear();
    for (int i = 0; i < m.lstRepForms->count(); ++i) offered.push_back(m.lstRepForms->item(i)->text().toStdString());
    for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr, m.chkTC1, m.chkTC2}) c->setChecked(true);
  };
  const std::string pdf = tdb_.settings().dir() / "spt943.pdf";
  w.reportPdf = pdf;
  w.actReportExecute();
  EXPECT_EQ(w.reportError, "");
  // The order matters as well as the names, since reportRow below picks a report by its place in
  // this list.
  EXPECT_EQ(offered, (std::vector<std::string>{"Стандартный отчет", "Полный отчет по суточным данным"}));
  std::string t = w.reportText;
  for (const char* want : {"Тепловой ввод 1. Текущие значения", "Тепловой ввод 2. Среднесуточные значения",
                           "Тепловой ввод 2. Среднечасовые значения", "Нештатные ситуации", "Qот, ГДж", "P1, МПа",
                           "Период: с 08.03.2012 по 10.03.2012", "Потребление за период"})
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
  EXPECT_NE(PdfText(pdf).find("Отчет о теплопотреблении"), std::string::npos);

  // Days off and input 2 not chosen; MWh shown.
  w.actQdimExecute(w.UnitAction(2));
  // Boxes that matter to the checks are set both ways, so the result does not lean on what the
  // previous report left ticked.
  w.reportChoice = [](TFormCreateRep& m) {
    for (QCheckBox* c : {m.chkCur, m.chkHour, m.chkTC1}) c->setChecked(true);
    for (QCheckBox* c : {m.chkDay, m.chkTC2}) c->setChecked(false);
  };
  w.reportPdf.clear();
  w.actReportExecute();
  t = w.reportText;
  EXPECT_EQ(t.find("Среднесуточные значения"), std::string::npos) << t;
  EXPECT_EQ(t.find("Тепловой ввод 2"), std::string::npos);
  EXPECT_NE(t.find("Тепловой ввод 1. Среднечасовые значения"), std::string::npos);
  EXPECT_NE(t.find("Qот, MWh"), std::string::npos);
  EXPECT_NE(t.find("P1, bar"), std::string::npos);

  // The full daily report has no layout of its own.
  w.reportRow = 1;
  w.actReportExecute();
  EXPECT_NE(w.reportText.find("Суточные данные тепловычислителя СПТ-943"), std::string::npos) << w.reportText;
  EXPECT_NE(w.reportText.find("2: Qгвс"), std::string::npos);

  // The SPT-941's report manager has no input boxes: its one input is reported.
  const int32_t dev941 = Seed(kSpt941Model, Archive(kSpt941Model), 0);
  SptTestWindow one;
  one.OpenDevice(db_.get(), dev941);
  one.reportChoice = [](TFormCreateRep& m) {
    for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkHour, m.chkErr}) c->setChecked(true);
    m.chkTC1->setChecked(false);  // as a hidden box may be left
  };
  one.actReportExecute();
  EXPECT_EQ(one.reportError, "");
  // Bit 0 of Systems is input 1, and it is off as the box was left. The report still has to
  // contain that input, since the model has no other.
  EXPECT_EQ(one.reportOptions.Systems & 1, 0);
  EXPECT_NE(one.reportText.find("Тепловой ввод 1. Среднесуточные значения"), std::string::npos) << one.reportText;
  EXPECT_NE(one.reportText.find("Qот, Гкал"), std::string::npos);
  EXPECT_EQ(one.reportText.find("Тепловой ввод 2"), std::string::npos);

  // A template that is not there is named with its path.
  one.reportChoice = [](TFormCreateRep& m) { m.lstRepForms->addItem("Нет такого"); };
  // Rows 0 and 1 are the standard offers, so the added name is row 2. The path is built from the
  // model's prefix and this name.
  one.reportRow = 2;
  // The text of the previous report is cleared, so an empty text at the end shows that nothing was
  // produced.
  one.reportText.clear();
  one.actReportExecute();
  EXPECT_EQ(one.reportError, std::string("Файл отчета не найден\n") + DORTEX_BIN_DIR + "/report/Spt941_Нет такого.fr3");
  EXPECT_EQ(one.reportText, "");
}

// An SPT-941 standard template that names a second input: both inputs are
// laid out as for the SPT-943 (the manager's hidden input boxes stay
// checked), so an unchecked page kind drops the pages of both inputs.
struct SptOwnFolderWindow : SptTestWindow {
  std::string folder;
  // Report templates are looked up below this folder, so a test can supply its own without
  // touching the installed ones. The folder has to be set before a report is run.
  std::string ProgramDir() const override { return folder; }
};

TEST_F(SptWindow, TheSpt941StandardReportLaysOutBothInputsOfItsTemplate) {
  TempDir dir;
  const std::filesystem::path report = std::filesystem::path(dir.path()) / "report";
  std::filesystem::create_directories(report);
  // The two-input template is stored under the SPT-941's file name, so the one-input device finds
  // a layout with pages for both inputs.
  std::filesystem::copy_file(std::string(DORTEX_BIN_DIR) + "/report/Spt943_Стандартный отчет.fr3",
                             report / "Spt941_Стандартный отчет.fr3");
  const int32_t dev941 = Seed(kSpt941Model, Archive(kSpt941Model), 0);
  struct Case {
    bool days;
    std::vector<const char*> present, absent;
  };
  const Case cases[] = {
      {true, {"Тепловой ввод 1. Среднесуточные значения", "Тепловой ввод 2. Среднесуточные значения"}, {}},
      {false, {"Тепловой ввод 1. Среднечасовые значения", "Тепловой ввод 2. Среднечасовые значения"},
       {"Тепловой ввод 1. Среднесуточные значения", "Тепловой ввод 2. Среднесуточные значения"}},
  };
  for (const Case& c : cases) {
    // A new window for each case keeps the choices and text of the first report out of the second.
    SptOwnFolderWindow w;
    w.folder = dir.path();
    w.OpenDevice(db_.get(), dev941);
    // The input boxes are deliberately not touched here; only the page kinds are chosen.
    w.reportChoice = [&c](TFormCreateRep& m) {
      for (QCheckBox* b : {m.chkCur, m.chkHour, m.chkErr}) b->setChecked(true);
      m.chkDay->setChecked(c.days);
    };
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    for (const char* want : c.present) EXPECT_NE(w.reportText.find(want), std::string::npos) << want << "\n" << w.reportText;
    for (const char* gone : c.absent) EXPECT_EQ(w.reportText.find(gone), std::string::npos) << gone;
  }
}

// A stored table that lacks a column the calculation reads: the row keeps
// the columns set before the failing one, the rest stay empty, and nothing
// is told to the operator.
TEST_F(SptWindow, AFailingCalculationEndsTheRowQuietly) {
  struct Case {
    const char* table;
    const char* dropped;
    std::vector<const char*> set, empty;
  };
  // The lists follow the order of the calculation. For a day the differences come first, so they
  // survive when reading C2_NS fails, while ERR, energies and pressures stay empty. For the
  // current row C1_NS is needed early, so even the scheme texts are missing.
  const Case cases[] = {
      {"SPT_DAY", "C2_NS", {"C1_M12_CALC", "C2_M12_CALC", "C1_DT_CALC", "C2_DT_CALC"},
       {"ERR", "C1_QO_CALC", "C2_QGVS_CALC", "C1_P1_CALC"}},
      {"SPT_CUR", "C1_NS", {}, {"ERR", "C1_SSHM", "C2_SSHM", "C1_P1_CALC"}},
  };
  // The rows are stored while the tables are still whole; the columns are dropped before the
  // window opens its queries.
  const int32_t devId = Seed(kSpt943Model, Archive(kSpt943Model), 0);
  {
    TIBTransaction trn(*db_, {"concurrency", "nowait"});
    TIBSQL q(trn);
    for (const Case& c : cases) {
      q.SetSQL(std::string("alter table ") + c.table + " drop " + c.dropped);
      q.ExecQuery();
      // Firebird carries out a table change at commit, so each drop is committed on its own.
      trn.Commit();
    }
  }
  SptTestWindow w;
  w.OpenDevice(db_.get(), devId);
  for (const Case& c : cases) {
    TIBQuery& q = std::string(c.table) == "SPT_DAY" ? *w.qrDay : *w.qrCur;
    // Without a row there would be no calculation to judge, so an empty query ends the test here.
    ASSERT_GT(q.RecordCount(), 0) << c.table;
    q.First();
    for (const char* f : c.set) EXPECT_FALSE(q.FieldByName(f).IsNull()) << c.table << " " << f;
    for (const char* f : c.empty) EXPECT_TRUE(q.FieldByName(f).IsNull()) << c.table << " " << f;
  }
  EXPECT_EQ(w.calcMessages, 0);
}

}  // namespace
