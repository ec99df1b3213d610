#pragma once

// The standard report of the NRV3/NRV2 windows laid out for one device: the
// pages by the chosen page flags and by whether the device has a second
// heat circuit, then the columns of each section packed from the left by
// the operator's column settings, in two circuits and the additional
// columns (groups 0, 1, 2). Names a template lacks are skipped.

#include "platform/report/Report.h"
#include "plugin/report/FormCreateRep.h"
#include "plugin/report/ReportColumns.h"

namespace nrvwin {

void AdaptNrv3Report(dortex::report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                     bool secondCircuit);

}  // namespace nrvwin
