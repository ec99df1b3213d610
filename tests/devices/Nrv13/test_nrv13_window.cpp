// The Nrv13 data window on a real embedded database seeded with devices of
// several schemes: the scheme's columns, the condition codes and their
// decoding, cell texts and colours, the attempts list, the source of the
// report totals, the chart's lines and the Excel workbook; the rules
// themselves as tables.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLineSeries>
#include <QProgressBar>
#include <QListWidget>
#include <QMenu>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "LoadedPlugin.h"
#include "QtTestApp.h"
#include "ScriptedDataWindow.h"
#include "WindowTestText.h"
#include "app/db/MainSchema.h"
#include "devices/Nrv13/Nrv13Family.h"
#include "devices/Nrv13/window/Nrv13Window.h"
#include "devices/NrvTables/window/Nrv2Window.h"
#include "devices/NrvTables/window/Nrv3Chart.h"
#include "devices/NrvTables/window/Nrv3Report.h"
#include "devices/NrvTables/window/NrvConditions.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/excel/XlsxBook.h"
#include "plugin/store/SchemaSteps.h"
#include "runtime/DateTime.h"

namespace {

using nrvwin::RowErrors;

// All dates of these tests fall in March 2024, so a day number is enough to name one: Day(14) is
// midnight at the start of the 14th, Day(15, 14, 5) is 14:05 on the 15th.
TDateTime Day(int d, int h = 0, int mi = 0) { return EncodeDateTime(2024, 3, d, h, mi, 0); }

// ---- rules as tables ---------------------------------------------------------------------------

RowErrors Errors(std::initializer_list<int> err, int p = 0, int gg = 0, int zg = 0) {
  // The list is positional: the first number goes to err[0], channel 1's word, the second to
  // err[1], and so on. The loop does not check the list's length against the array. Words that are
  // not listed keep what RowErrors starts with, and the tables below count on that being zero.
  RowErrors r;
  int i = 0;
  for (int e : err) r.err[i++] = e;
  r.pError = p;
  r.ggError = gg;
  r.zgError = zg;
  return r;
}

TEST(Nrv13Conditions, CodesPerChannelAndSystem) {
  // One row of error words, the channel asked about, and the texts expected for that channel and
  // for the system as a whole. The system codes do not depend on the channel.
  struct Case {
    RowErrors r;
    int channel;
    const char* codes;
    const char* system;
    // Compared by being zero or not, so the number just shows which bits of the row are set.
    int any;
  };
  // Bits 1, 2, 4, 5, 6 and 7 of a channel's word give 7, H, 4, 3, 2 and 1, so 0x82 (bits 7 and 1)
  // reads "7,1". Bit 0 belongs to the system: 9 from the second word, 0 from the third, 8 from the
  // fourth. P and J take one bit per channel. The flow comparison letters take the low four bits
  // for channel 1 and the high four for channel 3, which is why 0x10 gives A on channel 3 and
  // nothing on channel 1.
  const Case cases[] = {
      {Errors({0x82}, 1, 0x01, 1), 1, "7,1,P,A,J", "", 0x83},
      {Errors({0, 0, 0x21}), 3, "3", "0", 0x21},
      {Errors({}, 0, 0x10), 3, "A", "", 0x10},
      {Errors({}, 0, 0x10), 1, "", "", 0x10},
      {Errors({0, 1}), 2, "", "9", 1},
      {Errors({0, 3}), 2, "7", "9", 3},
      {Errors({0, 1, 0, 1}), 2, "", "9,8", 1},
      {Errors({0, 0, 0, 0, 2}), 5, "7", "", 2},
      {Errors({0x08}), 1, "", "", 8},                  // bit 3 has no condition
      {Errors({0xFE}), 1, "7,H,4,3,2,1", "", 0xFE},
      {Errors({}, 0x0F, 0xF0, 0x0F), 4, "P,J", "", 0xFF},
      {Errors({}, 0, 0xF0), 3, "A,C,E,F", "", 0xF0},
      {Errors({0x1FE}), 1, "7,H,4,3,2,1", "", 0x1FE},  // the low byte only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    EXPECT_EQ(nrvwin::ChannelCodes(c.r, c.channel), c.codes);
    EXPECT_EQ(nrvwin::SystemCodes(c.r), c.system);
    EXPECT_EQ(nrvwin::AnyCondition(c.r) != 0, c.any != 0);
  }
}

TEST(Nrv13Conditions, TheDecodedListKeepsTheCodesOrder) {
  auto lines = nrvwin::DecodeConditions("H", Errors({0x82}, 1, 0x01, 1), false);
  // The heading, an empty line, the system conditions if there are any, then for each channel an
  // empty line, its title and its conditions. Here no system condition is set, so 2 + 2 + 5
  // conditions make 9. The size is asserted first because the checks below index into the list.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], "Канал №1");
  // rfind with position 0 matches at the very start of the string or not at all, so this is a test
  // for a prefix.
  EXPECT_EQ(lines[4].rfind(" 7 - Разность температур", 0), 0u);
  EXPECT_EQ(lines[5], " 1 - Неработоспособность преобразователя расхода");
  EXPECT_EQ(lines[6], " P - Ошибка измерения давления");
  EXPECT_EQ(lines[7].rfind(" A - ", 0), 0u);
  EXPECT_EQ(lines[8], " J - Значение расхода теплоносителя меньше минимального значения g<gмин");

  lines = nrvwin::DecodeConditions("H", Errors({0, 0, 0x21}), false);
  EXPECT_EQ(lines, (std::vector<std::string>{"H", "", "0 - Пропадание питания", "", "Канал №3",
                                             " 3 - Разность температур теплоносителя между подающим и обратным "
                                             "трубопроводами меньше 0°C"}));
  // Flow comparison of system 2 alone: the block of channel 3, none of 1.
  lines = nrvwin::DecodeConditions("H", Errors({}, 0, 0x10), false);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "Канал №3");
  // Bit 0 of ERR1 alone: heading and the empty line.
  EXPECT_EQ(nrvwin::DecodeConditions("H", Errors({1}), true).size(), 2u);
  // Channel 5 only when in use; then even without a condition line.
  EXPECT_EQ(nrvwin::DecodeConditions("H", Errors({0, 0, 0, 0, 2}), false).size(), 2u);
  // Channel 5's word holds just bit 0, which names no condition. The block still opens because the
  // word is not zero, and it ends after its title. The same bit in the first word opened no block
  // above.
  EXPECT_EQ(nrvwin::DecodeConditions("H", Errors({0, 0, 0, 0, 1}), true),
            (std::vector<std::string>{"H", "", "", "Канал №5"}));
}

