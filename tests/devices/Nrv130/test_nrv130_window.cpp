// The data window of the Nrv130 sources, for both meters (НРВ-Н130 and
// НРВ-Н30): the scheme rules, flag texts and settings texts as plain
// functions, then both windows on one seeded embedded database with both
// plug-ins loaded as the main program loads them, offscreen: columns by
// scheme, units, decoding, settings, reports and the Excel export.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WindowLayoutCheck.h"
#include "LoadedPlugin.h"
#include "NrvWindowDb.h"
#include "NrvWindowSuite.h"
#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "common/ui/FormErr.h"
#include "devices/PluginWindows.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv130/window/Nrv130Grafik.h"
#include "devices/Nrv130/window/Nrv130Schemes.h"
#include "devices/Nrv130/window/Nrv130Texts.h"
#include "devices/Nrv130/window/Nrv130Window.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/excel/XlsxBook.h"
#include "runtime/DateTime.h"
#include "runtime/settings/SettingsStore.h"

namespace {

using nrvwintest::Put16;
using nrvwintest::Put32;
using nrvwintest::PutF;
std::string ReadFile(const std::filesystem::path& p) { return nrvwintest::ReadFile(p.string()); }

using namespace nrv130win;

// ---- schemes ----

TEST(Nrv130Schemes, RowsMasksAndFaultBits) {
  // Bit 7 of the stored code marks the unit; the scheme is code 1.
  EXPECT_EQ(SchemeName1(SchemeCode(0x81)), "1.2");
  EXPECT_EQ(System1(SchemeCode(0x81)).mask, 0x100062u);
  EXPECT_EQ(SchemeName2(0), "Не исп.");
  EXPECT_EQ(System2(0).mask, 0u);
  EXPECT_EQ(FormulaText2(System2(0).formula), "Q2=0");
  // Codes without a row.
  EXPECT_EQ(SchemeName1(29), "?");
  EXPECT_EQ(SchemeName2(24), "?");
  EXPECT_EQ(System1(40).mask, 0u);
  // "6.1" and "Не исп.": bit 21 alone of the second-difference bits.
  EXPECT_EQ(SchemesOf(23, 0).Combined() & 0x600000, 0x200000u);

  // "1.1": channel 1, temperatures 1 and 2.
  const Schemes s = SchemesOf(0, 0);
  EXPECT_EQ(s.s1.mask, 0x100061u);
  EXPECT_EQ(nrvwin::BitsToCharList(0xFFFFFFFF & ParamsMaskFromFlags(s.s1.mask), 32, '0'), "0,4,8,C,G,H,K,L,O,P,S,T");
  EXPECT_EQ(nrvwin::BitsToCharList(0xFFFFFFFF & SchemeParamsMask(0, s.s1.mask), 32, '0'), "0,6,7,A,B,C,D,S,U");
  EXPECT_EQ(nrvwin::BitsToCharList(0xFFFFFFFF & SchemeParamsMask(1, 0), 32, '0'), "1,E,F,G,H,T,V");
}

TEST(Nrv130Schemes, GridColumnsByScheme) {
  struct Case {
    int shm1, shm2;
    bool v5;
    const char* field;
    int tag;  // -1 hidden
  };
  const Case cases[] = {
      {0, 0, false, "C1_Q1_PER_CALC", 1},  {0, 0, false, "C1_Q2_PER_CALC", -1}, {0, 0, false, "C1_G1_PER", 1},
      {0, 0, false, "C1_G2_PER", -1},      {0, 0, false, "C1_T2", 1},           {0, 0, false, "C1_P3", -1},
      {0, 0, false, "C1_DT1", 1},          {0, 0, false, "C1_DT2_CALC", -1},    {0, 0, false, "C1_G12_CALC", -1},
      {0, 0, false, "C1_V5_PER", -1},      {0, 0, true, "C1_WORKV5TIME_PER", 5}, {0, 0, false, "CURDAY", 0},
      {0, 0, false, "C1_NS_CHN", 0},
      // "4.1": no heat formula, the channels stay.
      {9, 0, false, "C1_Q1_TOTAL_CALC", -1}, {9, 0, false, "C1_G1_TOTAL", 1},
      // "5.9" and "5.10": both systems use channels 1 and 2.
      {19, 21, false, "C1_G1_PER", 12},    {19, 21, false, "C1_G12_PER_CALC", 1}, {19, 21, false, "C1_SHM2_CALC", 2},
      // "6.1" with a second system of formula 1: both bits of the second difference.
      {23, 0, false, "C1_DT2", -1},        {23, 1, false, "C1_DT2", 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ColumnTag(c.field, SchemesOf(c.shm1, c.shm2), c.v5), c.tag) << c.shm1 << "/" << c.shm2 << " " << c.field;
  EXPECT_EQ(DifferenceLabel("C1_DT1", SchemesOf(0, 0)), "t1-t2, °C");
  EXPECT_EQ(DifferenceLabel("C1_DT2_CALC", SchemesOf(23, 1)), "t3-t4, °C");
  EXPECT_EQ(DifferenceLabel("C1_DT2", SchemesOf(0, 0)), "");
}

TEST(Nrv130Schemes, ReportColumnsByScheme) {
  const Schemes a = SchemesOf(0, 0), b = SchemesOf(2, 1);
  struct Case {
    const Schemes* s;
    const char* column;
    int n, k;  // k 0: a column without channels
    bool shown;
  };
  const Case cases[] = {
      {&a, "G", 1, 1, true},   {&a, "_V", 1, 2, false}, {&a, "T", 1, 2, true},    {&a, "P", 1, 3, false},
      {&a, "DT", 1, 1, true},  {&a, "G", 2, 1, false},  {&a, "DT", 2, 1, false},  {&a, "DT", 2, 2, false},
      {&a, "V", 1, 5, false},  {&a, "Q1", 1, 0, true},  {&a, "Q2", 1, 0, false},  {&a, "G12", 1, 0, false},
      {&a, "TCW", 1, 0, false}, {&b, "G", 1, 2, true},  {&b, "G12", 1, 0, true},  {&b, "DT", 2, 2, true},
      {&b, "T", 2, 4, true},   {&b, "T", 3, 4, true},
  };
  for (const Case& c : cases) {
    const bool shown = c.k ? ChannelColumnShown(c.column, c.n, c.k, *c.s, false)
                           : SchemeColumnShown(c.column, c.n, *c.s, false);
    EXPECT_EQ(shown, c.shown) << c.column << c.n << "/" << c.k;
  }
  EXPECT_TRUE(SchemeColumnShown("Tv5", 3, a, true));

  // Cold-water columns: system 1 needs both t1 and t2 against tх in its
  // mask, system 2 both t3 and t4; the V5 section always has them.
  const struct {
    int shm1, shm2, n;
    const char* column;
    bool shown;
  } cold[] = {
      {4, 0, 1, "TCW", true},    // "2.1": formula 3, bits 16 and 17
      {8, 0, 1, "PCW", true},    // "3.2": formula 7, bits 16 and 17
      {7, 0, 1, "TCW", false},   // "3.1": formula 6, bit 16 alone
      {28, 0, 1, "PCW", false},  // "6.6": formula 11, bit 17 alone
      {0, 5, 2, "TCW", true},    // "2.1": formula 3, bits 18 and 19
      {0, 9, 2, "PCW", true},    // "3.2": formula 6, bits 18 and 19
      {0, 12, 2, "TCW", false},  // "5.1": formula 8, bit 17 alone
      {0, 8, 2, "PCW", false},   // "3.1": formula 9, bit 18 alone
      {0, 1, 2, "TCW", false},   // "1.1": no cold water
      {7, 12, 3, "TCW", true},
  };
  for (const auto& c : cold)
    EXPECT_EQ(SchemeColumnShown(c.column, c.n, SchemesOf(c.shm1, c.shm2), false), c.shown)
        << c.shm1 << "/" << c.shm2 << " " << c.column << c.n;
}

TEST(Nrv130Chart, LinesFollowTheSchemes) {
  struct Case {
    int shm1, shm2, param, system;
    bool v5;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {0, 0, 1, 0, false, {"C1_G1_PER", "", "", "", ""}},
      {0, 0, 1, 2, false, {"", "", "", "", ""}},
      {19, 21, 1, 2, false, {"C1_G1_PER", "C1_G2_PER", "", "", ""}},
      {19, 21, 3, 2, false, {"C1_T1", "C1_T2", "", "", ""}},
      {9, 1, 0, 0, false, {"", "C1_Q2_PER_CALC", "", "", ""}},
      {0, 2, 2, 0, true, {"C1_V1_PER", "", "", "C1_V4_PER", "C1_V5_PER"}},
      {0, 2, 2, 1, true, {"C1_V1_PER", "", "", "", ""}},
      {0, 0, 3, 3, true, {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    const auto lines = ChartLines(c.param, c.system, SchemesOf(c.shm1, c.shm2), c.v5);
    ASSERT_EQ(lines.size(), 5u);
    for (size_t k = 0; k < 5; ++k)
      EXPECT_EQ(lines[k].column, c.columns[k]) << c.shm1 << "/" << c.shm2 << " p" << c.param << " s" << c.system << " " << k;
  }
}

// The chart's boxes as both meters' charts show them.
TEST(Nrv130Chart, TheBoxesOfTheChoices) {
  TestApp();
  for (const char* stem : {"Nrv130", "Nrv30"}) {
    SCOPED_TRACE(stem);
    Nrv130Grafik chart(nullptr, stem, "Гкал");
    QStringList titles;
    for (const QGroupBox* g : chart.findChildren<QGroupBox*>()) titles << g->title();
    const QStringList expected = {"Тепловые системы", " Вид графика ", " Параметр ", "Номер параметра",
                                  " Архивные данные "};
    for (const QString& t : expected) EXPECT_TRUE(titles.contains(t)) << t.toStdString();
    EXPECT_FALSE(titles.contains("Тепловой ввод"));
  }
}

// ---- texts ----

TEST(Nrv130Flags, DecodingOfEachMeter) {
  const auto n130 = HardwareTexts(Nrv130::Traits().sysErrExtraTexts);
  const auto n30 = HardwareTexts(Nrv30::Traits().sysErrExtraTexts);
  struct Case {
    const std::vector<const char*>* hardware;
    RowFlags flags;
    std::vector<std::string> lines;
    std::string sysErr;
  };
  RowFlags poverka;
  poverka.sysErr = 0x1201;
  RowFlags battery;
  battery.sysErr = 0x6000;
  // Bits 15 and above name nothing.
  RowFlags beyond;
  beyond.sysErr = 0x8000;
  RowFlags channel;
  channel.nsChn = 1;
  channel.nsCon = 1u << 26;
  channel.nsTime = {30, 0, 0, 0};
  channel.stop1 = 60;
  const Case cases[] = {
      {&n130, poverka, {"", "Аппаратные НС:", " 0 - Сброс питания", " 9 - Режим \"ПОВЕРКА\"", " C - Отсутствие питания"},
       "0,9,C"},
      {&n130, battery, {"", "Аппаратные НС:"}, ""},
      {&n30, battery, {"", "Аппаратные НС:", " D - Разряд батареи", " E - Внешнее питание"}, "D,E"},
      {&n30, beyond, {"", "Аппаратные НС:"}, ""},
      {&n30, channel, {"", "Канальные НС:", "   0 - Отказ ПР1", " Время НС1: 00:30", "", "НС тепловой системы: ", " Q - ",
                       " Время остановки 1: 01:00"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    std::string sysErr;
    FormatErrorFlags(&lines, {&sysErr}, c.flags, *c.hardware);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(sysErr, c.sysErr);
  }
}



// An НРВ-Н130 block with a value in every section.
std::vector<uint8_t> SampleBlock() {
  std::vector<uint8_t> b(756, 0);
  PutF(b, 0x36, 0.01f);
  PutF(b, 0x5E, 25.5f);
  PutF(b, 0x72, 0.25f);
  PutF(b, 0x86, 0.125f);
  Put32(b, 0x9A, 12345);
  Put16(b, 0xAE, 0x15);
  Put16(b, 0xB4, 1);
  Put16(b, 0xBC, 0xFDF3);
  Put16(b, 0xD4, 9);  // beyond the list
  Put16(b, 0xE4, 0xFFFF);
  Put16(b, 0x116, 1);
  Put16(b, 0x118, 525);
  Put16(b, 0x120, 1);
  Put16(b, 0x128, 4);
  Put16(b, 0x12A, 15);
  Put16(b, 0x12C, 10);
  Put16(b, 0x12E, 1);
  Put16(b, 0x130, 19);
  Put16(b, 0x132, 21);
  Put16(b, 0x134, 1);
  PutF(b, 0x140, 1.05f);
  Put16(b, 0x144, 0x81);
  Put32(b, 0x148, 1u << 19);
  Put16(b, 0x14C, 1);
  Put16(b, 0x18C + 2 * 10, 4);
  Put16(b, 0x18C + 2 * 14, 4);
  Put16(b, 0x18C + 2 * 18, 1);
  Put32(b, 0x1BC, (1u << 0) | (1u << 26));
  return b;
}

// The same settings in an НРВ-Н30 block: one register more before the unit.
std::vector<uint8_t> ToNrv30(const std::vector<uint8_t>& b130) {
  std::vector<uint8_t> b(628, 0);
  std::copy_n(b130.begin(), kShiftedSettingsFrom, b.begin());
  std::copy(b130.begin() + kShiftedSettingsFrom, b130.begin() + kShiftedSettingsFrom + (628 - kShiftedSettingsFrom - 2),
            b.begin() + kShiftedSettingsFrom + 2);
  return b;
}

TEST(Nrv130Settings, GoldenTextsForBothBlocks) {
  const std::filesystem::path dir = std::filesystem::path(DORTEX_SOURCE_DIR) / "tests/devices/Nrv130/data";
  const struct {
    std::vector<uint8_t> block;
    const char* golden;
  } cases[] = {{std::vector<uint8_t>(756, 0), "settings_zero.txt"}, {SampleBlock(), "settings_sample.txt"}};
  for (const auto& c : cases) {
    const std::string text = FormatDeviceSettings(c.block, Nrv130::Traits().settingsShift);
    if (std::getenv("NRV130_WRITE_GOLDEN")) std::ofstream(dir / c.golden, std::ios::binary) << text;
    EXPECT_EQ(text, ReadFile(dir / c.golden)) << c.golden;
    // The НРВ-Н30 block with the same settings reads the same.
    EXPECT_EQ(FormatDeviceSettings(ToNrv30(c.block), Nrv30::Traits().settingsShift), text) << c.golden;
  }
  // The word where the НРВ-Н130 block keeps the unit is no setting of the
  // НРВ-Н30 block; its unit lies one register on.
  const size_t s30 = Nrv30::Traits().settingsShift;
  std::vector<uint8_t> stray(628, 0), gdj(628, 0);
  stray[0x116] = 1;
  gdj[0x118] = 1;
  EXPECT_EQ(FormatDeviceSettings(stray, s30), FormatDeviceSettings(std::vector<uint8_t>(628, 0), s30));
  EXPECT_NE(FormatDeviceSettings(gdj, s30).find("Единица измерения тепловой энергии   ГДж\n"), std::string::npos);
  // A short block reads as zeros beyond its end.
  EXPECT_EQ(FormatDeviceSettings(std::vector<uint8_t>(10, 0), 0), FormatDeviceSettings(std::vector<uint8_t>(756, 0), 0));
}

TEST(Nrv130Settings, TransducerSerialNumbersAreSigned) {
  const struct {
    uint32_t word;
    const char* shown;
  } cases[] = {{12345, "000012345"}, {0xFFFFFFFFu, "-00000001"}, {0x80000000u, "-2147483648"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> b(756, 0);
    Put32(b, 0x9A + 8, c.word);  // the third transducer
    const std::string row = std::string("Заводской номер ПР       000000000  000000000  ") + c.shown +
                            "  000000000  000000000\n\n";
    EXPECT_NE(FormatDeviceSettings(b, Nrv130::Traits().settingsShift).find(row), std::string::npos) << c.shown;
  }
}

// The settings box shows the text as it was built, every blank kept, so the
// values of a row stand under their channel's heading.
TEST(Nrv130Settings, TheBoxKeepsTheColumnsOfTheText) {
  TestApp();
  const std::string built = FormatDeviceSettings(SampleBlock(), Nrv130::Traits().settingsShift);
  TFormErr box;
  QString shown;
  bool fixed = false, whole = false;
  std::vector<std::vector<qreal>> columns;  // x of each channel column, per row of the flow block
  QTimer::singleShot(0, [&] {
    fixed = QFontInfo(box.HTLabel->font()).fixedPitch();
    QTextDocument doc;
    doc.setDefaultFont(box.HTLabel->font());
    doc.setHtml(box.HTLabel->text());
    shown = doc.toPlainText();
    doc.setTextWidth(-1);
    doc.documentLayout();
    // The heading row and the five value rows of the flow channels (lines
    // 2..7 of the text): each channel's column begins at character 25 + 11k.
    const QStringList lines = QString::fromStdString(built).remove("<b>").remove("</b>").split('\n');
    int at = 0;
    for (int l = 0; l < 8; ++l) {
      if (l >= 2) {
        const QTextBlock b = doc.findBlock(at);
        const QTextLayout* layout = b.layout();
        const int inBlock = at - b.position();
        const QTextLine line = layout->lineForTextPosition(inBlock);
        std::vector<qreal> xs;
        for (int k = 0; k < 5; ++k) xs.push_back(line.cursorToX(inBlock + 25 + 11 * k));
        columns.push_back(xs);
      }
      at += static_cast<int>(lines[l].size()) + 1;
    }
    const int need = box.HTLabel->sizeHint().width() + 2 * box.ScrollBox->frameWidth() + 40;
    whole = need > box.screen()->availableGeometry().width() ||
            box.ScrollBox->horizontalScrollBar()->maximum() == 0;
    box.accept();
  });
  box.ShowHtml("Настройки прибора", QString::fromStdString(built));
  EXPECT_TRUE(fixed);
  EXPECT_EQ(shown.toStdString(), QString::fromStdString(built).remove("<b>").remove("</b>").toStdString());
  ASSERT_EQ(columns.size(), 6u);
  for (size_t r = 1; r < columns.size(); ++r)
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(columns[r][k], columns[0][k]) << "row " << r << " channel " << k;
  EXPECT_TRUE(whole);
}

// ---- both windows on one database ----

// An own report "Nrv130_<name>.fr3" in the report folder of a test folder:
// a title line of `text`, then the further bands given. Returns the folder.
std::filesystem::path OwnReport(const std::string& folder, const std::string& name, const std::string& text,
                                const std::string& bands = {}) {
  const std::filesystem::path dir = std::filesystem::path(DORTEX_TEST_DIR) / folder;
  std::filesystem::create_directories(dir / "report");
  std::ofstream(dir / "report" / ("Nrv130_" + name + ".fr3"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report title=\"" << name << "\">\n"
      << R"( <page name="Page1" width="210" height="297" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10">
 <band type="ReportTitle" name="Title" height="5">
  <text name="Vars" left="0" top="0" width="190" height="5" text=")"
      << text << "\"/>\n </band>\n" << bands << " </page>\n</report>";
  return dir;
}

// The window with its dialogs caught.
class Window : public Td_Nrv130 {
 public:
  using Td_Nrv130::Td_Nrv130;
  using Td_Nrv130::CellColour;
  QString settingsText;
  QStringList decoded;
  std::string programDir = DORTEX_SOURCE_DIR;
  int reportRow = 0;
  std::string reportText, reportError;
  std::vector<std::string> pageNames;
  stReportOptions reportOptions{};
  bool setOptions = false;
  bool setSystems = false;  // the heat systems changed in the dialog too
  bool design = false;      // the dialog left through "Дизайнер"
  bool designerShown = false;
  std::vector<std::string> variables;  // as the report has them, in order

 protected:
  std::string ProgramDir() const override { return programDir; }
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    m.BeginExecute(period, false, index, &names);
    m.FormSettings()->LoadDefaults();  // the columns of "Показывать все столбцы", as its OK loads them
    m.lstRepForms->setCurrentRow(reportRow);
    stReportOptions* o = m.EndExecute(true, index, &names);
    if (o && setOptions) {
      o->Pages = reportOptions.Pages;
      if (setSystems) o->Systems = reportOptions.Systems;
      o->ModelVersion = reportOptions.ModelVersion;
    }
    if (o) o->Designer = design ? 1 : 0;
    return o;
  }
  void ShowReport(dortex::report::Report& r, bool designer, const std::string&) override {
    designerShown = designer;
    variables = r.VariableNames();
    pageNames.clear();
    for (const auto& p : r.pages) pageNames.push_back(p.name);
    reportText = r.Prepare().PlainText();
  }
  void ShowReportError(const std::string& text) override { reportError = text; }
  void ShowSettings(const QString&, const QString& text) override { settingsText = text; }
  void ShowDecoding(const QString&, const QStringList& lines) override { decoded = lines; }
};

struct Seed {
  bool nrv30;
  int64_t num;
  int shm1, shm2;
  int unit;
  bool v5;
  std::vector<uint8_t> settings;
};

class Nrv130Window : public NrvWindowSuite {
 protected:
  static void SetUpTestSuite() { OpenSuite("nrv130win.fdb", {"Nrv130_Dev", "Nrv30_Dev"}); }
  static LoadedPlugin* N130() { return plugins_[0]; }
  static LoadedPlugin* N30() { return plugins_[1]; }

  // A device with a current row, three day rows (7..9 March 2024) and an
  // hour row of 8 March.
  static int32_t Device(const Seed& s) {
    int hdr = 0;
    const int32_t devId = AddDevice(s.nrv30 ? "НРВ-Н30.1.1" : "НРВ-Н130.1.1", s.num, hdr);
    DbParams cur = {{"HDR_ID", hdr},
                    {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 10, 12, 0, 0))},
                    {"UNITOFMEASUREHEAT", s.unit},
                    {"V5VIS", s.v5 ? 1 : 0},
                    {"TOTALWORKTIME", 1380},
                    {"SYSERR", s.nrv30 ? 0x6000 : 0x1201},
                    {"DISCRETEOUTPUTS", 5},
                    {"C1_NS_CHN", int64_t{1}},
                    {"C1_Q1_TOTAL", 1.0},
                    {"C1_SHM1", s.shm1},
                    {"C1_SHM2", s.shm2}};
    if (!s.settings.empty()) cur.push_back({"SETTINGS", std::string(s.settings.begin(), s.settings.end())});
    Insert("NRV130_CUR", cur, "CUR_ID");
    int32_t day8 = 0;
    const struct {
      int day;
      int work;
      double q1;
    } days[] = {{7, 3560, 100}, {8, 4000, 120}, {9, 5000, 150}};
    for (const auto& d : days) {
      const int32_t id = Insert("NRV130_DAY",
                                {{"HDR_ID", hdr},
                                 {"CURDAY", DbValue::Date(EncodeDate(2024, 3, d.day))},
                                 {"WORKTIME_TOTAL", d.work},
                                 {"C1_WORKCONTIME1_PER", 1380},
                                 {"C1_Q1_TOTAL", d.q1},
                                 {"C1_Q1_PER", 10.0},
                                 {"C1_T1", 70.0},
                                 {"C1_T2", 45.0},
                                 {"C1_T3", 40.0},
                                 {"C1_T4", 30.0},
                                 {"C1_SHM1", s.shm1},
                                 {"C1_SHM2", s.shm2},
                                 {"C1_NS_CON", int64_t{1} << 2}},
                                "DAY_ID")
                             .AsInteger();
      if (d.day == 8) day8 = id;
    }
    // A heat-system word with bit 31 is stored negative.
    Insert("NRV130_HOUR",
           {{"HDR_ID", hdr},
            {"DAY_ID", day8},
            {"CURDAY", DbValue::Timestamp(EncodeDateTime(2024, 3, 8, 0, 0, 0))},
            {"CURHOUR", 1},
            {"SYSERR", s.nrv30 ? 0x6000 : 0x1000},
            {"C1_NS_CON", int64_t{-2147483647 - 1}},
            {"C1_WORKCONTIME1_PER", 45}},
           "HOUR_ID");
    return devId;
  }

  static bool Visible(TIBQuery& q, const std::string& field) {
    TField* f = q.FindField(field);
    return f && f->Visible;
  }
  static const Nrv130Traits& TraitsOf(bool nrv30) { return nrv30 ? Nrv30::Traits() : Nrv130::Traits(); }
};

TEST_F(Nrv130Window, ColumnsBoxesAndColoursFollowTheSchemes) {
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    const int32_t a = Device({nrv30, 13001, 0, 0, 0, false, {}});
    const int32_t b = Device({nrv30, 13002, 19, 21, 0, true, {}});
    Window wa(TraitsOf(nrv30)), wb(TraitsOf(nrv30));
    wa.OpenDevice(db_, a);
    wb.OpenDevice(db_, b);
    const std::string stem = nrv30 ? "Nrv30" : "Nrv130";
    EXPECT_EQ(wa.GridLayoutPath, stem + "\\DataForm\\dbGrid\\1.1-Не исп.");
    EXPECT_EQ(wb.GridLayoutPath, stem + "\\DataForm\\dbGrid\\5.9-5.10");
    EXPECT_TRUE(wa.chkTS1->isChecked());
    EXPECT_FALSE(wa.chkTS2->isEnabled());
    EXPECT_FALSE(wa.chkV5->isChecked());
    EXPECT_TRUE(wb.chkV5->isChecked());
    struct Case {
      Window* w;
      TIBQuery* q;
      const char* field;
      bool visible;
    };
    const Case cases[] = {
        {&wa, wa.qrCur, "C1_Q1_TOTAL_CALC", true}, {&wa, wa.qrCur, "C1_Q2_TOTAL_CALC", false},
        {&wa, wa.qrDay, "C1_G1_PER", true},        {&wa, wa.qrDay, "C1_G2_PER", false},
        {&wa, wa.qrHour, "C1_T2", true},           {&wa, wa.qrHour, "C1_T3", false},
        {&wa, wa.qrTotalLast, "C1_V5_CALC", false}, {&wa, wa.qrDay, "C1_SHM2_CALC", false},
        {&wa, wa.qrCur, "C1_SHM1_CALC", false},    {&wa, wa.qrCur, "C1_NS_CHN", true},
        {&wb, wb.qrDay, "C1_G12_PER_CALC", true},  {&wb, wb.qrDay, "C1_Q2_PER_CALC", true},
        {&wb, wb.qrCur, "C1_V5_TOTAL", true},      {&wb, wb.qrTotalLast, "C1_G3_CALC", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Visible(*c.q, c.field), c.visible) << c.field;
    EXPECT_EQ(wa.qrDay->FieldByName("C1_DT1_CALC").DisplayLabel, "t1-t2, °C");
    // Colours by tag: system 1, both systems, V5.
    EXPECT_EQ(wa.CellColour(*wa.qrDay, wa.qrDay->FieldByName("C1_G1_PER")), QColor(255, 182, 193));
    EXPECT_EQ(wb.CellColour(*wb.qrDay, wb.qrDay->FieldByName("C1_G1_PER")), QColor(247, 206, 166));
    EXPECT_EQ(wb.CellColour(*wb.qrDay, wb.qrDay->FieldByName("C1_V5_PER")), QColor(227, 209, 241));
    EXPECT_FALSE(wb.CellColour(*wb.qrDay, wb.qrDay->FieldByName("CURDAY")).isValid());
    // Unchecking system 1 leaves the shared columns while system 2 is checked.
    wb.chkTS1->setChecked(false);
    wb.chbSystemClick(wb.chkTS1);
    EXPECT_FALSE(Visible(*wb.qrDay, "C1_Q1_PER_CALC"));
    EXPECT_TRUE(Visible(*wb.qrDay, "C1_G1_PER"));
    wb.chkTS2->setChecked(false);
    wb.chbSystemClick(wb.chkTS2);
    EXPECT_FALSE(Visible(*wb.qrDay, "C1_G1_PER"));
  }
}

TEST_F(Nrv130Window, UnitsTotalsFlagsAndDecoding) {
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    const int32_t dev = Device({nrv30, 13003, 0, 0, 0, false, {}});
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, dev);
    // Whole period: no day before the first, so its start is its total less its own day.
    EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_Q1_CALC").AsFloat(), 150 - (100 - 10));
    w.SetPeriod(EncodeDate(2024, 3, 8), EncodeDate(2024, 3, 9));
    EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_Q1_CALC").AsFloat(), 50);
    EXPECT_EQ(w.qrTotalLast->FieldByName("WORKTIME_CALC").AsInteger(), 1440);
    EXPECT_DOUBLE_EQ(w.qrTotalLast->FieldByName("C1_DT2_CALC").AsFloat(), 10);
    // 1.000 Гкал shown as 4.187 ГДж.
    w.actQdimSwitchExecute();
    EXPECT_EQ(w.qrCur->FieldByName("C1_Q1_TOTAL_CALC").DisplayLabel, "Q1, ГДж");
    w.qrCur->Last();
    EXPECT_EQ(w.qrCur->FieldByName("C1_Q1_TOTAL_CALC").DisplayText(), "4.187");

    const int row = w.qrCur->RecordCount() - 1;
    struct Cell {
      const char* field;
      const char* text;
    };
    for (Cell c : {Cell{"TOTALWORKTIME", "23:00"}, Cell{"SYSERR", nrv30 ? "D,E" : "0,9,C"}, Cell{"C1_NS_CHN", "0"},
                   Cell{"DISCRETEOUTPUTS", "1-3"}, Cell{"SYSFLAG", ""}})
      EXPECT_EQ(*w.FieldText(*w.qrCur, row, w.qrCur->FieldByName(c.field)), c.text) << c.field;
    w.qrDay->First();
    EXPECT_EQ(w.qrDay->FieldByName("C1_NS_CON1_CALC").AsString(), "");
    EXPECT_EQ(w.qrDay->FieldByName("C1_SHM2_CALC").AsString(), "Не исп.");

    // The error lists find the negative word too.
    w.OpenErrorQueries(EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 31));
    ASSERT_EQ(w.qrErrC[0]->RecordCount(), 1);
    EXPECT_EQ(w.qrErrC[0]->FieldByName("C1_NS_CON_STR").AsString(), "V");
    EXPECT_EQ(w.qrErrC[0]->FieldByName("C1_STOPCONTIME1_PER").AsInteger(), 15);
    ASSERT_EQ(w.qrErrSYS->RecordCount(), 1);
    EXPECT_EQ(w.qrErrSYS->FieldByName("SYSERR_STR").AsString(), nrv30 ? "D,E" : "C");

    w.qrDay->First();
    ASSERT_EQ(w.qrHour->RecordCount(), 1);
    w.dbgHour->DoubleClickRow(0);
    QStringList expected = {"Часовые параметры параметы на 08.03.2024 с 00:00 до 01:00", "", "", "Аппаратные НС:"};
    if (nrv30) expected << " D - Разряд батареи" << " E - Внешнее питание";
    else expected << " C - Отсутствие питания";
    expected << "" << "НС тепловой системы: " << " V - Останов ТС2" << " Время остановки 1: 00:15"
             << " Время остановки 2: 01:00";
    EXPECT_EQ(w.decoded, expected);
  }
}

// The hardware list of the reports holds the hours whose hardware or
// event word is above 0.
TEST_F(Nrv130Window, TheHardwareListTakesTheHoursWithAFlag) {
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    const int32_t dev = Device({nrv30, nrv30 ? 13031 : 13011, 0, 0, 0, false, {}});
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, dev);
    const DbValue hdr = w.qrHdr->FieldByName("HDR_ID").Value();
    DbValue day;
    for (int r = 0; r < w.qrDay->RecordCount(); ++r)
      if (w.qrDay->ValueAt(r, w.qrDay->FieldByName("CURDAY").Index()).AsDateTime() == EncodeDate(2024, 3, 8))
        day = w.qrDay->ValueAt(r, w.qrDay->FieldByName("DAY_ID").Index());
    ASSERT_FALSE(day.IsNull());
    struct Case {
      int hour;
      int64_t sysErr, sysFlag;
      bool listed;
    };
    const Case cases[] = {
        {2, int64_t{-2147483647 - 1}, 0, false},
        {3, 0, int64_t{-2147483647 - 1}, false},
        {4, 0, 0, false},
        {5, 0, 1, true},
        {6, 0x0001, 0, true},
    };
    for (const Case& c : cases)
      Insert("NRV130_HOUR",
             {{"HDR_ID", hdr},
              {"DAY_ID", day},
              {"CURDAY", DbValue::Timestamp(EncodeDateTime(2024, 3, 8, 0, 0, 0))},
              {"CURHOUR", c.hour},
              {"SYSERR", c.sysErr},
              {"SYSFLAG", c.sysFlag}},
             "HOUR_ID");
    w.OpenErrorQueries(EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 31));
    std::vector<int> listed;
    for (int r = 0; r < w.qrErrSYS->RecordCount(); ++r)
      listed.push_back(static_cast<int>(w.qrErrSYS->ValueAt(r, w.qrErrSYS->FieldByName("CURHOUR").Index()).AsInt64()));
    std::vector<int> expected = {1};  // the device's own hour
    for (const Case& c : cases)
      if (c.listed) expected.push_back(c.hour);
    EXPECT_EQ(listed, expected);
  }
}

