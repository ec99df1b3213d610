#pragma once

// The byte layer of the Nrv Modbus meters (Nrv100, Nrv130, Nrv30 and the
// later Modbus families): the register read request, the length of a reply
// told by its own head, the byte-order conversion of register blocks and the
// hex dump of the exchange log. The CRC check and the general request
// builder (PrepareDataAfterRead, WriteModbusPaket) are the runtime's.
//
// Every frame is Modbus RTU: address, function, data, CRC-16/MODBUS low
// byte first. Replies, told apart by the function byte:
//   exception  address, function | 0x80, code, CRC                 (5 bytes)
//   0x41       address, 0x41, type, mask, index lo, hi, count, parts, CRC
//   others     address, function, byte count N, N bytes, CRC        (N + 5)
// The parts of an archive record reply follow the mask bits 0x08 (common
// part) and 0x10..0x80 (heat systems 1-4), or 0x01 (the whole record, for
// the families that send a record in one piece); their sizes are the
// family's.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nrv {

inline constexpr uint8_t kFnReadHolding = 3;
inline constexpr uint8_t kFnReadInput = 4;
inline constexpr uint8_t kFnIdentify = 0x11;
inline constexpr uint8_t kFnArchive = 0x41;
inline constexpr uint8_t kExceptionBit = 0x80;

// Record types of the archive request.
inline constexpr uint8_t kRecordHour = 0;
inline constexpr uint8_t kRecordDay = 1;

// The longest reply any family receives fits this buffer.
inline constexpr int32_t kReplyCapacity = 1024;
// Registers per block request.
inline constexpr uint16_t kRegistersPerRequest = 127;

// Sizes of the parts of one record type: the common part (mask bit 0x08)
// and each heat-system part (bits 0x10, 0x20, 0x40, 0x80).
struct RecordParts {
  uint16_t common = 0;
  uint16_t system = 0;
  uint16_t whole = 0;  // mask bit 0x01: the whole record in one part
};

struct ArchiveShape {
  RecordParts day;   // record type 1
  RecordParts hour;  // record type 0
  // The reply's type byte alone tells what follows the head: the whole
  // record of that type (none for another type), whatever the count and
  // the second head byte say.
  bool byType = false;
  // Bytes of one record when a reply carries as many whole records as its
  // count byte says (the families that read records in batches); 0 for the
  // part-wise replies above.
  uint16_t batchRecord = 0;
  // Bytes of the parts that a reply of this type and mask carries.
  int32_t PartsLength(uint8_t type, uint8_t mask) const;
};

// Bytes of the head that tells a reply's length: 5 for an exception reply
// (the whole frame), 7 for an archive record, 3 otherwise.
int32_t HeadLength(uint8_t function);
// The whole length of a reply (CRC included) from its first
// HeadLength(head[1]) bytes. The parts of an archive reply follow its
// record type and mask whatever its record count says.
int32_t FrameLength(std::span<const uint8_t> head, const ArchiveShape& shape);
// The reads an archive reply's parts arrive in after its 7-byte head, in
// order (their byte counts): each part of the mask (the whole record, the
// common part, then each heat system), or each whole record of a batch.
// Each is a read of its own, and so is the CRC after them.
std::vector<int32_t> ArchiveReads(std::span<const uint8_t> head, const ArchiveShape& shape);

// The 8-byte register read request; the register is in the meter's
// five-digit numbering (3xxxx: input registers, function 4; otherwise
// holding registers, function 3; start = number mod 10000 - 1). A given
// length below 8 gives false; the length is 8 afterwards in both cases.
bool WriteReadRegistersPaket(uint8_t* frame, int32_t* length, uint8_t address, uint16_t reg, uint16_t count);

// One entry of a byte-order map: `count` items of one kind.
struct ByteOrderEntry {
  uint8_t kind = 0;
  uint16_t count = 0;
};
enum ByteOrderKind : uint8_t {
  kOrderWord = 0,   // one register, its two bytes exchanged
  kOrderDWord = 1,  // two registers holding a high-word-first 32-bit value
  kOrderChars = 2,  // one register of characters, left as it is
};

// Converts a block of `registers` registers in place from the meter's byte
// order to the host's. Registers past the map stay as they are; an unknown
// kind stops the walk, and so does a 32-bit item that would reach past the
// block. The conversion is its own inverse.
void ConvertByteOrder(uint8_t* block, int32_t registers, const ByteOrderEntry* map, uint16_t entries);
inline void ConvertByteOrder(std::span<uint8_t> block, std::span<const ByteOrderEntry> map) {
  ConvertByteOrder(block.data(), static_cast<int32_t>(block.size() / 2), map.data(),
                   static_cast<uint16_t>(map.size()));
}
// Registers a map covers.
int32_t MapRegisters(std::span<const ByteOrderEntry> map);

uint16_t SwapBytes(uint16_t value);
void SwapWord(uint8_t* word);
void SwapDWord(uint8_t* dword);

// Every byte as two upper-case hex digits followed by a blank.
std::string BytesToHex(const uint8_t* bytes, int32_t count);

}  // namespace nrv
