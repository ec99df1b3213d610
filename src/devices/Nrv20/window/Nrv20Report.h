#pragma once

// The built-in reports of the Nrv20 and Nrv120 windows laid out for the
// options and column settings of the report manager: pages by the page
// flags, the section titles of the additional channel, and the columns of
// heat system 1 packed from the left by what the scheme measures.

#include <cstdint>

#include "platform/report/Report.h"
#include "plugin/report/FormCreateRep.h"
#include "plugin/report/ReportColumns.h"

namespace nrv20win {

// What the layout takes from the meter: the scheme's flag word and heat
// formula, and whether the meter has channel V3.
struct ReportScheme {
  uint16_t flags = 0;
  int formula = 0;
  bool v3 = false;
};
ReportScheme ReportSchemeOf(int scheme, bool v3);

// Report 0 "Стандартный отчет"; `settingsText` is set as "Settings" when the
// settings page is chosen (null: the current row keeps no settings).
void LayoutStandardReport(dortex::report::Report& r, const stReportOptions& o, const stSettingsReport& settings,
                          const ReportScheme& scheme, const std::string* settingsText);
// Reports 1 and 2, the full daily and hourly reports.
void LayoutFullReport(dortex::report::Report& r, bool hourly, const stReportOptions& o,
                      const stSettingsReport& settings, const ReportScheme& scheme);

}  // namespace nrv20win
