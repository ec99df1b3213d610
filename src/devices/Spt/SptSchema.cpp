/*
 * Describes the tables, device type and models of the SPT family as data and has the shared
 * CheckFamilySchema work through that description. The columns of a heat input are written out
 * once, for input 1, and BothInputs derives those of input 2, so the two cannot drift apart. The
 * ids that come back are repacked as SptSchemaIds, from which SptThread builds its device keys.
 */
#include "devices/Spt/SptSchema.h"

#include <string>

#include "devices/Spt/SptFamily.h"
#include "plugin/store/SchemaSteps.h"

namespace {

// The value columns of one heat input in the archive tables and in Spt_CUR.
const char* kPageColumns =
    "C1_NS INTEGER,C1_SHM SMALLINT,C1_T1 DOUBLE PRECISION, C1_T2 DOUBLE PRECISION, C1_T3 DOUBLE PRECISION, "
    "C1_TCW DOUBLE PRECISION, C1_TA DOUBLE PRECISION,C1_V1 DOUBLE PRECISION, C1_V2 DOUBLE PRECISION, C1_V3 DOUBLE "
    "PRECISION,C1_M1 DOUBLE PRECISION, C1_M2 DOUBLE PRECISION, C1_M3 DOUBLE PRECISION,C1_P1 DOUBLE PRECISION, "
    "C1_P2 DOUBLE PRECISION,C1_QO DOUBLE PRECISION, C1_QGVS DOUBLE PRECISION,C1_BHP DOUBLE PRECISION,";
// Like kPageColumns, this ends in a comma, because the second input's columns and then the key
// clause are appended directly.
const char* kCurrentColumns =
    "C1_NS INTEGER,C1_SHM SMALLINT,C1_T1 DOUBLE PRECISION, C1_T2 DOUBLE PRECISION, C1_T3 DOUBLE PRECISION, C1_DT "
    "DOUBLE PRECISION, C1_TCW DOUBLE PRECISION, C1_TA DOUBLE PRECISION,C1_G1 DOUBLE PRECISION, C1_G2 DOUBLE "
    "PRECISION, C1_G3 DOUBLE PRECISION,C1_P1 DOUBLE PRECISION, C1_P2 DOUBLE PRECISION,";

// Both inputs: the columns of input 1, then the same with the C2_ prefix.
std::string BothInputs(const char* input1) {
  // Only the digit after the C changes: "C1_T1" becomes "C2_T1", its last digit kept because the
  // search includes the underscore. The length stays the same, so the search can go on three
  // characters further.
  std::string one = input1, two = one;
  for (size_t at = two.find("C1_"); at != std::string::npos; at = two.find("C1_", at + 3)) two[at + 1] = '2';
  return one + two;
}

// Carries the closing parenthesis of CREATE TABLE, so it must come last. Deleting a header row
// deletes the rows that refer to it.
const char* kHdrKey = "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";

dortex::plugin::FamilySchema SptSchema() {
  const std::string pages = BothInputs(kPageColumns);
  dortex::plugin::FamilySchema s;
  // SPT_DAY stands before SPT_HOUR, whose foreign key refers to it. That cascade removes the hours
  // when SaveSptArchive deletes an unfinished day.
  s.tables = {
      {"SPT_MONTH",
       "CREATE TABLE SPT_MONTH (Month_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDay TIMESTAMP,SYS_NS INTEGER," +
           pages + kHdrKey,
       "Month_Id", "GNR_NRV_MONTH", "TRG_SPT_MONTH"},
      {"SPT_DAY",
       "CREATE TABLE SPT_DAY (Day_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDay TIMESTAMP,SYS_NS INTEGER," + pages +
           "UNFINISHED_DAY SMALLINT," + kHdrKey,
       "Day_Id", "GNR_NRV_DAY", "TRG_SPT_DAY"},
      {"SPT_HOUR",
       "CREATE TABLE SPT_HOUR (Hour_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,Day_Id INTEGER,CurDay "
       "TIMESTAMP,CurHour SMALLINT,SYS_NS INTEGER," +
           pages + "FOREIGN KEY (Day_Id) REFERENCES Spt_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)",
       "Hour_Id", "GNR_NRV_HOUR", "TRG_SPT_HOUR"},
      {"SPT_CUR",
       "CREATE TABLE Spt_CUR (Cur_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDate TIMESTAMP,Qdim "
       "SMALLINT,SYS_NS INTEGER," +
           BothInputs(kCurrentColumns) + kHdrKey,
       "Cur_Id", "GNR_NRV_CUR", "TRG_SPT_CUR"},
  };
  s.tablesCommittedAlone = true;
  s.deviceType = "Тепловычислители";
  // The order of kSptModels matters, as SptThread picks from modelIds by SptModelIndex.
  for (const SptModel& m : kSptModels) s.modelNames.push_back(m.name);
  s.numMask = "00000000";
  s.dllId = kSptDllId;
  return s;
}

}  // namespace

SptSchemaIds CheckSptSchema(TIBDatabase& db) {
  dortex::plugin::FamilySchemaIds found = dortex::plugin::CheckFamilySchema(db, SptSchema());
  SptSchemaIds ids;
  ids.typeId = found.typeId;
  // Bounded by both sizes; a model without a returned id keeps 0.
  for (size_t i = 0; i < ids.modelIds.size() && i < found.modelIds.size(); ++i) ids.modelIds[i] = found.modelIds[i];
  return ids;
}