TEST(Nrv13Rules, ColoursUnitsRoundingAndAttemptLines) {
  // One colour per group of columns: pink for channels 1 and 2, khaki for 3 and 4, peach for
  // differences taken across the two pairs, lavender for channel 5. A column outside these groups
  // is expected to give the invalid QColor(), meaning no colour of its own.
  const QColor pink(255, 182, 193), khaki(240, 230, 140), peach(247, 206, 166), lavender(227, 209, 241);
  struct Case {
    const char* field;
    QColor colour;
  };
  for (const Case& c : {Case{"Q1c", pink}, Case{"G12", pink}, Case{"SERR1", pink}, Case{"Q3c", khaki},
                        Case{"G34", khaki}, Case{"DT34", khaki}, Case{"TAU3", khaki}, Case{"DT13", peach},
                        Case{"DT23", peach}, Case{"V5", lavender}, Case{"C5", lavender}, Case{"SERR5", lavender},
                        Case{"CURDAY", QColor()}, Case{"T_CW", QColor()}, Case{"SERR_SYS", QColor()}})
    EXPECT_EQ(nrvwin::ChannelColour(c.field), c.colour) << c.field;
  // The arguments are the value, the unit it is in and the unit wanted, with 0 for ГДж and 1 for
  // Гкал. One Гкал is 4.1868 ГДж, and the way back divides by the same number. Equal units must
  // leave the value untouched, however often the conversion is applied.
  EXPECT_DOUBLE_EQ(nrvwin::EnergyIn(2.5, 1, 1), 2.5);
  EXPECT_DOUBLE_EQ(nrvwin::EnergyIn(1, 1, 0), 4.1868);
  EXPECT_DOUBLE_EQ(nrvwin::EnergyIn(1, 0, 1), 0.23884589662749595);
  EXPECT_DOUBLE_EQ(nrvwin::EnergyIn(nrvwin::EnergyIn(3.25, 0, 0), 0, 0), 3.25);
  // Rounding comes before subtracting: 1.0006 becomes 1.001 and 0.0004 becomes 0, so the
  // difference is 1.001. Subtracting first would give 1.0002 and show 1.000. The row of 11 March
  // holds the same two numbers to test this through the window.
  EXPECT_DOUBLE_EQ(nrvwin::Round3(1.0006) - nrvwin::Round3(0.0004), 1.001);
  EXPECT_DOUBLE_EQ(nrvwin::Round2(20.005), 20.01);
  // Hours are numbered by their end: hour 14 runs from 13:00 to 14:00 and hour 1 starts at
  // midnight.
  EXPECT_EQ(nrvwin::AttemptLine(Day(14), 14), "Изменение параметров 14.03.2024 с 13:00 до 14:00");
  EXPECT_EQ(nrvwin::AttemptLine(Day(14), 1), "Изменение параметров 14.03.2024 с 00:00 до 01:00");
  ASSERT_EQ(Nrv13SchemeColumns().size(), 29u);
}

// ---- the built-in reports' column placement ---------------------------------------------------------

// A template with the four legend pages and, on one page, the daily
// columns A (15 wide, circuit 1), B (10, circuit 1), H (hidden, circuit 1),
// C (12, circuit 2) and E (8, additional) of every row of both built-in
// reports, after a date column 20 wide.
std::string LayoutTemplate() {
  // Each object is written at left 0, so a place other than 0 found after the layout was put there
  // by the layout code and not by the template.
  auto obj = [](const std::string& name, double width) {
    return "<text name=\"" + name + "\" left=\"0\" top=\"0\" width=\"" + std::to_string(width) + "\" height=\"4\"/>";
  };
  std::string x = "<report>";
  for (int k = 1; k <= 4; ++k)
    x += "<page name=\"Legend" + std::to_string(k) + "\"><band type=\"ReportTitle\" name=\"L" + std::to_string(k) +
         "\">" + obj("LegendText" + std::to_string(k), 10) + "</band></page>";
  x += "<page name=\"Day1\"><band type=\"ReportTitle\" name=\"B\">" + obj("DATE1_Day_t", 20);
  // Seven rows, each with the five columns and the three group titles. A title is 1 wide here, so
  // one that spans its columns afterwards shows that it was widened. H is 9 wide so that room
  // wrongly kept for it would shift what follows.
  for (const char* suffix : {"_Day_t", "_Day_d", "_avgDay_d", "_totalDay_d", "_totalDay_t", "_firstDay_d", "_lastDay_d"}) {
    for (auto [name, width] : {std::pair{"A", 15}, {"B", 10}, {"H", 9}, {"C", 12}, {"E", 8}})
      x += obj(name + std::string(suffix), width);
    for (const char* title : {"TitleK1", "TitleK2", "TitleAddK"}) x += obj(title + std::string(suffix), 1);
  }
  return x + "</band></page></report>";
}

stSettingsReport LayoutSettings(bool secondShown) {
  stSettingsReport s;
  // After the name and an empty text come the shown flag and the group: 0 for circuit 1, 1 for
  // circuit 2, 2 for the additional columns. H is always off; the parameter switches C, the one
  // column of circuit 2.
  s.Day = {{"A", "", 1, 0}, {"B", "", 1, 0}, {"H", "", 0, 0}, {"C", "", secondShown, 1}, {"E", "", 1, 2}};
  return s;
}

