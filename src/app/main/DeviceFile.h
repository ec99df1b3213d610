#pragma once

// The device file (".jq4"): a 32-byte header, then one entry per device.
//
//   0   4  "jq40"
//   4   1  format: 0, the format every installation reads; 1 marks files
//           whose entries carry their length (written by earlier versions)
//   5  27  zero
//   then per device: int32 DLL_ID of its plug-in, in format 1 a uint32
//   byte count of the block that follows, then the plug-in's block.
//
// Files are written in format 0, byte for byte as other installations
// expect. Format 1 files stay readable: the main window hands each plug-in
// a stream of its own entry, so a block whose plug-in is not loaded can be
// skipped. The header is not checked otherwise. Every length read from a file is checked against what is left of
// the file before anything is allocated for it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dortex::app {

inline constexpr int kDeviceFileHeaderSize = 32;
inline constexpr uint8_t kDeviceFileFormat = 0;

// Writes the header (format 0).
bool WriteDeviceFileHeader(std::FILE* f);

// Reads and skips the header, whatever it holds: its format, 1 only for a
// "jq40" header whose format byte is 1, else 0 (a shorter file ends there).
int ReadDeviceFileHeader(std::FILE* f);

enum class EntryAppend { Written, Empty, Failed };

// Appends one entry from what a plug-in wrote into a stream of its own (its
// DLL_ID word, then its block), as format 0 holds it. A plug-in whose family
// keeps no device-file block finishes its export without writing: Empty,
// and the file is left as it was. Failed when the stream holds a part of a
// DLL_ID or the file cannot be written.
EntryAppend AppendDeviceEntry(std::FILE* file, std::FILE* pluginStream);

enum class EntryRead { Ok, End, Corrupt };

// Reads the next entry of a format-1 file: the DLL_ID and the block. A
// length longer than the rest of the file is Corrupt, found before the block
// is allocated.
EntryRead ReadDeviceEntry(std::FILE* file, int32_t& dllId, std::vector<uint8_t>& block);

// A temporary stream holding the bytes, positioned at its start.
std::FILE* StreamOf(const std::vector<uint8_t>& bytes);

}  // namespace dortex::app
