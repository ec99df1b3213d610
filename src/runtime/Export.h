#pragma once

// Marks the C entry points of a loadable library (transport, plug-in,
// module). Loadable libraries are built with hidden visibility, so only
// these names appear in their dynamic symbol table.
#define DORTEX_EXPORT extern "C" __attribute__((visibility("default")))

// Symbols of the shared runtime library that every program and every
// loadable library links.
#define DORTEX_API __attribute__((visibility("default")))
