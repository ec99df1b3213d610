#pragma once

#include <cstdint>

#include "runtime/Export.h"

// Builds a Modbus RTU request: address, function, data, CRC-16 low byte
// first. On entry *length holds the buffer's capacity; on return the frame
// length (data length + 4) in both outcomes. Returns false, leaving the
// buffer untouched, when the capacity is too small.
DORTEX_API bool WriteModbusPaket(uint8_t* buffer, int32_t* length, uint8_t address, uint8_t function,
                                 const uint8_t* data, uint16_t dataLength);

// True when the CRC-16/MODBUS of buffer[0 .. length) equals the 16-bit value
// stored low byte first at buffer[length]; otherwise JQException 1002
// "Несовпадение контрольной суммы". A missing buffer or a negative length
// is 1003 "Невозможно выполнить команду PrepareDataAfterRead()".
DORTEX_API bool PrepareDataAfterRead(const uint8_t* buffer, int32_t length);
