#pragma once

// The Nrv1 device block of a device file: type id 1, the archive's
// identification part (18 bytes) and current part (118 bytes), then the day
// records (int32 D = 109 x count, the records) and the hour records (int32
// H = 97 x count, the records). Little-endian, no padding.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "devices/NrvByte/Nrv1Layout.h"

inline constexpr int kNrv1DayBytes = 109;
inline constexpr int kNrv1HourBytes = 97;
inline constexpr int kNrv1BlockHead = 148;

// The whole block, type id included.
std::vector<uint8_t> Nrv1DeviceBlock(const archive_nrv1& a);
// Appends the block; false when the file took less than all of it.
bool WriteNrv1DeviceBlock(std::FILE* file, const archive_nrv1& a);
// Reads a block (without its type id) into `a`: the identification and
// current part, the day and hour records. False, leaving `a` as it was, for
// a block cut short or whose counts are not whole records.
bool ReadNrv1DeviceBlock(std::FILE* file, archive_nrv1& a);
