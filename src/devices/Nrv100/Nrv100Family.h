#pragma once

// The Nrv100 heat meter as data for the Nrv Modbus core: ids, models, the
// identification tags of its siblings, the register blocks and their
// byte-order maps, the archive record shape, the ring words, the texts and
// the column tables of its three tables.

#include <array>
#include <cstdint>
#include <span>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Columns.h"
#include "devices/NrvModbus/Family.h"
#include "devices/NrvModbus/Frames.h"

inline constexpr int32_t kNrv100DllId = 12;

// Sizes of the archive container of an Nrv100 read.
struct Nrv100 {
  static constexpr size_t kHeader = 2164;  // identification .. settings copy
  static constexpr size_t kDayRecord = 478;
  static constexpr size_t kHourRecord = 256;
  static const nrv::ArchiveLayout& Layout();
};

using archive_nrv100 = nrv::NrvArchive<Nrv100>;
using stArchiveNrv100 = nrv::RelayRecord<archive_nrv100>;

// The whole family description the core and the plug-in work from.
const nrv::Family& Nrv100Family();

// Offsets of the archive header that the host and the store read.
inline constexpr size_t kNrv100SettingsCopyAt = 688;
inline constexpr size_t kNrv100SettingsBytes = 1476;
inline constexpr size_t kNrv100InputBytes = 934;
