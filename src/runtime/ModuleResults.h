#pragma once

// The result blocks that the adapter, modem-adapter and collector modules
// hand to the main program with message 1126 (stTransferResult::Device),
// and the states the main program writes into them while it hands each
// meter on to its device plug-in. Native records: they live in the module's
// transfer and are read in the same process until the caller ends that
// transfer with DeInitTransfer.

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/DateTime.h"
#include "runtime/Plugin.h"

// ---- adapter and modem-adapter modules ---------------------------------------

// States of a meter entry (stDeviceParams::State and stZlnArchives::Status).
enum MeterEntryState : int8_t {
  kMeterWaiting = 1,    // collectors: image read, waiting for the host
  kMeterSelected = 1,   // modules: to be read (a meter broken off is handed back so)
  kMeterRead = 9,       // modules: read, to be stored
  kMeterSkipped = 10,   // passed over
  kMeterNoAnswer = 11,  // modules: the meter did not answer
  kMeterStoring = 12,   // the host: its plug-in stores it now
  kMeterDone = 13,      // the host: stored or skipped
  kMeterQueued = 14,    // the host: waits while another meter is stored
};

// One answer page of 255 bytes as the adapter delivered it.
using stBuffer = std::array<uint8_t, 255>;

// One meter behind an adapter.
struct stDeviceParams {
  int8_t State = 0;
  int32_t DevNum = 0;     // meter number read from the meter
  int32_t ModelCode = 0;  // model code the meter reported
  uint8_t DayPhaseFlag = 0;   // resume flags: an archive of this meter was broken off
  uint8_t HourPhaseFlag = 0;
  // The meter's archive, or null; owned by the module's transfer. The host
  // copies it into a relay record of the meter's family before it hands it
  // on: a whole relay record (stArchiveDoz7 for a VKT-7) for the byte, Jz,
  // Wz02, VKT-7 and SPT families, the bare container for the Modbus ones.
  void* Archive = nullptr;
  std::vector<stBuffer> IdentPages;  // identification answers; the host reads the first
  std::vector<stBuffer> CurrentPages;
};

// The adapter parameter block of the adapter and modem-adapter modules.
struct stQJXQparams {
  uint16_t DeviceList[5] = {};
  stDeviceParams DeviceParams[5];
  uint8_t TypeLetters[2] = {};  // two Windows-1251 letters naming the adapter type ("ЯЖ")
  uint8_t Model = 0;
  uint8_t Version = 0;
  uint8_t Clock[7] = {};
  uint16_t LineSeizeTime = 0;
  uint16_t LineReleaseTime = 0;
  char InitString[255] = {};
  char OkString[255] = {};
  char AnswerString[255] = {};
  char RingString[255] = {};
  uint8_t RtcCorrection = 0;
  uint8_t FoundCount = 0;        // line adapters found by the address search (command 8)
  uint8_t FoundAddrs[254] = {};
  TIBDatabase* Database = nullptr;
  uintptr_t ChannelKey = 0;
  stKS* Transport = nullptr;
  stUBP* Module = nullptr;
};

// A module read that broke off inside a meter's archive: a meter whose day
// or hour phase was left unfinished.
inline bool ArchiveBrokenOff(const stQJXQparams& b) {
  for (const stDeviceParams& e : b.DeviceParams)
    if (e.DayPhaseFlag || e.HourPhaseFlag) return true;
  return false;
}

// Taking a broken read up again: the module reads a meter once per
// transfer, so every meter broken off and not read is handed back to it as
// selected; its next command 17 goes on with that meter where it stopped.
inline void HandBackBrokenMeters(stQJXQparams& b) {
  for (stDeviceParams& e : b.DeviceParams)
    if ((e.DayPhaseFlag || e.HourPhaseFlag) && e.State != kMeterRead && e.State != kMeterSkipped)
      e.State = kMeterSelected;
}

// ---- collector modules ------------------------------------------------------------

// Archives one collector directory can list.
inline constexpr int kCollectorArchives = 263;

struct stZlnArchives {
  uint8_t Directory[267] = {};  // [1] archive count, [2 + i] page count of archive i (its layout code)
  int32_t Current = 0;
  int32_t PagesStored = 0;
  int8_t Status[kCollectorArchives] = {};           // MeterEntryState
  void* Images[kCollectorArchives] = {};            // the archive images
  int32_t Serial[kCollectorArchives] = {};          // meter numbers
  TIBDatabase* Database = nullptr;
  uintptr_t ChannelKey = 0;
  stKS* Transport = nullptr;
  stUBP* Module = nullptr;
  uint8_t Kind = 0;  // 0 a first-model block, 1 a second-model block (codes from FamilyCode)
  int32_t FirstPage[kCollectorArchives] = {};
  int32_t PageCount[kCollectorArchives] = {};
  uint16_t Limit1[kCollectorArchives] = {};
  uint16_t Limit2[kCollectorArchives] = {};
  uint16_t Limit3[kCollectorArchives] = {};
  uint8_t FamilyCode[kCollectorArchives] = {};
  TDateTime Time[kCollectorArchives] = {};
  uint16_t Word4[kCollectorArchives] = {};
  uint16_t Word5[kCollectorArchives] = {};
  // Bytes of each image (the collector modules set it with the pointers);
  // the host hands it to the meter's plug-in with the image.
  uint32_t ImageLength[kCollectorArchives] = {};
};
