/*
 * Passes messages between threads through a deque guarded by one mutex, with a condition variable
 * to wake waiting readers. Posters add under the lock and notify after releasing it, so a woken
 * reader need not wait for the poster. Closing stops new posts but leaves queued messages to be
 * read.
 */
#include "runtime/events/MessageQueue.h"

#include <algorithm>

IMessageSink::~IMessageSink() = default;

MessageQueue::~MessageQueue() = default;

bool MessageQueue::Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    queue_.push_back(Message{msg, wparam, lparam});
  }
  cv_.notify_one();
  return true;
}

bool MessageQueue::PostFront(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    // Several front posts come out in reverse: A, then B, is read as B, A.
    queue_.push_front(Message{msg, wparam, lparam});
  }
  cv_.notify_one();
  return true;
}

bool MessageQueue::Get(Message& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping and after each wake-up, so an earlier post is not
  // missed and a spurious wake-up does no harm.
  cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
  // Empty at this point means closed.
  if (queue_.empty()) return false;
  out = queue_.front();
  queue_.pop_front();
  return true;
}

bool MessageQueue::GetFor(Message& out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; })) return false;
  if (queue_.empty()) return false;
  out = queue_.front();
  queue_.pop_front();
  return true;
}

bool MessageQueue::Peek(Message& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return false;
  out = queue_.front();
  queue_.pop_front();
  return true;
}

size_t MessageQueue::Discard(uint32_t msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::erase_if(queue_, [&](const Message& m) { return m.msg == msg; });
}

void MessageQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  // Every waiting reader must see the close; notify_one would leave the others asleep.
  cv_.notify_all();
}

bool MessageQueue::Closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

size_t MessageQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A snapshot: other threads may change the count as soon as the lock is released.
  return queue_.size();
}