TEST(Nrv13Reports, ColumnsPackFromTheLeftInBothBuiltInReports) {
  TestApp();
  // The place expected for one object of the template after the layout has run.
  struct Place {
    const char* object;
    double left, width;  // width < 0: hidden
  };
  struct Case {
    bool full, secondShown;
    std::vector<Place> places;
  };
  // In the full report the edges add up from the date column: A takes 20 to 35, B 35 to 45, C 45
  // to 57 and E 57 to 65. H adds nothing between B and C. A circuit's title spans its shown
  // columns, so TitleK1 is 15 + 10 = 25 wide, while TitleAddK is moved but keeps the width of 1
  // from the template.
  const Case cases[] = {
      // The standard report: each circuit starts after the date column.
      {false, true,
       {{"A_Day_d", 20, 15}, {"B_Day_t", 35, 10}, {"H_Day_t", 0, -1}, {"C_Day_d", 20, 12},
        {"TitleK1_Day_t", 20, 25}, {"TitleK2_Day_t", 20, 12}, {"E_Day_d", 32, 8}, {"TitleAddK_Day_t", 32, 1}}},
      // The full report: circuit 2 after circuit 1, the additional columns
      // after circuit 2; every row alike, the counters' pair in one column.
      {true, true,
       {{"A_Day_d", 20, 15}, {"B_Day_d", 35, 10}, {"H_Day_d", 0, -1}, {"C_Day_t", 45, 12}, {"E_Day_d", 57, 8},
        {"TitleK1_Day_t", 20, 25}, {"TitleK2_Day_t", 45, 12}, {"TitleAddK_Day_t", 57, 1},
        {"C_avgDay_d", 45, 12}, {"E_totalDay_d", 57, 8}, {"TitleK2_totalDay_t", 45, 12},
        {"C_firstDay_d", 45, 12}, {"C_lastDay_d", 45, 12}, {"H_lastDay_d", 0, -1}}},
      // No circuit-2 column shown: its header keeps its place after
      // circuit 1, zero units wide.
      {true, false,
       {{"C_Day_t", 0, -1}, {"TitleK2_Day_t", 45, 0}, {"E_Day_d", 45, 8}, {"TitleAddK_Day_t", 45, 1}}},
      // The standard report likewise: circuit 2's header after the date column.
      {false, false, {{"C_Day_t", 0, -1}, {"TitleK2_Day_t", 20, 0}, {"TitleK1_Day_t", 20, 25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.full ? "full" : "standard") + (c.secondShown ? "" : ", no circuit 2"));
    // The layout moves and hides objects and drops pages in the report itself, so each case needs
    // a freshly loaded one.
    dortex::report::Report r;
    ASSERT_TRUE(r.LoadFromXml(LayoutTemplate())) << r.LastError();
    stReportOptions o;
    o.Pages = 2;
    if (c.full)
      nrvwin::LayoutNrv3FullDayReport(r, LayoutSettings(c.secondShown));
    else
      nrvwin::AdaptNrv3Report(r, o, LayoutSettings(c.secondShown), true);
    for (const Place& p : c.places) {
      const dortex::report::ReportObject* obj = r.FindObject(p.object);
      ASSERT_NE(obj, nullptr) << p.object;
      EXPECT_EQ(obj->visible, p.width >= 0) << p.object;
      // A hidden object is checked for being hidden and no further: where it lies has no effect on
      // the print.
      if (p.width < 0) continue;
      EXPECT_DOUBLE_EQ(obj->left, p.left) << p.object;
      EXPECT_DOUBLE_EQ(obj->width, p.width) << p.object;
    }
    // Only the last legend stays.
    std::string pages;
    // Each name is followed by a space, so the comparison covers the number and the order of the
    // pages as well as their names.
    for (const auto& page : r.pages) pages += page.name + " ";
    EXPECT_EQ(pages, "Legend4 Day1 ");
  }
}

// The bands of the counters at the period's start and end that page flag 64
// leaves out: one pair per circuit in the reports of two circuits, the
// unnumbered pair in those of one system.
TEST(NrvTablesReports, TheCountersBandsHiddenByFlag64AreTheLayoutsOwn) {
  TestApp();
  // On the legend page that stays, so that no page is left out with them.
  std::string x = "<report><page name=\"Legend4\"><band type=\"ReportTitle\" name=\"B\">";
  // Four names with three suffixes each give twelve objects, so one template serves both layouts
  // and also shows that the bands of the other layout are left alone.
  for (const char* b : {"hTotalFirst", "dTotalFirst", "hTotalLast", "dTotalLast"})
    for (const char* n : {"", "1", "2"})
      x += "<text name=\"" + std::string(b) + n + "\" left=\"0\" top=\"0\" width=\"5\" height=\"4\"/>";
  x += "</band></page></report>";
  struct Case {
    const char* layout;
    nrvwin::ReportLayoutRules rules;
    int flags;
    const char* hidden;  // per name suffix "", "1", "2": h hidden, - shown
  };
  const Case cases[] = {
      {"two circuits", {}, 64, "-hh"},
      {"one system", {{"V3"}, false}, 64, "h--"},
      {"two circuits, no flag", {}, 0, "---"},
      {"one system, no flag", {{"V3"}, false}, 0, "---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    dortex::report::Report r;
    ASSERT_TRUE(r.LoadFromXml(x)) << r.LastError();
    stReportOptions o;
    // The four low page flags stay on in each case, so flag 64 is the one thing that differs
    // between the cases with it and those without it.
    o.Pages = 1 | 2 | 4 | 8 | c.flags;
    nrvwin::AdaptNrv3Report(r, o, stSettingsReport(), true, "Legend4", c.rules);
    for (const char* b : {"hTotalFirst", "dTotalFirst", "hTotalLast", "dTotalLast"}) {
      // Builds one mark per suffix in the order "", "1", "2". For example "-hh" means that the
      // unnumbered band stays and the numbered pair is hidden.
      std::string seen;
      for (const char* n : {"", "1", "2"}) {
        const dortex::report::ReportObject* obj = r.FindObject(std::string(b) + n);
        ASSERT_NE(obj, nullptr) << b << n;
        seen += obj->visible ? '-' : 'h';
      }
      EXPECT_EQ(seen, c.hidden) << b;
    }
  }
}

// The texts of the period totals, of the sums before the period's first and
// last dates and of the up-to-date check, on the tables of each family.
TEST(NrvTablesWindows, ThePeriodTotalsTextsAreTheWindowsOwn) {
  TestApp();
  // The expected texts are plain pointers, some of them into strings built below. Those strings
  // have to be declared before the table and live as long as it does.
  struct Case {
    const char* family;
    std::function<std::unique_ptr<nrvwin::Nrv3Window>()> make;
    const char *total, *first, *last, *check;
  };
  const char* nrv3Sums =
      "select SUM(Q1) as Q1, SUM(Q3) as Q3, SUM(G1) as G1, SUM(G2) as G2, SUM(G3) as G3, SUM(G4) as G4, SUM(V1) as V1, "
      "SUM(V2) as V2, SUM(V3) as V3, SUM(V4) as V4, SUM(V5) as V5, SUM(TAU1) as TAU1, SUM(TAU3) as TAU3, SUM(TAU5) as "
      "TAU5, SUM(ERR1) as ERR1, SUM(ERR2) as ERR2, SUM(ERR3) as ERR3, SUM(ERR4) as ERR4, SUM(ERR5) as ERR5,";
  // TAU1 counts minutes and a day has 1440 of them, so 1440 - TAU1 is the time of that day not
  // counted: 0 for a seeded day with TAU1 = 1440.
  const std::string nrv3Idle =
      " SUM(1440 - TAU1) as TAU_HC1, SUM(1440 - TAU3) as TAU_HC3, SUM(1440 - TAU5) as TAU_HC5 from NRV3_DAY where "
      "(HDR_ID=:HDR_ID) and ";
  // The texts are compared character by character. The first one has two spaces between "ERR5,"
  // and the following SUM, the last one has a single space, and both must be kept as they are.
  const std::string nrv3First = nrv3Sums + (" " + nrv3Idle) + "(CURDAY < :FIRSTDATE)",
                    nrv3Last = nrv3Sums + nrv3Idle + "(CURDAY < :LASTDATE)";
  const char* nrv12Sums =
      "select SUM(Q1) as Q1, SUM(G1) as G1, SUM(G2) as G2, SUM(V1) as V1, SUM(V2) as V2, SUM(V3) as V3, SUM(TAU1) as "
      "TAU1, SUM(TAU3) as TAU3, SUM(ERR1) as ERR1, SUM(ERR2) as ERR2, SUM(ERR3) as ERR3, SUM(1440 - TAU1) as TAU_HC1, "
      "SUM(1440 - TAU3) as TAU_HC3 from NRV2_DAY where (HDR_ID=:HDR_ID) and ";
  // The std::string around the ending is needed: two character pointers cannot be added. The two
  // texts differ in their date parameter alone, and both leave out the day named by it because the
  // comparison is strict.
  const std::string nrv12First = nrv12Sums + std::string("(CURDAY < :FIRSTDATE)"),
                    nrv12Last = nrv12Sums + std::string("(CURDAY < :LASTDATE)");
  // This family reads the same NRV2_DAY table as Nrv12 but without TAU3, its idle time and ERR3.
  const char* nrv2Sums =
      "select SUM(Q1) as Q1, SUM(G1) as G1, SUM(G2) as G2, SUM(V1) as V1, SUM(V2) as V2, SUM(V3) as V3, SUM(TAU1) as "
      "TAU1, SUM(ERR1) as ERR1, SUM(ERR2) as ERR2, SUM(1440 - TAU1) as TAU_HC1 from NRV2_DAY where (HDR_ID=:HDR_ID) and ";
  const std::string nrv2First = nrv2Sums + std::string("(CURDAY < :FIRSTDATE)"),
                    nrv2Last = nrv2Sums + std::string("(CURDAY < :LASTDATE)");
  // Takes the newest current date and the newest hour in one row. The tables are joined without an
  // outer join, so a device with no current rows yields an empty product and both maxima come back
  // null.
  const char* nrv3Check =
      "select MAX(C.CURDATE) as d1, MAX(H.CURDAY) as d2 from NRV3_CUR C, NRV3_DAY D, NRV3_HOUR H where (C.HDR_ID=:HDR_ID) "
      "and (D.HDR_ID=:HDR_ID) and (H.HDR_ID=:HDR_ID) and (H.DAY_ID=D.DAY_ID)";
  const char* nrv2Check =
      "select MAX(C.CURDATE) as d1, MAX(H.CURDAY) as d2 from NRV2_CUR C, NRV2_DAY D, NRV2_HOUR H where (C.HDR_ID=:HDR_ID) "
      "and (D.HDR_ID=:HDR_ID) and (H.HDR_ID=:HDR_ID) and (H.DAY_ID=D.DAY_ID)";
  // Returns a maker and not a window, because the table below holds makers that are called later.
  // The inner lambda copies the flag, since the outer call and its parameter are gone by then.
  auto nrv2 = [](bool full) {
    return [full] {
      nrvwin::Nrv2WindowFamily f;
      f.family = full ? "Nrv12" : "Nrv2";
      f.fullColumns = full;
      return std::unique_ptr<nrvwin::Nrv3Window>(new nrvwin::Nrv2Window(f));
    };
  };
  const Case cases[] = {
      {"Nrv13 (and Nrv3, on the same tables)", [] { return std::unique_ptr<nrvwin::Nrv3Window>(new Td_Nrv13()); },
       "select SUM(Q1) as Q1, SUM(Q3) as Q3, SUM(G1) as G1, SUM(G2) as G2, SUM(G3) as G3, SUM(G4) as G4, SUM(V1) as V1, "
       "SUM(V2) as V2, SUM(V3) as V3, SUM(V4) as V4, SUM(V5) as V5, AVG(T1) as T1, AVG(T2) as T2, AVG(T3) as T3, "
       "AVG(T4) as T4, AVG(T_CW) as T_CW, AVG(P1) as P1, AVG(P2) as P2, AVG(P3) as P3, AVG(P4) as P4, SUM(1440 - TAU1) "
       "as TAU_HC1, SUM(1440 - TAU3) as TAU_HC3, SUM(1440 - TAU5) as TAU_HC5, SUM(TAU1) as TAU1, SUM(TAU3) as TAU3, "
       "SUM(TAU5) as TAU5, SUM(ERR1) as ERR1,SUM(ERR2) as ERR2, SUM(ERR3) as ERR3, SUM(ERR4) as ERR4, SUM(ERR5) as "
       "ERR5 from NRV3_DAY where (HDR_ID=:HDR_ID)",
       nrv3First.c_str(), nrv3Last.c_str(), nrv3Check},
      {"Nrv12", nrv2(true),
       "select SUM(Q1) as Q1, SUM(G1) as G1, SUM(G2) as G2, SUM(V1) as V1, SUM(V2) as V2, SUM(V3) as V3, AVG(T1) as T1, "
       "AVG(T2) as T2, AVG(T_CW) as T_CW, AVG(P1) as P1, AVG(P2) as P2, SUM(1440 - TAU1) as TAU_HC1, SUM(1440 - TAU3) "
       "as TAU_HC3, SUM(TAU1) as TAU1, SUM(TAU3) as TAU3, SUM(ERR1) as ERR1, SUM(ERR2) as ERR2, SUM(ERR3) as ERR3 from "
       "NRV2_DAY where (HDR_ID=:HDR_ID)",
       nrv12First.c_str(), nrv12Last.c_str(), nrv2Check},
      {"Nrv2", nrv2(false),
       "select SUM(Q1) as Q1, SUM(G1) as G1, SUM(G2) as G2, SUM(V1) as V1, SUM(V2) as V2, SUM(V3) as V3, AVG(T1) as T1, "
       "AVG(T2) as T2, AVG(T_CW) as T_CW, AVG(P1) as P1, AVG(P2) as P2, SUM(1440 - TAU1) as TAU_HC1, SUM(TAU1) as TAU1, "
       "SUM(ERR1) as ERR1, SUM(ERR2) as ERR2 from NRV2_DAY where (HDR_ID=:HDR_ID)",
       nrv2First.c_str(), nrv2Last.c_str(), nrv2Check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    // No device is opened: the SQL texts must be in place once the window is constructed, so this
    // test needs no database.
    std::unique_ptr<nrvwin::Nrv3Window> w = c.make();
    EXPECT_EQ(w->qrTotal->SQL(), c.total);
    EXPECT_EQ(w->qrTotalFirst->SQL(), c.first);
    EXPECT_EQ(w->qrTotalLast->SQL(), c.last);
    EXPECT_EQ(w->qrCheckTotal->SQL(), c.check);
  }
}

// ---- the window on a seeded database ------------------------------------------------------------

class TestWindow : public Td_Nrv13 {
 public:
  using Td_Nrv13::Td_Nrv13;
  // What the last call of ShowDecoding was given. Both stay empty until the first call.
  QString caption;
  QStringList shown;
  // Counts the calls, so that a test can tell that no dialog was asked for at all from one that
  // had nothing to list.
  int shows = 0;
  // Run on the chart after it has been prepared and before it is closed. The chart must not be
  // used once the steps have returned.
  std::function<void(nrvwin::Nrv3ChartWindow&)> chartSteps;
  // Lets a test step into and out of the report state without printing, to look at the queries
  // that BeginReport leaves open.
  void BeginReport_() { BeginReport(); }
  void EndReport_() { EndReport(); }

 protected:
  // Records the dialog in place of showing it, so no test waits for somebody to close a window.
  void ShowDecoding(const QString& c, const QStringList& lines) override {
    caption = c;
    shown = lines;
    ++shows;
  }
  std::string ProgramDir() const override { return DORTEX_BIN_DIR; }
  std::string ExportBaseFolder() const override { return DORTEX_TEST_DIR; }
  // Prepares the chart, runs the test's steps and closes it without waiting for input. The cast is
  // not checked at run time and relies on this window handing over an Nrv3ChartWindow.
  void RunChart(dortex::datawin::ChartWindowBase& chart, const DbValue& hdrId, const QStringList& titles) override {
    chart.Prepare(hdrId, titles);
    if (chartSteps) chartSteps(static_cast<nrvwin::Nrv3ChartWindow&>(chart));
    chart.close();
  }
};

class Nrv13Window : public ::testing::Test {
 protected:
  // The order matters: the main tables come before the family's schema, and the schema yields the
  // type and model numbers that Seed writes into DEVICES. The database is built once and shared by
  // the tests of this suite, so a test that changes rows others read has to put them back.
  static void SetUpTestSuite() {
    TestApp();
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = dortex::plugin::CheckFamilySchema(*db_, Nrv13Schema(&procedures_));
    dortex::app::WriteInfoBaseName(*db_, "Котельная");
    // Scheme number 5 is scheme index 4. With these two status values the window finds channel 5
    // in use and Гкал as the device's unit.
    main_ = Seed(1234, 5, 0x01, 0x04);
    const DbParams d10 = {{"D", DbValue::Timestamp(Day(10))}};
    // 130 is 0x82, so with the three flags channel 1 reads "7,1,P,A,J", the first case of the
    // conditions table; 64 is bit 6, code 2. The temperatures lie on both sides of the display
    // limit: 150 itself and 150.01 just above it.
    Exec("update NRV3_DAY set ERR1 = 130, P_ERROR = 1, GG_ERROR = 1, ZG_ERROR = 1, T1 = 150, T2 = 150.01, "
         "ERR2 = 64, T3 = 151 where CURDAY = :D",
         d10);
    // 33 is 0x21: bit 5 gives channel 3 its code 3, and bit 0 gives the system code 0.
    Exec("update NRV3_DAY set ERR3 = 33, G1 = 1.0006, G2 = 0.0004 where CURDAY = '2024-03-11'");
    // Seeded after the two updates on purpose: they select by date without a device, so rows
    // already there for this one would be changed too. It has no current row, which leaves channel
    // 5 unused and the unit at 0.
    bare_ = Seed(4321, 9, 0, 0, false);
  }
  static void TearDownTestSuite() {
    // The connection goes before the database it is connected to. Both are raw pointers owned by
    // the suite, and the connection was taken out of its smart pointer when it was made.
    delete db_;
    delete tdb_;
    db_ = nullptr;
    tdb_ = nullptr;
  }

  // A device of the scheme: a current row of 15 March 14:05 (STAT5,
  // STATTP) unless none, three days (10..12 March), hours 14 and 24 of the
  // 12th (the 14th with KEYB = 1). Returns DEV_ID.
  static int Seed(int number, int shm, int stat5, int stattp, bool current = true) {
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (:N, :T, :M, 0)",
         {{"N", number}, {"T", ids_.typeId}, {"M", ids_.modelIds[0]}});
    // The highest number is taken to be the row just inserted. That holds as long as numbers rise
    // and nothing else adds devices in between.
    const int dev = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID, HDR_SHM, HDR_VER, GLOBAL_VER) values (:D, :S, 248, 11)",
         {{"D", dev}, {"S", shm}});
    const int hdr = Hdr(dev);
    if (current)
      Exec("insert into NRV3_CUR (HDR_ID, CURDATE, STAT1, STAT5, STATTP, Q1, W1, T_CW, P_CW, P1) "
           "values (:H, :D, 12, :S5, :TP, 1, 2, 5, 2, 1.256)",
           {{"H", hdr}, {"D", DbValue::Timestamp(Day(15, 14, 5))}, {"S5", stat5}, {"TP", stattp}});
    // Three equal days, so that expected sums and differences are easy to follow: V1 - V2 is 10.5
    // - 8.25 = 2.25 on each of them.
    for (int d = 10; d <= 12; ++d)
      Exec("insert into NRV3_DAY (HDR_ID, CURDAY, Q1, Q3, G1, G2, G3, G4, V1, V2, V5, T1, T2, P1, TAU1) "
           "values (:H, :D, 2, 1, 10, 8, 3, 1, 10.5, 8.25, 4, 60, 40, 5, 1440)",
           {{"H", hdr}, {"D", DbValue::Timestamp(Day(d))}});
    // Hours hang on a day through its DAY_ID, so the day has to be stored first. The header is
    // part of the condition because each device has its own 12 March.
    const int day12 = Int("select DAY_ID from NRV3_DAY where CURDAY = '2024-03-12' and HDR_ID = " + std::to_string(hdr));
    // An hour is stored with the time at which it begins: hour 24 gets 23:00 of the 12th. Using h
    // itself would move it to midnight of the 13th.
    for (int h : {14, 24})
      Exec("insert into NRV3_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, T1, G1, KEYB) values (:H, :DI, :D, :HR, 55, 1, :K)",
           {{"H", hdr}, {"DI", day12}, {"D", DbValue::Timestamp(Day(12, h - 1))}, {"HR", h}, {"K", h == 14 ? 1 : 0}});
    return dev;
  }
  // Relies on one header per device, which is what Seed inserts.
  static int Hdr(int dev) { return Int("select HDR_ID from NRV_HDR where DEV_ID = " + std::to_string(dev)); }
  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  static int Int(const std::string& sql) { return QueryValue(*db_, sql).AsInteger(); }

  // Opens a fresh window, so cursors, the chosen unit and the period do not carry over from one
  // test to the next. The window is given the address of the flags that the schema check was also
  // given.
  std::unique_ptr<TestWindow> Open(int dev) {
    auto w = std::make_unique<TestWindow>(&procedures_);
    w->OpenDevice(db_, dev);
    return w;
  }

  static inline TestDatabase* tdb_ = nullptr;
  static inline TIBDatabase* db_ = nullptr;
  static inline dortex::plugin::FamilySchemaIds ids_;
  // Flags filled in through the schema check. The two low bits must be set for the test of the
  // procedure totals.
  static inline uint32_t procedures_ = 0;
  static inline int main_ = 0, bare_ = 0;
};

