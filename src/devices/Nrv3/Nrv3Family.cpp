/*
 * Ties version codes to stored model ids and assembles the schema from the shared tables, twelve
 * model names and two late steps.
 */
#include "devices/Nrv3/Nrv3Family.h"

#include "devices/NrvTables/NrvTables.h"

int32_t Nrv3ModelId(const dortex::plugin::FamilySchemaIds& ids, int version) {
  const int index = Nrv3ModelIndex(version);
  if (index < 0 || static_cast<size_t>(index) >= ids.modelIds.size()) return -1;
  return ids.modelIds[static_cast<size_t>(index)];
}

dortex::plugin::FamilySchema Nrv3Schema(uint32_t* procedures) {
  dortex::plugin::FamilySchema s;
  s.tables = Nrv3Tables();
  s.deviceType = "Тепловычислители";
  for (int i = 0; i < 12; ++i) {
    s.modelNames.push_back(kNrv3ModelNames[i]);
    // Positions 0 to 5 hold the НРВ-Н3 names, so index 6 is the first to get the НРВ-Н5 text.
    s.modelFailTexts.push_back(std::string("Невозможно создать модели приборов ") + (i < 6 ? "НРВ-Н3" : "НРВ-Н5"));
  }
  s.numMask = "00000";
  s.dllId = kNrv3DllId;
  s.afterTables = [](TIBSQL& q) { AddLateColumns(q, Nrv3LateColumns(false)); };
  s.afterIndices = [procedures](TIBSQL& q) {
    // Runs after Nrv3Schema has returned, so a non-null procedures must still point to live
    // storage then.
    const uint32_t flags = CreateTotalsProcedures(q, Nrv3TotalsProcedures());
    if (procedures) *procedures = flags;
  };
  return s;
}