TEST_F(Nrv130Window, SettingsAndReports) {
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    const std::vector<uint8_t> block = nrv30 ? ToNrv30(SampleBlock()) : SampleBlock();
    const int32_t dev = Device({nrv30, 13004, 0, 0, 0, false, block});
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, dev);
    w.actSettings->trigger();
    EXPECT_EQ(w.settingsText.toStdString(), ReadFile(std::filesystem::path(DORTEX_SOURCE_DIR) /
                                                     "tests/devices/Nrv130/data/settings_sample.txt"));

    // An own report listing variables, the model and the error hours.
    const std::filesystem::path dir = OwnReport(
        "nrv130report", "Флаги",
        "Лето [summerStart] Зима [winterStart] tхв [tcw_summer] Q1 [Q1_vis] Q2 [Q2_vis] [dsModels.MODEL_NAME]",
        R"( <band type="MasterData" name="dErr" height="5" dataSet="dsErrC1">
  <text name="Err" left="0" top="0" width="150" height="5" text="НС [dsErrC1.C1_NS_CON_STR] останов [dsErrC1.C1_STOPCONTIME1_PER]"/>
 </band>
)");
    w.programDir = dir.string();
    w.reportRow = 3;
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    EXPECT_NE(w.reportText.find("НС V останов 15"), std::string::npos) << w.reportText;
    const std::string model = nrv30 ? "НРВ-Н30" : "НРВ-Н130";
    EXPECT_NE(w.reportText.find("Лето 15.04 Зима 1.10 tхв 5,25 Q1 True Q2 False " + model + "\n"), std::string::npos)
        << w.reportText;

    // The shipped standard report: system 2 and V5 unused, so the window
    // leaves them unchecked and the dialog starts without them: their pages
    // go; the settings page carries the settings text.
    w.programDir = DORTEX_SOURCE_DIR;
    w.reportRow = 0;
    w.setOptions = true;
    w.reportOptions.Pages = 1 | 2 | 4 | 8 | 16;
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    for (const std::string& p : w.pageNames) EXPECT_EQ(p.find_first_of("23"), std::string::npos) << p;
    EXPECT_NE(std::find(w.pageNames.begin(), w.pageNames.end(), "PageSettings"), w.pageNames.end());
    EXPECT_NE(w.reportText.find("t1-t2, °C"), std::string::npos);
    EXPECT_NE(w.reportText.find("Единица измерения тепловой энергии   ГДж"), std::string::npos);
    EXPECT_NE(w.reportText.find("Тепловычислитель " + model + ","), std::string::npos);
    // The full reports.
    for (int row : {1, 2}) {
      w.reportRow = row;
      w.actReportExecute();
      EXPECT_EQ(w.reportError, "") << row;
      EXPECT_NE(w.reportText.find("Тепловая система 1"), std::string::npos) << row;
    }
  }
}

