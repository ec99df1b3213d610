/*
 * Describes the Nrv13's database schema: the shared NRV3 tables, the model names, and two
 * callbacks that add the late columns and the totals procedures.
 */
#include "devices/Nrv13/Nrv13Family.h"

#include "devices/NrvTables/NrvTables.h"

dortex::plugin::FamilySchema Nrv13Schema(uint32_t* procedures) {
  dortex::plugin::FamilySchema s;
  s.tables = Nrv3Tables();
  s.deviceType = "Тепловычислители";
  for (const char* name : kNrv13ModelNames) s.modelNames.push_back(name);
  s.numMask = "00000";
  s.dllId = kNrv13DllId;
  // Sized from modelNames, so it must follow the loop that fills them.
  s.modelFailTexts.assign(s.modelNames.size(), "Невозможно создать модели приборов НРВ-Н13");
  s.afterTables = [](TIBSQL& q) { AddLateColumns(q, Nrv3LateColumns(true)); };
  s.afterIndices = [procedures](TIBSQL& q) {
    const uint32_t flags = CreateTotalsProcedures(q, Nrv13TotalsProcedures());
    // Written when the callback runs, so a non-null pointer must still be valid then.
    if (procedures) *procedures = flags;
  };
  return s;
}
