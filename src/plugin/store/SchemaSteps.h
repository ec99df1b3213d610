#pragma once

// The schema check every device family runs at each initialisation of its
// plug-in, in one place: the family describes its tables, device type and
// models; the check finds what exists, creates what is missing and finds or
// registers the type and model rows.
//
//   dortex::plugin::FamilySchema s;
//   s.tables = {{"NRV1_DAY", "CREATE TABLE NRV1_DAY (...)", "Day_Id", "GNR_NRV_DAY", "TRG_NRV1_DAY"}, ...};
//   s.deviceType = "Тепловычислители";
//   s.modelNames = {"НРВ-Н1-1.1", ...};     // one per model index; a repeated name shares its row
//   s.numMask = "00000";
//   s.dllId = 1;
//   dortex::plugin::FamilySchemaIds ids = dortex::plugin::CheckFamilySchema(db, s);
//
// Steps, in this order, on one transaction ("read_committed", "rec_version",
// "nowait"); each step's objects are committed together, so that a failed
// step leaves none of them (a DDL statement of Firebird 3 sees the objects
// its transaction made before it: a trigger its new generator, an added
// column its new table). When a commit fails, e.g. a second workstation
// opening the same new database makes some of the objects at the same
// moment, the step is rolled back, the objects the other start made are
// taken as made and the rest is made again (MakeAll):
//   1. the names of the user tables, generators, triggers and DEVICES indices
//      (compared trimmed and without regard to case)        failure 1010
//   2. every missing table, in the given order              1011 + table name
//      (commit here for a family whose tables are a step of their own:
//      tablesCommittedAlone), then the columns the family's afterTables
//      step adds (AddMissingColumns: each only when the step's transaction
//      does not hold it, its new tables included)           1011 + its text
//   3. every missing generator (generators are shared by the families: an
//      existing one is used as it is)                       1012 + name
//   4. every missing trigger (a BEFORE INSERT trigger filling the key from
//      its generator when it is null)                       1013 + name
//   5. the index IDX_DEV_NUM on DEVICES (DEV_NUM), then each of the
//      family's own indices it lacks (found by name)        1014
//      commit                                               1017
//      the unique index IDX_DEV_KEY on DEVICES (DEV_NUM, TYPE_ID, MODEL_ID),
//      when missing and no two rows share those values; committed on its
//      own, and a failure passed over (the database stays as it was). It
//      keeps two transfers that meet the same new meter at the same moment
//      (two channels, two workstations) from each inserting a DEVICES row
//      for it, which would split the meter's archives over two devices: the
//      second insert clashes on the key and finds the first one's row
//      (FindDeviceAndMarkBusy). A database that has it keeps it as it is.
//      then the family's afterIndices step (stored procedures), commit 1017
//   6. the device type row, found or inserted               1015
//   7. the model rows, found by name or inserted            1016
//   8. the family's afterModels step (repairs of stored data), commit  1017
//      (6 to 8 are one step, in a transaction that alone writes DEVTYPES
//      and DEVMODELS while it runs, so two starts never register a type
//      twice)
// Any failure rolls the failed step back (what an earlier step committed
// stays) and throws JQException with the step's own text ("Невозможно
// создать Таблицу JZ1_DAY"); only a damaged database, or a column whose
// text asks for it, adds the server's message (StepFailureText).
//
// A step that meets another start's uncommitted objects (a lock conflict)
// waits for that start for up to 20 s before it fails: workstations started
// together on a new server database would otherwise fail all but one of
// them, each unloading the plug-in for that start.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Database.h"

namespace dortex::plugin {

struct FamilyTable {
  std::string name;       // as created, e.g. "NRV1_DAY"
  std::string createSql;  // the whole CREATE TABLE statement
  std::string key;        // id column the trigger fills
  std::string generator;  // e.g. "GNR_NRV_DAY"
  std::string trigger;    // e.g. "TRG_NRV1_DAY"
};

// An index of a family table, e.g. the days of a header in day order, so
// that a header's days are read in order without a sort.
struct FamilyIndex {
  std::string name;     // e.g. "IDX_DOZ7_DAY_HDR_DAY"
  std::string table;    // e.g. "DOZ7_DAY"
  std::string columns;  // e.g. "HDR_ID, CURDAY"
};

struct FamilySchema {
  std::vector<FamilyTable> tables;      // in creation order (a referenced table first)
  // The tables are committed before their columns, generators, triggers and
  // indices are made (a step of their own).
  bool tablesCommittedAlone = false;
  std::string deviceType;               // DEVTYPES.TYPE_NAME
  std::vector<std::string> modelNames;  // DEVMODELS.MODEL_NAME per model index
  // A family whose models are of several device types: the type of each
  // model index (empty: `deviceType` for every model). The types are
  // registered first, in model order, then the models.
  std::vector<std::string> modelTypes;
  std::string numMask;                  // DEVMODELS.NUM_MASK of a new model row
  int32_t dllId = 0;                    // DEVMODELS.DLL_ID of a new model row
  std::vector<FamilyIndex> indices;     // made when missing, after the tables
  // The 1016 text of a model row that cannot be made, per model index; none
  // (or an empty one): "Невозможно создать обслуживаемые модели приборов".
  std::vector<std::string> modelFailTexts;
  // Family steps on the check's statement; they throw their own JQException.
  std::function<void(TIBSQL&)> afterTables;
  // After the generators, triggers and indices, before the device type and
  // the models (stored procedures), committed with them.
  std::function<void(TIBSQL&)> afterIndices;
  std::function<void(TIBSQL&)> afterModels;
};

struct FamilySchemaIds {
  int32_t typeId = 0;              // DEVTYPES.TYPE_ID (of the first model)
  std::vector<int32_t> modelIds;   // DEVMODELS.MODEL_ID per model index
  std::vector<int32_t> typeIds;    // DEVTYPES.TYPE_ID per model index
};

FamilySchemaIds CheckFamilySchema(TIBDatabase& db, const FamilySchema& schema);

// A column a later version added to a table: (table, column, SQL type, the
// text of the 1011 a failure gives).
struct FamilyColumn {
  std::string table;
  std::string column;
  std::string sqlType;
  std::string failText;
  // The failure's text is followed by a line feed and the server's message.
  bool namesServerMessage = false;
};
// Adds each column its table lacks ("alter table T add C type"), in order;
// a failure ends with 1011 and its text. Called by a family's afterTables
// step, the columns are made with the check's step 2.
void AddMissingColumns(TIBSQL& q, const std::vector<FamilyColumn>& columns);

// The key trigger of a table.
std::string KeyTriggerSql(const FamilyTable& table);

}  // namespace dortex::plugin