TEST_F(Nrv130Window, ReportChoicesFollowTheWindowAndTheSchemes) {
  // The temperature-difference flags by the schemes of the newest row.
  const std::filesystem::path dir =
      OwnReport("nrv130flags", "Разности", "dt [DT1_T1_T2_vis] [DT2_T3_T4_vis] [DT2_T2_T3_vis]");
  const struct {
    int shm1, shm2;
    const char* text;
  } flags[] = {
      {0, 0, "dt True False False"},  // "1.1", "Не исп."
      {0, 1, "dt True True True"},    // system 2 "1.1": bits 21 and 22
      {23, 0, "dt True True True"},   // "6.1": bit 21 alone
      {24, 0, "dt True True False"},  // "6.2": bit 22 alone
  };
  int32_t number = 13100;
  for (const auto& c : flags) {
    Window w(Nrv130::Traits());
    w.OpenDevice(db_, Device({false, ++number, c.shm1, c.shm2, 0, false, SampleBlock()}));
    w.programDir = dir.string();
    w.reportRow = 3;
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    EXPECT_NE(w.reportText.find(std::string(c.text) + "\n"), std::string::npos)
        << c.shm1 << "/" << c.shm2 << ": " << w.reportText;
  }

  // The standard report's pages: the dialog starts with the heat systems
  // the window shows, and the operator may choose others there.
  auto has = [](const Window& w, const char* page) {
    return std::find(w.pageNames.begin(), w.pageNames.end(), page) != w.pageNames.end();
  };
  const struct {
    bool system1;     // the window's box of system 1
    int dialog;       // the systems chosen in the dialog (-1: as the dialog starts)
    bool stored;      // settings stored with the newest current row
    std::vector<const char*> shown, gone;
  } pages[] = {
      {true, -1, true, {"PageTotal1", "PageDay1", "PageError1", "PageSettings"}, {"PageTotal2", "PageTotal3", "PageHour3"}},
      // System 1 unchecked in the window: its pages go, its abnormal
      // situations stay with the page flag.
      {false, -1, true, {"PageTitle", "PageError1", "PageErrorSYS"},
       {"PageTotal1", "PageCurrent1", "PageDay1", "PageHour1"}},
      // System 2 chosen in the dialog although its scheme is unused.
      {true, 1 | 2, true, {"PageTotal1", "PageTotal2", "PageHour2"}, {"PageTotal3"}},
      // No settings stored: the settings page asked for stays as the template has it.
      {true, -1, false, {"PageTotal1", "PageSettings"}, {}},
  };
  for (const auto& c : pages) {
    Window w(Nrv130::Traits());
    w.OpenDevice(db_, Device({false, ++number, 0, 0, 0, false, c.stored ? SampleBlock() : std::vector<uint8_t>{}}));
    w.chkTS1->setChecked(c.system1);
    w.chbSystemClick(w.chkTS1);
    w.programDir = DORTEX_SOURCE_DIR;
    w.reportRow = 0;
    w.setOptions = true;
    w.reportOptions.Pages = 1 | 2 | 4 | 8 | 16;
    w.setSystems = c.dialog >= 0;
    w.reportOptions.Systems = static_cast<uint8_t>(c.dialog);
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    for (const char* p : c.shown) EXPECT_TRUE(has(w, p)) << c.system1 << "/" << c.dialog << " " << p;
    for (const char* p : c.gone) EXPECT_FALSE(has(w, p)) << c.system1 << "/" << c.dialog << " " << p;
  }
}