TEST_F(Nrv13Window, TheSchemeChoosesTheColumns) {
  // Scheme index 8 (HDR_SHM 9): of its columns only G1 and T_CW, in the
  // current grid also C1 and P_CW; no channel 5 without current rows.
  auto w = Open(bare_);
  // The index is the device's scheme number less one: HDR_SHM 9 gives 8.
  EXPECT_EQ(w->schemeIndex, 8);
  EXPECT_FALSE(w->hasChannel5);
  EXPECT_EQ(w->deviceQdim, 0);
  EXPECT_TRUE(w->UnitAction(0)->isChecked());
  EXPECT_EQ(ShownFields(*w->qrDay), "CURDAY Q1c G1 T1 T_CW P1 TAU1 SERR1 SERR_SYS ");
  EXPECT_EQ(ShownFields(*w->qrCur), "CURDATE W1c C1 Q1c G1 T1 T_CW P1 P_CW TAU1 SERR1 SERR_SYS ");
  EXPECT_EQ(ShownFields(*w->qrTotal), "Q1c G1 T1 T_CW P1 TAU1 ");
  // The path ends in the scheme index, so column settings saved for one scheme do not reach a
  // device with another set of columns.
  EXPECT_EQ(w->GridLayoutPath, "Nrv13\\DataForm\\dbGrid\\8");
  EXPECT_EQ(w->qrCur->RecordCount(), 0);

  // Scheme index 4 with channel 5 in use and the device counting in Гкал.
  w = Open(main_);
  EXPECT_EQ(w->schemeIndex, 4);
  EXPECT_TRUE(w->hasChannel5);
  EXPECT_EQ(w->deviceQdim, 1);
  // Channel 5 being in use adds V5, TAU5 and SERR5 to what the scheme shows.
  EXPECT_EQ(ShownFields(*w->qrDay),
            "CURDAY Q1c Q3c G1 G3 V5 T1 T2 T3 T_CW DT12 P1 P2 P3 TAU1 TAU3 TAU5 SERR1 SERR2 SERR3 SERR5 SERR_SYS ");
  EXPECT_EQ(w->qrDay->FieldByName("Q1c").DisplayLabel, "Q1, Гкал");
  EXPECT_EQ(w->qrCur->FieldByName("W1c").DisplayLabel, "W1, Гкал/ч");
  EXPECT_EQ(w->windowTitle().toStdString().rfind("№1234 [НРВ-Н13-1.0] - Котельная", 0), 0u)
      << w->windowTitle().toStdString();
}

