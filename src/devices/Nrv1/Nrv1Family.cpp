/*
 * Declares the Nrv1 tables, device type and models in the form the shared schema check takes. The
 * three CREATE TABLE statements are put together from a common column list, with the key columns
 * ahead of it and the foreign key behind. The column names must match those the store code
 * inserts.
 */
#include "devices/Nrv1/Nrv1Family.h"

namespace {

// The value columns shared by the three tables: energy, masses,
// temperatures, operating times (of the given type), pressures.
std::string Values(const char* tauType, bool current) {
  // Each column ends in ", ", the last one too, so the caller must append something more, here a
  // further column or the foreign key.
  std::string s = "Q1 DOUBLE PRECISION, Q3 DOUBLE PRECISION, ";
  for (int k = 1; k <= 4; ++k) s += "G" + std::to_string(k) + " DOUBLE PRECISION, ";
  for (int k = 1; k <= 4; ++k) s += "T" + std::to_string(k) + " DOUBLE PRECISION, ";
  if (current) s += "T_CW DOUBLE PRECISION, ";
  for (int k = 1; k <= 4; ++k) s += "TAU" + std::to_string(k) + " " + tauType + ", ";
  for (int k = 1; k <= 4; ++k) s += "P" + std::to_string(k) + " DOUBLE PRECISION, ";
  if (current) s += "P_CW DOUBLE PRECISION, ";
  s += "CByte SMALLINT, ";
  for (int k = 1; k <= 4; ++k) s += "Err" + std::to_string(k) + " SMALLINT, ";
  return s;
}

// Includes the closing bracket of CREATE TABLE, so it must come last in the statement.
constexpr const char* kHeaderKey = "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";

}  // namespace

dortex::plugin::FamilySchema Nrv1Schema() {
  dortex::plugin::FamilySchema s;
  // NRV1_HOUR refers to NRV1_DAY, and a foreign key needs its target table, so the day table
  // stands first. Hours hang on their day alone: deleting a header removes its days, and these
  // take their hours along.
  s.tables = {
      {"NRV1_DAY",
       "CREATE TABLE NRV1_DAY (Day_Id INTEGER NOT NULL UNIQUE, Hdr_Id SMALLINT, CurDay TIMESTAMP, " +
           Values("NUMERIC(10)", false) + kHeaderKey,
       "Day_Id", "GNR_NRV_DAY", "TRG_NRV1_DAY"},
      {"NRV1_HOUR",
       "CREATE TABLE NRV1_HOUR (Hour_Id INTEGER NOT NULL UNIQUE, Hdr_Id SMALLINT, Day_Id INTEGER, CurDay TIMESTAMP, "
       "CurHour SMALLINT, " +
           Values("SMALLINT", false) +
           "FOREIGN KEY (Day_Id) REFERENCES NRV1_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)",
       "Hour_Id", "GNR_NRV_HOUR", "TRG_NRV1_HOUR"},
      {"NRV1_CUR",
       "CREATE TABLE NRV1_CUR (Cur_Id INTEGER NOT NULL UNIQUE, Hdr_Id SMALLINT, CurDate TIMESTAMP, " +
           Values("NUMERIC(10)", true) + "Stat SMALLINT, Gerk SMALLINT, " + kHeaderKey,
       "Cur_Id", "GNR_NRV_CUR", "TRG_NRV1_CUR"},
  };
  s.deviceType = "Тепловычислители";
  for (const Nrv1Model& m : kNrv1Models) s.modelNames.push_back(m.name);
  s.numMask = "00000";
  s.dllId = kNrv1DllId;
  return s;
}
