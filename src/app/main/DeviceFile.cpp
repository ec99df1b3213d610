/*
 * Reads and writes device files as a fixed header followed by entries laid end to end. For export,
 * AppendDeviceEntry copies what a plug-in left in a stream of its own onto the end of the file.
 * For import, the header is read first; when it gives 1, ReadDeviceEntry takes the entries one by
 * one and StreamOf turns a block back into a stream.
 */
#include "app/main/DeviceFile.h"

#include <algorithm>
#include <cstring>

#include "runtime/StreamBytes.h"

namespace dortex::app {

namespace {
// The lowest byte comes first on any machine: 01 02 00 00 gives 0x0201, which is 513.
uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// A block larger than this is taken for a damaged file.
constexpr uint32_t kMaxBlock = 256u * 1024 * 1024;

}  // namespace

bool WriteDeviceFileHeader(std::FILE* f) {
  uint8_t h[kDeviceFileHeaderSize] = {};
  std::memcpy(h, "jq40", 4);
  h[4] = kDeviceFileFormat;
  return std::fwrite(h, 1, sizeof h, f) == sizeof h;
}

int ReadDeviceFileHeader(std::FILE* f) {
  uint8_t h[kDeviceFileHeaderSize];
  if (std::fread(h, 1, sizeof h, f) != sizeof h) return 0;
  // Only a file that says so carries lengths; any other header is skipped
  // as it is.
  return std::memcmp(h, "jq40", 4) == 0 && h[4] == 1 ? 1 : 0;
}

EntryAppend AppendDeviceEntry(std::FILE* file, std::FILE* plugin) {
  if (std::fflush(plugin) != 0 || std::fseek(plugin, 0, SEEK_END) != 0) return EntryAppend::Failed;
  const long size = std::ftell(plugin);
  if (size == 0) return EntryAppend::Empty;
  // A failed ftell gives -1, which the first test catches too; it must stand before the
  // subtraction, or size - 4 would wrap.
  if (size < 4 || static_cast<unsigned long>(size - 4) > kMaxBlock) return EntryAppend::Failed;
  std::rewind(plugin);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), plugin) != bytes.size()) return EntryAppend::Failed;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
  return ok ? EntryAppend::Written : EntryAppend::Failed;
}

EntryRead ReadDeviceEntry(std::FILE* file, int32_t& dllId, std::vector<uint8_t>& block) {
  uint8_t head[8];
  const size_t n = std::fread(head, 1, sizeof head, file);
  // No byte at all is the regular end; 1 to 7 bytes are a cut entry head.
  if (n == 0 && std::feof(file)) return EntryRead::End;
  if (n != sizeof head) return EntryRead::Corrupt;
  dllId = static_cast<int32_t>(GetLe32(head));
  const uint32_t len = GetLe32(head + 4);
  if (len > kMaxBlock) return EntryRead::Corrupt;
  if (!ReadStreamBytes(file, len, block)) return EntryRead::Corrupt;
  return EntryRead::Ok;
}

std::FILE* StreamOf(const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::tmpfile();
  if (!f) return nullptr;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fclose(f);
    return nullptr;
  }
  std::rewind(f);
  return f;
}

}  // namespace dortex::app
