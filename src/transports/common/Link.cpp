/*
 * Guards a backend's function table with a set of the links it has opened. Open adds a link to the
 * set, and later calls look the handle up there before the backend function receives it as its
 * link pointer. The mutex covers just the set, so a cancel can get through while a read waits in
 * the backend.
 */
#include "transports/common/Link.h"

namespace dortex::link {

bool Link::IsOpen(ChannelHandle h) {
  std::lock_guard<std::mutex> lock(mutex_);
  return h && open_.count(h) != 0;
}

void* Link::Checked(ChannelHandle h, bool checkLive) {
  if (!IsOpen(h)) throw JQException(b_.badHandleCode, b_.badHandleText);
  if (checkLive && b_.checkLive) b_.checkLive(h);
  return h;
}

ChannelHandle Link::Open(const void* params) {
  void* link = b_.open(params);  // never null: a failure throws
  std::lock_guard<std::mutex> lock(mutex_);
  open_.insert(link);
  return link;
}

void Link::Close(ChannelHandle h) {
  {
    // Erasing before the backend frees the link lets just one of two concurrent closes reach
    // b_.close; the other finds the handle unknown.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!h || open_.erase(h) == 0) {
      if (b_.closeUnknownIsNoop) return;
      throw JQException(b_.badHandleCode, b_.badHandleText);
    }
  }
  try {
    b_.close(h);
  } catch (...) {
    // A link that could not be closed is still open.
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(h);
    throw;
  }
}

int32_t Link::Write(ChannelHandle h, const void* data, int32_t n) { return b_.write(Checked(h, true), data, n); }

int32_t Link::Read(ChannelHandle h, void* buffer, int32_t n) { return b_.read(Checked(h, true), buffer, n); }

int32_t Link::WriteByte(ChannelHandle h, int32_t value) {
  // Only the low eight bits go out: 0x141 is sent as 0x41.
  uint8_t byte = static_cast<uint8_t>(value & 0xFF);
  return Write(h, &byte, 1);
}

uint8_t Link::ReadByte(ChannelHandle h) {
  // Stays 0 if the read returns without storing a byte, since its result is dropped here.
  uint8_t byte = 0;
  Read(h, &byte, 1);
  return byte;
}

int32_t Link::Op(ChannelHandle h, int32_t (*LinkBackend::*fn)(void*), bool checkLive, bool checkHandle) {
  auto f = b_.*fn;
  // Tested before the handle, so an unsupported operation gives 0 even for a closed channel.
  if (!f) return 0;
  if (checkHandle) {
    Checked(h, checkLive);
  } else if (!IsOpen(h)) {
    return 0;  // a cancel for a channel that is gone has nothing to do
  }
  return f(h);
}

int32_t Link::GetState(ChannelHandle h, DCB* dcb) {
  if (!b_.getState) return 0;
  return b_.getState(Checked(h, false), dcb);
}

int32_t Link::SetState(ChannelHandle h, const DCB* dcb) {
  if (!b_.setState) return 0;
  return b_.setState(Checked(h, false), dcb);
}

int32_t Link::GetTimeouts(ChannelHandle h, COMMTIMEOUTS* t) {
  if (!b_.getTimeouts) return 0;
  return b_.getTimeouts(Checked(h, false), t);
}

int32_t Link::SetTimeouts(ChannelHandle h, const COMMTIMEOUTS* t) {
  if (!b_.setTimeouts) return 0;
  return b_.setTimeouts(Checked(h, false), t);
}

}  // namespace dortex::link
