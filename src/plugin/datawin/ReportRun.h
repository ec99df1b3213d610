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
// X (sorted), leaving out the built-in files and, unless `offerBlank`, the
// prefix's blank "template".
std::vector<std::string> ReportNames(const std::string& reportFolder, const std::string& prefix,
                                     const std::vector<std::string>& builtIns, bool offerBlank = false);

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

// A report name may become a file name: not empty, not "..", no "/", "\" or NUL.
bool IsSafeReportName(const std::string& name);

// A report variable a run may set: a text (quoted for the report's
// expressions), a Boolean or a number.
struct ReportVariable {
  std::string name;
  report::ReportValue value;
};

// The variables every report of a kind is given, in the order they are set:
// the period ("FirstDate", "LastDate" and, for some kinds, their copies
// "FirstDateF", "LastDateF"), the units, the family's own flags and
// "PgNums". Variables a family sets only on a condition (from the settings
// stored with a read) come after these and are not listed.
const std::vector<std::string>& ReportVariableNames(int kind);

// Sets the variables of `kind` in its order, each from `values` (a name
// without a value is left out); values the kind does not name are not set.
void SetReportVariables(report::Report& r, int kind, const std::vector<ReportVariable>& values);

// How a run of a kind ends when its template file is missing: true when the
// current values get their full text back and the report's queries close
// before the box, false when the box comes first.
bool EndsRunBeforeMissingBox(int kind);

// Whether the current values are given back their full text (and so
// reopened on their newest row) after the designer and after a missing
// template too; false for a kind that gives it back after the preview only
// (its window then reopens them only when the run had cut them to the
// newest ten).
bool RestoresCurrentOnEveryEnd(int kind);

// Leaves out the pages that hold an object or band of one of the names.
void HidePagesOf(report::Report& r, const std::vector<std::string>& names);

// Shows, hides and lays out the built-in report for heat inputs 1..inputs:
// pages by the page flags, the start and end bands (flag 64), the title
// objects, the value columns of every section packed from the left, and
// the pages of inputs without shown columns or not chosen. Objects the
// template lacks are skipped. The start and end bands are named by input
// ("hTotalFirst1", ...), or once for the whole report ("hTotalFirst", ...)
// without numberedTotals.
void AdaptStandardReport(report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                         int inputs, bool numberedTotals = true);

}  // namespace dortex::datawin
