#pragma once

// What a Jz-family plug-in (block devices read over the Nrv byte protocol or
// its Modbus form) tells the shared reading machine: its records, models,
// tables and how its archive becomes rows.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// A collector's decoded memory image (command 20).
struct JzImage {
  const uint8_t* data = nullptr;  // the image start (after any prefix)
  size_t length = 0;              // bytes from the image start
  uint32_t dayCount = 0xFFFF;     // 0xFFFF: the full image
  uint32_t hourCount = 0;
};

// Offers `count` records of an image, `dataSize` bytes each from `at`, to
// `add`, each from a zeroed copy with room for an echo in front and a sum
// behind (the adders read only the data); the run ends at its end flag or
// after three rejections in a row. `rejected` hears every rejection.
template <class Add>
void OfferJzImageRecords(const uint8_t* at, size_t count, int dataSize, Add add, const uint8_t& end,
                         const std::function<void(int result)>& rejected = {}) {
  int failures = 1;
  uint8_t raw[64];
  for (size_t i = 0; i < count; ++i) {
    std::memset(raw, 0, sizeof raw);
    std::memcpy(raw + 1, at + i * static_cast<size_t>(dataSize), static_cast<size_t>(dataSize));
    const DCDResult r = add(raw);
    if (r != kDcdOk && rejected) rejected(r);
    if (end || failures >= 3) break;
    failures = r == kDcdOk ? 1 : failures + 1;
  }
}

template <class Layout>
struct JzFamily {
  using archive = archive_nrv<Layout>;

  std::string logTag;            // "[ZA-01.1.1]"
  std::vector<int32_t> models;   // model codes served; the position is the model index
  // The model index of a read, once its current block is decoded (the
  // model decision); empty: the position of its model code in `models`.
  std::function<int(const archive&)> modelOf;
  // Per model index: the name in the new-device question and the journal
  // line (empty: tables.deviceName).
  std::vector<std::string> modelNames;
  // The bits of the device number the new-device question shows.
  uint16_t shownNumberMask = 0xFFFF;
  NrvAnswerSizes sizes;          // data bytes of the native answers
  JzRecordKinds records;
  bool adapterReads = true;      // the archives can be read in the Modbus form
  int busyRepeats = 5;           // busy answers taken per transaction
  std::string exchangeLog;       // names the device in failed-transaction lines (empty: none)
  JzStoreTables tables;
  // The read as rows for the store.
  std::function<JzStoreRows(const archive&)> rows;

  // Data moved without the device; a command whose hook is empty is not
  // served.
  // Command 20: the identification and current answers an image carries
  // (false: too short), then its records offered to the archive (false:
  // shorter than its form or counts say; nothing offered then).
  std::function<bool(const JzImage&, uint8_t* version, uint8_t* current)> imageHead;
  std::function<bool(const JzImage&, archive&)> decodeImage;
  // Command 23: the stored rows of a device as an archive, and its block
  // written (false: a write failed).
  std::function<void(TIBTransaction&, int32_t devId, archive&)> loadStored;
  std::function<bool(std::FILE*, const archive&)> writeBlock;
  // Command 24: a block after its type id read into a fresh archive (false:
  // short or inconsistent).
  std::function<bool(std::FILE*, archive&)> readBlock;
};
