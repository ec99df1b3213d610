// A loadable library that writes the exchange log, as plug-ins and modules
// do, with its own remembered answer.
#include <string>

#include "runtime/Export.h"
#include "runtime/Logging.h"

DORTEX_EXPORT bool AskLogging() { return IsLoggingEnabled(); }

DORTEX_EXPORT void LogFromLibrary(const char* text) { LogError(text); }
