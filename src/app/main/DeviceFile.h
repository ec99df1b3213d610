#pragma once

// The device file (".jq4"): a 32-byte header, then one entry per device.
//
//   0   4  "jq40"
//   4   1  format: 0 the first format, 1 entries carry their length
//   5  27  zero
//   then per device: int32 DLL_ID of its plug-in, and in format 1 a uint32
//   byte count of the block that follows; then the plug-in's block.
//
// In format 1 the main window hands each plug-in a stream of its own entry,
// so a block whose plug-in is not loaded can be skipped and a block that a
// plug-in reads short or long cannot shift the rest of the file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dortex::app {

inline constexpr int kDeviceFileHeaderSize = 32;
inline constexpr uint8_t kDeviceFileFormat = 1;

// Writes the header of format 1.
bool WriteDeviceFileHeader(std::FILE* f);

// Reads the header: its format (0 or 1), or -1 when the file is not a
// device file (too short, no "jq40", or an unknown format).
int ReadDeviceFileHeader(std::FILE* f);

// Appends one entry from what a plug-in wrote into a stream of its own (its
// DLL_ID word, then its block). False when that stream holds no DLL_ID or
// the file cannot be written.
bool AppendDeviceEntry(std::FILE* file, std::FILE* pluginStream);

enum class EntryRead { Ok, End, Corrupt };

// Reads the next entry of a format-1 file: the DLL_ID and the block.
EntryRead ReadDeviceEntry(std::FILE* file, int32_t& dllId, std::vector<uint8_t>& block);

// A temporary stream holding the bytes, positioned at its start.
std::FILE* StreamOf(const std::vector<uint8_t>& bytes);

}  // namespace dortex::app
