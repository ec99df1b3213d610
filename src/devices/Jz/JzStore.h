#pragma once

// Storing one read of a Jz-family block device (SaveInDB), driven by the
// family's rows: the device's NRV_HDR row (asking first when it has none),
// the previous read's unfinished day dropped, the day rows and their hour
// rows not stored yet (stored rows are never changed), the current-values
// row (the newest 60 kept), the busy mark cleared and the read time stamped,
// all in the caller's transaction and committed at the end.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "runtime/DateTime.h"

// A read flattened into rows by the family (column name -> value).
struct JzStoreRows {
  struct Row {
    TDateTime date = 0;  // CurDay of a day (midnight) or hour (day + start hour)
    DbParams values;     // the value columns
  };
  std::vector<Row> days;   // newest first
  std::vector<Row> hours;  // newest first
  DbParams current;        // the value columns of the current-values row
  TDateTime deviceTime = 0;
  int32_t netAddress = 0;
  int32_t modelCode = 0;
  int32_t hdrVer = -1;  // NRV_HDR.HDR_VER of this device; -1: the family's
};

// The family's tables and names.
struct JzStoreTables {
  std::string deviceName;  // "ZA-01.1.1": the question and the journal line
  std::string logTag;      // "[ZA-01.1.1]"
  std::string day, hour, current;  // "JZ1_DAY", "JZ1_HOUR", "JZ1_CUR"
  // The day table has UNFINISHED_DAY: the previous read's unfinished day
  // goes before the days are stored.
  bool unfinishedDays = false;
  int32_t hdrVer = 0;  // NRV_HDR.HDR_VER of the family
};

struct JzStoreInput {
  int32_t devId = 0;  // the DEVICES row (exists, marked busy in the transaction)
  std::string number; // the device number as shown
  const JzStoreRows* rows = nullptr;
  int32_t command = 17;     // 19 stores without day records; 20 and 24 make no clock check
  bool scheduled = false;   // no question; a new device is registered
  bool readDays = true;     // day records were asked for
  TDateTime now = 0;        // the computer's clock (0: now)
  std::function<bool(const std::string& question)> ask;  // empty: the operator's box
  std::function<void(int done, int total)> progress;     // per stored day
};

struct JzStoreResult {
  bool stored = false;     // false: nothing to store, or the operator declined
  bool newDevice = false;  // the header row was created
  std::string journal;     // "Считан прибор ZA-01.1.1 №<number>"
  TDateTime first = 0, last = 0;  // the stored period (for the analyser)
};

// Any failure rolls `trn` back and throws JQException 1022.
JzStoreResult SaveJzRows(TIBTransaction& trn, const JzStoreTables& tables, const JzStoreInput& in);
