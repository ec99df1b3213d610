/*
 * Starts, hands over and joins a POSIX thread, with running_ telling which object still has a
 * thread to join.
 */
#include "runtime/Thread.h"

#include <cerrno>
#include <exception>
#include <system_error>

namespace dortex {

void StackThread::Start(size_t stackBytes, std::unique_ptr<Task> task) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  // A size the system refuses, such as one below its minimum, comes back as an error code and is
  // thrown below; the task is then freed by its unique_ptr.
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stackBytes);
  if (rc == 0) rc = pthread_create(&id_, &attr, &StackThread::Entry, task.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  // Released only after success. The new thread may already have deleted the task, so it must not
  // be touched here.
  task.release();  // the thread owns it now
  running_ = true;
}

void* StackThread::Entry(void* task) {
  std::unique_ptr<Task> t(static_cast<Task*>(task));
  t->Run();  // an exception escaping the thread ends the program, as with std::thread
  return nullptr;
}

StackThread::StackThread(StackThread&& other) noexcept : id_(other.id_), running_(other.running_) {
  other.running_ = false;
}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    // Overwriting id_ would lose a thread that nobody could join any more.
    if (running_) std::terminate();
    id_ = other.id_;
    running_ = other.running_;
    other.running_ = false;
  }
  return *this;
}

StackThread::~StackThread() {
  if (running_) std::terminate();
}

void StackThread::join() {
  if (!running_) throw std::system_error(EINVAL, std::generic_category(), "join");
  pthread_join(id_, nullptr);
  running_ = false;
}

}  // namespace dortex
