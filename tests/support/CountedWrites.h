#pragma once

// The bytes the code under test handed a transport: a copy of a transport's
// channel functions whose writes are counted. A pseudo-terminal or a socket
// holds what was written until the peer's thread reads it; on a busy
// machine that thread may come late, where a real line would have carried
// the bytes long before. With the peer given, the copy waits for the peer
// where the code under test relies on the line having carried them:
// - a read starts once the peer has taken every byte written and answered
//   it (its reply is out, or its silence decided), so that the read's
//   time-out counts the meter's silence, not the peer's place in the queue;
// - a purge of the output drops only what the peer never took;
// and a test reads what a simulator counted after WaitForPeer (or the
// peer's WaitHandled(Written())). One counted transport at a time (the
// functions are plain pointers); the count is in the peer's terms, it
// starts at what the peer has taken.

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "runtime/Channel.h"
#include "sim/StreamPeer.h"

class CountedWrites {
 public:
  // The channel functions of `real` with the writes counted, from what the
  // peer has taken so far (from 0 without a peer).
  static stKS Wrap(const stKS& real, const sim::StreamPeer* peer = nullptr) {
    Real() = real;
    Peer() = peer;
    Count() = peer ? peer->Taken() : 0;
    stKS ks = real;
    if (real.WriteBuffer) ks.WriteBuffer = WriteBuffer;
    if (real.WriteByte) ks.WriteByte = WriteByte;
    if (peer) {
      if (real.ReadBuffer) ks.ReadBuffer = ReadBuffer;
      if (real.ReadByte) ks.ReadByte = ReadByte;
      if (real.ClearOutputBuffer) ks.ClearOutputBuffer = ClearOutput;
    }
    return ks;
  }
  // The bytes written through the wrapped functions (in the peer's terms).
  static uint64_t Written() { return Count().load(); }
  // Waits until the peer has taken and answered every byte written; false
  // after the bound (a hang).
  static bool WaitForPeer(int ms = 10000) { return !Peer() || Peer()->WaitHandled(Count().load(), ms); }

 private:
  static stKS& Real() {
    static stKS ks;
    return ks;
  }
  static const sim::StreamPeer*& Peer() {
    static const sim::StreamPeer* peer = nullptr;
    return peer;
  }
  static std::atomic<uint64_t>& Count() {
    static std::atomic<uint64_t> n{0};
    return n;
  }
  // A write is counted once it is made (the waiter asks after it), and
  // only when it went out: a write that ended early (a cancel) returns 0 in
  // every transport, a failed one throws.
  static bool WentOut(int32_t result) { return result != 0; }
  static int32_t WriteBuffer(ChannelHandle channel, const void* data, int32_t count) {
    const int32_t r = Real().WriteBuffer(channel, data, count);
    if (count > 0 && WentOut(r)) Count() += static_cast<uint64_t>(count);
    return r;
  }
  static int32_t WriteByte(ChannelHandle channel, int32_t value) {
    const int32_t r = Real().WriteByte(channel, value);
    if (WentOut(r)) ++Count();
    return r;
  }
  static int32_t ReadBuffer(ChannelHandle channel, void* buffer, int32_t count) {
    WaitForPeer();
    return Real().ReadBuffer(channel, buffer, count);
  }
  static uint8_t ReadByte(ChannelHandle channel) {
    WaitForPeer();
    return Real().ReadByte(channel);
  }
  static int32_t ClearOutput(ChannelHandle channel) {
    WaitForPeer();
    const int32_t r = Real().ClearOutputBuffer(channel);
    // Should the peer not have come, what it had not taken is gone.
    Count() = std::min<uint64_t>(Count().load(), Peer()->Taken());
    return r;
  }
};