// The form's sizes and the hour grid's own catalogue: its total times
// without a width of their own, its day out of the grid under its name;
// the text of the period averages.
TEST_F(Nrv130Window, TheFormsSizesAndTheHourGridsColumns) {
  int32_t number = 13200;
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, Device({nrv30, ++number, 0, 0, 0, false, {}}));
    w.SetStorage(nullptr);
    w.show();
    EXPECT_GE(w.minimumWidth(), 779);
    EXPECT_GE(w.minimumHeight(), 540);
    // It opens at its least size (771 x 506 inside would be less).
    EXPECT_EQ(w.size(), w.minimumSize());
    const struct {
      TIBQuery* q;
      const char* field;
      int width;
    } widths[] = {
        {w.qrDay, "WORKTIME_PER", 10}, {w.qrDay, "OFFPOWER_PER", 10}, {w.qrDay, "CURDAY", 15},
        {w.qrHour, "WORKTIME_PER", 0}, {w.qrHour, "OFFPOWER_PER", 0}, {w.qrHour, "CURHOUR", 5},
        {w.qrHour, "CURDAY", nrv30 ? 0 : 15}, {w.qrHour, "SYSERR", 20}, {w.qrHour, "C1_NS_CON", 35},
    };
    for (const auto& c : widths) EXPECT_EQ(c.q->FieldByName(c.field).DisplayWidth, c.width) << c.field;
    const TField& day = w.qrHour->FieldByName("CURDAY");
    EXPECT_FALSE(day.Visible);
    EXPECT_EQ(day.DisplayLabel, "День");
    EXPECT_EQ(day.DisplayFormat, "dd.mm.yyyy");
    EXPECT_EQ(w.qrHour->FieldByName("CURHOUR").DisplayLabel, "Час");
    // The empty error column is the hour rows' alone.
    EXPECT_NE(w.qrHour->FindField("SYS_ERR_CALC"), nullptr);
    EXPECT_EQ(w.qrDay->FindField("SYS_ERR_CALC"), nullptr);
    EXPECT_EQ(w.qrCur->FindField("SYS_ERR_CALC"), nullptr);
    // The averages of the whole period.
    EXPECT_EQ(w.qrTotal->SQL(),
              "select AVG(C1_T1) as C1_T1, AVG(C1_T2) as C1_T2, AVG(C1_T3) as C1_T3, AVG(C1_T4) as C1_T4, AVG(C1_P1) as "
              "C1_P1, AVG(C1_P2) as C1_P2, AVG(C1_P3) as C1_P3, AVG(C1_P4) as C1_P4, SUM(C1_NS_CHN + C1_NS_CON + SYSERR) "
              "as C1_ERR, AVG(TCW_MID) as TCW, AVG(PCW_MID) as PCW from NRV130_DAY where (HDR_ID=:HDR_ID)");
    w.close();
  }
}

