#include "runtime/net/GprsServerList.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "runtime/net/RelayGreeting.h"
#include "runtime/net/Socketcore.h"

namespace dortex {

namespace {

constexpr int32_t kAnswerMs = 2000;   // for each answer, from its request
constexpr int32_t kInterByteMs = 10;

using Clock = std::chrono::steady_clock;

// Reads exactly n bytes. An answer may come in any number of pieces: a
// short answer as long as the whole of it is in within kAnswerMs, the
// records (`eachPiece`) as long as each piece comes within kAnswerMs of the
// one before.
bool ReceiveExactly(TSyncSocket& s, uint8_t* buffer, int64_t n, bool eachPiece = false) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  int64_t got = 0;
  while (got < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    s.SetTimeouts(static_cast<int32_t>(left), kInterByteMs);
    const int64_t chunk = std::min<int64_t>(n - got, 1 << 20);
    const int32_t r = s.Receive(buffer + got, static_cast<int32_t>(chunk));
    if (r <= 0) return false;
    got += r;
    if (eachPiece) deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  }
  return true;
}

bool SendAll(TSyncSocket& s, const uint8_t* data, int32_t n) { return s.Send(data, n) == n; }

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A count answer: the request code echoed, one byte, the count.
bool CountAnswer(TSyncSocket& s, uint8_t code, int32_t& count) {
  uint8_t a[6];
  if (!ReceiveExactly(s, a, sizeof a) || a[0] != code) return false;
  count = Int32At(a + 2);
  return count >= 0 && count <= kMaxGprsChannels;
}

}  // namespace

std::string GPRS_UDP_CHANEL_DATA::AdapterId() const {
  const char* id = reinterpret_cast<const char*>(bytes + 10);
  return std::string(id, strnlen(id, 16));
}

bool QueryGprsServerList(const std::string& host, int32_t port, std::vector<GPRS_UDP_CHANEL_DATA>& out) {
  try {
    TSyncSocket s(kAnswerMs, kInterByteMs);
    if (!s.Create(0, "0") || !s.Connect(host, port)) return false;

    const uint8_t greeting[1] = {kRelayGreetingRequest};
    if (!SendAll(s, greeting, 1)) return false;
    uint8_t hello[kRelayGreetingLength];
    if (!ReceiveExactly(s, hello, sizeof hello) || !ParseRelayGreeting(hello, sizeof hello)) return false;

    const uint8_t countRequest[2] = {0x01, 0x01};
    int32_t count = 0;
    if (!SendAll(s, countRequest, 2) || !CountAnswer(s, 0x01, count)) return false;
    if (count == 0) return true;

    const uint8_t listRequest[2] = {0x02, 0x01};
    int32_t n = 0;
    if (!SendAll(s, listRequest, 2) || !CountAnswer(s, 0x02, n)) return false;
    std::vector<uint8_t> raw(static_cast<size_t>(n) * sizeof(GPRS_UDP_CHANEL_DATA));
    if (n > 0 && !ReceiveExactly(s, raw.data(), static_cast<int64_t>(raw.size()), true)) return false;
    std::vector<GPRS_UDP_CHANEL_DATA> records(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) std::memcpy(records[i].bytes, raw.data() + i * 27, 27);
    out.insert(out.end(), records.begin(), records.end());
    return true;
  } catch (...) {
    return false;  // out of memory and the like: the query says no
  }
}

}  // namespace dortex
