#pragma once

// Every meter on the Nrv Modbus core, as the core tests walk them: its
// family, its archive, the simulator's table and its sample memory.

#include <memory>

#include "Nrv130Memory.h"
#include "Nrv20Memory.h"
#include "NrvSimulator.h"
#include "Wz03Memory.h"
#include "devices/Nrv100/Nrv100Family.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/NrvModbus/Archive.h"
#include "devices/Wz03/Wz03Family.h"

namespace nrvtest {

struct NrvMeter {
  const char* name;
  const nrv::Family& (*family)();
  std::unique_ptr<nrv::ArchiveBase> (*archive)();
  nrvsim::FamilyTable (*table)();
  nrvsim::Memory (*memory)();
};

template <class A>
std::unique_ptr<nrv::ArchiveBase> MakeArchive() {
  return std::make_unique<A>();
}

// In this order: НРВ-Н100, НРВ-Н20, НРВ-Н120, НРВ-Н130, НРВ-Н30, ЩЮ-03.
inline const NrvMeter kNrvMeters[] = {
    {"НРВ-Н100", Nrv100Family, MakeArchive<archive_nrv100>, nrvsim::Nrv100Table,
     [] { return nrvsim::SampleNrv100Memory(); }},
    {"НРВ-Н20", Nrv20Family, MakeArchive<archive_nrv20>, nrvsim::Nrv20Table, [] { return nrvsim::SampleNrv20Memory(); }},
    {"НРВ-Н120", Nrv120Family, MakeArchive<archive_nrv120>, nrvsim::Nrv20Table,
     [] { return nrvsim::SampleNrv20Memory(true, 514); }},
    {"НРВ-Н130", Nrv130Shape<Nrv130>::Family, MakeArchive<archive_nrv130>, nrvsim::Nrv130Table,
     [] { return nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family()); }},
    {"НРВ-Н30", Nrv130Shape<Nrv30>::Family, MakeArchive<archive_nrv30>, nrvsim::Nrv130Table,
     [] { return nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv30>::Family()); }},
    {"ЩЮ-03", Wz03Family, MakeArchive<archive_wz03>, nrvsim::Wz03Table, [] { return nrvsim::SampleWz03Memory(); }},
};

}  // namespace nrvtest
