#include "runtime/events/OperatorPrompt.h"

#include <signal.h>

#include <atomic>

namespace dortex {
namespace {
std::atomic<BoxHandler> g_handler{nullptr};
std::atomic<bool> g_ending{false};
}

void SetBoxHandler(BoxHandler handler) { g_handler.store(handler); }

void SetProgramEnding() { g_ending.store(true); }
bool ProgramEnding() {
  if (g_ending.load()) return true;
  // An end signal waiting for the program (blocked until its event loop
  // takes it) ends it as well.
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

BoxAnswer ShowBox(const BoxRequest& request) {
  // A box asked for while an end signal waits is not shown either: the
  // signal may not have been taken yet by the thread that watches for it.
  if (ProgramEnding()) return request.defaultAnswer;
  if (BoxHandler h = g_handler.load()) return h(request);
  return request.defaultAnswer;
}

}  // namespace dortex
