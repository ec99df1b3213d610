#pragma once

// The relay server's greeting: a client sends the single byte 0x00 and the
// server answers with 12 bytes, 0x00, its name "DODUVIZ" and four version
// bytes. Every client of a relay server starts with it.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dortex {

inline constexpr uint8_t kRelayGreetingRequest = 0x00;
inline constexpr size_t kRelayGreetingLength = 12;
inline constexpr char kRelayServerName[] = "DODUVIZ";

// Whether the bytes are the greeting; version (when given) gets its four
// bytes.
inline bool ParseRelayGreeting(const uint8_t* bytes, size_t length, uint8_t* version = nullptr) {
  if (length != kRelayGreetingLength || bytes[0] != 0x00 || std::memcmp(bytes + 1, kRelayServerName, 7) != 0)
    return false;
  if (version) std::memcpy(version, bytes + 8, 4);
  return true;
}

}  // namespace dortex
