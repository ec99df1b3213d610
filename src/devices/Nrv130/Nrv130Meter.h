/*
 * Binds the НРВ-Н130 to the shared archive templates; its settings size makes the header 253 + 756
 * = 1009 bytes.
 */
#pragma once

// The НРВ-Н130 meter's traits record.

#include "devices/Nrv130/Nrv130Traits.h"

struct Nrv130 {
  static constexpr size_t kSettingsBytes = 756;
  static constexpr size_t kInputBytes = 460;
  static const Nrv130Traits& Traits();
};

using archive_nrv130 = nrv::NrvArchive<Nrv130Shape<Nrv130>>;
using stArchiveNrv130 = nrv::RelayRecord<archive_nrv130>;
