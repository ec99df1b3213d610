#pragma once

// Storing one VKT-7 archive: the device's header row (asking the operator
// first when the device has none), its unfinished days removed, the monthly,
// total, daily and hourly records not stored yet, its current-value rows
// trimmed and the new one appended, its busy mark cleared and its read time
// stamped, all in the caller's transaction, committed at the end.
//
// Every value is a bound parameter: a value that is not a finite number is
// stored as NULL, and dates never depend on the workstation's formats.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/Doz7/Archive.h"
#include "platform/db/Database.h"

struct Doz7StoreInput {
  int32_t devId = 0;                    // the DEVICES row (exists)
  const archive_doz7* archive = nullptr;
  uint8_t firmware = 0;                 // first byte of the thread's version block
  int32_t model = 0;                    // model code (NRV_HDR.GLOBAL_VER)
  int32_t qdim = 0;                     // heat unit code
  int32_t currentDb = 0;                // DOZ7_CUR.CDB
  int32_t command = 17;                 // 20 and 24 skip the clock check
  bool scheduled = false;               // no question; a new device is registered
  TDateTime now = 0;                    // the computer's clock (0: now)
  // Asks the operator (Yes/No, caption "Подтвердите"); true for Yes.
  std::function<bool(const std::string& question)> ask;
  std::function<void(bool shown)> window;  // NewDeviceAsk::window
  // Called for each page of each kind: (done, total), counted per kind.
  std::function<void(int done, int total)> progress;
};

struct Doz7StoreResult {
  bool stored = false;      // false: the operator declined to register the device
  bool newDevice = false;   // the header row was created
  int32_t hdrId = 0;
  int hoursWithoutDay = 0;  // hourly pages not stored: their day has no daily row
  std::string journal;      // the journal line for the read
};

// Stores the archive in `trn` (active, holding the caller's DEVICES
// changes) and commits it. Declining the question rolls `trn` back and
// returns stored = false. Any failure rolls `trn` back and throws
// JQException 1022 "Невозможно сохранить прибор в базе данных" (followed by a
// line feed and the server's message for a database failure, which is also
// written to the exchange log).
Doz7StoreResult SaveDoz7Archive(TIBTransaction& trn, const Doz7StoreInput& in);

// The texts SaveDoz7Archive runs, in its order (the device row first): a
// read queues them to be prepared while the meter answers.
std::vector<std::string> Doz7StoreTexts();