TEST_F(Nrv13Window, CalculatedColumnsTextsAndUnits) {
  auto w = Open(main_);
  ASSERT_EQ(w->qrDay->RecordCount(), 3);
  // Field values are read from the row the cursor stands on, while GridText below is given a row
  // number. Days are in ascending order, so the first row is 10 March.
  w->qrDay->First();
  EXPECT_EQ(w->qrDay->FieldByName("SERR1").AsString(), "7,1,P,A,J");
  EXPECT_EQ(w->qrDay->FieldByName("SERR2").AsString(), "2");
  EXPECT_DOUBLE_EQ(w->qrDay->FieldByName("V12").AsFloat(), 2.25);
  EXPECT_DOUBLE_EQ(w->qrDay->FieldByName("Q1c").AsFloat(), 2);
  // 150 shows, above it ">150"; a flagged channel gets "?", unless above 150.
  EXPECT_EQ(GridText(*w->dbgDay, 0, "T1"), "150.00");
  EXPECT_EQ(GridText(*w->dbgDay, 0, "T2"), ">150");
  EXPECT_EQ(GridText(*w->dbgDay, 1, "T1"), "60.00");
  // 1440 minutes print as hours and minutes: 1440 / 60 = 24.
  EXPECT_EQ(GridText(*w->dbgDay, 0, "TAU1"), "24:00");
  w->qrDay->Next();
  EXPECT_EQ(w->qrDay->FieldByName("SERR3").AsString(), "3");
  EXPECT_EQ(w->qrDay->FieldByName("SERR_SYS").AsString(), "0");
  // Each flow is rounded before subtracting, 1.001 - 0; the raw difference would be 1.0002.
  EXPECT_DOUBLE_EQ(w->qrDay->FieldByName("G12").AsFloat(), 1.001);
  // Current values: the groups, scheme, power and pressure with two decimals.
  EXPECT_EQ(w->qrCur->FieldByName("GROUPS").AsString(), "G1 - 3, G2 - 0, G3 - 0, G4 - 0, V5 - 0");
  // The edit shows the scheme number as the device stores it, one more than schemeIndex.
  EXPECT_EQ(w->edScheme->text().toStdString(), "5");
  EXPECT_EQ(GridText(*w->dbgCur, 0, "P1"), "1.26");
  EXPECT_EQ(w->lbGroups->text().toStdString(), "G1 - 3, G2 - 0, G3 - 0, G4 - 0, V5 - 0");

  // To ГДж and back: the stored value again.
  w->actQdimExecute(w->UnitAction(0));
  w->qrCur->Last();
  // W1 is stored as 2 in the device's Гкал, so in ГДж it reads 8.3736.
  EXPECT_DOUBLE_EQ(w->qrCur->FieldByName("W1c").AsFloat(), 2 * 4.1868);
  EXPECT_EQ(w->qrCur->FieldByName("W1c").DisplayLabel, "W1, ГДж/ч");
  w->actQdimExecute(w->UnitAction(1));
  w->qrCur->Last();
  EXPECT_DOUBLE_EQ(w->qrCur->FieldByName("Q1c").AsFloat(), 1);
}

