// The box that reports a missing report template, by report kind.

#include <gtest/gtest.h>

#include <string>

#include "plugin/datawin/ReportRun.h"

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

}  // namespace
