#include "runtime/net/GprsServerList.h"

#include <algorithm>
#include <cstring>

#include "runtime/net/RelayGreeting.h"
#include "runtime/net/Socketcore.h"

namespace dortex {

namespace {

constexpr int32_t kFirstByteMs = 2000;
constexpr int32_t kInterByteMs = 10;

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A short answer comes in one receive: whatever arrives before a gap of
// more than kInterByteMs is the answer, and it must be all of it.
bool ReceiveAnswer(TSyncSocket& s, uint8_t* buffer, int32_t n) { return s.Receive(buffer, n) == n; }

// A count answer: the request code echoed, one byte, the count.
bool CountAnswer(TSyncSocket& s, uint8_t code, int32_t& count) {
  uint8_t a[6];
  if (!ReceiveAnswer(s, a, sizeof a) || a[0] != code) return false;
  count = Int32At(a + 2);
  return true;
}

}  // namespace

std::string GPRS_UDP_CHANEL_DATA::AdapterId() const {
  const char* id = reinterpret_cast<const char*>(bytes + 10);
  return std::string(id, strnlen(id, 16));
}

bool QueryGprsServerList(const std::string& host, int32_t port, std::vector<GPRS_UDP_CHANEL_DATA>& out) {
  try {
    TSyncSocket s(kFirstByteMs, kInterByteMs);
    if (!s.Create(0, "0") || !s.Connect(host, port)) return false;

    const uint8_t greeting[1] = {kRelayGreetingRequest};
    s.Send(greeting, 1);
    uint8_t hello[kRelayGreetingLength];
    if (!ReceiveAnswer(s, hello, sizeof hello) || !ParseRelayGreeting(hello, sizeof hello)) return false;

    const uint8_t countRequest[2] = {0x01, 0x01};
    s.Send(countRequest, 2);
    int32_t count = 0;
    if (!CountAnswer(s, 0x01, count)) return false;
    if (count == 0) return true;

    const uint8_t listRequest[2] = {0x02, 0x01};
    s.Send(listRequest, 2);
    int32_t n = 0;
    if (!CountAnswer(s, 0x02, n) || n < 0 || n > kMaxGprsChannels) return false;
    // The records may come in any number of pieces, each within the
    // first-byte time of the one before.
    std::vector<uint8_t> raw(static_cast<size_t>(n) * sizeof(GPRS_UDP_CHANEL_DATA));
    size_t got = 0;
    while (got < raw.size()) {
      const size_t piece = std::min<size_t>(raw.size() - got, 1 << 20);
      const int32_t r = s.Receive(raw.data() + got, static_cast<int32_t>(piece));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (got < raw.size()) return false;
    std::vector<GPRS_UDP_CHANEL_DATA> records(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) std::memcpy(records[i].bytes, raw.data() + static_cast<size_t>(i) * 27, 27);
    out.insert(out.end(), records.begin(), records.end());
    return true;
  } catch (...) {
    return false;  // out of memory and the like: the query says no
  }
}

}  // namespace dortex
