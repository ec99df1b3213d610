#pragma once

// What a Jz-family plug-in (block devices read over the Nrv byte protocol or
// its Modbus form) tells the shared reading machine: its records, models,
// tables and how its archive becomes rows.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/Jz/JzStore.h"
#include "devices/NrvByte/ArchiveNrv.h"
#include "devices/NrvByte/NrvExchange.h"

// The four records a Jz device delivers: {name, size, byte command,
// adapter-mode function}.
struct JzRecordKinds {
  NrvRecordKind current, day, hour, journal;
};

template <class Layout>
struct JzFamily {
  using archive = archive_nrv<Layout>;

  std::string logTag;            // "[ZA-01.1.1]"
  std::vector<int32_t> models;   // model codes served; the position is the model index
  NrvAnswerSizes sizes;          // data bytes of the native answers
  JzRecordKinds records;
  bool adapterReads = true;      // the archives can be read in the Modbus form
  int busyRepeats = 5;           // busy answers taken per transaction
  JzStoreTables tables;
  // The read as rows for the store.
  std::function<JzStoreRows(const archive&)> rows;
};