// The chart's line actions K1..K5 follow their boxes: enabled only while the
// box is ticked and shown. The chart keeps its size and position with its
// choices and opens with them again.
TEST_F(Nrv130Window, TheChartsLineActionsFollowTheBoxesAndItsPlaceIsKept) {
  int32_t number = 13290;
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    const char* stem = nrv30 ? "Nrv30" : "Nrv130";
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, Device({nrv30, ++number, 19, 21, 0, false, {}}));
    auto& store = dortex::SettingsStore::Instance();
    const std::string key = std::string(dortex::kGuiKey) + "\\" + stem + "\\GraphForm";
    store.DeleteKey(key);
    const DbValue hdr = w.qrCur->FieldByName("HDR_ID").Value();
    // The chart as the data window opens it, on the window's queries.
    const auto open = [&](Nrv130Grafik& chart) {
      chart.dayQuery = w.qrDay;
      chart.hourQuery = w.qrHour;
      chart.curQuery = w.qrCur;
      chart.storageAttached = true;
      chart.Prepare(hdr, {});
    };
    QSize kept;
    {
      Nrv130Grafik chart(&w, stem, "Гкал");
      open(chart);
      // "Масса (G)" of "Все системы" with the schemes 5.9 and 5.10: G1 and G2.
      chart.rgParamGroup->button(1)->click();
      std::vector<bool> enabled, boxes;
      for (int k = 0; k < 5; ++k) {
        enabled.push_back(chart.actLine[k]->isEnabled());
        boxes.push_back(chart.chkK[k]->isChecked() && !chart.chkK[k]->isHidden());
      }
      EXPECT_EQ(enabled, boxes);
      EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, false, false}));
      chart.chkK[1]->click();  // unticked
      EXPECT_FALSE(chart.actLine[1]->isEnabled());
      chart.chkK[1]->click();
      EXPECT_TRUE(chart.actLine[1]->isEnabled());
      chart.resize(chart.width() + 37, chart.height() + 23);
      kept = chart.size();
      chart.close();
    }
    {
      Nrv130Grafik chart(&w, stem, "Гкал");
      open(chart);
      EXPECT_EQ(chart.size(), kept);
      chart.close();
    }
    store.DeleteKey(key);
  }
}

