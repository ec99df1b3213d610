// The statements of a command 17 that each Nrv Modbus family words itself:
// the newest stored day the reading stops at.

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
  struct Case {
    const char* name;
    const nrv::Family& (*family)();
    const char* sql;
  };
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
    EXPECT_EQ(nrv::LastStoredDaySql(c.family()), c.sql);
  }
}

}  // namespace