TEST_F(Nrv13Window, TheDialogDecodesARowAndTheAttemptsAreListed) {
  auto w = Open(main_);
  w->qrDay->First();
  // Decodes the row under the cursor, which First() has put on 10 March with its flagged channels.
  QStringList lines = w->DecodingLines(*w->qrDay);
  ASSERT_GE(lines.size(), 9);
  EXPECT_EQ(lines[0].toStdString(), "Среднесуточные параметы на 10.03.2024");
  EXPECT_EQ(lines[3].toStdString(), "Канал №1");
  EXPECT_EQ(lines[6].toStdString(), " P - Ошибка измерения давления");
  // The totals grid decodes nothing.
  EXPECT_TRUE(w->DecodingLines(*w->qrTotal).isEmpty());

  w->actChParamAttemptsExecute();
  EXPECT_EQ(w->shows, 1);
  EXPECT_EQ(w->caption.toStdString(), "Попытки изменения параметров тепловычислителя");
  // Of the two seeded hours just hour 14 has KEYB = 1, so hour 24 must not add a line.
  EXPECT_EQ(w->shown, QStringList{"Изменение параметров 12.03.2024 с 13:00 до 14:00"});
  // None: no window at all.
  Exec("update NRV3_HOUR set KEYB = 0 where HDR_ID = " + std::to_string(Hdr(bare_)));
  auto b = Open(bare_);
  b->actChParamAttemptsExecute();
  EXPECT_EQ(b->shows, 0);
}

// The counters at the period's start and end carry the temperatures and
// pressures of that day; without a stored day there they stay empty rather
// than reading 0 °C and 0 кг/см2.
TEST_F(Nrv13Window, TheCountersTakeTheTemperaturesOfTheirDayAndNoneWithoutIt) {
  auto w = Open(main_);
  struct Case {
    TDateTime first, last;
    bool firstKnown, lastKnown;
  };
  // The last date carries 0.99 of a day, about 23:45, to take in the whole day. Days are stored
  // for the 10th to the 12th, so the 1st, the 20th and the 25th have none. The 10th is avoided as
  // an end because its temperatures were overwritten.
  for (const Case& c : {Case{Day(11), Day(12) + 0.99, true, true}, Case{Day(1), Day(20) + 0.99, false, false},
                        Case{Day(12), Day(25), true, false}}) {
    SCOPED_TRACE(FormatDate(c.first) + " " + FormatDate(c.last));
    w->FirstDate = c.first;
    w->LastDate = c.last;
    w->BeginReport_();
    for (auto [q, known] : {std::pair{w->qrTotalFirst, c.firstKnown}, std::pair{w->qrTotalLast, c.lastKnown}}) {
      ASSERT_TRUE(q->Active());
      // The query must give a row in either case: without a stored day it is the temperature and
      // pressure in it that are null, not the row that is missing.
      ASSERT_FALSE(q->IsEmpty());
      EXPECT_EQ(q->FieldByName("T1").IsNull(), !known);
      EXPECT_EQ(q->FieldByName("P1").IsNull(), !known);
      if (known) {
        EXPECT_DOUBLE_EQ(q->FieldByName("T1").AsFloat(), 60);
        EXPECT_DOUBLE_EQ(q->FieldByName("T2").AsFloat(), 40);
        EXPECT_DOUBLE_EQ(q->FieldByName("P1").AsFloat(), 5);
      }
    }
    w->EndReport_();
  }
}

