#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "runtime/Export.h"

// The exchange log: a text file "Dortex.log" in the "Dortex" folder of the
// common documents folder, written when the "Logging" setting is on. Each
// library (the program, every plug-in, module and transport, each shared
// library) works the answer out for itself at its first question, normally
// its first log line, and keeps it for the life of the process: a library
// loaded later reads the settings as they are then, and switching logging
// in the settings takes effect for a library that has asked only after a
// restart. Logging is off when the "Dortex" folder is missing, and nothing
// here ever reports a failure.

namespace dortex::logging {

// One library's remembered answer.
struct LibraryAnswer {
  std::mutex mutex;
  unsigned generation = 0;  // the generation the answer was worked out in; 0: not asked
  bool enabled = false;
  std::string path;
};

DORTEX_API bool Enabled(LibraryAnswer& answer);
DORTEX_API std::string Path(LibraryAnswer& answer);
DORTEX_API void Clear(LibraryAnswer& answer);
DORTEX_API void Write(LibraryAnswer& answer, const std::string& level, const std::string& text);

// The answer of the library this is compiled into: hidden, so that every
// shared object keeps its own copy and its own local.
[[gnu::visibility("hidden")]] inline LibraryAnswer& OwnAnswer() {
  static LibraryAnswer answer;
  return answer;
}

}  // namespace dortex::logging

[[gnu::visibility("hidden")]] inline bool IsLoggingEnabled() {
  return dortex::logging::Enabled(dortex::logging::OwnAnswer());
}
// The log file's path; empty while logging is off.
[[gnu::visibility("hidden")]] inline std::string LogPath() {
  return dortex::logging::Path(dortex::logging::OwnAnswer());
}
// Empties the log file when logging is on.
[[gnu::visibility("hidden")]] inline void ClearLog() { dortex::logging::Clear(dortex::logging::OwnAnswer()); }

// Appends "date time [level] text\n" when logging is on. Lines written by
// several threads and processes at once stay whole.
[[gnu::visibility("hidden")]] inline void WriteLogLine(const std::string& level, const std::string& text) {
  dortex::logging::Write(dortex::logging::OwnAnswer(), level, text);
}
[[gnu::visibility("hidden")]] inline void LogError(const std::string& text) { WriteLogLine("ERROR", text); }
[[gnu::visibility("hidden")]] inline void LogWarning(const std::string& text) { WriteLogLine("WARNING", text); }

// Forgets every library's remembered answer so that the next question of
// each reads the settings again (used by tests).
DORTEX_API void ResetLoggingState();
