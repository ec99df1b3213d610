#include "modules/QjPoll/RelayAdapterList.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/net/GprsServerList.h"

namespace dortex::qj {

namespace {

constexpr int32_t kRecordBytes = sizeof(GPRS_UDP_CHANEL_DATA);
// More adapters than a count the buffer's callers can take is a failed query.
constexpr size_t kMostAdapters = 65535;

// The port as decimal text, whole: a
// text that is not a number is the caller's error and leaves as the
// conversion error; a number that is no port is asked for nothing.
int32_t PortOf(const char* text, size_t size) {
  const std::string all(text, strnlen(text, size));
  int64_t port = 0;
  const auto [end, ec] = std::from_chars(all.data(), all.data() + all.size(), port);
  if (all.empty() || ec != std::errc() || end != all.data() + all.size())
    throw std::invalid_argument(all);
  if (port < 1 || port > 65535) return 0;
  return static_cast<int32_t>(port);
}

}  // namespace

intptr_t ListRelayAdapters(stFunctionParams& cmd) {
  auto* buffer = static_cast<uint8_t*>(cmd.Archive);
  if (!buffer) return 0;
  int32_t capacity = 0;
  std::memcpy(&capacity, buffer, 4);
  auto put = [&](size_t at, int32_t v) { std::memcpy(buffer + at, &v, 4); };
  std::vector<GPRS_UDP_CHANEL_DATA> list;
  const std::string host(cmd.Text1, strnlen(cmd.Text1, sizeof cmd.Text1));
  const int32_t port = PortOf(cmd.Text2, sizeof cmd.Text2);
  if (port == 0 || !QueryGprsServerList(host, port, list) || list.size() > kMostAdapters) {
    put(0, 0);
    return 1;
  }
  const int32_t count = static_cast<int32_t>(list.size());
  const int64_t needed = 4 + static_cast<int64_t>(count) * kRecordBytes;
  if (capacity < needed) {
    put(0, -1);
    if (capacity >= 8) put(4, static_cast<int32_t>(needed));
    return 1;
  }
  put(0, count);
  for (int32_t i = 0; i < count; ++i)
    std::memcpy(buffer + 4 + static_cast<size_t>(i) * kRecordBytes, list[static_cast<size_t>(i)].bytes, kRecordBytes);
  return 1;
}

}  // namespace dortex::qj
