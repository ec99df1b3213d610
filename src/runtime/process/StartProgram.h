#pragma once

// Starting the suite's other programs (the database list manager, the main
// program, the configuration tools) and the desktop's file opener. A started
// program inherits no open file of its starter but standard input, output
// and error: the starter's database attachment and the engine's lock files
// (opened without close-on-exec) would otherwise stay open in it and keep
// the engine from opening the same database again.

#include <string>
#include <vector>

#include "runtime/Export.h"

namespace dortex {

// In a child between fork and exec: every descriptor from 3 up is closed at
// the exec. Safe to call there (no allocation, no locks).
DORTEX_API void CloseInheritedAtExec() noexcept;

// In a child between fork and exec, all a started program needs: the
// starter's blocked end signals and ignored signals back to their defaults,
// and no inherited descriptor but 0, 1 and 2 (CloseInheritedAtExec).
DORTEX_API void PrepareChildForExec() noexcept;

// Starts `program` with `args` on its own: in `folder` (empty: the
// starter's), in a session of its own, not the starter's child (nothing to
// wait for; it outlives the starter). True once the program runs, with its
// process id in *pid; false when it could not be started, with the system's
// error number in *error.
DORTEX_API bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& folder, int* error = nullptr, int* pid = nullptr);

}  // namespace dortex
