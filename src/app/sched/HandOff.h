#pragma once

// A queue that hands items from the window's thread (or any other) to the
// threads that work on them, without the giver ever waiting for a taker: a
// push puts its item on a list by one atomic exchange and wakes a sleeping
// taker through the address of a counter (a futex wake, which does not wait
// for the woken thread to run). The takers share a lock of their own that no
// pusher takes; a taker holds it only while it moves items off the list,
// never while it works on one. Items are taken in the order pushed.
//
// A taker's loop:
//   for (;;) {
//     const uint32_t mark = q.Mark();
//     if (q.TryTake(item)) { work; continue; }
//     if (stopping) return;
//     q.WaitFrom(mark);  // returns at once when something came after Mark
//   }
// and its stop: set the flag, then WakeAll.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace dortex::app {

template <class T>
class HandOff {
 public:
  HandOff() = default;
  ~HandOff() {
    Node* n = head_.exchange(nullptr);
    while (n) {
      Node* next = n->next;
      delete n;
      n = next;
    }
  }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // Never waits: no lock, and the wake does not wait for the taker.
  void Push(T item) {
    Node* n = new Node{std::move(item), head_.load(std::memory_order_relaxed)};
    while (!head_.compare_exchange_weak(n->next, n, std::memory_order_release, std::memory_order_relaxed)) {
    }
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
  }
  // Wakes every waiting taker (to see a stop).
  void WakeAll() {
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_all();
  }

  // The oldest item; false when none is there.
  bool TryTake(T& out) {
    std::lock_guard<std::mutex> lock(takeLock_);
    if (taken_.empty()) Drain();
    if (taken_.empty()) return false;
    out = std::move(taken_.front());
    taken_.pop_front();
    return true;
  }
  // The counter a taker reads before it looks for an item, and waits on
  // while nothing was pushed since.
  uint32_t Mark() const { return signal_.load(std::memory_order_acquire); }
  void WaitFrom(uint32_t mark) const { signal_.wait(mark, std::memory_order_acquire); }

  // The takers' lock (a test holds it as a taker would).
  std::mutex& TakersLock() { return takeLock_; }

 private:
  struct Node {
    T item;
    Node* next;
  };
  // Moves what was pushed, oldest first, behind the items already taken off.
  void Drain() {
    Node* n = head_.exchange(nullptr, std::memory_order_acquire);
    Node* oldest = nullptr;  // the list reversed: pushes come newest first
    while (n) {
      Node* next = n->next;
      n->next = oldest;
      oldest = n;
      n = next;
    }
    while (oldest) {
      Node* next = oldest->next;
      taken_.push_back(std::move(oldest->item));
      delete oldest;
      oldest = next;
    }
  }

  std::atomic<Node*> head_{nullptr};
  std::atomic<uint32_t> signal_{0};
  std::mutex takeLock_;
  std::deque<T> taken_;
};

}  // namespace dortex::app
