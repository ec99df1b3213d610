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
#include "plugin/store/SchemaSteps.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/DateTime.h"

// A read flattened into rows by the family (column name -> value).
struct JzStoreRows {
  struct Row {
    TDateTime date = 0;  // CurDay of a day (midnight) or hour (day + start hour)
    DbParams values;     // the value columns
  };
  std::vector<Row> days;   // newest first
  std::vector<Row> hours;  // newest first
  // Day records the read brought (-1: as many as `days`); a family that
  // keeps the oldest one as a base only holds one more than it stores.
  int daysHeld = -1;
  DbParams current;        // the value columns of the current-values row
  // Where the analysed period starts: the oldest day record the read held
  // (0: the oldest stored day, or the device clock without days).
  TDateTime analysedFrom = 0;
  TDateTime deviceTime = 0;
  int32_t netAddress = 0;
  int32_t modelCode = 0;
  int32_t hdrVer = -1;  // NRV_HDR.HDR_VER of this device; -1: the family's
};

// The family's tables and names.
struct JzStoreTables {
  std::string deviceName;  // "ZA-01.1.1": the question and the journal line
  // How a failure ends (the header and the rows: the calling step's own
  // failure unless the family says 1022).
  dortex::plugin::StoreFailures failures;
  std::string day, hour, current;  // "JZ1_DAY", "JZ1_HOUR", "JZ1_CUR"
  // The day table has UNFINISHED_DAY: the previous read's unfinished day
  // goes before the days are stored.
  bool unfinishedDays = false;
  int32_t hdrVer = 0;  // NRV_HDR.HDR_VER of the family
};

struct JzStoreInput {
  int32_t devId = 0;  // the DEVICES row (exists, marked busy in the transaction)
  std::string number; // the device number as stored (the journal line)
  std::string askNumber;   // as the question shows it (empty: `number`)
  std::string deviceName;  // the model's name (empty: the family's)
  const JzStoreRows* rows = nullptr;
  int32_t command = 17;     // 19 stores without day records; 20 and 24 make no clock check
  bool scheduled = false;   // no question; a new device is registered
  bool readDays = true;     // day records were asked for
  TDateTime now = 0;        // the computer's clock (0: now)
  std::function<bool(const std::string& question)> ask;  // empty: the operator's box
  std::function<void(int done, int total)> progress;     // per stored day
  std::function<void(bool shown)> window;                // NewDeviceAsk::window
};

struct JzStoreResult {
  bool stored = false;     // false: nothing to store, or the operator declined
  bool newDevice = false;  // the header row was created
  std::string journal;     // "Считан прибор ZA-01.1.1 №<number>"
  TDateTime first = 0, last = 0;  // the stored period (for the analyser)
};

// Any failure rolls `trn` back and throws JQException 1022.
JzStoreResult SaveJzRows(TIBTransaction& trn, const JzStoreTables& tables, const JzStoreInput& in);

// JZ1_DAY, JZ1_HOUR and JZ1_CUR with their basic columns, in creation order:
// the first family loaded creates them; Jz2 adds its columns to them.
std::vector<dortex::plugin::FamilyTable> JzBasicTables();

// The stored rows of one device, for an export: its DEVICES row, its NRV_HDR
// row (none: nothing more), its newest current-values row, and its days
// newest first, each followed by its hours (highest CURHOUR first). Each
// callback may be empty.
struct JzStoredVisitor {
  std::function<void(const TIBSQL&)> device, header, current, day, hour;
};
void VisitJzStored(TIBTransaction& trn, int32_t devId, const JzStoreTables& tables, const JzStoredVisitor& visit);
// A column of a visited row: 0 when null.
double JzNumber(const TIBSQL& q, const char* name);
int64_t JzWhole(const TIBSQL& q, const char* name);