TEST_F(Nrv13Window, FreshDataTakeTheProcedureTotals) {
  ASSERT_EQ(procedures_ & 3, 3u);
  auto w = Open(main_);
  // The newest hour (12 March) is days older than the current values.
  EXPECT_FALSE(w->TotalsFromProcedures());
  // The check is left open (the next report closes and opens it again).
  EXPECT_TRUE(w->qrCheckTotal->Active());
  const int hdr = Hdr(main_);
  // The new hour is hung on the existing day of the 12th although it is dated the 15th. The check
  // joins hours to days by DAY_ID and takes the hour's own date, so no day row for the 15th is
  // needed.
  const int day = Int("select max(DAY_ID) from NRV3_DAY where HDR_ID = " + std::to_string(hdr));
  // Hour 14 begins at 13:00, and the current values were taken at 14:05 the same day, so the
  // stored hours now count as up to date.
  Exec("insert into NRV3_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR) values (:H, :D, :T, 14)",
       {{"H", hdr}, {"D", day}, {"T", DbValue::Timestamp(Day(15, 13))}});
  EXPECT_TRUE(w->TotalsFromProcedures());
  w->FirstDate = Day(11);
  w->LastDate = Day(12) + 0.99;
  w->BeginReport_();
  EXPECT_NE(w->qrTotalFirst->SQL().find("NRV13_TOTAL_FIRST2"), std::string::npos);
  EXPECT_TRUE(w->qrTotalFirst->Active());
  w->EndReport_();
  // The hour is removed again because the database is shared: left in place, it would make later
  // tests take their totals from the procedures. The last check also shows that the answer is
  // worked out anew on each call.
  Exec("delete from NRV3_HOUR where CURHOUR = 14 and CURDAY = :T", {{"T", DbValue::Timestamp(Day(15, 13))}});
  EXPECT_FALSE(w->TotalsFromProcedures());
}

TEST_F(Nrv13Window, HeatCircuitTemplatesFollowTheScheme) {
  const std::string c1 = "Тепловой контур №1 по суточным данным (Дортекс)",
                    c2 = "Тепловой контур №2 по часовым данным (Дортекс)";
  struct Case {
    int index;
    bool first, second;
  };
  // No device is opened; the answer follows from schemeIndex, which each case sets directly.
  Td_Nrv13 w;
  // A template for a heat circuit is offered when the scheme has that circuit. Index -1 stands for
  // no scheme and offers neither. A report under any other name does not depend on the scheme.
  for (Case c : {Case{0, true, false}, Case{8, true, false}, Case{4, true, true}, Case{27, true, true},
                 Case{16, false, false}, Case{28, false, false}, Case{-1, false, false}}) {
    w.schemeIndex = c.index;
    EXPECT_EQ(w.OffersReport(c1), c.first) << c.index;
    EXPECT_EQ(w.OffersReport(c2), c.second) << c.index;
    EXPECT_TRUE(w.OffersReport("Мой отчет")) << c.index;
  }
}

TEST_F(Nrv13Window, TheStandardReportShowsTheCircuitsOfTheScheme) {
  for (int dev : {main_, bare_}) {
    ScriptedDataWindow<Td_Nrv13, nrvwin::Nrv3ChartWindow> w;
    w.OpenDevice(db_, dev);
    // Stands in for the user in the report dialog. The hourly values are switched off, so their
    // heading must be missing from the text.
    w.reportChoice = [](TFormCreateRep& m) {
      for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkErr}) c->setChecked(true);
      m.chkHour->setChecked(false);
    };
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "") << dev;
    const std::string& t = w.reportText;
    EXPECT_NE(t.find("Отчет о теплопотреблении"), std::string::npos) << dev;
    EXPECT_NE(t.find("Среднесуточные значения (каналы 1, 2)"), std::string::npos) << dev;
    EXPECT_EQ(t.find("Среднечасовые значения"), std::string::npos) << dev;
    // Scheme index 4 has the second circuit; index 8 has not.
    EXPECT_EQ(t.find("Среднесуточные значения (каналы 3, 4, 5)") != std::string::npos, dev == main_) << dev;
    if (dev == main_) {
      EXPECT_NE(t.find("7,1,P,A,J"), std::string::npos);
    }
    // The window's current rows are back after the report.
    EXPECT_FALSE(w.qrTotalFirst->Active());
  }
}

// The window's report as the tests drive it, with the template file it used.
class ReportFileWindow : public ScriptedDataWindow<Td_Nrv13, nrvwin::Nrv3ChartWindow> {
 public:
  std::string file, pageNumbers;

 protected:
  // Notes the template and the page number variable as they are when the report is shown, then
  // passes the call on, because the test also reads designerOpened from the base class.
  void ShowReport(dortex::report::Report& r, bool designer, const std::string& f) override {
    file = f;
    pageNumbers = r.VariableExpression("PgNums");
    ScriptedDataWindow::ShowReport(r, designer, f);
  }
};

TEST_F(Nrv13Window, TheBuiltInReportsPrintFromTheNrv3TemplatesAndTheDesignerLeavesTheReportQueriesOpen) {
  struct Case {
    int row;
    bool designer, hidePageNumbers;
    const char* file;
    const char* pageNumbers;
  };
  const Case cases[] = {
      {0, false, false, "report/Nrv3_Стандартный отчет.fr3", "1"},
      {1, false, true, "report/Nrv3_Полный отчет по суточным данным.fr3", "0"},
      {0, true, false, "report/Nrv3_Стандартный отчет.fr3", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + (c.designer ? " designer" : ""));
    ReportFileWindow w;
    w.OpenDevice(db_, main_);
    // Counted before the report, which may narrow the current rows while it runs, so that the full
    // set can be compared afterwards.
    const int rows = w.qrCur->RecordCount();
    w.reportRow = c.row;
    w.reportChoice = [&c](TFormCreateRep& m) {
      // The box works the other way round from the variable: ticking it sets PgNums to "0".
      m.chkPgNums->setChecked(c.hidePageNumbers);
      if (c.designer) m.Options().Designer = 1;
    };
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    EXPECT_EQ(w.designerOpened, c.designer);
    EXPECT_EQ(w.file, std::string(DORTEX_BIN_DIR) + "/" + c.file);
    EXPECT_EQ(w.pageNumbers, c.pageNumbers);
    // The report's own queries close after a preview only; the current
    // values are whole again either way.
    for (TIBQuery* q : {w.qrTotalFirst, w.qrTotalLast, w.qrFirst, w.qrLast, w.qrErr})
      EXPECT_EQ(q->Active(), c.designer);
    EXPECT_EQ(w.qrCur->RecordCount(), rows);
  }
}

TEST_F(Nrv13Window, TheUnitMenuOffersGcalFirstAndTheChannelCodesAreCentred) {
  auto w = Open(main_);
  // The order of the menu differs from the unit codes: its first entry is Гкал, which has code 1.
  const QList<QAction*> units = w->actQdim->menu()->actions();
  ASSERT_EQ(units.size(), 2);
  EXPECT_EQ(units[0]->text().toStdString(), "Гкал");
  EXPECT_EQ(units[1]->text().toStdString(), "ГДж");
  // The unit is still the device's (Гкал): its action is the checked one.
  EXPECT_TRUE(units[0]->isChecked());
  ASSERT_GT(w->qrDay->RecordCount(), 0);
  auto alignment = [&](const char* field) {
    // A column that the grid does not have gives -1, which is not a valid alignment, so the checks
    // for centring fail on it.
    const int column = w->dbgDay->ColumnOf(field);
    if (column < 0) return -1;
    return w->dbgDay->model()->data(w->dbgDay->model()->index(0, column), Qt::TextAlignmentRole).toInt();
  };
  EXPECT_EQ(alignment("SERR1"), int(Qt::AlignHCenter | Qt::AlignVCenter));
  EXPECT_EQ(alignment("SERR3"), int(Qt::AlignHCenter | Qt::AlignVCenter));
  EXPECT_NE(alignment("SERR_SYS"), int(Qt::AlignHCenter | Qt::AlignVCenter));
}

