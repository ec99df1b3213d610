// What a report run shares across the families, by report kind: the box
// that reports a missing template, the variables a report gets and their
// order, and how a run ends.

#include <gtest/gtest.h>

#include <string>

#include "plugin/datawin/ReportRun.h"

#include <algorithm>
#include <vector>

namespace {

struct MissingCase {
  int kind;
  bool namesFile;
};

// The byte families' windows (ZA-R1, VA-Z, DO-01, Wz02, Jz2) and the SPT
// windows name the file; the other families give the text alone.
const MissingCase kMissing[] = {
    {0, false},  {1, false},  {2, false},  {3, false},  {4, false},  {5, true},  {6, true},
    {7, true},   {8, true},   {9, false},  {10, false}, {11, false}, {12, true}, {13, false},
    {14, true},  {15, true},  {16, false}, {17, false}, {18, false},
};

TEST(ReportRun, TheMissingTemplateTextOfEveryReportKind) {
  const std::string file = "/opt/dortex/report/X_Свой.fr3";
  for (const MissingCase& c : kMissing) {
    const std::string want = c.namesFile ? "Файл отчета не найден\n" + file : "Файл отчета не найден";
    EXPECT_EQ(dortex::datawin::MissingReportText(c.kind, file), want) << c.kind;
  }
}

using dortex::report::ReportValue;

// Every value a run may hand over: the common ones and each family's own.
std::vector<dortex::datawin::ReportVariable> EveryValue() {
  std::vector<dortex::datawin::ReportVariable> v;
  for (const char* t : {"FirstDate", "LastDate", "FirstDateF", "LastDateF", "Qdim", "Pdim", "Gdim", "G4dim"})
    v.push_back({t, ReportValue::Text(std::string("x") + t)});
  for (const char* b : {"PgNums", "V4vis", "V3vis", "V5vis", "ShowPageNums", "ShowFirstLast", "ShowCurPage",
                        "ShowDayPage", "ShowHourPage", "ShowErrPage", "ShowSettingsPage", "ModelName"})
    v.push_back({b, ReportValue::Bool(true)});
  v.push_back({"T_CW", ReportValue::Float(4.5)});
  std::reverse(v.begin(), v.end());  // the order of the values does not matter
  return v;
}

struct VariablesCase {
  int kind;
  std::vector<std::string> names;
};

TEST(ReportRun, EachKindGetsTheVariablesItsReportNamesInTheirOrder) {
  const std::vector<std::string> nrv1 = {"FirstDate", "LastDate", "Qdim", "Gdim", "G4dim", "V4vis", "PgNums"};
  const std::vector<std::string> nrv2 = {"FirstDate", "LastDate", "Qdim", "V3vis", "T_CW", "PgNums"};
  const std::vector<std::string> nrv3 = {"FirstDate", "LastDate", "Qdim", "V5vis", "T_CW", "PgNums"};
  const std::vector<std::string> copies = {"FirstDate", "LastDate", "FirstDateF", "LastDateF", "Qdim", "PgNums"};
  const std::vector<std::string> jz1 = {"FirstDate", "LastDate", "FirstDateF", "LastDateF", "PgNums"};
  const std::vector<std::string> dates = {"FirstDate", "LastDate", "PgNums"};
  const std::vector<std::string> heat = {"FirstDate", "LastDate", "Qdim", "Pdim", "PgNums"};
  const VariablesCase cases[] = {
      {0, nrv1},                                                      // Nrv1
      {1, nrv2},                                                      // Nrv2
      {2, nrv3},          {4, nrv3},                                  // Nrv3, Nrv5
      {5, jz1},           {6, jz1},  {7, jz1},                        // Jz1 and its models
      {8, dates},         {12, dates},                                // Wz02, Jz2
      {9, {"FirstDate", "LastDate", "Qdim", "V5vis", "PgNums"}},      // Nrv13
      {10, {"FirstDate", "LastDate", "Qdim", "V3vis", "PgNums"}},     // Nrv12
      {11, copies},       {16, copies}, {17, copies},                 // Nrv100, Nrv120, Nrv130
      {13, heat},         {14, heat},   {15, heat},                   // VKT-7, SPT-941, SPT-943
      {18, {"FirstDate", "LastDate", "ShowPageNums", "ShowFirstLast", "ShowCurPage", "ShowDayPage", "ShowHourPage",
            "ShowErrPage", "ShowSettingsPage"}},                      // Wz03
  };
  for (const VariablesCase& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(dortex::datawin::ReportVariableNames(c.kind), c.names);
    dortex::report::Report r;
    dortex::datawin::SetReportVariables(r, c.kind, EveryValue());
    EXPECT_EQ(r.VariableNames(), c.names);
    EXPECT_EQ(r.VariableExpression("FirstDate"), "\"xFirstDate\"");
  }
  // A name the values lack is left out; a template's own variable keeps its place.
  dortex::report::Report r;
  r.SetVariable("PgNums", "False");
  dortex::datawin::SetReportVariables(r, 13, {{"PgNums", ReportValue::Bool(true)}, {"LastDate", ReportValue::Text("1")}});
  EXPECT_EQ(r.VariableNames(), (std::vector<std::string>{"PgNums", "LastDate"}));
  EXPECT_EQ(r.VariableExpression("PgNums"), "True");
}

TEST(ReportRun, HowARunEndsByKind) {
  struct Case {
    int kind;
    bool endsBeforeBox, everyEnd;
  };
  const Case cases[] = {
      {0, true, true},   {1, true, true},   {2, true, true},   {4, true, true},   {5, false, true},
      {6, false, true},  {7, false, true},  {8, false, true},  {9, false, true},  {10, true, true},
      {11, true, true},  {12, false, true}, {13, true, true},  {14, false, true}, {15, false, true},
      {16, true, true},  {17, true, true},  {18, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dortex::datawin::EndsRunBeforeMissingBox(c.kind), c.endsBeforeBox) << c.kind;
    EXPECT_EQ(dortex::datawin::RestoresCurrentOnEveryEnd(c.kind), c.everyEnd) << c.kind;
  }
}

}  // namespace

