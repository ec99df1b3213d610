/*
 * Turns an identification record into the reader that runs the rest of the transfer. Identified
 * calls ReaderForTag on the Modbus record and ReaderForModelCode on the model code of the
 * byte-protocol one. Both replace `reader` only when they return kReader and otherwise leave it as
 * it was.
 */
#include "modules/Qj02/Readers.h"

#include <cstring>

#include "devices/Jz/Jz1Layout.h"
#include "devices/Jz/Jz2Layout.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/plugin/Nrv2Thread.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/Nrv1Layout.h"
#include "devices/NrvByte/Nrv23Layout.h"
#include "modules/Qj02/ByteReader.h"
#include "modules/Qj02/ModbusReader.h"
#include "modules/Qj02/Wz02Reader.h"

namespace qj02 {

namespace {

// Compares just the tag's own length, so the record needs no closing zero, but must hold at least
// that many bytes.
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

TagVerdict ReaderForModelCode(Qj02Thread* thread, uint8_t code, std::unique_ptr<Device>& reader) {
  // Codes 0 to 7 share one reader and are tested first, so the later branches see only codes from
  // 8 up. Two models share the stArchiveNrv3 reader and differ in the table passed to it.
  if (code <= 7)
    reader = std::make_unique<ByteReader<stArchiveNrv1>>(thread, kNrv1Table);
  else if (code == kNrv2Model)
    reader = std::make_unique<ByteReader<stArchiveNrv2>>(thread, kNrv2Table);
  else if (code == kNrv12Model)
    reader = std::make_unique<ByteReader<stArchiveNrv12>>(thread, kNrv12Table);
  else if (code == kNrv3Model || code == kNrv5Model)
    reader = std::make_unique<ByteReader<stArchiveNrv3>>(thread, code == kNrv3Model ? kNrv3Table : kNrv5Table);
  else if (code == nrv13_layout::kModel)
    reader = std::make_unique<ByteReader<stArchiveNrv13>>(thread, kNrv13Table);
  else if (code == jz1_layout::kModelCode)
    reader = std::make_unique<ByteReader<stArchiveJz1>>(thread, kJz1Table);
  else if (code == jz2_layout::kModelCode)
    reader = std::make_unique<ByteReader<stArchiveJz2>>(thread, kJz2Table);
  else
    return TagVerdict::kUnknown;
  return TagVerdict::kReader;
}

}  // namespace qj02
