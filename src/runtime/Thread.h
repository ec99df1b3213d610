#pragma once

// A thread started with a stack of a chosen size (std::thread takes the
// system's default). Otherwise it behaves as std::thread: joined by its
// owner, and a joinable thread that is destroyed ends the program.

#include <cstddef>
#include <memory>
#include <utility>

#include <pthread.h>

#include "runtime/Export.h"

namespace dortex {

class DORTEX_API StackThread {
 public:
  StackThread() = default;
  // Runs fn() on a new thread whose stack holds stackBytes. Throws
  // std::system_error when the thread cannot be started.
  template <class F>
  StackThread(size_t stackBytes, F fn) {
    Start(stackBytes, std::make_unique<TaskOf<F>>(std::move(fn)));
  }
  StackThread(StackThread&& other) noexcept;
  StackThread& operator=(StackThread&& other) noexcept;
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  ~StackThread();

  bool joinable() const { return running_; }
  void join();

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void Run() = 0;
  };
  template <class F>
  struct TaskOf : Task {
    explicit TaskOf(F&& f) : fn(std::move(f)) {}
    void Run() override { fn(); }
    F fn;
  };
  void Start(size_t stackBytes, std::unique_ptr<Task> task);
  static void* Entry(void* task);

  pthread_t id_{};
  bool running_ = false;
};

}  // namespace dortex
