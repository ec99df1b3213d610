/*
 * Builds the database schema description for one meter family and turns a firmware version code
 * into the database id of its model. The schema function gathers model names, late columns and
 * totals procedures into one parts structure, which the shared NRV2 builder turns into the schema.
 * The id lookup works on the list of model ids passed in and relies on its order matching the
 * version index.
 */
#include "devices/Nrv12/Nrv12Family.h"

#include "devices/NrvTables/Nrv2Tables.h"

namespace {

// The Nrv12 columns of the NRV2 tables, in the order they came.
std::vector<LateColumn> Nrv12LateColumns() {
  const std::string cur = " в таблице текущих параметров", day = " в таблице суточных параметров",
                    hour = " в таблице часовых параметров";
  // Each entry gives table, column, SQL type and the text for a failed creation. The type belongs
  // to the table as well as the column: TAU3 is NUMERIC(10), INTEGER and SMALLINT in the three
  // tables.
  std::vector<LateColumn> c = {
      {"NRV2_CUR", "C3", "DOUBLE PRECISION", "Невозможно создать столбец C3"},
      {"NRV2_DAY", "UNFINISHED_DAY", "SMALLINT", "Невозможно создать столбец UNFINISHED_DAY в таблице суток"},
      {"NRV2_CUR", "P_ERROR", "SMALLINT", "Невозможно создать столбец P_ERROR" + cur},
      {"NRV2_DAY", "P_ERROR", "SMALLINT", "Невозможно создать столбец P_ERROR" + day},
      {"NRV2_HOUR", "P_ERROR", "SMALLINT", "Невозможно создать столбец P_ERROR" + hour},
      {"NRV2_CUR", "TAU3", "NUMERIC(10)", "Невозможно создать столбец TAU3" + cur},
      {"NRV2_DAY", "TAU3", "INTEGER", "Невозможно создать столбец TAU3" + day},
      {"NRV2_HOUR", "TAU3", "SMALLINT", "Невозможно создать столбец TAU3" + hour},
      {"NRV2_CUR", "ERR3", "SMALLINT", "Невозможно создать столбец ERR3" + cur},
      {"NRV2_DAY", "ERR3", "SMALLINT", "Невозможно создать столбец ERR3" + day},
      {"NRV2_HOUR", "ERR3", "SMALLINT", "Невозможно создать столбец ERR3" + hour},
      {"NRV_HDR", "GLOBAL_VER", "SMALLINT", "Невозможно создать столбец GLOBAL_VER в таблице заголовка"},
      {"NRV2_CUR", "GG_ERROR", "SMALLINT", "Невозможно создать столбец GG_ERROR" + cur},
      {"NRV2_CUR", "ZG_ERROR", "SMALLINT", "Невозможно создать столбец ZG_ERROR" + cur},
      {"NRV2_CUR", "ST_ERR_AF", "SMALLINT", "Невозможно создать столбец ST_ERR_AF" + cur},
      {"NRV2_CUR", "ST_ERR_14", "SMALLINT", "Невозможно создать столбец ST_ERR_14" + cur},
      {"NRV2_DAY", "GG_ERROR", "SMALLINT", "Невозможно создать столбец GG_ERROR" + day},
      {"NRV2_DAY", "ZG_ERROR", "SMALLINT", "Невозможно создать столбец ZG_ERROR" + day},
      {"NRV2_HOUR", "GG_ERROR", "SMALLINT", "Невозможно создать столбец GG_ERROR" + hour},
      {"NRV2_HOUR", "ZG_ERROR", "SMALLINT", "Невозможно создать столбец ZG_ERROR" + hour},
  };
  // Adds six entries after the list, table by table; the first text ends in "NRV2_CUR.V1".
  for (const char* table : {"NRV2_CUR", "NRV2_HOUR", "NRV2_DAY"})
    for (const char* column : {"V1", "V2"})
      c.push_back({table, column, "DOUBLE PRECISION",
                   std::string("Невозможно создать столбец ") + table + "." + column});
  return c;
}

}  // namespace

int32_t Nrv12ModelId(const dortex::plugin::FamilySchemaIds& ids, int version) {
  const int index = Nrv12ModelIndex(version);
  // An empty id list also ends here: index 0 is not below size 0, so the result is -1.
  if (index < 0 || static_cast<size_t>(index) >= ids.modelIds.size()) return -1;
  return ids.modelIds[static_cast<size_t>(index)];
}

dortex::plugin::FamilySchema Nrv12Schema(uint32_t* procedures) {
  Nrv2SchemaParts p;
  for (const char* name : kNrv12ModelNames) p.modelNames.push_back(name);
  p.dllId = kNrv12DllId;
  p.columns = Nrv12LateColumns();
  // TAU3 and ERR3 are also among the late columns above, so keep the names in step.
  p.procedures = Nrv2TotalsProcedures("NRV12_TOTAL_", {"TAU3"}, {"ERR3"});
  p.procedureFlags = procedures;
  dortex::plugin::FamilySchema s = Nrv2TablesSchema(p);
  // Gives every model name its own copy of the same text, six in all.
  s.modelFailTexts.assign(p.modelNames.size(), "Невозможно создать модели приборов НРВ-Н12");
  return s;
}
