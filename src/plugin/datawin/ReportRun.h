#pragma once

// What a data window's report run shares across the families: the list of
// report names, the name check, the report variables and the adaptation of
// a family's built-in "Стандартный отчет" to the options and column
// settings chosen in the report manager. All of it works on a loaded
// template without drawing anything.

#include <string>
#include <vector>

#include "platform/report/Report.h"
#include "plugin/report/FormCreateRep.h"
#include "plugin/report/ReportColumns.h"

namespace dortex::datawin {

// The built-in names first, then "prefix + X + .fr3" files of the folder as
// X (sorted), leaving out the prefix's "template" and the built-in files.
std::vector<std::string> ReportNames(const std::string& reportFolder, const std::string& prefix,
                                     const std::vector<std::string>& builtIns);

// The table sections of a standard report: the header and data cell tags,
// the column settings page (1 totals, 2 current, 3 daily, 4 hourly) and the
// name prefix of the section's start object ("" none).
struct ReportSection {
  const char* header;
  const char* data;
  int list;
  const char* start;
};
const std::vector<ReportSection>& ReportSections();

// The page of the report that holds an object or band of that name, -1 if none.
int PageOf(report::Report& r, const std::string& name);
// Hides the object of that name, else the band of that name (none: nothing).
void Hide(report::Report& r, const std::string& name);

// The text of the box that reports a missing template file of a report kind:
// the byte families' windows (Jz1 and its models, Wz02, Jz2) and the SPT
// windows name the file on a second line, the others give the text alone.
std::string MissingReportText(int kind, const std::string& file);

// A report name may become a file name: not empty, no "/", "\", ".." or NUL.
bool IsSafeReportName(const std::string& name);

// "FirstDate", "LastDate" (short dates), "Qdim", "Pdim" (texts) and
// "PgNums", in this order.
void SetReportVariables(report::Report& r, TDateTime first, TDateTime last, const std::string& qdim,
                        const std::string& pdim, bool pageNumbers);

// Leaves out the pages that hold an object or band of one of the names.
void HidePagesOf(report::Report& r, const std::vector<std::string>& names);

// Shows, hides and lays out the built-in report for heat inputs 1..inputs:
// pages by the page flags, the start and end bands (flag 64), the title
// objects, the value columns of every section packed from the left, and
// the pages of inputs without shown columns or not chosen. Objects the
// template lacks are skipped.
void AdaptStandardReport(report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                         int inputs);

}  // namespace dortex::datawin
