#pragma once

// The Wz03 indication block ("ЩЮ-03") as data for the Nrv Modbus core: ids,
// models, the register blocks and their byte-order maps, the one-piece
// archive records, the ring words, the texts and the column tables of its
// three tables.

#include <cstddef>
#include <cstdint>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"

inline constexpr int32_t kWz03DllId = 23;

// Sizes of the archive container of a Wz03 read.
struct Wz03 {
  static constexpr size_t kHeader = 762;  // identification .. settings copy
  static constexpr size_t kDayRecord = 132;
  static constexpr size_t kHourRecord = 56;
  static const nrv::ArchiveLayout& Layout();
};

using archive_wz03 = nrv::NrvArchive<Wz03>;
using stArchiveWz03 = nrv::RelayRecord<archive_wz03>;

// The whole family description the core and the plug-in work from.
const nrv::Family& Wz03Family();

// Offsets of the archive header that the host and the store read.
inline constexpr size_t kWz03SettingsCopyAt = 174;
inline constexpr size_t kWz03SettingsBytes = 588;
inline constexpr size_t kWz03InputBytes = 326;
