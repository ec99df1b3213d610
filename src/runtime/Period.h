#pragma once

#include <cstdint>

#include "runtime/DateTime.h"

// A period of days chosen by the operator: two date-time values and the
// whole-period flag (both dates are 0 when it is set).
struct stPeriod {
  TDateTime first = 0;
  TDateTime last = 0;
  uint8_t whole = 0;
};

// The time added to a day's midnight to give the day's last moment.
inline constexpr double kDayEnd = 0.9999881796690308;

// Flag bits of stExportOptions.
enum ExportFlag : uint8_t {
  kExportTitles = 1,      // write column titles
  kExportTotals = 2,      // total data
  kExportCurrent = 4,     // current data
  kExportDays = 8,        // daily data
  kExportHours = 16,      // hourly data
  kExportOpenFile = 32,   // open the file after the export
  kExportOneFile = 64,    // every device into one workbook per kind
  kExportWholePeriod = 128,
};

// What the Excel export is to write. The period travels by value, so the
// options stay valid after the dialog that made them is gone; hasPeriod 0
// means no period is applied and the export is one of several devices.
struct stExportOptions {
  stPeriod period;
  uint8_t flags = 0;
  uint8_t hasPeriod = 0;
};
