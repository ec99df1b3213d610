#pragma once

// Moving a Wz02 device's data without a direct read: the device-file block
// (commands 23 and 24) and the decoding of a device memory image (command 20).
//
// Device-file block, little-endian: int32 type id 8 (read by the host on
// import), 20 identification bytes, the 66-byte header, int32 day length
// (28 x pages) and the day pages, int32 hour length and the hour pages.
//
// Memory image, two forms:
//   flat (both page counts 0): identification 8 bytes at 1, settings 16 at
//     9, current block 68 at 263, the day ring of 366 slots of 16 bytes at
//     517, the hour ring of 1081 slots at 6405 (23,701 bytes in all);
//   paged (256-byte pages; A settings pages, B current pages):
//     identification at 128, settings image 158 bytes at 256, current block
//     84 bytes at 256 + 256 A, then D day and H hour records from
//     256 (1 + A + B).
// Every offset and record count is checked against the image's size, and
// the ring words against the ring sizes, before anything is decoded; any
// count of records the image holds is taken.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "devices/Wz02/ArchiveWz.h"

namespace wz02 {

inline constexpr size_t kFlatImageSize = 23701;
// The most pages a device-file block may hold (a century of days).
inline constexpr uint32_t kFileDays = 36600;
inline constexpr uint32_t kFileHours = kFileDays * 24;

// False when a write fails.
bool WriteDeviceBlock(std::FILE* file, const archive_wz& a);
// Reads a block after its type id; false for a short or inconsistent block
// (`a` is then unchanged).
bool ReadDeviceBlock(std::FILE* file, archive_wz& a);

struct Image {
  const uint8_t* data = nullptr;
  size_t size = 0;          // bytes the host handed over
  uint32_t days = 0xFFFF;   // D; 0xFFFF in a flat image: the whole rings
  uint32_t hours = 0;       // H
  uint32_t settingsPages = 0;  // A
  uint32_t currentPages = 0;   // B
  bool Paged() const { return settingsPages != 0 || currentPages != 0; }
};

struct DecodedImage {
  int badRecords = 0;  // records whose date is no date (skipped)
};

// Fills `a` afresh from the image. Verdicts are nrv::EndCommand: 1024 for
// another device kind or an unknown version, 1003 "Некорректные текущие
// параметры", 1003 "Архив прибора не содержит записей", and 1003
// "Невозможно выполнить команду SaveDecodeArch_u()" for an image shorter
// than its form or with counts or ring words out of bounds.
DecodedImage DecodeImage(const Image& image, archive_wz& a);

}  // namespace wz02
