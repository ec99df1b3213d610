#pragma once

#include <string>

#include "runtime/Export.h"

// The exchange log: a text file "Dortex.log" in the "Dortex" folder of the
// common documents folder, written when the "Logging" setting is on. The
// answer is worked out once per process (switching logging in the settings
// takes effect after a restart); logging is off when the "Dortex" folder is
// missing, and nothing here ever reports a failure.

DORTEX_API bool IsLoggingEnabled();
// The log file's path; empty while logging is off.
DORTEX_API std::string LogPath();
// Empties the log file when logging is on.
DORTEX_API void ClearLog();

// Appends "date time [level] text\n" when logging is on. Lines written by
// several threads at once stay whole.
DORTEX_API void WriteLogLine(const std::string& level, const std::string& text);
DORTEX_API void LogError(const std::string& text);
DORTEX_API void LogWarning(const std::string& text);

// Forgets the remembered answer so that the next question reads the settings
// again (used by tests).
DORTEX_API void ResetLoggingState();
