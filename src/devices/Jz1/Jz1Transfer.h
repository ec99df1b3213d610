#pragma once

// Moving the data of a Jz1 device without the device: the device-file block
// (commands 23 and 24), the decoded collector image (command 20) and the
// stored rows read back for an export.
//
// Device-file block, little-endian: int32 type id 4 (read by the caller on
// import); the 18 bytes of clock, archive start, model code and model flag;
// the 47 bytes of the current values (doubles V1, V2, C1, C2; int32 TAU1,
// TAU2; uint16 device number; uint8 network address, Err, Stat, flow-digit
// byte, CByte); int32 L1 and L1 / 34 day records {date, V1, V2, int32 TAU1,
// TAU2, Err, CByte}; int32 L2 and L2 / 28 hour records {date, V1, V2, uint8
// TAU1, TAU2, Err, CByte}. The day records of a block are consumptions
// (stored rows): an imported block stores every day.
//
// Collector image: 11 identification bytes, the current block's 29 data
// bytes, then the hour records (10 bytes) and day records (21 bytes)
// without echo and sum: the full image (18,505 bytes) has 1080 hours at 40
// and 365 days at 10,840; a counted one m hours at 40 and n days after them.

#include <cstdint>
#include <cstdio>

#include "devices/Jz/Jz1Layout.h"
#include "devices/Jz/JzFamily.h"
#include "platform/db/Database.h"

inline constexpr int kJz1DayBytes = 34;
inline constexpr int kJz1HourBytes = 28;
inline constexpr size_t kJz1ImageSize = 18505;
// The most records a device-file block may hold (a century of days).
inline constexpr int kJz1FileDays = 36600;
inline constexpr int kJz1FileHours = kJz1FileDays * 24;

bool WriteJz1DeviceBlock(std::FILE* file, const archive_jz1& a);
bool ReadJz1DeviceBlock(std::FILE* file, archive_jz1& a);
// The model flag follows the device's DEVICES model (the DO-01.0.1).
void LoadJz1Stored(TIBTransaction& trn, int32_t devId, archive_jz1& a);

bool Jz1ImageHead(const JzImage& image, uint8_t* version, uint8_t* current);
bool DecodeJz1Image(const JzImage& image, archive_jz1& a);
