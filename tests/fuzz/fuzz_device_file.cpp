// Device files (".jq4") as the import reads them: the header, the entries,
// and the block of every entry of a family whose reader is here (VKT-7 and
// the byte-protocol Nrv families).

#include <cstdio>

#include "app/main/DeviceFile.h"
#include "devices/Doz7/DeviceBlock.h"
#include "devices/Nrv1/Nrv1DeviceBlock.h"
#include "devices/Nrv1/Nrv1Family.h"
#include "devices/Nrv12/Nrv12Family.h"
#include "devices/Nrv13/Nrv13DeviceBlock.h"
#include "devices/Nrv13/Nrv13Family.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv3/Nrv3Family.h"
#include "devices/NrvByte/Nrv12DeviceBlock.h"
#include "devices/NrvByte/Nrv23DeviceBlock.h"
#include "runtime/JQException.h"

namespace {

template <class Archive>
bool ReadAs(std::FILE* f, bool (*read)(std::FILE*, Archive&)) {
  Archive a;
  return read(f, a);
}

// The block of the family `dllId` from f's position; false when no family
// here owns the id or the block is refused.
bool ReadBlock(int32_t dllId, std::FILE* f) {
  try {
    switch (dllId) {
      case kDoz7TypeId: {
        Doz7DeviceBlock device;
        ReadDoz7DeviceBlock(f, device);
        return true;
      }
      case kNrv1DllId: return ReadAs<archive_nrv1>(f, ReadNrv1DeviceBlock);
      case kNrv2DllId: return ReadAs<archive_nrv2>(f, ReadNrv23DeviceBlock);
      case kNrv3DllId: return ReadAs<archive_nrv3>(f, ReadNrv23DeviceBlock);
      case kNrv12DllId: return ReadAs<archive_nrv12>(f, ReadNrv12DeviceBlock);
      case kNrv13DllId: return ReadAs<archive_nrv13>(f, ReadNrv13DeviceBlock);
      default: return false;
    }
  } catch (const JQException&) {
    return false;
  }
}

}  // namespace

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
      if (dllId == kDoz7TypeId) {
        try {
          Doz7DeviceBlock device;
          ReadDoz7DeviceBlock(block.data(), block.size(), device);
        } catch (const JQException&) {
        }
        continue;
      }
      if (std::FILE* entry = dortex::app::StreamOf(block)) {
        ReadBlock(dllId, entry);
        std::fclose(entry);
      }
    }
  } else if (format == 0) {
    // The first format: blocks follow one another with nothing to skip by.
    int32_t dllId = 0;
    while (std::fread(&dllId, 4, 1, f) == 1 && ReadBlock(dllId, f)) {
    }
  }
  std::fclose(f);
  return 0;
}
