// A transport for tests: a channel whose reads wait for bytes that the test
// feeds in. A read waiting on an empty channel ends at once on CancelOn
// (unless the channel was opened deaf to it) with 2 "Прибор не отвечает";
// every read fails at once until CancelOff.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "runtime/Channel.h"
#include "runtime/Export.h"
#include "runtime/JQException.h"

namespace {
struct FakeChannel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<uint8_t> input;
  std::vector<uint8_t> written;
  bool cancelled = false;
  bool deaf = false;  // ignores CancelOn, as the socket transports do
  int waiting = 0;
  int cancelOn = 0, cancelOff = 0;
  int32_t timeoutMs = 60000;
};
}  // namespace

// params: int32 read time-out in ms, then int32 deaf flag (may be null).
DORTEX_EXPORT ChannelHandle OpenChannel(const void* params) {
  auto* c = new FakeChannel;
  if (params) {
    const int32_t* p = static_cast<const int32_t*>(params);
    c->timeoutMs = p[0];
    c->deaf = p[1] != 0;
  }
  return c;
}

DORTEX_EXPORT void CloseChannel(ChannelHandle h) { delete static_cast<FakeChannel*>(h); }

DORTEX_EXPORT int32_t WriteBuffer(ChannelHandle h, const void* data, int32_t n) {
  auto* c = static_cast<FakeChannel*>(h);
  std::lock_guard<std::mutex> lock(c->m);
  if (c->cancelled) return 0;
  auto* b = static_cast<const uint8_t*>(data);
  c->written.insert(c->written.end(), b, b + n);
  return 1;
}

DORTEX_EXPORT int32_t ReadBuffer(ChannelHandle h, void* buffer, int32_t n) {
  auto* c = static_cast<FakeChannel*>(h);
  std::unique_lock<std::mutex> lock(c->m);
  ++c->waiting;
  c->cv.notify_all();
  bool ok = c->cv.wait_for(lock, std::chrono::milliseconds(c->timeoutMs), [&] {
    return (c->cancelled && !c->deaf) || c->input.size() >= static_cast<size_t>(n);
  });
  --c->waiting;
  if (!ok || (c->cancelled && !c->deaf)) throw jq::Make(jq::kNoAnswer);
  auto* out = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < n; ++i) {
    out[i] = c->input.front();
    c->input.pop_front();
  }
  return 1;
}

DORTEX_EXPORT uint8_t ReadByte(ChannelHandle h) {
  uint8_t b = 0;
  ReadBuffer(h, &b, 1);
  return b;
}

DORTEX_EXPORT int32_t ClearInputBuffer(ChannelHandle) { return 1; }
DORTEX_EXPORT int32_t ClearOutputBuffer(ChannelHandle) { return 1; }

DORTEX_EXPORT int32_t CancelOn(ChannelHandle h) {
  auto* c = static_cast<FakeChannel*>(h);
  std::lock_guard<std::mutex> lock(c->m);
  c->cancelled = true;
  ++c->cancelOn;
  c->cv.notify_all();
  return 1;
}

DORTEX_EXPORT int32_t CancelOff(ChannelHandle h) {
  auto* c = static_cast<FakeChannel*>(h);
  std::lock_guard<std::mutex> lock(c->m);
  c->cancelled = false;
  ++c->cancelOff;
  return 1;
}

// ---- control of the tests ----------------------------------------------------

DORTEX_EXPORT void FakeFeed(ChannelHandle h, const uint8_t* data, int32_t n) {
  auto* c = static_cast<FakeChannel*>(h);
  std::lock_guard<std::mutex> lock(c->m);
  c->input.insert(c->input.end(), data, data + n);
  c->cv.notify_all();
}

// Waits until a read is waiting on the channel (at most ms); true when one is.
DORTEX_EXPORT int32_t FakeWaitForReader(ChannelHandle h, int32_t ms) {
  auto* c = static_cast<FakeChannel*>(h);
  std::unique_lock<std::mutex> lock(c->m);
  return c->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return c->waiting > 0; }) ? 1 : 0;
}

// Counts of CancelOn (which 0) and CancelOff (which 1) calls.
DORTEX_EXPORT int32_t FakeCancelCount(ChannelHandle h, int32_t which) {
  auto* c = static_cast<FakeChannel*>(h);
  std::lock_guard<std::mutex> lock(c->m);
  return which == 0 ? c->cancelOn : c->cancelOff;
}

// Bytes written so far.
DORTEX_EXPORT int32_t FakeWritten(ChannelHandle h) {
  auto* c = static_cast<FakeChannel*>(h);
  std::lock_guard<std::mutex> lock(c->m);
  return static_cast<int32_t>(c->written.size());
}

DORTEX_EXPORT void GetModemsList(std::vector<std::string>* names) {
  if (names) names->push_back("Тестовый модем");
}
