/*
 * Builds register read requests, works out a reply's length from its first bytes, and converts
 * register blocks between byte orders. A receiver reads two bytes, asks HeadLength how many the
 * head needs, then takes the total from FrameLength and the separate part reads from ArchiveReads.
 * Nothing here keeps state: family differences come in through the shape and the byte-order map.
 */
#include "devices/NrvModbus/Frames.h"

#include <utility>

#include "runtime/Extfunctions.h"

namespace nrv {

int32_t ArchiveShape::PartsLength(uint8_t type, uint8_t mask) const {
  const RecordParts* p = type == kRecordDay ? &day : type == kRecordHour ? &hour : nullptr;
  if (!p) return 0;
  int32_t n = (mask & 0x01) ? p->whole : 0;
  if (mask & 0x08) n += p->common;
  // After 0x80 the next shift gives 0x100, which the cast to one byte cuts to 0, and that ends the
  // loop.
  for (uint8_t bit = 0x10; bit != 0; bit = static_cast<uint8_t>(bit << 1))
    if (mask & bit) n += p->system;
  return n;
}

int32_t HeadLength(uint8_t function) {
  if (function & kExceptionBit) return 5;
  return function == kFnArchive ? 7 : 3;
}

std::vector<int32_t> ArchiveReads(std::span<const uint8_t> head, const ArchiveShape& shape) {
  std::vector<int32_t> reads;
  if (head.size() < 7) return reads;
  if (shape.batchRecord) {
    // A count byte of 3 with 40-byte records gives three reads of 40; a count of 0 gives none, so
    // only the CRC follows the head.
    reads.assign(head[6], shape.batchRecord);
    return reads;
  }
  const RecordParts* p = head[2] == kRecordDay ? &shape.day : head[2] == kRecordHour ? &shape.hour : nullptr;
  if (!p) return reads;
  // The record type and the parts mask alone tell what follows the head: a
  // reply without a record (count 0) still carries its parts.
  const uint8_t mask = shape.byType ? 0x01 : head[3];
  if ((mask & 0x01) && p->whole) reads.push_back(p->whole);
  if ((mask & 0x08) && p->common) reads.push_back(p->common);
  for (uint8_t bit = 0x10; bit != 0; bit = static_cast<uint8_t>(bit << 1))
    if ((mask & bit) && p->system) reads.push_back(p->system);
  return reads;
}

int32_t FrameLength(std::span<const uint8_t> head, const ArchiveShape& shape) {
  // A result of 0 means the head is still incomplete and no length can be told yet.
  if (head.size() < 2) return 0;
  const uint8_t fn = head[1];
  if (head.size() < static_cast<size_t>(HeadLength(fn))) return 0;
  if (fn & kExceptionBit) return 5;
  if (fn == kFnArchive) {
    int32_t n = 7 + 2;
    for (int32_t bytes : ArchiveReads(head, shape)) n += bytes;
    return n;
  }
  return 3 + head[2] + 2;
}

bool WriteReadRegistersPaket(uint8_t* frame, int32_t* length, uint8_t address, uint16_t reg, uint16_t count) {
  // Judged before the length is overwritten: the caller learns the needed size even when its
  // buffer is too short and nothing is written.
  const bool fits = *length >= 8;
  *length = 8;
  if (!fits) return false;
  // Register 40129 gives 129 - 1 = 128, sent as 00 80; 40129 / 10000 is 4, so the holding function
  // is chosen.
  const uint16_t start = static_cast<uint16_t>(reg % 10000 - 1);
  frame[0] = address;
  frame[1] = reg / 10000 == 3 ? kFnReadInput : kFnReadHolding;
  frame[2] = static_cast<uint8_t>(start >> 8);
  frame[3] = static_cast<uint8_t>(start & 0xFF);
  frame[4] = static_cast<uint8_t>(count >> 8);
  frame[5] = static_cast<uint8_t>(count & 0xFF);
  const uint16_t crc = CalcCrc16(frame, 6);
  frame[6] = static_cast<uint8_t>(crc & 0xFF);
  frame[7] = static_cast<uint8_t>(crc >> 8);
  return true;
}

uint16_t SwapBytes(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

void SwapWord(uint8_t* word) { std::swap(word[0], word[1]); }

void SwapDWord(uint8_t* dword) {
  std::swap(dword[0], dword[3]);
  std::swap(dword[1], dword[2]);
}

void ConvertByteOrder(uint8_t* block, int32_t registers, const ByteOrderEntry* map, uint16_t entries) {
  if (!block || !map) return;
  uint8_t* p = block;
  // This counts registers while p moves in bytes, so each kind must advance both together or the
  // checks no longer guard the block's end.
  int32_t left = registers;
  for (uint16_t e = 0; e < entries && left > 0; ++e) {
    for (uint16_t i = 0; i < map[e].count && left > 0; ++i) {
      switch (map[e].kind) {
        case kOrderWord:
          SwapWord(p);
          p += 2, left -= 1;
          break;
        case kOrderDWord:
          if (left < 2) return;
          SwapDWord(p);
          p += 4, left -= 2;
          break;
        case kOrderChars:
          p += 2, left -= 1;
          break;
        default: return;
      }
    }
  }
}

int32_t MapRegisters(std::span<const ByteOrderEntry> map) {
  int32_t n = 0;
  for (const ByteOrderEntry& e : map) n += e.count * (e.kind == kOrderDWord ? 2 : 1);
  return n;
}

std::string BytesToHex(const uint8_t* bytes, int32_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // A null pointer or a count of zero or less gives an empty string.
  for (int32_t i = 0; bytes && i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
    out += ' ';
  }
  return out;
}

}  // namespace nrv
