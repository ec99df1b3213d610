#pragma once

#include <string>

#include "runtime/Export.h"

namespace dortex {

// The folder of the running program (where the programs and every loadable
// library lie), without a trailing slash.
DORTEX_API std::string ProgramFolder();

// The documents folder that holds the exchange log's "Dortex" folder: the
// "DocumentsFolder" value under the settings key when set, else the user's
// documents folder ($XDG_DOCUMENTS_DIR, else ~/Documents). Empty when none
// can be determined.
DORTEX_API std::string CommonDocumentsFolder();

// Whether a name typed by the operator may become a file name in a folder of
// ours: not empty, no "/" or "\", not "." or "..", no control characters.
DORTEX_API bool IsSafeFileName(const std::string& name);

}  // namespace dortex
