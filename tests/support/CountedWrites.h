#pragma once

// The bytes the code under test handed a transport: a copy of a transport's
// channel functions whose writes are counted. With the peer's
// WaitHandled(Written()) a test knows that the far end has taken and
// answered every byte written so far (a pseudo-terminal or a socket holds
// them until the peer's thread reads them), so that what a simulator counts
// is read once the peer has finished, not at whatever point it has reached.
// One counted transport at a time (the functions are plain pointers).

#include <atomic>
#include <cstdint>

#include "runtime/Channel.h"

class CountedWrites {
 public:
  // The channel functions of `real` with the writes counted; the count
  // starts from 0.
  static stKS Wrap(const stKS& real) {
    Real() = real;
    Count() = 0;
    stKS ks = real;
    if (real.WriteBuffer) ks.WriteBuffer = WriteBuffer;
    if (real.WriteByte) ks.WriteByte = WriteByte;
    return ks;
  }
  // The bytes written through the wrapped functions since Wrap.
  static uint64_t Written() { return Count().load(); }

 private:
  static stKS& Real() {
    static stKS ks;
    return ks;
  }
  static std::atomic<uint64_t>& Count() {
    static std::atomic<uint64_t> n{0};
    return n;
  }
  // A write is counted before it is made: a peer that is waited for after
  // it returned has the bytes to take; a write that failed counts bytes
  // that never come, and the wait ends at its bound (a test failure).
  static int32_t WriteBuffer(ChannelHandle channel, const void* data, int32_t count) {
    if (count > 0) Count() += static_cast<uint64_t>(count);
    return Real().WriteBuffer(channel, data, count);
  }
  static int32_t WriteByte(ChannelHandle channel, int32_t value) {
    ++Count();
    return Real().WriteByte(channel, value);
  }
};
