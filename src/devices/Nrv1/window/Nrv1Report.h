#pragma once

// The adaptation of the built-in Nrv1 "Стандартный отчет" to the device's
// heat-consumption scheme and to the columns chosen in the report manager:
// the pages of the scheme's two page suffixes, the start and end bands, the
// title page objects, and the value columns of each section packed from the
// left edge of the section's start object plus its width, with the group
// titles spanning the shown columns of the scheme's layout.

#include "platform/report/Report.h"
#include "plugin/report/FormCreateRep.h"
#include "plugin/report/ReportColumns.h"

namespace nrv1win {

// schemeIndex is HDR_SHM - 1; secondPages: the scheme shows G3 or G4 or the
// fourth channel is in use. An index without a row in the table (no header
// row, scheme 33 or more) leaves the template as stored; false then.
bool AdaptNrv1Report(dortex::report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                     int schemeIndex, bool secondPages);

}  // namespace nrv1win
