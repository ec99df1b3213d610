#include "modules/Qj02/Readers.h"

#include <cstring>

#include "devices/Jz/Jz2Layout.h"
#include "modules/Qj02/ByteReader.h"
#include "modules/Qj02/ModbusReader.h"
#include "modules/Qj02/Wz02Reader.h"

namespace qj02 {

namespace {

bool TagIs(const uint8_t* record, const char* tag) { return std::memcmp(record, tag, std::strlen(tag)) == 0; }

}  // namespace

TagVerdict ReaderForTag(Qj02Thread* thread, const uint8_t* record, std::unique_ptr<Device>& reader) {
  if (const ModbusFamily* f = FindModbusFamily(record)) {
    reader = std::make_unique<ModbusReader>(thread, *f);
    return TagVerdict::kReader;
  }
  if (TagIs(record, "WZ02")) {
    reader = std::make_unique<Wz02Reader>(thread);
    return TagVerdict::kReader;
  }
  if (TagIs(record, "NRVH")) return TagVerdict::kByteProtocol;
  return TagVerdict::kUnknown;
}

// The ZA-01.1.1 block device: indexed requests of six records.
const ByteFamilyTable kJz2 = {77, 35, 16, 6, 6, false, "Блоки индикации", "ZA-01.1.1", "JZ1_DAY"};

TagVerdict ReaderForModelCode(Qj02Thread* thread, uint8_t code, std::unique_ptr<Device>& reader) {
  if (code == jz2_layout::kModelCode) {
    reader = std::make_unique<ByteReader<stArchiveJz2>>(thread, kJz2);
    return TagVerdict::kReader;
  }
  // Nrv1 (0-7), Nrv2 (8), Nrv3/Nrv5 (9, 10), Nrv13 (11), Nrv12 (12), Jz1
  // (240): their readers are not built yet.
  if (code <= 12 || code == 240) return TagVerdict::kNotYet;
  return TagVerdict::kUnknown;
}

}  // namespace qj02
