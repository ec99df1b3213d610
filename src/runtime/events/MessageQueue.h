#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "runtime/Export.h"

// A message as windows and threads exchanged them: a number and two
// pointer-sized parameters.
struct Message {
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// Where a library sends its messages: the receiver of a "window to notify"
// or a thread's queue. Post may be called from any thread; messages from one
// poster arrive in the order posted. Post returns false when the receiver no
// longer accepts messages.
class DORTEX_API IMessageSink {
 public:
  virtual ~IMessageSink();
  virtual bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
};

// The ordered message queue of one thread. It exists before its consumer
// runs, so a message posted before the thread starts is kept. After Close no
// post is accepted (posters are told at once instead of retrying for ever)
// and the consumer's Get ends once the queue is empty.
class DORTEX_API MessageQueue : public IMessageSink {
 public:
  MessageQueue() = default;
  ~MessageQueue() override;

  bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

  // Posts a message ahead of every waiting one (a break must not wait behind
  // queued steps).
  bool PostFront(uint32_t msg, uintptr_t wparam, intptr_t lparam);

  // Waits for the next message; false when the queue is closed and empty.
  bool Get(Message& out);
  // Waits at most the given time; false on time-out or when closed and empty.
  bool GetFor(Message& out, std::chrono::milliseconds timeout);
  // Takes the next message if one is waiting.
  bool Peek(Message& out);
  // Removes every waiting message with this number; returns how many.
  size_t Discard(uint32_t msg);

  void Close();
  bool Closed() const;
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  bool closed_ = false;
};
