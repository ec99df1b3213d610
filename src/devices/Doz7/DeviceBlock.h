#pragma once

// The VKT-7 device block of device files: what the plug-in writes after the
// int32 type id 15 on export and reads back on import. All integers
// little-endian, no padding:
//   version block (20), int32 model code, 8 serial characters, int32 QDIM,
//   current page (215), current totals (223), then the monthly, total,
//   daily and hourly sections, each an int32 byte length and its pages.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/Doz7/Archive.h"

struct Doz7DeviceBlock {
  archive_doz7 archive;  // archive.info: the 20 bytes of the version block
  int32_t model = 0;     // model code (NRV_HDR.GLOBAL_VER)
  char serial[8] = {};   // the serial the device is found by
  int32_t qdim = 0;      // heat unit code
};

inline constexpr int32_t kDoz7TypeId = 15;

// The block with the type id in front of it, byte for byte.
std::vector<uint8_t> WriteDoz7DeviceBlock(const Doz7DeviceBlock& block);
// Writes the type id and the block; false when the stream refused a write.
bool WriteDoz7DeviceBlock(std::FILE* file, const Doz7DeviceBlock& block);

// Reads a block from a stream positioned just after its type id. A section
// length that is negative, not a whole number of pages or longer than the
// rest of the file, or a file that ends inside the block, fails with
// "Файл приборов поврежден." (DeviceFileDamaged); no stream fails with
// 1003 "Невозможно выполнить команду Import_u()". Nothing is allocated for
// a length before it is checked.
void ReadDoz7DeviceBlock(std::FILE* file, Doz7DeviceBlock& block);
// The same from bytes (after the type id); returns the bytes consumed.
size_t ReadDoz7DeviceBlock(const uint8_t* data, size_t size, Doz7DeviceBlock& block);

// The serial number as DEVICES.DEV_NUM: the characters with leading "0"
// characters dropped; "0" when nothing is left.
std::string DeviceNumberText(const char* chars, int count);
// DEVICES.DEV_NUM as the 8 serial characters: right-aligned, "0"-padded; a
// longer text keeps its last eight characters.
void Doz7SerialFromNumber(const std::string& devNum, char out[8]);
