#pragma once

#include <cstdint>
#include <string>

#include "runtime/Export.h"

namespace dortex {

// Message boxes that any thread may show. The GUI installs a handler that
// asks in the GUI thread and hands the answer back to the asking thread;
// without a handler (a program without windows, a test) the box is not shown
// and the default answer is returned at once.
// Plain: a message without an icon.
enum class BoxKind { Information, Warning, Error, Question, Plain };
enum class BoxButtons { Ok, YesNo, OkCancel };
enum class BoxAnswer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct BoxRequest {
  std::string text;
  std::string caption;
  BoxKind kind = BoxKind::Information;
  BoxButtons buttons = BoxButtons::Ok;
  BoxAnswer defaultAnswer = BoxAnswer::Ok;  // the answer when nobody can be asked
  bool topmost = false;
};

using BoxHandler = BoxAnswer (*)(const BoxRequest& request);

DORTEX_API void SetBoxHandler(BoxHandler handler);
DORTEX_API BoxAnswer ShowBox(const BoxRequest& request);

// The program has been told to end (an end signal came, or waits blocked
// for the program to take it): from then on no box is shown, ShowBox gives
// the default answer at once.
DORTEX_API void SetProgramEnding();
DORTEX_API bool ProgramEnding();

// A top-most box of one kind, caption and text.
inline BoxAnswer ShowTopBox(BoxKind kind, const std::string& caption, const std::string& text,
                            BoxButtons buttons = BoxButtons::Ok, BoxAnswer defaultAnswer = BoxAnswer::Ok) {
  BoxRequest r;
  r.text = text;
  r.caption = caption;
  r.kind = kind;
  r.buttons = buttons;
  r.defaultAnswer = defaultAnswer;
  r.topmost = true;
  return ShowBox(r);
}

}  // namespace dortex
