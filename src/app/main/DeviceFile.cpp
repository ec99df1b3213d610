#include "app/main/DeviceFile.h"

#include <cstring>

namespace dortex::app {

namespace {
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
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
  if (std::fread(h, 1, sizeof h, f) != sizeof h) return -1;
  if (std::memcmp(h, "jq40", 4) != 0) return -1;
  if (h[4] > kDeviceFileFormat) return -1;
  return h[4];
}

bool AppendDeviceEntry(std::FILE* file, std::FILE* plugin) {
  if (std::fflush(plugin) != 0 || std::fseek(plugin, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(plugin);
  if (size < 4 || static_cast<unsigned long>(size - 4) > kMaxBlock) return false;
  std::rewind(plugin);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), plugin) != bytes.size()) return false;
  uint8_t len[4];
  PutLe32(len, static_cast<uint32_t>(size - 4));
  return std::fwrite(bytes.data(), 1, 4, file) == 4 && std::fwrite(len, 1, 4, file) == 4 &&
         std::fwrite(bytes.data() + 4, 1, bytes.size() - 4, file) == bytes.size() - 4 && std::fflush(file) == 0;
}

EntryRead ReadDeviceEntry(std::FILE* file, int32_t& dllId, std::vector<uint8_t>& block) {
  uint8_t head[8];
  const size_t n = std::fread(head, 1, sizeof head, file);
  if (n == 0 && std::feof(file)) return EntryRead::End;
  if (n != sizeof head) return EntryRead::Corrupt;
  dllId = static_cast<int32_t>(GetLe32(head));
  const uint32_t len = GetLe32(head + 4);
  if (len > kMaxBlock) return EntryRead::Corrupt;
  block.resize(len);
  if (len && std::fread(block.data(), 1, len, file) != len) return EntryRead::Corrupt;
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
