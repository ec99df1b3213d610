#pragma once

// The one place where a transport library turns the channel entry points
// into calls of its link: a table of functions per library (the link's
// backend), the set of handles the library has opened, the handle check,
// and the single-byte helpers. A transport fills a LinkBackend, makes one
// Link from it and expands DORTEX_CHANNEL_EXPORTS(link) once.
//
// A backend function left null has no effect: its entry point takes its
// arguments, touches nothing (also not the caller's records) and returns 0.

#include <cstdint>
#include <mutex>
#include <set>

#include "runtime/Channel.h"
#include "runtime/Export.h"
#include "runtime/JQException.h"

namespace dortex::link {

struct LinkBackend {
  // Opens a link from the library's parameter record; throws JQException.
  void* (*open)(const void* params) = nullptr;
  // Frees the link (and hangs up / closes what it holds); may throw, and
  // a link whose close threw is still open.
  void (*close)(void* link) = nullptr;
  int32_t (*write)(void* link, const void* data, int32_t n) = nullptr;
  int32_t (*read)(void* link, void* buffer, int32_t n) = nullptr;
  int32_t (*clearInput)(void* link) = nullptr;
  int32_t (*clearOutput)(void* link) = nullptr;
  int32_t (*cancelOn)(void* link) = nullptr;
  int32_t (*cancelOff)(void* link) = nullptr;
  int32_t (*setRts)(void* link) = nullptr;
  int32_t (*clrRts)(void* link) = nullptr;
  int32_t (*setDtr)(void* link) = nullptr;
  int32_t (*clrDtr)(void* link) = nullptr;
  int32_t (*getState)(void* link, DCB* dcb) = nullptr;
  int32_t (*setState)(void* link, const DCB* dcb) = nullptr;
  int32_t (*getTimeouts)(void* link, COMMTIMEOUTS* timeouts) = nullptr;
  int32_t (*setTimeouts)(void* link, const COMMTIMEOUTS* timeouts) = nullptr;
  // Whether a live link still accepts transfers (an optional extra check
  // after the handle was found, e.g. a call still connected); throws.
  void (*checkLive)(void* link) = nullptr;

  // The failure for a null handle or one this library did not open or has
  // closed.
  int32_t badHandleCode = jq::kNoChannel;
  const char* badHandleText = "Нет порта или порт не открыт";
  // Whether the cancel entries check the handle as well.
  bool checkHandleOnCancel = false;
  // Whether CloseChannel of an unknown handle does nothing (else it throws
  // the bad-handle failure).
  bool closeUnknownIsNoop = false;
};

class Link {
 public:
  explicit Link(const LinkBackend& backend) : b_(backend) {}

  ChannelHandle Open(const void* params);
  void Close(ChannelHandle h);
  int32_t Write(ChannelHandle h, const void* data, int32_t n);
  int32_t Read(ChannelHandle h, void* buffer, int32_t n);
  int32_t WriteByte(ChannelHandle h, int32_t value);
  uint8_t ReadByte(ChannelHandle h);
  int32_t Op(ChannelHandle h, int32_t (*LinkBackend::*fn)(void*), bool checkLive, bool checkHandle = true);
  int32_t GetState(ChannelHandle h, DCB* dcb);
  int32_t SetState(ChannelHandle h, const DCB* dcb);
  int32_t GetTimeouts(ChannelHandle h, COMMTIMEOUTS* t);
  int32_t SetTimeouts(ChannelHandle h, const COMMTIMEOUTS* t);

  const LinkBackend& backend() const { return b_; }
  bool IsOpen(ChannelHandle h);

 private:
  // The handle check: the handle, or a throw.
  void* Checked(ChannelHandle h, bool checkLive);

  const LinkBackend& b_;
  std::mutex mutex_;  // held only for a lookup or a change of the set
  std::set<void*> open_;
};

}  // namespace dortex::link

// The 19 channel entry points of a library, bound to its Link object.
#define DORTEX_CHANNEL_EXPORTS(LINK)                                                                                  \
  DORTEX_EXPORT ChannelHandle OpenChannel(const void* params) { return (LINK).Open(params); }                       \
  DORTEX_EXPORT void CloseChannel(ChannelHandle h) { (LINK).Close(h); }                                              \
  DORTEX_EXPORT void BreakChannel() {}                                                                               \
  DORTEX_EXPORT int32_t WriteBuffer(ChannelHandle h, const void* d, int32_t n) { return (LINK).Write(h, d, n); }     \
  DORTEX_EXPORT int32_t ReadBuffer(ChannelHandle h, void* b, int32_t n) { return (LINK).Read(h, b, n); }             \
  DORTEX_EXPORT int32_t WriteByte(ChannelHandle h, int32_t v) { return (LINK).WriteByte(h, v); }                     \
  DORTEX_EXPORT uint8_t ReadByte(ChannelHandle h) { return (LINK).ReadByte(h); }                                     \
  DORTEX_EXPORT int32_t ClearInputBuffer(ChannelHandle h) {                                                          \
    return (LINK).Op(h, &dortex::link::LinkBackend::clearInput, true);                                               \
  }                                                                                                                  \
  DORTEX_EXPORT int32_t ClearOutputBuffer(ChannelHandle h) {                                                         \
    return (LINK).Op(h, &dortex::link::LinkBackend::clearOutput, true);                                              \
  }                                                                                                                  \
  DORTEX_EXPORT int32_t CancelOn(ChannelHandle h) {                                                                  \
    return (LINK).Op(h, &dortex::link::LinkBackend::cancelOn, false, (LINK).backend().checkHandleOnCancel);          \
  }                                                                                                                  \
  DORTEX_EXPORT int32_t CancelOff(ChannelHandle h) {                                                                 \
    return (LINK).Op(h, &dortex::link::LinkBackend::cancelOff, false, (LINK).backend().checkHandleOnCancel);         \
  }                                                                                                                  \
  DORTEX_EXPORT int32_t SetRTS(ChannelHandle h) { return (LINK).Op(h, &dortex::link::LinkBackend::setRts, false); }  \
  DORTEX_EXPORT int32_t ClrRTS(ChannelHandle h) { return (LINK).Op(h, &dortex::link::LinkBackend::clrRts, false); }  \
  DORTEX_EXPORT int32_t SetDTR(ChannelHandle h) { return (LINK).Op(h, &dortex::link::LinkBackend::setDtr, false); }  \
  DORTEX_EXPORT int32_t ClrDTR(ChannelHandle h) { return (LINK).Op(h, &dortex::link::LinkBackend::clrDtr, false); }  \
  DORTEX_EXPORT int32_t GetChannelState(ChannelHandle h, DCB* d) { return (LINK).GetState(h, d); }                   \
  DORTEX_EXPORT int32_t SetChannelState(ChannelHandle h, const DCB* d) { return (LINK).SetState(h, d); }             \
  DORTEX_EXPORT int32_t GetChannelTimeouts(ChannelHandle h, COMMTIMEOUTS* t) { return (LINK).GetTimeouts(h, t); }    \
  DORTEX_EXPORT int32_t SetChannelTimeouts(ChannelHandle h, const COMMTIMEOUTS* t) { return (LINK).SetTimeouts(h, t); }
