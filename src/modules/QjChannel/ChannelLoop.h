#pragma once

// The event loop of a thread that owns channels. Channels watch their
// descriptors (serial port, sockets) and run their 50 ms timers here, and
// other threads (the modem line layer's call thread) hand work to the
// owning thread through Post. Everything a channel does therefore runs in
// the thread that created it, and the channel classes take no locks.
//
// The module thread runs the loop (RunOnce, RunUntil). Tests can switch
// the loop to a manual clock: timers then fire only when Advance moves the
// clock, while descriptors are still served as bytes come.
//
// Handlers may add and remove watches and timers, and may release objects
// whose handler is running: DeleteLater keeps them alive until the loop is
// back at its top.

#include <sys/poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/events/MessageQueue.h"

namespace dortex::qj {

class ChannelLoop {
 public:
  ChannelLoop();
  ~ChannelLoop();
  ChannelLoop(const ChannelLoop&) = delete;
  ChannelLoop& operator=(const ChannelLoop&) = delete;

  // The loop of the calling thread (made on first use, ends with the thread).
  static ChannelLoop& ForThisThread();

  // A watched descriptor: events() tells what to wait for now (0: nothing
  // for now; the descriptor is left out of the wait), onReady gets what came.
  using EventsFn = std::function<short()>;
  using ReadyFn = std::function<void(short revents)>;
  int Watch(int fd, EventsFn events, ReadyFn onReady);
  void Unwatch(int id);

  int AddTimer(int intervalMs, std::function<void()> fn);
  void RemoveTimer(int id);

  // From any thread: runs fn in the loop's thread at its next turn. False
  // once the loop is gone.
  bool Post(std::function<void()> fn);

  // Keeps an object alive until the loop is back at its top.
  template <class T>
  void DeleteLater(std::unique_ptr<T> p) {
    if (p) graveyard_.push_back(std::shared_ptr<void>(p.release(), [](void* q) { delete static_cast<T*>(q); }));
  }
  void FlushDeleted();

  // One turn: waits at most maxWaitMs (0: only a look) for descriptors,
  // posts or the next timer, then serves what came. Returns how many
  // handlers ran.
  int RunOnce(int maxWaitMs);
  // Turns until done() holds or maxWaitMs of real time passed; done() is
  // asked before every turn.
  bool RunUntil(const std::function<bool()>& done, int maxWaitMs);

  // Manual clock: timers fire only from Advance.
  void SetManualClock(bool manual);
  bool ManualClock() const { return manual_; }
  // Moves the manual clock on by ms, firing every timer that falls due on
  // the way in order and serving descriptors without waiting between.
  void Advance(int ms);
  int64_t NowMs() const;

 private:
  struct WatchEntry {
    int fd;
    EventsFn events;
    ReadyFn onReady;
  };
  struct TimerEntry {
    int intervalMs;
    int64_t due;
    std::function<void()> fn;
  };
  int FireDueTimers();
  int ServePosts();

  int wakeFd_ = -1;
  int nextId_ = 1;
  bool manual_ = false;
  int64_t manualNow_ = 0;
  std::map<int, WatchEntry> watches_;
  std::map<int, TimerEntry> timers_;
  std::mutex postMutex_;
  std::vector<std::function<void()>> posts_;
  bool closed_ = false;
  std::vector<std::shared_ptr<void>> graveyard_;
};

// A message sink whose posts are handled in a loop's thread by a handler.
// Posts still waiting when the sink goes are dropped, never handled.
class LoopSink : public IMessageSink {
 public:
  LoopSink(ChannelLoop& loop, std::function<void(const Message&)> handler);
  ~LoopSink() override;
  bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

 private:
  ChannelLoop& loop_;
  std::shared_ptr<std::function<void(const Message&)>> handler_;
};

}  // namespace dortex::qj
