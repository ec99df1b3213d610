#pragma once

// Packed-decimal numbers and temperature codes of the byte-protocol meters,
// and the result code of their decoders.

#include <cstdint>

// The result of a decoding step; the helpers throw it (as a plain value) to
// abort a decoding.
enum DCDResult : int32_t {
  kDcdOk = 0,          // accepted (also: a day record before the archive start ends the day archive)
  kDcdUnknownModel = 1,
  kDcdOutOfOrder = 2,  // out of order, does not continue the previous record, or an impossible value
  kDcdBadDigit = 3,    // a packed decimal digit above 9
  kDcdBadScheme = 5,   // a scheme outside the layout's table
  kDcdNoDay = 6,       // an hour record's day matches none of the next two day records
  kDcdDuplicate = 7,   // the raw record repeats the previous one of its kind
};

// Packed decimal, least significant digit first, low nibble before high
// nibble. With oddStart the first digit is the high nibble of bytes[0] (its
// low nibble is skipped). A digit above 9 throws kDcdBadDigit.
int64_t BcdToInt(const uint8_t* bytes, int digits, bool oddStart = false);
double BcdToDouble(const uint8_t* bytes, int digits, bool oddStart = false);

// Degrees of a temperature sensor code (table 0 or 1); -1 above the table.
float NrvTemperatureFromCode(int table, uint16_t code);

// Little-endian words of the meters' binary fields.
inline uint16_t NrvLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t NrvLe24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }
inline uint32_t NrvLe32(const uint8_t* p) { return NrvLe24(p) | static_cast<uint32_t>(p[3]) << 24; }
