// Device files (".jq4") as the import reads them: the header, the entries,
// and the VKT-7 block of every entry of that family (families add theirs).

#include <cstdio>

#include "app/main/DeviceFile.h"
#include "devices/Doz7/DeviceBlock.h"
#include "runtime/JQException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  std::FILE* f = dortex::app::StreamOf(bytes);
  if (!f) return 0;
  const int format = dortex::app::ReadDeviceFileHeader(f);
  if (format == 1) {
    int32_t dllId = 0;
    std::vector<uint8_t> block;
    for (int entries = 0; entries < 1000; ++entries) {
      if (dortex::app::ReadDeviceEntry(f, dllId, block) != dortex::app::EntryRead::Ok) break;
      if (dllId != kDoz7TypeId) continue;
      try {
        Doz7DeviceBlock device;
        ReadDoz7DeviceBlock(block.data(), block.size(), device);
      } catch (const JQException&) {
      }
    }
  } else if (format == 0) {
    // The first format: blocks follow one another with nothing to skip by.
    int32_t dllId = 0;
    while (std::fread(&dllId, 4, 1, f) == 1 && dllId == kDoz7TypeId) {
      try {
        Doz7DeviceBlock device;
        ReadDoz7DeviceBlock(f, device);
      } catch (const JQException&) {
        break;
      }
    }
  }
  std::fclose(f);
  return 0;
}