// Minute counts show hours and minutes, each truncated toward zero and
// signed on its own: a counter that went back gives a negative period time;
// a count without a value shows 00:00.
TEST_F(Nrv130Window, MinutesOfThePeriodShowTheirSignInBothParts) {
  int32_t number = 13210;
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    int hdr = 0;
    const int32_t dev = AddDevice(nrv30 ? "НРВ-Н30.1.1" : "НРВ-Н130.1.1", ++number, hdr);
    Insert("NRV130_CUR", {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 4, 10, 12, 0, 0))}},
           "CUR_ID");
    // Working-time counters of 5..10 April.
    const int work[] = {5000, 4925, 4895, 5020, 6400, 12400};
    for (int d = 0; d < 6; ++d)
      Insert("NRV130_DAY",
             {{"HDR_ID", hdr}, {"CURDAY", DbValue::Date(EncodeDate(2024, 4, 5 + d))}, {"WORKTIME_TOTAL", work[d]}},
             "DAY_ID");
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, dev);
    const struct {
      int day;  // the one day of the period
      int minutes;
      const char* text;
    } cases[] = {{6, -75, "-01:-15"}, {7, -30, "00:-30"}, {8, 125, "02:05"}, {9, 1380, "23:00"}, {10, 6000, "100:00"}};
    for (const auto& c : cases) {
      w.SetPeriod(EncodeDate(2024, 4, c.day), EncodeDate(2024, 4, c.day));
      TField& f = w.qrTotalLast->FieldByName("WORKTIME_CALC");
      ASSERT_EQ(f.AsInteger(), c.minutes) << c.day;
      EXPECT_EQ(*w.FieldText(*w.qrTotalLast, 0, f), c.text) << c.day;
    }
    // A day without its power-off minutes shows none.
    ASSERT_TRUE(w.qrDay->FieldByName("OFFPOWER_PER").IsNull());
    EXPECT_EQ(*w.FieldText(*w.qrDay, 0, w.qrDay->FieldByName("OFFPOWER_PER")), "00:00");
  }
}

