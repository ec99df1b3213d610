#pragma once

// The relay records of every family whose meters a module reads, in the
// order of the scheduler's relay lists: the record type (relay number and
// the family's archive container), the family, and what the module leaves
// in its item and the family's plug-in takes with command 19 - the
// container alone, or for the VKT-7 and SPT the whole record (the heat unit
// the module read follows the container).

#include <tuple>

#include "app/reads/ModuleMeters.h"
#include "devices/Doz7/Archive.h"
#include "devices/Jz/Jz1Layout.h"
#include "devices/Jz/Jz2Layout.h"
#include "devices/Nrv100/Nrv100Family.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/Nrv1Layout.h"
#include "devices/NrvByte/Nrv23Layout.h"
#include "devices/SptProto/SptArchive.h"
#include "devices/Wz02/ArchiveWz.h"
#include "devices/Wz03/Wz03Family.h"

namespace dortex::app {

enum class RelayHand : uint8_t {
  Record,     // the relay record (the plug-in reads the container and what follows it)
  Container,  // the container alone
};

template <class R, RelayFamily F, RelayHand H>
struct RelayKind {
  using Record = R;
  using Container = decltype(R::Archive);
  static constexpr RelayFamily family = F;
  static constexpr RelayHand hand = H;
};

using RelayKinds = std::tuple<RelayKind<stArchiveNrv1, RelayFamily::Nrv1, RelayHand::Container>,
                              RelayKind<stArchiveNrv2, RelayFamily::Nrv2, RelayHand::Container>,
                              RelayKind<stArchiveNrv3, RelayFamily::Nrv3, RelayHand::Container>,
                              RelayKind<stArchiveJz1, RelayFamily::Jz1, RelayHand::Container>,
                              RelayKind<stArchiveJz2, RelayFamily::Jz2, RelayHand::Container>,
                              RelayKind<stArchiveNrv13, RelayFamily::Nrv13, RelayHand::Container>,
                              RelayKind<stArchiveNrv12, RelayFamily::Nrv12, RelayHand::Container>,
                              RelayKind<stArchiveNrv100, RelayFamily::Nrv100, RelayHand::Container>,
                              RelayKind<stArchiveNrv120, RelayFamily::Nrv120, RelayHand::Container>,
                              RelayKind<stArchiveNrv130, RelayFamily::Nrv130, RelayHand::Container>,
                              RelayKind<stArchiveNrv20, RelayFamily::Nrv20, RelayHand::Container>,
                              RelayKind<stArchiveNrv30, RelayFamily::Nrv30, RelayHand::Container>,
                              RelayKind<stArchiveWz02, RelayFamily::Wz02, RelayHand::Container>,
                              RelayKind<stArchiveWz03, RelayFamily::Wz03, RelayHand::Container>,
                              RelayKind<stArchiveDoz7, RelayFamily::Doz7, RelayHand::Record>,
                              RelayKind<stArchiveSpt94x, RelayFamily::Spt94x, RelayHand::Record>>;
static_assert(std::tuple_size_v<RelayKinds> == kRelayFamilies);

}  // namespace dortex::app
