#pragma once

// Command 30 of the modem-adapter modules: the adapters registered on the
// relay server, written into the caller's buffer.

#include <cstdint>

#include "runtime/Plugin.h"

namespace dortex::qj {

// Text1: the relay server's host; Text2: its port as decimal text;
// Archive: the buffer, whose first int32 holds its size in bytes. Written:
// 0 when the query failed (or the port number is no port, or the server
// lists more than 65,535 adapters); -1 and the size needed when the buffer
// is too small; otherwise the count and the 27-byte records in the
// server's order. Returns 1 (0 without a buffer). A port text that is not
// a number throws std::invalid_argument (carrying the text) and leaves the
// buffer as it was.
intptr_t ListRelayAdapters(stFunctionParams& cmd);

}  // namespace dortex::qj
