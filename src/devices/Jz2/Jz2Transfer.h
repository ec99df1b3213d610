#pragma once

// Moving a ZA-01.1.1's data without the device: the device-file block
// (commands 23 and 24), the decoded collector image (command 20) and the
// stored rows read back for an export.
//
// Device-file block, little-endian: int32 type id 14 (read by the caller
// on import); the 18 bytes of clock, archive start, model code and flag;
// the 139 bytes of the current values (twelve doubles C1, C2, V1, V2, P1,
// P2, Q1, Q2, R1, R2, S1, S2; int32 TAU_WORK, TAU1, TAU2, TAU1_ERR,
// TAU2_ERR; int16 words A and B; uint16 device number; uint8 network
// address, A1, A2; int32 correction; uint8 ERR1, ERR2; six triple bytes;
// uint8 VER_FLASH, VER_LOADER); int32 L1 and L1 / 51 day records; int32 L2
// and L2 / 30 hour records.

#include <cstdint>
#include <cstdio>
#include <functional>

#include "devices/Jz/Jz2Layout.h"
#include "devices/Jz/JzFamily.h"
#include "platform/db/Database.h"

inline constexpr int kJz2DayBytes = 51;
inline constexpr int kJz2HourBytes = 30;
// The most records a device-file block may hold (a century of days).
inline constexpr int kJz2FileDays = 36600;
inline constexpr int kJz2FileHours = kJz2FileDays * 24;

// Writes the whole block (type id first); false when a write fails.
bool WriteJz2DeviceBlock(std::FILE* file, const archive_jz2& a);
// Reads a block after its type id into a fresh archive; false for a short
// or inconsistent file (a length that is no whole number of records, or
// beyond the limits); `a` is then unchanged.
bool ReadJz2DeviceBlock(std::FILE* file, archive_jz2& a);

// The stored rows of a device (newest current row, days newest first with
// their hours newest first) as an archive for the export.
void LoadJz2Stored(TIBTransaction& trn, int32_t devId, archive_jz2& a);

// A collector's decoded memory image.
using Jz2Image = JzImage;
inline constexpr size_t kJz2ImageSize = 31343;
// The journal area: up to 100 records of 12 bytes from this offset, in
// both forms of the image.
inline constexpr size_t kJz2ImageJournal = 30143;
inline constexpr size_t kJz2ImageJournals = 100;

// The version and current bytes of the image as the device sends them;
// false when the image is too short for them.
bool Jz2ImageHead(const Jz2Image& image, uint8_t version[14], uint8_t current[80]);
// Offers the image's day, hour and journal records to the archive (each run
// ends at its end flag or after three rejections in a row); of the journal
// area, the records that lie wholly in the image. False when the image is
// shorter than its form or counts say for its days and hours (nothing
// offered then).
bool DecodeJz2Image(const Jz2Image& image, archive_jz2& a,
                    const std::function<void(const char* kind, int result)>& rejected = {});