// The schemes of the window's columns come from the newest current row as
// the window opens; the reports read the row the current values stand on;
// a system's box only shows and hides the columns the opening tagged.
TEST_F(Nrv130Window, SchemesOfTheCurrentRowTheCursorStandsOn) {
  const std::filesystem::path dir = OwnReport("nrv130rows", "Схемы", "q2 [Q2_vis] g12 [G1_G2_vis] dt1 [DT1_T1_T2_vis]");
  int32_t number = 13220;
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    const std::vector<uint8_t> block = nrv30 ? ToNrv30(SampleBlock()) : SampleBlock();
    const std::string settings(block.begin(), block.end());
    int hdr = 0;
    const int32_t dev = AddDevice(nrv30 ? "НРВ-Н30.1.1" : "НРВ-Н130.1.1", ++number, hdr);
    // An older row of the schemes "5.9" and "5.10", the newest of "1.1" and "Не исп.".
    const struct {
      int day, shm1, shm2;
    } rows[] = {{9, 19, 21}, {10, 0, 0}};
    for (const auto& r : rows)
      Insert("NRV130_CUR",
             {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, r.day, 12, 0, 0))},
              {"UNITOFMEASUREHEAT", 0}, {"C1_SHM1", r.shm1}, {"C1_SHM2", r.shm2}, {"SETTINGS", settings}},
             "CUR_ID");
    Insert("NRV130_DAY", {{"HDR_ID", hdr}, {"CURDAY", DbValue::Date(EncodeDate(2024, 3, 9))}}, "DAY_ID");
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, dev);
    ASSERT_EQ(w.qrCur->RecordCount(), 2);
    ASSERT_EQ(w.qrCur->RecNo(), 1);
    const std::string stem = nrv30 ? "Nrv30" : "Nrv130";
    EXPECT_EQ(w.GridLayoutPath, stem + "\\DataForm\\dbGrid\\1.1-Не исп.");
    EXPECT_FALSE(w.chkTS2->isEnabled());
    EXPECT_FALSE(Visible(*w.qrCur, "C1_G2_TOTAL"));
    w.programDir = dir.string();
    w.reportRow = 3;

    const struct {
      int row;  // the current row stood on
      const char* report;
    } cases[] = {{0, "q2 True g12 True dt1 True"}, {1, "q2 False g12 False dt1 True"}};
    for (const auto& c : cases) {
      w.qrCur->SetRecNo(c.row);
      EXPECT_EQ(w.CurrentSchemes().Combined(), SchemesOf(rows[c.row].shm1, rows[c.row].shm2).Combined()) << c.row;
      // The box's click keeps the columns the opening gave.
      w.chkTS1->setChecked(false);
      w.chbSystemClick(w.chkTS1);
      EXPECT_FALSE(Visible(*w.qrCur, "C1_G1_TOTAL")) << c.row;
      w.chkTS1->setChecked(true);
      w.chbSystemClick(w.chkTS1);
      EXPECT_TRUE(Visible(*w.qrCur, "C1_G1_TOTAL")) << c.row;
      EXPECT_FALSE(Visible(*w.qrCur, "C1_G2_TOTAL")) << c.row;
      EXPECT_FALSE(Visible(*w.qrDay, "C1_Q2_PER_CALC")) << c.row;
      EXPECT_FALSE(w.chkTS2->isEnabled()) << c.row;
      w.qrCur->SetRecNo(c.row);
      w.actReportExecute();
      EXPECT_EQ(w.reportError, "");
      EXPECT_NE(w.reportText.find(std::string(c.report) + "\n"), std::string::npos) << c.row << ": " << w.reportText;
    }
  }
}

// With more than ten current rows the report gets the newest ten, and its
// schemes come from the first of them (the 16th of 25); afterwards the
// current values have their plain text and all rows again.
TEST_F(Nrv130Window, AReportOfManyCurrentRowsTakesTheNewestTen) {
  const std::filesystem::path dir = OwnReport("nrv130ten", "Десять", "q2 [Q2_vis]");
  int32_t number = 13320;
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    const std::vector<uint8_t> block = nrv30 ? ToNrv30(SampleBlock()) : SampleBlock();
    const std::string settings(block.begin(), block.end());
    int hdr = 0;
    const int32_t dev = AddDevice(nrv30 ? "НРВ-Н30.1.1" : "НРВ-Н130.1.1", ++number, hdr);
    // Every row of the schemes "5.9" and "5.10" (heat of system 2) but the
    // 16th, of "1.1" and "Не исп.".
    for (int k = 1; k <= 25; ++k)
      Insert("NRV130_CUR",
             {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 1, 0, 0, 0) + k / 24.0)},
              {"UNITOFMEASUREHEAT", 0}, {"C1_SHM1", k == 16 ? 0 : 19}, {"C1_SHM2", k == 16 ? 0 : 21},
              {"SETTINGS", settings}},
             "CUR_ID");
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, dev);
    ASSERT_EQ(w.qrCur->RecordCount(), 25);
    w.programDir = dir.string();
    w.reportRow = 3;
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    EXPECT_NE(w.reportText.find("q2 False\n"), std::string::npos) << w.reportText;
    // Each plug-in writes the one table its own way.
    EXPECT_EQ(w.qrCur->SQL(), std::string("select * from ") + (nrv30 ? "Nrv130_CUR" : "NRV130_CUR") +
                                  " where HDR_ID=:HDR_ID order by CURDATE");
    EXPECT_EQ(w.qrCur->RecordCount(), 25);
  }
}

