#pragma once

// A transport channel whose far end answers with a fuzzer's input, for the
// targets that read a meter, an adapter or a collector through a channel.
//
// The input is a run of chunks, each a little-endian word and its bytes:
// bits 0..11 of the word are the chunk's length, bits 14..15 what the
// channel puts behind the bytes: 0 nothing (the bytes as they came off the
// line), 1 their CRC-16/MODBUS low byte first, 2 the big-endian 16-bit sum
// of the bytes after the first (the byte meters' echo and sum), 3 nothing.
// The chunks are one stream of received bytes: a read takes what is there,
// up to the count asked (a short read, as a serial line's); with nothing
// left a read fails as a silent meter does (2). Whatever the code writes
// is counted, not kept.
//
// One channel at a time: the stKS functions are plain C functions on the
// channel made last.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/Channel.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

class FuzzChannel {
 public:
  static constexpr int kChunkWord = 2;

  FuzzChannel(const uint8_t* data, size_t size, int32_t kind = kTransportSerial) {
    Current() = this;
    size_t at = 0;
    while (at + kChunkWord <= size) {
      const uint16_t word = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
      at += kChunkWord;
      const size_t n = std::min<size_t>(word & 0x0FFF, size - at);
      const uint8_t* chunk = data + at;
      at += n;
      bytes_.insert(bytes_.end(), chunk, chunk + n);
      switch (word >> 14) {
        case 1: {
          const uint16_t crc = CalcCrc16(chunk, static_cast<int32_t>(n));
          bytes_.push_back(static_cast<uint8_t>(crc & 0xFF));
          bytes_.push_back(static_cast<uint8_t>(crc >> 8));
          break;
        }
        case 2: {
          uint32_t sum = 0;
          for (size_t i = 1; i < n; ++i) sum += chunk[i];
          bytes_.push_back(static_cast<uint8_t>(sum >> 8));
          bytes_.push_back(static_cast<uint8_t>(sum));
          break;
        }
        default: break;
      }
    }
    ks.Kind = kind;
    ks.WriteBuffer = &WriteBuffer;
    ks.ReadBuffer = &ReadBuffer;
    ks.WriteByte = &WriteByte;
    ks.ReadByte = &ReadByte;
    ks.ClearInputBuffer = &Op;
    ks.ClearOutputBuffer = &Op;
    ks.CancelOn = &Op;
    ks.CancelOff = &Op;
    ks.SetRTS = &Op;
    ks.ClrRTS = &Op;
    ks.SetDTR = &Op;
    ks.ClrDTR = &Op;
    ks.GetChannelState = &GetState;
    ks.SetChannelState = &SetState;
    ks.GetChannelTimeouts = &GetTimeouts;
    ks.SetChannelTimeouts = &SetTimeouts;
  }
  ~FuzzChannel() { Current() = nullptr; }
  FuzzChannel(const FuzzChannel&) = delete;
  FuzzChannel& operator=(const FuzzChannel&) = delete;

  ChannelHandle Handle() { return this; }
  size_t Left() const { return bytes_.size() - pos_; }
  int64_t Written() const { return written_; }

  stKS ks;

 private:
  static FuzzChannel*& Current() {
    static FuzzChannel* current = nullptr;
    return current;
  }
  static int32_t WriteBuffer(ChannelHandle, const void*, int32_t count) {
    Current()->written_ += count;
    return count;
  }
  static int32_t ReadBuffer(ChannelHandle, void* buffer, int32_t count) {
    FuzzChannel* c = Current();
    if (count <= 0) return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(count), c->Left());
    if (n == 0) throw jq::Make(jq::kNoAnswer);
    std::memcpy(buffer, c->bytes_.data() + c->pos_, n);
    c->pos_ += n;
    return static_cast<int32_t>(n);
  }
  static int32_t WriteByte(ChannelHandle h, int32_t value) {
    const uint8_t b = static_cast<uint8_t>(value);
    return WriteBuffer(h, &b, 1);
  }
  static uint8_t ReadByte(ChannelHandle h) {
    uint8_t b = 0;
    ReadBuffer(h, &b, 1);
    return b;
  }
  static int32_t Op(ChannelHandle) { return 1; }
  static int32_t GetState(ChannelHandle, DCB* dcb) {
    *dcb = Current()->dcb_;
    return 1;
  }
  static int32_t SetState(ChannelHandle, const DCB* dcb) {
    Current()->dcb_ = *dcb;
    return 1;
  }
  static int32_t GetTimeouts(ChannelHandle, COMMTIMEOUTS* t) {
    *t = Current()->timeouts_;
    return 1;
  }
  static int32_t SetTimeouts(ChannelHandle, const COMMTIMEOUTS* t) {
    Current()->timeouts_ = *t;
    return 1;
  }

  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  int64_t written_ = 0;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
};
