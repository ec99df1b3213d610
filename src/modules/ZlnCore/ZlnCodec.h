#pragma once

// What both collector modules (ЮЩ-Н1, ЮЩ-Н2) and the collector version
// reader know about the units' frames and archives, as pure functions:
//
// - ЮЩ-Н2: Modbus RTU requests at address 0, the reply length by function
//   byte, the device exception map, the archive directory and header, the
//   archive type table (family code, meter number, clock, firmware-2 size)
//   and the rearrangement of an archive's pages into the meter's image.
// - ЮЩ-Н1: the page frame check (echo and 16-bit sum), the layout table by
//   page count and the rotation of an image's first bytes.
//
// Every range taken from the unit is bounded: a value that points outside
// the bytes at hand makes the function fail instead of reading past them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/DateTime.h"
#include "runtime/JQException.h"

namespace zln {

using Bytes = std::vector<uint8_t>;

// ---- ЮЩ-Н2 frames ----------------------------------------------------------

// Every reply fits in this many bytes.
inline constexpr size_t kReplySize = 262;
// An archive image and the page buffer never exceed this many bytes.
inline constexpr size_t kImageLimit = 743109;
// Archives a directory can list: firmware 3 and firmware 2.
inline constexpr int kMaxArchivesV3 = 100;
inline constexpr int kMaxArchivesV2 = 255;
inline constexpr size_t kDirectorySize = 432;
inline constexpr size_t kHeaderSize = 36;

// The request bytes with the CRC-16/MODBUS appended (low byte first).
Bytes Frame(std::initializer_list<uint8_t> body);

// Runs an exchange step: a JQException passes unchanged, any other failure
// becomes 1003 with the step's text.
template <class F>
auto Guarded(const char* text, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const JQException&) {
    throw;
  } catch (...) {
    throw JQException(jq::kCommandFailed, text);
  }
}

Bytes GetVersionRequest();
Bytes GetCountPagesRequest();
Bytes GetArchiveInfoRequest(int part);  // part 0: registers 0..126, part 1: 127..215
Bytes GetTypeArchiveRequest(uint8_t index);
Bytes GetArchivePageRequest(int page);  // page number high byte first
Bytes GetPagesRequest(int page);        // page number low byte first
Bytes SendSpeedRequest();               // register 7 := 9 (460800 baud)
Bytes RestoreSpeedRequest();            // register 7 := 7 (115200 baud)
Bytes ClearArchiveV2Request();
Bytes ClearArchiveV3Request();

// Bytes still to read after the first three of a reply, by its function
// byte (and byte 2, the count of functions 3, 4 and 0x11).
size_t ReplyRest(const uint8_t head[3]);
// Throws JQException 1002 unless the CRC behind reply[0 .. covered) matches.
void CheckReplyCrc(const uint8_t* reply, size_t covered);
// The JQException of a device exception code.
JQException DeviceException(uint8_t code);

// ---- ЮЩ-Н2 directory, header and archive types -----------------------------

struct DirectoryEntry {
  uint32_t firstPage = 0;
  uint32_t pages = 0;
};
// Entry i of the 432-byte directory (i < 100).
DirectoryEntry DirectoryAt(std::span<const uint8_t> directory, int i);

// The first 36 bytes of a firmware-3 archive (16-bit values low byte first).
struct ArchiveHeader {
  uint8_t type = 0;
  uint32_t a = 0, b = 0, c = 0;
  uint32_t s1 = 0, n1 = 0, s2 = 0, n2 = 0;
  uint16_t third = 0;
  uint32_t s3 = 0, n3 = 0;
};
ArchiveHeader ParseHeader(std::span<const uint8_t> bytes);  // at least 36 bytes

// Family code of an archive type; kUnknownFamily when the type is of no meter.
inline constexpr uint8_t kUnknownFamily = 0xFF;
uint8_t FamilyCode(int type);
bool IsByteProtocolType(int type);  // 2 .. 9
bool IsModbusType(int type);        // 11 .. 17

// The firmware-2 counts of a type: 0xFFFF stands for the type's default.
struct Counts {
  uint32_t n2 = 0;  // day records
  uint32_t n1 = 0;  // hour records
};
Counts DefaultCounts(int type);
// Bytes of a firmware-2 archive (0 for an unknown type).
uint64_t ArchiveSize(int type, Counts n, uint32_t pc, uint32_t pb);

// The records of a firmware-2 image (descriptor page, then the meter data)
// that lie wholly in its first `bytes` bytes: the counts lowered to them.
// Nothing when the fixed blocks in front of the series (identification,
// current values, settings) were not all read, or for an unknown type.
std::optional<Counts> WholeRecords(int type, Counts n, uint32_t pc, uint32_t pb, uint64_t bytes);

// The meter number from the meter data (image offset 256 on); nothing when
// the type has none or the bytes are not there.
std::optional<int32_t> MeterNumber(int type, std::span<const uint8_t> meterData);
// The archive time; nothing for a type without one; throws
// std::runtime_error when the clock is no valid date and time or its bytes
// are not there.
std::optional<TDateTime> ArchiveTime(int type, std::span<const uint8_t> meterData);

// Bytes of the firmware-3 image of an archive (256 + the meter data).
uint64_t ImageLength(const ArchiveHeader& h, uint32_t pc, uint32_t pb);
// Arranges the archive's pages (`pages`: from its first page, the header
// at 0) into `image` (ImageLength bytes, zero-filled). False, leaving the
// image as it was, when a block or series lies outside the pages or the
// image would exceed kImageLimit.
bool Rearrange(const ArchiveHeader& h, uint32_t pc, uint32_t pb, std::span<const uint8_t> pages, Bytes& image);

// ---- ЮЩ-Н1 ------------------------------------------------------------------

inline constexpr size_t kZln1Frame = 267;
inline constexpr size_t kZln1PageData = 264;
inline constexpr uint8_t kZln1Version = 0, kZln1FirstPage = 1, kZln1Erase = 2, kZln1OddPage = 10, kZln1EvenPage = 11;

// Throws 1001 when byte 0 is not `command`, 1002 when `withSum` and the
// big-endian word behind bytes 1 .. length is not their sum mod 65536.
void CheckZln1Reply(const uint8_t* frame, size_t length, uint8_t command, bool withSum);
// A page frame answering `command` with these 264 data bytes.
Bytes Zln1PageFrame(uint8_t command, std::span<const uint8_t> data);

struct Zln1Layout {
  int pages = 0;
  const char* meter = "";
  size_t header = 0;   // L: the header block version 0 keeps in front of the 10-byte block
  int numberAt = -1;   // offset of the meter number in the rearranged image; -1: none
  bool bigEndian = false;
};
// The layout of a page count; nothing for an unknown one.
std::optional<Zln1Layout> Zln1LayoutOf(int pages);
// Rotates the first bytes of a complete image into the meter's order. False
// (the image unchanged) when the image is shorter than 11 + L bytes.
bool Zln1Repack(Bytes& image, int version, const Zln1Layout& layout);
// The meter number of a rearranged image, if its layout has one.
std::optional<int32_t> Zln1Number(const Bytes& image, const Zln1Layout& layout);

}  // namespace zln
