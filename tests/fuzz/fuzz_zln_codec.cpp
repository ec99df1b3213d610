// The collector codec of both collector modules (ЮЩ-Н1, ЮЩ-Н2): the reply
// length by head and the CRC check, the archive directory and header, the
// type table (meter number, clock, firmware-2 size), the rearrangement of
// an archive's pages into the meter's image, and the ЮЩ-Н1 page check,
// layouts and image rotation. Input: a selector byte (bits 0..2 the part),
// two parameter bytes, then the unit's bytes, in a buffer of exactly their
// size.

#include <stdexcept>
#include <vector>

#include "FuzzInput.h"
#include "modules/ZlnCore/ZlnCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  const uint8_t p1 = in.Byte(), p2 = in.Byte();
  const std::vector<uint8_t> bytes(in.Rest(), in.Rest() + in.RestSize());
  const std::span<const uint8_t> span(bytes);
  try {
    switch (selector & 7) {
      case 0: {
        // A reply as the exchange reads it: three bytes, the rest by them.
        if (bytes.size() < 3) break;
        const size_t whole = 3 + zln::ReplyRest(bytes.data());
        if (whole > zln::kReplySize) __builtin_trap();
        if (whole <= bytes.size() && whole >= 2) zln::CheckReplyCrc(bytes.data(), whole - 2);
        zln::DeviceException(p1);
        break;
      }
      case 1:
        for (int i = 0; i < zln::kMaxArchivesV3; i += 1 + p1 % 7) zln::DirectoryAt(span, i);
        break;
      case 2: {
        const int type = p1 % 24;
        zln::FamilyCode(type);
        zln::MeterNumber(type, span);
        zln::ArchiveSize(type, {static_cast<uint32_t>(p2 * 257), static_cast<uint32_t>(p1 * 131)}, p2, p1);
        try {
          zln::ArchiveTime(type, span);
        } catch (const std::runtime_error&) {
        }
        break;
      }
      case 3:
      case 4: {
        if (bytes.size() < zln::kHeaderSize) break;
        const zln::ArchiveHeader h = zln::ParseHeader(span);
        const uint32_t pc = (h.c + 255) / 256 + (p1 & 1), pb = (h.b + 255) / 256 + (p1 >> 1 & 1);
        zln::ImageLength(h, pc, pb);
        zln::Bytes image;
        zln::Rearrange(h, pc, pb, span, image);
        break;
      }
      case 5: {
        if (bytes.size() < zln::kZln1Frame) break;
        zln::CheckZln1Reply(bytes.data(), zln::kZln1PageData, p1, p2 & 1);
        break;
      }
      default: {
        const auto layout = zln::Zln1LayoutOf(p1);
        if (!layout) break;
        zln::Bytes image = bytes;
        zln::Zln1Repack(image, p2 & 1 ? 0 : p2, *layout);
        zln::Zln1Number(image, *layout);
        break;
      }
    }
  } catch (const JQException&) {
  }
  return 0;
}
