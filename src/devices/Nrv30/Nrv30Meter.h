#pragma once

// The НРВ-Н30 meter's traits record: the Nrv130 sources with its ids,
// blocks, tag and texts.

#include "devices/Nrv130/Nrv130Traits.h"

struct Nrv30 {
  static constexpr size_t kSettingsBytes = 628;
  static constexpr size_t kInputBytes = 434;
  static const Nrv130Traits& Traits();
};

using archive_nrv30 = nrv::NrvArchive<Nrv130Shape<Nrv30>>;
using stArchiveNrv30 = nrv::RelayRecord<archive_nrv30>;