TEST_F(Nrv13Window, TheFullDailyReportListsTheDaysTheirSumsAndTheLegend) {
  ScriptedDataWindow<Td_Nrv13, nrvwin::Nrv3ChartWindow> w;
  w.OpenDevice(db_, main_);
  const std::filesystem::path pdf = std::filesystem::path(DORTEX_TEST_DIR) / "nrv13_full_day.pdf";
  // Removed beforehand, so that the file found at the end must come from this run.
  std::filesystem::remove(pdf);
  w.reportPdf = pdf.string();
  w.reportRow = 1;
  w.actReportExecute();
  ASSERT_EQ(w.reportError, "");
  const std::string& t = w.reportText;
  for (const char* s : {"Полный отчет по суточным данным", "Основная система", "Дополнительная система", "Канал 5",
                        "Среднее", "Итого", "Показания счетчиков", "Начало", "Конец", "10.03.2024", "12.03.2024",
                        "7,1,P,A,J", "Условные обозначения (НРВ-Н13)"})
    EXPECT_NE(t.find(s), std::string::npos) << s << "\n---\n" << t;
  // G1 of the three days: 10 + 1.0006 + 10.
  EXPECT_NE(t.find("21,001"), std::string::npos) << t;
  // The legend names every condition the meter reports, in the texts of the
  // decoding dialog; the other families' legends are left out.
  std::vector<std::string> lines;
  // The masks switch on each condition there is: six from 0xFE, P, four flow comparisons from
  // 0x0F, and J make twelve. With the three system lines added next the list has 15.
  nrvwin::FormatErrorConditions(&lines, nullptr, true, 0x0F, true, 0xFE);
  // The condition lines begin with a space and the system lines do not. Adding one here lets the
  // loop below strip the first character from every line alike.
  for (const std::string& line : nrvwin::SystemLines(Errors({0, 1, 1, 1}))) lines.push_back(" " + line);
  ASSERT_EQ(lines.size(), 15u);
  for (const std::string& line : lines) EXPECT_NE(t.find(line.substr(1)), std::string::npos) << line;
  EXPECT_EQ(t.find("НРВ-Н5"), std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  EXPECT_GT(std::filesystem::file_size(pdf), 1000u);
  std::filesystem::remove(pdf);
}

TEST_F(Nrv13Window, TheChartDrawsTheShownChannels) {
  auto w = Open(main_);
  // Shows that the steps were reached: without it the test would pass if the chart had not been
  // opened.
  bool ran = false;
  w->chartSteps = [&](nrvwin::Nrv3ChartWindow& c) {
    ran = true;
    EXPECT_TRUE(c.EnergyGcal);
    // A failed assertion leaves just this lambda, after which the chart is closed as usual.
    ASSERT_EQ(c.LineCount(), 5);
    EXPECT_EQ(c.SeriesColumn(0), "Q1c");
    EXPECT_EQ(c.SeriesColumn(2), "Q3c");
    // One point for each of the three seeded days.
    EXPECT_EQ(c.series[0]->count(), 3);
    c.rgParamGroup->button(1)->click();
    std::string ticked;
    // Reads the five boxes as one string, so a failure shows the whole pattern. The ticks follow
    // the day grid, which shows G1, G3 and V5 but not G2 and G4 for this scheme.
    for (int k = 0; k < 5; ++k) ticked += c.chkK[k]->isChecked() ? '1' : '0';
    EXPECT_EQ(ticked, "10101");  // G1, G3 and V5
    EXPECT_EQ(c.chkK[4]->text().toStdString(), "Канал №5");
    // The fifth line is maroon, its colour mark with it.
    EXPECT_EQ(c.series[4]->color(), QColor(128, 0, 0));
    EXPECT_EQ(c.Shape[4]->palette().color(QPalette::Window), QColor(128, 0, 0));
    EXPECT_EQ(c.series[3]->color(), QColor(0, 0, 255));
  };
  w->actGraphExecute();
  EXPECT_TRUE(ran);
  // V5 is a line of the mass/volume chart also for a meter without
  // channel 5.
  auto b = Open(bare_);
  b->chartSteps = [&](nrvwin::Nrv3ChartWindow& c) {
    c.rgParamGroup->button(1)->click();
    EXPECT_TRUE(c.chkK[0]->isChecked());
    EXPECT_TRUE(c.chkK[4]->isChecked());
    EXPECT_TRUE(c.chkK[4]->isEnabled());
    EXPECT_EQ(c.SeriesColumn(4), "V5");
  };
  b->actGraphExecute();
}

TEST_F(Nrv13Window, TheWorkbookHoldsTheShownColumns) {
  auto w = Open(main_);
  // The file name is built from the device number padded to five digits and the model name.
  const std::filesystem::path file = std::filesystem::path(DORTEX_TEST_DIR) / "export" / "01234(НРВ-Н13-1.0).xlsx";
  std::filesystem::remove(file);
  stExportOptions options;
  options.flags = kExportTitles | kExportTotals | kExportCurrent | kExportDays | kExportHours;
  w->ExportToExcel(options);
  dortex::excel::Workbook book;
  std::string why;
  ASSERT_EQ(dortex::excel::LoadWorkbook(file.string(), &book, &why), dortex::excel::LoadResult::Loaded) << why;
  for (const char* name : {"Итоговые", "Текущие", "Суточные", "Часовые"}) ASSERT_TRUE(book.Find(name)) << name;
  const dortex::excel::Sheet& day = *book.Find("Суточные");
  auto column = [](const dortex::excel::Sheet& s, const std::string& title) {
    // Titles stand in row 0. The search covers the first 60 columns and skips cells that do not
    // exist.
    for (int c = 0; c < 60; ++c)
      if (const auto* cell = s.At(0, c); cell && cell->text == title) return c;
    return -1;
  };
  EXPECT_GE(column(day, "G1, т"), 0);
  EXPECT_EQ(column(day, "G2, т"), -1);  // hidden by the scheme
  const int serr = column(day, "НС1");
  ASSERT_GE(serr, 0);
  // Row 1 is the first one below the titles, so it holds the oldest day, 10 March.
  EXPECT_EQ(day.At(1, serr)->text, "7,1,P,A,J");
  std::filesystem::remove(file);
}

TEST_F(Nrv13Window, SyncroFuncOpensTheWindowOnce) {
  LoadedPlugin plugin("Nrv13_Dev");
  ASSERT_TRUE(plugin.Loaded() && plugin.sync);
  ASSERT_TRUE(plugin.init(db_));
  // Counts through the application's own list of windows, since the plugin creates the window
  // itself and hands none back. Hidden windows are not counted.
  auto windows = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName().startsWith("Nrv13_") && w->isVisible()) ++n;
    return n;
  };
  plugin.sync(main_, kSyncOpenDataWindow, nullptr);
  // The same request for the same device: it must lead to the window that is already open and not
  // to a second one.
  plugin.sync(main_, kSyncOpenDataWindow, nullptr);
  EXPECT_EQ(windows(), 1);
  plugin.deinit();
  // Qt carries out a deferred delete when its event is processed, and no event loop runs here.
  // Sending these events by hand lets the window go before it is counted.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(windows(), 0);
}

}  // namespace
