/*
 * Lets a fuzz target pick a Modbus meter by number: each table entry pairs a name with functions
 * that return its family and make a fresh archive.
 */
#pragma once

// The families on the Nrv Modbus core, in the order the targets' selectors
// number them, with the archive each reads into.

#include <iterator>
#include <memory>

#include "devices/Nrv100/Nrv100Family.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"
#include "devices/Wz03/Wz03Family.h"

struct FuzzModbusMeter {
  const char* name;
  const nrv::Family& (*family)();
  std::unique_ptr<nrv::ArchiveBase> (*archive)();
};

// One plain function per archive type, so that a table entry can hold its address; the caller owns
// the result.
template <class A>
std::unique_ptr<nrv::ArchiveBase> MakeFuzzArchive() {
  return std::make_unique<A>();
}

// Saved seeds store the index, so reordering entries would change which meter they select.
inline const FuzzModbusMeter kFuzzModbusMeters[] = {
    {"nrv100", Nrv100Family, MakeFuzzArchive<archive_nrv100>},
    {"nrv20", Nrv20Family, MakeFuzzArchive<archive_nrv20>},
    {"nrv120", Nrv120Family, MakeFuzzArchive<archive_nrv120>},
    {"nrv130", Nrv130Shape<Nrv130>::Family, MakeFuzzArchive<archive_nrv130>},
    {"nrv30", Nrv130Shape<Nrv30>::Family, MakeFuzzArchive<archive_nrv30>},
    {"wz03", Wz03Family, MakeFuzzArchive<archive_wz03>},
};
inline constexpr size_t kFuzzModbusMeterCount = std::size(kFuzzModbusMeters);
