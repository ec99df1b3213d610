#pragma once

// The list of the adapter channels registered on a relay server: devices
// with a GPRS modem hold a channel there and are reached by their 16-character
// adapter identifier. The modem-adapter modules run the query for their
// command 30.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Export.h"

namespace dortex {

// One registered adapter channel, 27 bytes as the server sends them.
struct GPRS_UDP_CHANEL_DATA {
  uint8_t bytes[27] = {};
  // The adapter identifier: bytes 10 to 25, up to the first zero byte.
  std::string AdapterId() const;
};
static_assert(sizeof(GPRS_UDP_CHANEL_DATA) == 27);

// The most records the list answer may announce; a larger or negative
// count is refused (the records are read into a buffer of that size).
inline constexpr int32_t kMaxGprsChannels = 65536;

// Asks the relay server at host:port for its list over one short TCP
// connection and appends the records to `out` in the order received. True
// when the exchange completed (with or without records); false on any
// failure, and `out` then holds what it held before. Never throws; blocks
// up to about two seconds per step.
DORTEX_API bool QueryGprsServerList(const std::string& host, int32_t port, std::vector<GPRS_UDP_CHANEL_DATA>& out);

}  // namespace dortex
