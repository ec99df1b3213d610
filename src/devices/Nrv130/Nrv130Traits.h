#pragma once

// The one-system Nrv Modbus meters read by the Nrv130 sources (НРВ-Н130 and
// НРВ-Н30). Both share the column tables, the record layouts, the archive
// header and the three Nrv130_* tables; a traits record gives everything in
// which they differ (ids, models, tag and versions, the register blocks and
// their byte-order maps, the texts, the image checks). The plug-in source
// is built once per traits record.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"
#include "devices/NrvModbus/Frames.h"

struct Nrv130Traits {
  int32_t dllId = 0;
  const char* meterName = "";  // "НРВ-Н130": texts and log lines
  const char* tag = "";        // the identification tag of its meters, one of the Nrv family tags
  std::vector<uint8_t> versions;
  std::vector<nrv::Model> models;
  int32_t settingsBytes = 0;  // holding registers from 40001
  int32_t inputBytes = 0;     // input registers from 30001
  std::span<const nrv::ByteOrderEntry> settingsMap;
  std::span<const nrv::ByteOrderEntry> inputMap;
  std::vector<nrv::CrcPart> countedDayCrc;  // checks of a counted image's day records
  bool fileErrorsWithDbMessage = false;

  // The data window.
  const char* windowStem = "";       // "Nrv130": window names and storage paths
  int formVersion = 1;               // of the stored window layout
  const char* currentTable = "";     // the current table as the report's queries name it
  int hourDayWidth = 0;              // width of the hour rows' day column out of the grid (0: its type's)
  std::vector<const char*> sysErrExtraTexts;  // SYSERR bits beyond the common 13
  // How many bytes further on the settings from the heat unit on lie than
  // in the НРВ-Н130 block.
  size_t settingsShift = 0;
};

// Where the archive header keeps the settings block.
inline constexpr size_t kNrv130SettingsCopyAt = 253;

nrv::Family MakeNrv130Family(const Nrv130Traits& traits);
// The header fields of a meter whose settings block has `settingsBytes`.
std::vector<nrv::HeaderField> Nrv130HeaderFields(int32_t settingsBytes);

// The archive shape of a meter M (M gives kSettingsBytes and Traits()).
template <class M>
struct Nrv130Shape {
  static constexpr size_t kHeader = kNrv130SettingsCopyAt + M::kSettingsBytes;
  static constexpr size_t kDayRecord = 191;
  static constexpr size_t kHourRecord = 100;
  static const nrv::Family& Family() {
    static const nrv::Family family = MakeNrv130Family(M::Traits());
    return family;
  }
  static const nrv::ArchiveLayout& Layout() {
    static const std::vector<nrv::HeaderField> fields = Nrv130HeaderFields(M::kSettingsBytes);
    static const nrv::ArchiveLayout layout = nrv::LayoutOf(fields, Family());
    return layout;
  }
};
