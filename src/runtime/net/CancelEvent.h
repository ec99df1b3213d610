#pragma once

#include "runtime/Export.h"

namespace dortex {

// A manual-reset event that a blocking call polls beside its descriptor:
// Set from any thread wakes every poll at once and keeps it readable until
// Reset. Backed by an eventfd.
class DORTEX_API CancelEvent {
 public:
  CancelEvent();
  ~CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;

  bool Valid() const { return fd_ >= 0; }
  // The descriptor to poll for POLLIN.
  int fd() const { return fd_; }
  bool Set();
  bool Reset();
  bool IsSet() const;

 private:
  int fd_;
};

}  // namespace dortex
