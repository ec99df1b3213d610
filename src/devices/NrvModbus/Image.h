#pragma once

// The decoding of a device image (command 20): a copy of the meter's
// identification, settings and input blocks and archive records that a
// collector brought back, in ring form (the meter's two rings as they lie in
// its memory) or in counted form (so many hour and day records one after the
// other). Every offset and ring word is checked against the image's size: a
// malformed image is refused before anything is stored.

#include <array>
#include <cstdint>
#include <span>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"

namespace nrv {

struct ImageCounts {
  int32_t days = 0;           // day records, or 65535 for an image in ring form
  int32_t hours = 0;          // hour records (counted form)
  int32_t settingsPages = 0;  // 256-byte pages of the settings area (counted form)
  int32_t inputPages = 0;     // 256-byte pages of the input area (counted form)
};

struct DecodedImage {
  std::array<uint8_t, 20> ident{};
  int badDates = 0;  // records with a date that is no date (skipped)
  int badCrcs = 0;   // counted day records that failed their checksums (skipped)
};

// Fills the archive from the image: identification (version checked: 1024),
// blocks (1003 "Некорректные текущие параметры"), ring counts (1003 "Архив
// прибора не содержит записей"), then the records, newest first in ring
// form, in image order in counted form; without a day record taken, the
// hours build no unfinished day. Verdicts are EndCommand; a
// malformed image is EndCommand 1003 "Невозможно выполнить команду
// SaveDecodeArch_u()".
DecodedImage DecodeImage(const Family& family, std::span<const uint8_t> image, const ImageCounts& counts,
                         ArchiveBase& archive);

}  // namespace nrv
