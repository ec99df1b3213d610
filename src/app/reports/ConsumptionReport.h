#pragma once

// The consumption report of the devices in the main window's report list:
// per device the meter totals at the start and at the end of a period of
// days, for one device family at a time, and its printing.

#include <cstdint>
#include <string>
#include <vector>

#include "app/main/DeviceRules.h"
#include "runtime/Period.h"
#include "platform/db/DataSet.h"
#include "platform/report/Report.h"

namespace dortex::app {

inline constexpr uint8_t kFamilyNrv3 = 2;
inline constexpr uint8_t kFamilyNrv5 = 3;
inline constexpr uint8_t kFamilyYqi = 5;
inline constexpr uint8_t kFamilyNrv100 = 6;
inline constexpr uint8_t kFamilyNone = 255;

// The family names offered for the codes present in the list, in the order
// "НРВ-Н3", "НРВ-Н5", "VA-Z", "НРВ-Н100".
std::vector<std::string> ConsumptionChoices(const std::vector<stDeviceHash>& list);
// The family code of a chosen name (the tests run in the order НРВ-Н100,
// НРВ-Н3, НРВ-Н5, VA-Z); kFamilyNone when none matches.
uint8_t ConsumptionFamilyOf(const std::string& choice);

// The report select of a family: the family's columns per device, the
// devices of the list with that family code (as parameters), ordered by the
// consumer's name. Empty when the family has no query or no device is listed.
std::string ConsumptionSql(uint8_t family, const std::vector<stDeviceHash>& list, DbParams& params);

// FIRSTDATE: the first day of the period at 00:00; LASTDATE: the day after
// the last day at 00:00.
TDateTime ConsumptionFirstDate(const stPeriod& period);
TDateTime ConsumptionLastDate(const stPeriod& period);

// Closes the query, and when the list holds devices of the family sets its
// select and parameters and opens it; false when there is nothing to show.
bool OpenConsumptionQuery(TIBQuery& query, uint8_t family, const std::vector<stDeviceHash>& list,
                          const stPeriod& period);

// The heat unit of the query's current row: НРВ-Н3/Н5 "Гкал" when bit 2 of
// STATTP is set, else "ГДж"; НРВ-Н100 "ГДж" when UNITS is not 0, else "Гкал";
// empty for VA-Z.
std::string ConsumptionHeatUnit(TIBQuery& query, uint8_t family);

// Titles, formats and hidden columns of the family's fields (the heat unit
// taken from the current row).
void ApplyConsumptionFields(TIBQuery& query, uint8_t family);

// Minutes as hours:minutes ("25:00" for 1500).
std::string MinutesToHoursText(int64_t minutes);

// The template of the family under the program folder ("report/_Nrv3.fr3");
// empty for a family that prints nothing.
std::string ConsumptionTemplate(uint8_t family);

// Loads the family's template into the report and sets its variables
// ("Qdim" quoted from the current row's unit, "FirstDate", "LastDate" the
// period as it is). The caller binds the query as the data set
// "SelectDevices". False when the template does not load (report.LastError()).
bool LoadConsumptionReport(report::Report& report, TIBQuery& query, uint8_t family, const stPeriod& period,
                           const std::string& programFolder);

}  // namespace dortex::app