// Another opening of an open window after a read that changed the schemes:
// the columns the first opening hid stay hidden, those the new schemes
// exclude go; the layout path and the boxes follow the new schemes.
TEST_F(Nrv130Window, AnotherOpeningKeepsTheColumnsTheFirstHid) {
  int32_t number = 13240;
  const struct {
    int first1, first2, then1, then2;  // the schemes of the newest current row, then of a newer one
    const char* path;
    bool g2, g1, q2, ts2;
  } cases[] = {
      // "1.1", "Не исп." then "5.9", "5.10": G2, Q2 were hidden and stay so.
      {0, 0, 19, 21, "5.9-5.10", false, true, false, true},
      // "5.9", "5.10" then "1.1", "Не исп.": the columns system 2 no longer uses go.
      {19, 21, 0, 0, "1.1-Не исп.", false, true, false, false},
  };
  for (bool nrv30 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(nrv30 ? "Nrv30 " : "Nrv130 ") + c.path);
      int hdr = 0;
      const int32_t dev = AddDevice(nrv30 ? "НРВ-Н30.1.1" : "НРВ-Н130.1.1", ++number, hdr);
      auto current = [&](int day, int shm1, int shm2) {
        Insert("NRV130_CUR",
               {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, day, 12, 0, 0))},
                {"UNITOFMEASUREHEAT", 0}, {"C1_SHM1", shm1}, {"C1_SHM2", shm2}},
               "CUR_ID");
      };
      current(9, c.first1, c.first2);
      Window w(TraitsOf(nrv30));
      w.OpenDevice(db_, dev);
      EXPECT_EQ(Visible(*w.qrCur, "C1_G2_TOTAL"), c.first1 != 0);
      current(10, c.then1, c.then2);
      w.Reopen();
      EXPECT_EQ(w.GridLayoutPath, std::string(nrv30 ? "Nrv30" : "Nrv130") + "\\DataForm\\dbGrid\\" + c.path);
      EXPECT_EQ(w.chkTS2->isEnabled(), c.ts2);
      EXPECT_EQ(Visible(*w.qrCur, "C1_G2_TOTAL"), c.g2);
      EXPECT_EQ(Visible(*w.qrDay, "C1_G2_PER"), c.g2);
      EXPECT_EQ(Visible(*w.qrCur, "C1_G1_TOTAL"), c.g1);
      EXPECT_EQ(Visible(*w.qrCur, "C1_Q2_TOTAL_CALC"), c.q2);
      // A box's click shows no column the schemes hid.
      w.chkTS1->setChecked(false);
      w.chbSystemClick(w.chkTS1);
      w.chkTS1->setChecked(true);
      w.chbSystemClick(w.chkTS1);
      EXPECT_EQ(Visible(*w.qrCur, "C1_G2_TOTAL"), c.g2);
      EXPECT_EQ(Visible(*w.qrCur, "C1_G1_TOTAL"), c.g1);
    }
  }
}

// Without the model version only the preview names the meter by its
// family; the designer opens on the stored model name. The report's
// variables come in the order of their table.
TEST_F(Nrv130Window, TheDesignerComesBeforeTheShortModelName) {
  const std::filesystem::path dir = OwnReport("nrv130design", "Модель", "модель [dsModels.MODEL_NAME]");
  int32_t number = 13230;
  for (bool nrv30 : {false, true}) {
    SCOPED_TRACE(nrv30 ? "Nrv30" : "Nrv130");
    Window w(TraitsOf(nrv30));
    w.OpenDevice(db_, Device({nrv30, ++number, 0, 0, 0, false, nrv30 ? ToNrv30(SampleBlock()) : SampleBlock()}));
    w.programDir = dir.string();
    w.reportRow = 3;
    const std::string stored = nrv30 ? "НРВ-Н30.1.1" : "НРВ-Н130.1.1", family = nrv30 ? "НРВ-Н30" : "НРВ-Н130";
    const struct {
      bool design;
      uint8_t version;
      std::string model;
    } cases[] = {{true, 0, stored}, {false, 0, family}, {false, 1, stored}, {true, 1, stored}};
    for (const auto& c : cases) {
      w.design = c.design;
      w.setOptions = true;
      w.reportOptions.Pages = 1 | 2 | 4 | 8 | 16;
      w.reportOptions.ModelVersion = c.version;
      w.actReportExecute();
      EXPECT_EQ(w.reportError, "");
      EXPECT_EQ(w.designerShown, c.design);
      EXPECT_NE(w.reportText.find("модель " + c.model + "\n"), std::string::npos)
          << c.design << "/" << int(c.version) << ": " << w.reportText;
    }
    // The variables in the order of their table.
    const std::vector<std::string> variables = {
        "FirstDate",     "LastDate",      "FirstDateF",     "LastDateF",      "Qdim",           "PgNums",
        "g1_hi",         "g2_hi",         "g3_hi",          "g4_hi",          "g5_hi",          "g1_lo",
        "g2_lo",         "g3_lo",         "g4_lo",          "g5_lo",          "g1_min",         "g2_min",
        "g3_min",        "g4_min",        "g5_min",         "tcw_summer",     "tcw_winter",     "summerStart",
        "winterStart",   "DT1_T1_T2_vis", "DT2_T3_T4_vis",  "DT2_T2_T3_vis",  "Q1_vis",         "Q2_vis",
        "G1_G2_vis",     "G3_G4_vis",     "DT1_T_COLD_vis", "DT2_T_COLD_vis", "DT3_T_COLD_vis", "DT4_T_COLD_vis",
        "V5_vis"};
    EXPECT_EQ(w.variables, variables);
  }
}

TEST_F(Nrv130Window, BothPluginsOpenTheirOwnWindowsAndExport) {
  const int32_t a = Device({false, 54321, 19, 21, 0, true, {}});
  const int32_t b = Device({true, 54321, 0, 0, 0, false, {}});
  N30()->sync(b, kSyncOpenDataWindow, nullptr);
  const auto w130 = OpenedTwice(*N130(), a, "Nrv130_"), w30 = VisibleWindows("Nrv30_");
  if (!w130.empty()) ExpectDefaultLayout(w130[0]);
  ASSERT_EQ(w130.size(), 1u);
  ASSERT_EQ(w30.size(), 1u);
  EXPECT_EQ(w130[0]->windowTitle().toStdString(), "№00054321 [НРВ-Н130.1.1] - База");
  EXPECT_EQ(w30[0]->windowTitle().toStdString(), "№00054321 [НРВ-Н30.1.1] - База");

  dortex::excel::Workbook book;
  ASSERT_TRUE(ExportedWorkbook(*N130(), a, "00054321(НРВ-Н130.1.1).xlsx", &book));
  ASSERT_EQ(book.sheets.size(), 4u);
  auto column = [](const dortex::excel::Sheet& sheet, const std::string& title) {
    for (int c = 0; sheet.At(0, c); ++c)
      if (sheet.At(0, c)->text == title) return c;
    return -1;
  };
  const dortex::excel::Sheet* cur = book.Find("Текущие");
  ASSERT_NE(cur, nullptr);
  const int work = column(*cur, "Тр общ, мин."), err = column(*cur, "Аппаратные НС"), g1 = column(*cur, "G1, т");
  ASSERT_GE(work, 0);
  ASSERT_GE(err, 0);
  ASSERT_GE(g1, 0);
  EXPECT_EQ(cur->At(1, work)->number, 1380);
  EXPECT_EQ(cur->At(1, err)->text, "0,9,C");
  // Channel 1 serves both systems: the mean of their colours.
  EXPECT_EQ(cur->At(1, g1)->style.fill, 0xF7CEA6);
  // The row has no G1: a real without a value is written as 0.
  EXPECT_EQ(cur->At(1, g1)->type, dortex::excel::Cell::Type::Number);
  EXPECT_EQ(cur->At(1, g1)->number, 0);
  const dortex::excel::Sheet* days = book.Find("Суточные");
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(days->At(1, 0)->style.numFormat, "dd/mm/yyyy");
  // Every minute count is headed in minutes: the work and the power-off times.
  const dortex::excel::Sheet* totals = book.Find("Итоговые");
  for (const dortex::excel::Sheet* sheet : {cur, days, totals}) {
    ASSERT_NE(sheet, nullptr);
    for (int c = 0; sheet->At(0, c); ++c)
      EXPECT_EQ(sheet->At(0, c)->text.find("чч:мм"), std::string::npos) << sheet->At(0, c)->text;
  }
  EXPECT_GE(column(*days, "Tотс пит, мин."), 0);
  for (QWidget* w : {w130[0], w30[0]}) w->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
