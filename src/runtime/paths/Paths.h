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
// Dots inside a name ("a..b") are the operator's own.
DORTEX_API bool IsSafeFileName(const std::string& name);

// Whether a name holds "/" or "\": put between a folder and a file's ending
// it could lead out of that folder. Without one a name stays in the folder,
// whatever its dots.
DORTEX_API bool HasFolderSeparator(const std::string& name);

}  // namespace dortex
