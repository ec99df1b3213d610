// The statements that each Nrv Modbus family words itself: the newest
// stored day a command 17 stops at, and the rows a device file export
// reads.

#include <gtest/gtest.h>

#include <string>

#include "devices/Nrv100/Nrv100Family.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/NrvModbus/plugin/NrvThread.h"
#include "devices/Wz03/Wz03Family.h"

namespace {

TEST(NrvReadSql, TheNewestStoredDayInEachFamilysWords) {
  // The family is held as a function and called when its case runs, so plain functions and the
  // static ones of the Nrv130Shape template fit in one table.
  struct Case {
    const char* name;
    const nrv::Family& (*family)();
    const char* sql;
  };
  // The inner select finds the header row of the device, and the outer one takes the latest day
  // stored under that header. НРВ-Н130 and НРВ-Н30 are separate families that share the Nrv130_DAY
  // table.
  const Case cases[] = {
      {"НРВ-Н100", Nrv100Family,
       "select MAX(CurDay) as CurDay from Nrv100_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = "
       ":Dev_Id))"},
      {"НРВ-Н130", Nrv130Shape<Nrv130>::Family,
       "select MAX(CurDay) as CurDay from Nrv130_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = "
       ":Dev_Id))"},
      {"НРВ-Н30", Nrv130Shape<Nrv30>::Family,
       "select MAX(CurDay) as CurDay from Nrv130_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = "
       ":Dev_Id))"},
      {"НРВ-Н120", Nrv120Family,
       "select MAX(CurDay) as CurDay from Nrv120_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = "
       ":Dev_Id))"},
      {"ЩЮ-03", Wz03Family,
       "SELECT MAX(CURDAY) AS CURDAY FROM WZ03_DAY WHERE HDR_ID = (SELECT HDR_ID FROM NRV_HDR WHERE DEV_ID = "
       ":DEV_ID)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is compared character by character, so letter case, spacing and brackets count as
    // well as the meaning.
    EXPECT_EQ(nrv::LastStoredDaySql(c.family()), c.sql);
  }
}

TEST(NrvReadSql, TheExportReadsTheRowsInEachFamilysWords) {
  // The fields follow the levels of the stored data: device, header, then current and day rows
  // found by HDR_ID, and hour rows found by the DAY_ID of their day.
  struct Case {
    const char* name;
    const nrv::Family& (*family)();
    const char* device;
    const char* header;
    const char* current;
    const char* day;
    const char* hour;
  };
  // The device statement ends at the equals sign and has no parameter, so the caller has to append
  // the number; the other four take theirs by name. Current, day and hour rows are ordered newest
  // first, and a change of that order would change the order in which the export receives them.
  const Case cases[] = {
      {"НРВ-Н100", Nrv100Family, "select * from DEVICES where DEV_ID=", "select * from NRV_HDR where DEV_ID=:DEV_ID",
       "select * from Nrv100_CUR where HDR_ID=:HDR_ID order by CURDATE DESC",
       "select * from Nrv100_DAY where (HDR_ID=:HDR_ID) order by CURDAY DESC",
       "select * from Nrv100_HOUR where DAY_ID=:DAY_ID order by CURHOUR DESC"},
      {"НРВ-Н130", Nrv130Shape<Nrv130>::Family, "select * from DEVICES where DEV_ID=",
       "select * from NRV_HDR where DEV_ID=:DEV_ID",
       "select * from Nrv130_CUR where HDR_ID=:HDR_ID order by CURDATE DESC",
       "select * from Nrv130_DAY where (HDR_ID=:HDR_ID) order by CURDAY DESC",
       "select * from Nrv130_HOUR where DAY_ID=:DAY_ID order by CURHOUR DESC"},
      {"НРВ-Н30", Nrv130Shape<Nrv30>::Family, "select * from DEVICES where DEV_ID=",
       "select * from NRV_HDR where DEV_ID=:DEV_ID",
       "select * from Nrv130_CUR where HDR_ID=:HDR_ID order by CURDATE DESC",
       "select * from Nrv130_DAY where (HDR_ID=:HDR_ID) order by CURDAY DESC",
       "select * from Nrv130_HOUR where DAY_ID=:DAY_ID order by CURHOUR DESC"},
      {"НРВ-Н120", Nrv120Family, "select * from DEVICES where DEV_ID=", "select * from NRV_HDR where DEV_ID=:DEV_ID",
       "select * from Nrv120_CUR where HDR_ID=:HDR_ID order by CURDATE DESC",
       "select * from Nrv120_DAY where (HDR_ID=:HDR_ID) order by CURDAY DESC",
       "select * from Nrv120_HOUR where DAY_ID=:DAY_ID order by CURHOUR DESC"},
      {"ЩЮ-03", Wz03Family, "SELECT * FROM DEVICES WHERE DEV_ID = ", "SELECT * FROM NRV_HDR WHERE DEV_ID = :DEV_ID",
       "SELECT * FROM WZ03_CUR WHERE HDR_ID = :HDR_ID ORDER BY CURDATE DESC",
       "SELECT * FROM WZ03_DAY WHERE HDR_ID = :HDR_ID ORDER BY CURDAY DESC",
       "SELECT * FROM WZ03_HOUR WHERE DAY_ID = :DAY_ID ORDER BY CURHOUR DESC"},
  };
  for (const Case& c : cases) {
    // Families share much of their wording, so the trace tells which one a mismatch belongs to.
    SCOPED_TRACE(c.name);
    const nrv::ExportSql q = nrv::ExportSqlOf(c.family());
    // These are non-fatal checks: one run reports every statement of a family that differs.
    EXPECT_EQ(q.device, c.device);
    EXPECT_EQ(q.header, c.header);
    EXPECT_EQ(q.current, c.current);
    EXPECT_EQ(q.day, c.day);
    EXPECT_EQ(q.hour, c.hour);
  }
}

}  // namespace