namespace {

// A kind with column lists and none in them shows no column: the inputs
// lose their pages. A kind without column lists keeps them.
TEST(ReportRun, EmptyColumnListsByKind) {
  const std::string xml =
      "<report>"
      "<page name=\"T\"><band type=\"MasterData\" name=\"B0\"><text name=\"Title\" left=\"0\" top=\"0\" "
      "width=\"5\" height=\"5\" text=\"t\"/></band></page>"
      "<page name=\"P1\"><band type=\"MasterData\" name=\"B1\"><text name=\"Total1\" left=\"0\" top=\"0\" "
      "width=\"5\" height=\"5\" text=\"x\"/><text name=\"C1_QO_Total_t\" left=\"7\" top=\"0\" width=\"5\" "
      "height=\"5\" text=\"q\"/></band></page>"
      "</report>";
  struct Case {
    int kind;
    size_t pages;
  };
  const Case cases[] = {{13, 1}, {0, 1}, {11, 1}, {14, 1}, {17, 1}, {5, 2}, {12, 2}, {18, 2}};
  for (const Case& c : cases) {
    stSettingsReport s;
    s.Kind = static_cast<uint8_t>(c.kind);
    stReportOptions o;
    o.Pages = 1 | 2 | 4 | 8;
    o.Systems = 1;
    dortex::report::Report r;
    ASSERT_TRUE(r.LoadFromXml(xml)) << r.LastError();
    dortex::datawin::AdaptStandardReport(r, o, s, 2);
    EXPECT_EQ(r.pages.size(), c.pages) << c.kind;
  }
}

// The names of the operator's reports every family lists ("Prefix_" + name
// + ".fr3"): one that would leave the report folder is refused, dots inside
// a name are the name's own.
TEST(ReportRun, WhichListedReportNamesAreRefused) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"Отчет 1", true}, {"a..b", true}, {"x..y", true}, {"...", true}, {"a.", true}, {".a", true},
      {"", false},       {"..", false},  {"a/b", false}, {"../b", false}, {"a\\b", false}, {"..\\b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dortex::datawin::IsSafeReportName(c.name), c.safe) << c.name;
  EXPECT_FALSE(dortex::datawin::IsSafeReportName(std::string("a\0b", 3)));
}

}  // namespace
