/*
 * Fills the tables from the top down in one transaction, passing each generated key to the rows
 * below it: device to header, header to current, day and hour rows, day to its hours. The device,
 * header and first day keys go back to the caller.
 */
#pragma once

// A VKT-7 device with days of records for the benchmarks: the device and
// its header row, one current row on the last day, and every day with its
// 24 hours, in a database that already holds the family's tables.

#include "platform/db/Database.h"
#include "runtime/DateTime.h"

struct Doz7Days {
  int devId = 0, hdrId = 0, firstDayId = 0;
};

inline Doz7Days SeedDoz7Days(TIBDatabase& db, TDateTime start, int days) {
  Doz7Days out;
  TIBTransaction trn(db);
  TIBSQL q(trn);
  // The model row must exist before the call, as the device row takes both its ids.
  q.SetSQL("select MODEL_ID, TYPE_ID from DEVMODELS where DLL_ID = 15");
  q.ExecQuery();
  const int model = q.Field(0).AsInteger(), type = q.Field(1).AsInteger();
  q.Close();
  q.SetSQL("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (4321, :T, :M, 0) returning DEV_ID");
  q.ParamByName("T") = type;
  q.ParamByName("M") = model;
  q.ExecQuery();
  out.devId = q.Field(0).AsInteger();
  q.Close();
  q.SetSQL("insert into NRV_HDR (DEV_ID) values (:D) returning HDR_ID");
  q.ParamByName("D") = out.devId;
  q.ExecQuery();
  out.hdrId = q.Field(0).AsInteger();
  q.Close();
  q.SetSQL("insert into DOZ7_CUR (HDR_ID, CURDATE, QDIM, C1_SHM, C2_SHM, C1_QO) values (:H, :D, 1, 0, 0, 1)");
  q.ParamByName("H") = out.hdrId;
  // One day past the last day row: with days = 3 those fall on start to start + 2, this on start +
  // 3.
  q.ParamByName("D") = DbValue::Timestamp(start + days);
  q.ExecQuery();
  const char* day =
      "insert into DOZ7_DAY (HDR_ID, CURDAY, C1_QO, C1_QGVS, C1_T1, C1_T2, C1_M1, C1_V1, C1_P1, C1_BHP, C1_NS_T) "
      "values (:H, :D, :Q, :Q, 70, 50, 2, 3, 0.5, 24, 0) returning DAY_ID";
  const char* hour =
      "insert into DOZ7_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, C1_QO, C1_T1, C1_T2, C1_M1, C1_V1, C1_P1) "
      "values (:H, :DI, :D, :HR, 0.05, 70, 50, 0.1, 0.1, 0.5)";
  TIBSQL h(trn);
  for (int d = 0; d < days; ++d) {
    q.SetSQL(day);
    q.ParamByName("H") = out.hdrId;
    q.ParamByName("D") = DbValue::Timestamp(start + d);
    // Cycles from 1 to 7: d = 6 gives 7.0, d = 7 gives 1.0 again.
    q.ParamByName("Q") = 1.0 + d % 7;
    q.ExecQuery();
    const int dayId = q.Field(0).AsInteger();
    q.Close();
    // Stays 0 when days is 0.
    if (d == 0) out.firstDayId = dayId;
    // Hours count from 1 to 24 under their day's date, so 365 days make 8,760 rows.
    for (int hr = 1; hr <= 24; ++hr) {
      h.SetSQL(hour);
      h.ParamByName("H") = out.hdrId;
      h.ParamByName("DI") = dayId;
      h.ParamByName("D") = DbValue::Timestamp(start + d);
      h.ParamByName("HR") = hr;
      h.ExecQuery();
    }
  }
  trn.Commit();
  return out;
}
