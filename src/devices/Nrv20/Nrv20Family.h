#pragma once

// The Nrv20 heat meter and its Nrv120 build as data for the Nrv Modbus core:
// one table of values for both (ids, models, tags, register blocks and their
// byte-order maps, the one-piece day and hour pages of the page request,
// the ring words) and the column tables of the three Nrv120 tables, which
// both builds share.

#include <cstddef>
#include <cstdint>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"

inline constexpr int32_t kNrv20DllId = 21;
inline constexpr int32_t kNrv120DllId = 19;

// The archive header up to the settings copy, the same in both builds.
inline constexpr size_t kNrv20SettingsCopyAt = 171;
inline constexpr size_t kNrv20DayRecord = 128;
inline constexpr size_t kNrv20HourRecord = 64;

// Sizes of the archive container of a read, per build.
struct Nrv20 {
  static constexpr size_t kSettingsBytes = 464;
  static constexpr size_t kInputBytes = 288;
  static constexpr size_t kHeader = kNrv20SettingsCopyAt + kSettingsBytes;
  static constexpr size_t kDayRecord = kNrv20DayRecord;
  static constexpr size_t kHourRecord = kNrv20HourRecord;
  static const nrv::ArchiveLayout& Layout();
};
struct Nrv120 {
  static constexpr size_t kSettingsBytes = 566;
  static constexpr size_t kInputBytes = 310;
  static constexpr size_t kHeader = kNrv20SettingsCopyAt + kSettingsBytes;
  static constexpr size_t kDayRecord = kNrv20DayRecord;
  static constexpr size_t kHourRecord = kNrv20HourRecord;
  static const nrv::ArchiveLayout& Layout();
};

using archive_nrv20 = nrv::NrvArchive<Nrv20>;
using archive_nrv120 = nrv::NrvArchive<Nrv120>;
using stArchiveNrv20 = nrv::RelayRecord<archive_nrv20>;
using stArchiveNrv120 = nrv::RelayRecord<archive_nrv120>;

// The whole family description of each build.
const nrv::Family& Nrv20Family();
const nrv::Family& Nrv120Family();
