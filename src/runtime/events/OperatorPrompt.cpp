#include "runtime/events/OperatorPrompt.h"

#include <atomic>

namespace dortex {
namespace {
std::atomic<BoxHandler> g_handler{nullptr};
}

void SetBoxHandler(BoxHandler handler) { g_handler.store(handler); }

BoxAnswer ShowBox(const BoxRequest& request) {
  if (BoxHandler h = g_handler.load()) return h(request);
  return request.defaultAnswer;
}

}  // namespace dortex
