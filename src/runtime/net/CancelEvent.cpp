#include "runtime/net/CancelEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace dortex {

CancelEvent::CancelEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CancelEvent::~CancelEvent() {
  if (fd_ >= 0) ::close(fd_);
}

bool CancelEvent::Set() {
  if (fd_ < 0) return false;
  uint64_t one = 1;
  // The counter only needs to be non-zero; a full counter is set already.
  return ::write(fd_, &one, sizeof one) == sizeof one || IsSet();
}

bool CancelEvent::Reset() {
  if (fd_ < 0) return false;
  uint64_t value;
  while (::read(fd_, &value, sizeof value) == sizeof value) {
  }
  return true;
}

bool CancelEvent::IsSet() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace dortex
