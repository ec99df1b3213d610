/*
 * Maps a firmware version code to its stored model id and assembles the family's schema from the
 * shared NRV2 parts.
 */
#include "devices/Nrv2/Nrv2Family.h"

#include "devices/NrvTables/Nrv2Tables.h"

int32_t Nrv2ModelId(const dortex::plugin::FamilySchemaIds& ids, int version) {
  const int index = Nrv2ModelIndex(version);
  // The size test also covers an id list that is still empty or shorter than the variant list.
  if (index < 0 || static_cast<size_t>(index) >= ids.modelIds.size()) return -1;
  return ids.modelIds[static_cast<size_t>(index)];
}

dortex::plugin::FamilySchema Nrv2Schema(uint32_t* procedures) {
  Nrv2SchemaParts p;
  for (const char* name : kNrv2ModelNames) p.modelNames.push_back(name);
  p.dllId = kNrv2DllId;
  p.columns = Nrv2LateColumns();
  p.procedures = Nrv2TotalsProcedures("NRV2_TOTAL_", {}, {});
  p.repairUnfinishedDays = true;
  p.procedureFlags = procedures;
  return Nrv2TablesSchema(p);
}
