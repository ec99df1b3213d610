/*
 * Describes the НРВ-Н30 to the shared Nrv130 code as one constant record of ids, block sizes,
 * byte-order maps and texts.
 */
#include "devices/Nrv30/Nrv30Meter.h"

namespace {

// Input registers 30001-30217.
constexpr nrv::ByteOrderEntry kInputMap[] = {
    {0, 8}, {1, 2}, {0, 5}, {1, 35}, {0, 10}, {1, 7}, {0, 17}, {1, 15}, {0, 5}, {1, 4}, {0, 46},
};

// Holding registers 40001-40314.
constexpr nrv::ByteOrderEntry kSettingsMap[] = {
    {1, 1}, {0, 8},  {2, 16}, {0, 1}, {1, 30}, {0, 41}, {1, 4}, {0, 17}, {0, 3}, {1, 2},
    {0, 1}, {1, 1},  {0, 2},  {1, 1}, {0, 54}, {1, 8},  {0, 6}, {1, 1},  {0, 5}, {1, 4},
    {0, 2}, {1, 1},  {0, 2},  {2, 34}, {1, 1}, {0, 7},  {1, 1}, {0, 5},
};

// Map and block sizes must agree: the input map covers 217 registers, or 434 bytes, and the
// settings map 314, or 628 bytes. In countedDayCrc the second part starts at 109, past the first
// part's 107 bytes and 2-byte CRC.
Nrv130Traits Make() {
  Nrv130Traits t;
  t.dllId = 22;
  t.meterName = "НРВ-Н30";
  t.tag = "NRV030";
  t.versions = {1};
  t.models = {{257, "НРВ-Н30.1.1"}};
  t.settingsBytes = Nrv30::kSettingsBytes;
  t.inputBytes = Nrv30::kInputBytes;
  t.settingsMap = kSettingsMap;
  t.inputMap = kInputMap;
  // Both parts of a collector's day record carry their own CRC-16.
  t.countedDayCrc = {{0, 107}, {109, 80}};
  t.fileErrorsWithDbMessage = true;
  t.windowStem = "Nrv30";
  t.formVersion = 1;
  t.currentTable = "Nrv130_CUR";
  t.sysErrExtraTexts = {"Разряд батареи", "Внешнее питание"};
  // One register more before the heat unit.
  t.settingsShift = 2;
  return t;
}

}  // namespace

// Built on first use, then shared by reference.
const Nrv130Traits& Nrv30::Traits() {
  static const Nrv130Traits traits = Make();
  return traits;
}
