#pragma once

// Which reader serves an identified meter: by the tag of the Modbus
// identification record, or by the model code of the byte-protocol one.

#include <cstdint>
#include <memory>

#include "modules/Qj02/Device.h"

namespace qj02 {

enum class TagVerdict { kReader, kByteProtocol, kUnknown };

// Mode 1: the reader of the record's tag (kReader), "NRVH" (identify again
// with the byte protocol), or an unknown tag.
TagVerdict ReaderForTag(Qj02Thread* thread, const uint8_t* record, std::unique_ptr<Device>& reader);
// Mode 2: the reader of a model code (kReader) or an unknown code.
TagVerdict ReaderForModelCode(Qj02Thread* thread, uint8_t code, std::unique_ptr<Device>& reader);

}  // namespace qj02
