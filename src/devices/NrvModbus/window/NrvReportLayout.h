#pragma once

// The column layout of the built-in reports of the Nrv Modbus families:
// every table of a report is a row of column pairs (a title cell and a data
// cell, named "C<n>_" + column + suffix) that the layout shows or hides by
// the operator's column choice and the family's rules, and packs from the
// left so that hidden columns leave no gaps. The family gives its rules as
// functions; objects a template lacks are skipped.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/report/Report.h"
#include "plugin/report/FormCreateRep.h"
#include "plugin/report/ReportColumns.h"

namespace nrvwin {

// One table of a report: the title and data suffixes of its cells, the
// column-settings page it follows (1 totals .. 4 hours) and the name of its
// start object after "C<n>_" ("": start at 0).
struct ColumnGroup {
  const char* title;
  const char* data;
  int list;
  const char* start;
};
// The tables of the standard report (0), the full daily (1) and the full
// hourly report (2); none for another index.
std::span<const ColumnGroup> ReportGroups(int index);

// Whether a column name stands for one column per channel ("G", "V", "_G",
// "_V", "T", "P", "DT").
bool IsChannelColumn(const std::string& name);

struct ColumnRules {
  int channels = 3;
  // Whether column `name` (channel k, 0 for a single column) of system n
  // may show.
  std::function<bool(const std::string& name, int n, int k)> shown;
  // The header a title cell takes (empty: the template's).
  std::function<std::string(const std::string& name, int n, int k)> header;
  // The width both cells take (standard report only; <= 0 keeps theirs).
  std::function<double(const std::string& name, bool channel)> width;
};

// Lays out the tables of report `index` for system n.
void LayoutReportColumns(dortex::report::Report& r, int index, int n, const stSettingsReport& settings,
                         const ColumnRules& rules);

// The pages and rows a built-in report (index 0..2) shows by the options:
// systems not chosen (flag systemFlags[n - 1] of system n), and for the
// standard report the page flags, the period's start and end rows (hidden
// here), the settings page (shown with flag 16; without a stored block it
// keeps what the template has) and the title page's objects. Returns the objects whose pages are to go; the
// caller removes them (HidePagesOf) after laying out the columns.
// errorsBySystem: a system not chosen loses its abnormal-situation page
// too (otherwise that page follows the page flag 8 alone).
std::vector<std::string> ChooseReportPages(dortex::report::Report& r, int index, const stReportOptions& o,
                                           std::span<const uint8_t> systemFlags, const stSettingsReport& settings,
                                           bool errorsBySystem = true);

}  // namespace nrvwin
