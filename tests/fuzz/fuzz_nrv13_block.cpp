// The Nrv13 block of a device file as the import reads it (the bytes after
// the type id): a short or ragged block is refused; a block read in full
// writes out no longer than it came in, and what it writes reads back and
// writes again to the same bytes.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/main/DeviceFile.h"
#include "devices/Nrv13/Nrv13DeviceBlock.h"

namespace {

bool Read(const std::vector<uint8_t>& bytes, archive_nrv13& a) {
  std::FILE* f = dortex::app::StreamOf(bytes);
  if (!f) return false;
  const bool ok = ReadNrv13DeviceBlock(f, a);
  std::fclose(f);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  archive_nrv13 a;
  if (!Read(std::vector<uint8_t>(data, data + size), a)) return 0;
  const std::vector<uint8_t> block = Nrv13DeviceBlock(a);
  if (block.size() < 4 || block.size() - 4 > size) std::abort();
  const std::vector<uint8_t> body(block.begin() + 4, block.end());
  archive_nrv13 again;
  if (!Read(body, again) || Nrv13DeviceBlock(again) != block) std::abort();
  return 0;
}
