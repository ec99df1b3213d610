#pragma once

// The device block of the НРВ-Н12 (type id 11): the archive's
// identification part (18 bytes) and current record (146 bytes), then the
// day records (int32 D = 72 x count, the records) and the hour records
// (int32 H = 69 x count, the records). Little-endian, no padding: two days
// and thirty hours make 2390 bytes.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "devices/NrvByte/Nrv12Layout.h"

inline constexpr int kNrv12DayBytes = 72;
inline constexpr int kNrv12HourBytes = 69;
inline constexpr int kNrv12CurrentBytes = 146;
inline constexpr int kNrv12BlockHead = 4 + 18 + kNrv12CurrentBytes;

// The whole block, type id included.
std::vector<uint8_t> Nrv12DeviceBlock(const archive_nrv12& a, int32_t typeId);
// Appends the block; false when the file took less than all of it.
bool WriteNrv12DeviceBlock(std::FILE* file, const archive_nrv12& a, int32_t typeId);
// Reads a block (without its type id) into `a`. False, leaving `a` as it
// was, for a block cut short or whose counts are not whole records.
bool ReadNrv12DeviceBlock(std::FILE* file, archive_nrv12& a);
