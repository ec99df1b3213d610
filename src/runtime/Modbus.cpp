/*
 * Frames Modbus RTU requests and checks the CRC of received data, both with CalcCrc16.
 */
#include "runtime/Modbus.h"

#include <cstring>

#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

bool WriteModbusPaket(uint8_t* buffer, int32_t* length, uint8_t address, uint8_t function, const uint8_t* data,
                      uint16_t dataLength) {
  // Address, function and two CRC bytes: 3 data bytes need 7.
  const int32_t needed = dataLength + 4;
  if (*length < needed) {
    *length = needed;
    return false;
  }
  *length = needed;
  buffer[0] = address;
  buffer[1] = function;
  // With no data the pointer is not touched and may be null.
  if (dataLength) std::memcpy(buffer + 2, data, dataLength);
  uint16_t crc = CalcCrc16(buffer, needed - 2);
  buffer[needed - 2] = static_cast<uint8_t>(crc & 0xFF);
  buffer[needed - 1] = static_cast<uint8_t>(crc >> 8);
  return true;
}

bool PrepareDataAfterRead(const uint8_t* buffer, int32_t length) {
  if (!buffer || length < 0) throw JQException(jq::kCommandFailed, "Невозможно выполнить команду PrepareDataAfterRead()");
  const uint16_t crc = CalcCrc16(buffer, length);
  // length excludes the CRC, so two more bytes must be readable: for a 7-byte frame pass 5.
  const uint16_t got = static_cast<uint16_t>(buffer[length] | (buffer[length + 1] << 8));
  if (crc != got) throw JQException(jq::kChecksumMismatch, "Несовпадение контрольной суммы");
  return true;
}
