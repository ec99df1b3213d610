#pragma once

// The device block of the two-system byte meters (type id 3 for the Nrv3
// family): the archive's identification part (18 bytes) and current part
// (181 bytes), then the day records (int32 D = 114 x count, the records)
// and the hour records (int32 H = 110 x count, the records). Little-endian,
// no padding: two days and thirty hours make 3739 bytes.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "devices/NrvByte/Nrv23Layout.h"

inline constexpr int kNrv23DayBytes = 114;
inline constexpr int kNrv23HourBytes = 110;
inline constexpr int kNrv23CurrentBytes = 181;
inline constexpr int kNrv23BlockHead = 4 + 18 + kNrv23CurrentBytes;

// The one-system (Nrv2, type id 2) block: current part 109 bytes, days 70
// and hours 67 each; two days and thirty hours make 2289 bytes. The slots
// of values the meter lacks are zeros.
inline constexpr int kNrv2DayBytes = 70;
inline constexpr int kNrv2HourBytes = 67;
inline constexpr int kNrv2CurrentBytes = 109;
inline constexpr int kNrv2BlockHead = 4 + 18 + kNrv2CurrentBytes;

// The whole block, type id included.
std::vector<uint8_t> Nrv23DeviceBlock(const archive_nrv3& a, int32_t typeId);
std::vector<uint8_t> Nrv23DeviceBlock(const archive_nrv2& a, int32_t typeId);
// Appends the block; false when the file took less than all of it.
bool WriteNrv23DeviceBlock(std::FILE* file, const archive_nrv3& a, int32_t typeId);
bool WriteNrv23DeviceBlock(std::FILE* file, const archive_nrv2& a, int32_t typeId);
// Reads a block (without its type id) into `a`: the identification and
// current part, the day and hour records. False, leaving `a` as it was, for
// a block cut short or whose counts are not whole records.
bool ReadNrv23DeviceBlock(std::FILE* file, archive_nrv3& a);
bool ReadNrv23DeviceBlock(std::FILE* file, archive_nrv2& a);
