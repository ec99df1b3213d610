#pragma once

// Records every message box a test's code shows and answers each with its
// default; installed for the recorder's lifetime.

#include <vector>

#include "runtime/events/OperatorPrompt.h"

class BoxRecorder {
 public:
  BoxRecorder() {
    Shown().clear();
    dortex::SetBoxHandler(Handler);
  }
  ~BoxRecorder() { dortex::SetBoxHandler(nullptr); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  static std::vector<dortex::BoxRequest>& Shown() {
    static std::vector<dortex::BoxRequest> shown;
    return shown;
  }

 private:
  static dortex::BoxAnswer Handler(const dortex::BoxRequest& r) {
    Shown().push_back(r);
    return r.defaultAnswer;
  }
};
