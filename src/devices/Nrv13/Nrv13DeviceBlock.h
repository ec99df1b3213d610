#pragma once

// The Nrv13 device block of a device file: type id 10, the archive's
// identification part (18 bytes) and current part (251 bytes), then the day
// records (int32 D = 116 x count, the records, newest first) and the hour
// records (int32 H = 112 x count, the records, grouped by day in the day
// order). Little-endian, no padding.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "devices/NrvByte/Nrv13Layout.h"

inline constexpr int kNrv13DayBytes = 116;
inline constexpr int kNrv13HourBytes = 112;
// The type id, the identification and the current part.
inline constexpr int kNrv13BlockHead = 273;

// The whole block, type id included.
std::vector<uint8_t> Nrv13DeviceBlock(const archive_nrv13& a);
// Appends the block; false when the file took less than all of it.
bool WriteNrv13DeviceBlock(std::FILE* file, const archive_nrv13& a);
// Reads a block (without its type id) into `a`: the identification and
// current part, the day and hour records. False, leaving `a` as it was, for
// a block cut short or whose lengths are not whole records.
bool ReadNrv13DeviceBlock(std::FILE* file, archive_nrv13& a);
