#pragma once

// The standard report of the NRV3/NRV2 windows laid out for one device: the
// pages by the chosen page flags and by whether the device has a second
// heat circuit, then the columns of each section packed from the left by
// the operator's column settings, in two circuits and the additional
// columns (groups 0, 1, 2). Names a template lacks are skipped. Of the
// legend pages "Legend1" .. "Legend4" only `legend` prints.

#include <string>
#include <vector>

#include "platform/report/Report.h"
#include "plugin/report/FormCreateRep.h"
#include "plugin/report/ReportColumns.h"

namespace nrvwin {

// How a family's templates group their columns: two circuits (the
// additional columns are group 2, after circuit 2), or one heat system whose
// additional channel is the entries named here (after the heat system's
// columns; the page of each kind is never hidden for lack of columns).
struct ReportLayoutRules {
  std::vector<std::string> additionalEntries;
  // One system: the hourly band's date heading "DATE1_Hour_t" reaches to
  // the end of the additional channel's columns when one of them is placed
  // in that band; else (and by default) to the end of the heat system's.
  bool hourHeadingOverAdditional = false;
};

void AdaptNrv3Report(dortex::report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                     bool secondCircuit, const std::string& legend = "Legend4", const ReportLayoutRules& rules = {});

// The full daily report laid out for one device: every row (the days, their
// averages, their totals, the counter titles, the counters at the period's
// start and end) packs the daily list's columns from the left, circuit 1,
// then circuit 2, then the additional columns, each group starting where
// the one before it ends. No page but the legends other than `legend` is
// left out.
void LayoutNrv3FullDayReport(dortex::report::Report& r, const stSettingsReport& settings,
                             const std::string& legend = "Legend4", const ReportLayoutRules& rules = {});

// Cells of a report the device has no value for: each object of the names
// the template has prints "---" instead of its expression.
void BlankReportCells(dortex::report::Report& r, const std::vector<std::string>& names);

}  // namespace nrvwin
