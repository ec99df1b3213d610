#pragma once

// The NRV3 tables (day, hour, current values) that the Nrv13 and Nrv3
// families share, as the schema check takes them: their statements, the
// columns later versions added, and the procedures that give the meter's
// counter readings at the start of a day.
//
//   FamilySchema s = Nrv3FamilySchema(models, 10, kNrv3ErrorColumns);
//   s.afterModels = [&](TIBSQL& q) { CreateTotalsProcedures(q, {...}); };

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/store/SchemaSteps.h"

// A column added to a table after its first version (1011 with its text
// when it cannot be added).
using LateColumn = dortex::plugin::FamilyColumn;

// The NRV3 tables, generators and triggers.
std::vector<dortex::plugin::FamilyTable> Nrv3Tables();
// The later NRV3 columns in the order they came; withErrorColumns adds the
// Nrv13's error columns (GG_ERROR, ZG_ERROR, ST_ERR_AF1/2, ST_ERR_14).
std::vector<LateColumn> Nrv3LateColumns(bool withErrorColumns);
// Adds each missing column (1011 with its text on failure).
inline void AddLateColumns(TIBSQL& q, const std::vector<LateColumn>& columns) {
  dortex::plugin::AddMissingColumns(q, columns);
}

// A procedure giving the counter readings at the start of the day given:
// the newest current row (by its clock) minus the sums of the day rows from
// that day on; TAU_HCn likewise minus the sums of (1440 - TAUn); ERRn the
// sums of the error columns of the days before it. Without day rows from
// that day on: the current row as it stands.
struct TotalsProcedure {
  std::string name;        // "NRV13_TOTAL_FIRST2"
  std::string dateParam;   // "FIRSTDATE"
  std::string dayTable, currentTable;
  std::vector<std::string> values;  // double columns: Q1, Q3, G1.., V1.., V5
  std::vector<std::string> taus;    // TAU1, TAU3, TAU5 (TAU_HC1.. follow them)
  std::vector<std::string> errors;  // ERR1..ERR5
};
std::string TotalsProcedureSql(const TotalsProcedure& p);
// The NRV13 pair (FIRST2, LAST2).
std::vector<TotalsProcedure> Nrv13TotalsProcedures();
// The NRV3 pair (FIRST3, LAST3): the same bodies under the Nrv3 family's names.
std::vector<TotalsProcedure> Nrv3TotalsProcedures();
// Creates each missing procedure (1014 "Невозможно создать ХП"); returns the
// flag word: bit i set when procedure i exists afterwards.
uint32_t CreateTotalsProcedures(TIBSQL& q, const std::vector<TotalsProcedure>& procedures);
