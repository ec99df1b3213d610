#pragma once

// The Wz02 block device ("ЩЮ-02", firmware 1.0 and 1.1) on the Nrv Modbus
// core: identification (0x11), the settings block (function 3 from 40001,
// 8 registers), the current block (function 4 from 30001, 34 registers) and
// the archive records (0x41, up to 16 records of 16 bytes per request; kind
// 0 days, 1 hours), with the byte-order maps of the two blocks and the
// reading of command 17 on the meter's side: activation, then the day ring
// and the hour ring back from the newest record.
//
// Verdicts that no further attempt can change are nrv::EndCommand; a failed
// request passes as its JQException and the step may be tried again.
// Nothing of a batch is asked twice: the index and the requested count
// advance only with a received answer, and a record that does not decode is
// skipped and counted.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "devices/NrvModbus/Family.h"
#include "devices/NrvModbus/Frames.h"
#include "devices/NrvModbus/Link.h"
#include "devices/NrvModbus/Reader.h"
#include "devices/Wz02/ArchiveWz.h"

namespace wz02 {

inline constexpr int32_t kDllId = 8;
inline constexpr const char* kFamilyName = "ЩЮ-02";
inline constexpr uint8_t kKindDay = 0;
inline constexpr uint8_t kKindHour = 1;
inline constexpr uint8_t kSecondByte = 1;
inline constexpr uint8_t kBatch = 16;
inline constexpr uint8_t kDeviceKind = 1;
inline constexpr int kDaySlots = 366;
inline constexpr int kHourSlots = 1081;
inline constexpr size_t kSettingsImage = 158;  // 79 registers
inline constexpr size_t kCurrentImage = 84;    // 42 registers
inline constexpr uint16_t kSettingsRegisters = 8;
inline constexpr uint16_t kCurrentRegisters = 34;

struct Model {
  uint16_t version;  // the version word: 1 for firmware 1.0, 257 for 1.1
  const char* name;
};
inline constexpr std::array<Model, 2> kModels = {{{1, "ЩЮ-02.1.0"}, {257, "ЩЮ-02.1.1"}}};
// Position of a version word among the models, or -1.
int ModelIndex(uint16_t version);

const nrv::LinkProfile& LinkProfile();
// In place, from the device's byte order to the host's (and back).
void ConvertCurrentBlock(uint8_t* block84);
void ConvertSettingsBlock(uint8_t* block158);

// Ring words of the converted current block (offsets 50-60).
struct Rings {
  nrv::Ring days, hours;
};
Rings RingsOf(const uint8_t* current);

class Reader {
 public:
  Reader(nrv::Link& link, archive_wz& archive);

  // Identification, kind and model, both blocks, current values and rings.
  // readDays: an empty day ring ends the command; keepDays keeps the day
  // pages the archive holds. identified runs once the identification is
  // answered, before the kind is checked.
  void Activate(bool readDays, bool keepDays, const std::function<void()>& identified = {});
  void SetLastStored(TDateTime day) { lastStored_ = day; }
  // One batch of day records; false when the day phase is over.
  bool DayBatch() { return Batch(kKindDay); }
  // Prepares the hour phase; false when there is nothing to read.
  bool StartHours(bool readHours, bool clearHours);
  bool HourBatch() { return Batch(kKindHour); }

  // Whether the last activation's identification request was answered.
  bool Identified() const { return identified_; }
  const std::array<uint8_t, 20>& Ident() const { return ident_; }
  uint16_t Version() const { return static_cast<uint16_t>(ident_[4] | (ident_[5] << 8)); }
  const Rings& RingCounts() const { return rings_; }
  int Requested(uint8_t kind) const { return kind == kKindDay ? dayRequested_ : hourRequested_; }
  // Records that did not decode (skipped).
  int BadRecords() const { return bad_; }
  TDateTime SettingsReadAt() const { return settingsReadAt_; }

 private:
  bool Batch(uint8_t kind);

  nrv::Link& link_;
  archive_wz& archive_;
  std::array<uint8_t, 20> ident_{};
  std::array<uint8_t, kSettingsImage> settings_{};
  std::array<uint8_t, kCurrentImage> current_{};
  Rings rings_;
  uint16_t dayIndex_ = 0, hourIndex_ = 0;
  int dayRequested_ = 0, hourRequested_ = 0;
  TDateTime lastStored_ = 0;
  TDateTime settingsReadAt_ = 0;
  int bad_ = 0;
  bool identified_ = false;
};

// The status block a transfer hands over with the end of each command: the
// stored device, as every plug-in hands it, and where the read's archive
// loops stand.
struct Status {
  int32_t DevId = 0;
  uint8_t NewDevice = 0;  // the store created the device's header row
  uint8_t DayPhase = 0;   // 1 from the end of the day loop until the hours start
  uint8_t HourPhase = 0;  // cleared as the store starts
  int32_t Phase = 0;      // 1 after the day loop, 11 after the hour loop
};

}  // namespace wz02
