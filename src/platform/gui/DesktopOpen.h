#pragma once

// Files and links handed to the desktop's opener (xdg-open), which starts
// the program the desktop has for them. The opener and what it starts
// inherit no open file of the program (see runtime/process/StartProgram.h).

#include <QString>

#include <functional>

namespace dortex {

// The desktop's opener as found on the search path (empty: none).
QString DesktopOpener();

// Opens the file or link. `nothingOpens` runs in the GUI thread when it
// cannot be opened: no opener on this computer, or the opener ended with a
// failure (no program for the file's type, or that program failed to start).
void OpenWithDesktop(const QString& target, std::function<void()> nothingOpens = {});

}  // namespace dortex
