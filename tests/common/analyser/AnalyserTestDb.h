/*
 * Builds a small database from nothing for each instance: the constructor connects, creates the
 * tables without dropping any, and fills them with rows from which the expected findings of the
 * tests are worked out. A test then stores a script with SetScript, runs the analyser on db(), and
 * reads the outcome as plain strings with Journal. Journal also keeps the device text of the last
 * finding it read, so lastDevice() has a meaning only after such a call. A changed number in the
 * seeded rows changes the findings that the tests compare.
 */
#pragma once

// A small main database for the analyser: the device register, the journal
// and the NRV120 tables of two "НРВ-Н120" devices (no NRV2 tables, so that
// walking those would fail), and a third device without a script. Devices
// 1 and 3 have an exchange event and an old analyser finding in the journal.

#include <memory>
#include <string>
#include <vector>

#include "runtime/DateTime.h"
#include "common/analyser/DataAnalizer.h"
#include "platform/db/DbTestEnv.h"
#include "platform/script/ScriptValue.h"

// ARCH_CODE is CHAR(5) and comes back padded with blanks, so "СУТ" arrives with two of them behind
// it. An empty code is all blanks and becomes "". The empty() test has to come first, because
// back() on an empty string is undefined.
inline std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class AnalyserDb {
 public:
  AnalyserDb() {
    db_ = base_.Connect();
    const char* ddl[] = {
        "create table DEVTYPES (TYPE_ID SMALLINT NOT NULL UNIQUE,TYPE_NAME VARCHAR(32) COLLATE PXW_CYRL)",
        "create table DEVMODELS (MODEL_ID SMALLINT NOT NULL UNIQUE,TYPE_ID SMALLINT,MODEL_NAME VARCHAR(32) NOT NULL "
        "UNIQUE COLLATE PXW_CYRL,NUM_MASK VARCHAR(16),DLL_ID SMALLINT)",
        "create table DEVICES (DEV_ID INTEGER NOT NULL UNIQUE,DEV_BUSY SMALLINT DEFAULT 0,TYPE_ID SMALLINT,MODEL_ID "
        "SMALLINT,DEV_DATEREAD TIMESTAMP,DEV_NUM NUMERIC(10),PTR_ID SMALLINT,PST_ID SMALLINT,DEV_NOTES VARCHAR(128),"
        "TEST_SCRIPT BLOB)",
        "create table NRV_HDR (HDR_ID SMALLINT NOT NULL UNIQUE,DEV_ID INTEGER,HDR_SHM SMALLINT,HDR_NET SMALLINT,"
        "HDR_VER SMALLINT)",
        "create table LOG (LOG_ID INTEGER NOT NULL UNIQUE,LOG_DATE TIMESTAMP,LOG_EVENT VARCHAR(256) COLLATE PXW_CYRL,"
        "LOG_DEVICE VARCHAR(64),ARCH_CODE CHAR(5),CURDAY TIMESTAMP,DEV_ID INTEGER)",
        "create generator GNR_LOG",
        "create trigger TRG_LOG FOR LOG BEFORE INSERT AS BEGIN IF (NEW.LOG_ID IS NULL) THEN NEW.LOG_ID = "
        "GEN_ID(GNR_LOG,1); END",
        "create table NRV120_CUR (ID INTEGER, HDR_ID SMALLINT, CURDATE TIMESTAMP, C1_T1 DOUBLE PRECISION, "
        "C1_T2 DOUBLE PRECISION, FLAGS INTEGER)",
        "create table NRV120_DAY (ID INTEGER, HDR_ID SMALLINT, CURDAY TIMESTAMP, C1_T1 DOUBLE PRECISION, "
        "C1_T2 DOUBLE PRECISION, FLAGS INTEGER)",
        "create table NRV120_HOUR (ID INTEGER, HDR_ID SMALLINT, CURDAY TIMESTAMP, C1_T1 DOUBLE PRECISION, "
        "C1_T2 DOUBLE PRECISION, FLAGS INTEGER)",
    };
    // The order of the list matters: TRG_LOG names both the LOG table and the generator GNR_LOG,
    // so it can be created only after them.
    for (const char* s : ddl) Exec(s);
    Exec("insert into DEVTYPES values (1, 'Тепловычислители')");
    Exec("insert into DEVMODELS (MODEL_ID, TYPE_ID, MODEL_NAME) values (1, 1, 'НРВ-Н120')");
    for (int dev = 1; dev <= 3; ++dev) {
      Exec("insert into DEVICES (DEV_ID, TYPE_ID, MODEL_ID, DEV_NUM) values (:ID, 1, 1, :NUM)",
           {{"ID", dev}, {"NUM", 1000 + dev}});
      // One header per device with HDR_ID equal to DEV_ID, so the hdr given to Row below is also
      // the device number. The single parameter ID fills both places in the statement.
      Exec("insert into NRV_HDR (HDR_ID, DEV_ID) values (:ID, :ID)", {{"ID", dev}});
    }
    Row("NRV120_CUR", "CURDATE", 1, EncodeDateTime(2024, 3, 5, 10, 0, 0), 70, 40, 0);
    // The three daily rows straddle the limit of 90 used by the scripts: 95 and 99 are above it,
    // 60 is not. The first row also has a NULL C1_T2 and flags 5 (4 + 1), so a test of bit 4
    // succeeds there and on no other row.
    Row("NRV120_DAY", "CURDAY", 1, EncodeDate(2024, 3, 1), 95, DbValue(), 5);
    Row("NRV120_DAY", "CURDAY", 1, EncodeDate(2024, 3, 2), 60, 40, 0);
    Row("NRV120_DAY", "CURDAY", 1, EncodeDate(2024, 3, 3), 99, 45, 0);
    Row("NRV120_HOUR", "CURDAY", 1, EncodeDateTime(2024, 3, 2, 1, 0, 0), 50, 40, 0);
    Row("NRV120_HOUR", "CURDAY", 1, EncodeDateTime(2024, 3, 2, 2, 0, 0), 120, 40, 0);
    // A row of device 2 far above the limits: it would show up in the findings of device 1 if rows
    // were not chosen by header.
    Row("NRV120_DAY", "CURDAY", 2, EncodeDate(2024, 3, 1), 200, 40, 0);
    // Earlier journal rows: an exchange event and an old finding per device.
    for (int dev : {1, 3}) {
      // LOG_ID is left out, so the trigger numbers the rows in the order of insertion, which
      // Journal sorts by. ARCH_CODE stays NULL here, and Journal shows it as "-".
      Exec("insert into LOG (LOG_DATE, LOG_EVENT, DEV_ID) values ('NOW', 'Считан прибор', :D)", {{"D", dev}});
      Exec("insert into LOG (LOG_DATE, LOG_EVENT, ARCH_CODE, CURDAY, DEV_ID) values ('NOW', 'old', 'СУТ', "
           "'2024-01-01', :D)",
           {{"D", dev}});
    }
  }

  void Exec(const std::string& sql, const DbParams& params = {}) { ExecSql(*db_, sql, params); }

  // The name of the date column is passed in because NRV120_CUR calls it CURDATE and the other two
  // CURDAY; names cannot be bound as parameters, so they are joined into the text. t2 is a DbValue
  // so that a NULL can be passed as DbValue().
  void Row(const char* table, const char* dateField, int hdr, TDateTime date, double t1, DbValue t2, int flags) {
    Exec(std::string("insert into ") + table + " (HDR_ID, " + dateField + ", C1_T1, C1_T2, FLAGS) values (:H, :D, "
         ":T1, :T2, :F)",
         {{"H", hdr}, {"D", DbValue::Timestamp(date)}, {"T1", t1}, {"T2", t2}, {"F", flags}});
  }

  void SetScript(int dev, const std::string& script) {
    TIBTransaction trn(*db_);
    WriteTestScript(trn, dev, script);
    // Without the commit the script would not be visible to transactions other than this one.
    trn.Commit();
  }

  // The device's journal as "ARCH|CURDAY|EVENT" in the order written.
  std::vector<std::string> Journal(int dev) {
    TIBTransaction trn(*db_);
    TIBSQL q(trn);
    q.SetSQL("select ARCH_CODE, CURDAY, LOG_EVENT, LOG_DEVICE from LOG where DEV_ID = :D order by LOG_ID");
    q.ParamByName("D") = dev;
    std::vector<std::string> out;
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
      std::string day = q.Field(1).IsNull() ? "" : dortex::script::DateTimeToStr(q.Field(1).AsDateTime());
      // A NULL code and an empty one are kept apart: an exchange event gives "-||Считан прибор",
      // while the row of a compile error begins with "||".
      std::string code = q.Field(0).IsNull() ? "-" : TrimRight(q.Field(0).AsString());
      out.push_back(code + "|" + day + "|" + q.Field(2).AsString());
      // Rows without a code leave lastDevice_ alone, and it is not reset either: a call that finds
      // no coded row keeps the value of an earlier call.
      if (!q.Field(0).IsNull() && code != "") lastDevice_ = q.Field(3).AsString();
    }
    return out;
  }

  TIBDatabase& db() { return *db_; }
  TestSettings& settings() { return base_.settings(); }
  const std::string& lastDevice() const { return lastDevice_; }

 private:
  // Declared before db_ so that it is destroyed after it: the connection goes first, then the test
  // database it belongs to.
  TestDatabase base_;
  std::unique_ptr<TIBDatabase> db_;
  std::string lastDevice_;
};

