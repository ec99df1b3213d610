/*
 * Supplies the НРВ-Н130 values behind the shared Nrv130 code. Make fills the record, and
 * Nrv130::Traits builds it on the first call and returns the same object from then on. The record
 * holds only spans of the two byte-order maps, so the maps need static storage.
 */
#include "devices/Nrv130/Nrv130Meter.h"

namespace {

// Input registers 30001-30230.
constexpr nrv::ByteOrderEntry kInputMap[] = {
    {0, 8}, {1, 2}, {0, 5}, {1, 35}, {0, 10}, {1, 7}, {0, 17}, {1, 15}, {0, 5}, {1, 4}, {0, 43}, {1, 8},
};

// Holding registers 40001-40355; 40356-40378 stay as the meter sends them.
constexpr nrv::ByteOrderEntry kSettingsMap[] = {
    {1, 1}, {0, 8},  {2, 16}, {0, 1}, {1, 30}, {0, 40}, {1, 4}, {0, 17}, {0, 3}, {1, 2},
    {0, 1}, {1, 1},  {0, 2},  {1, 1}, {0, 54}, {1, 8},  {0, 5}, {2, 20}, {0, 4}, {1, 1},
    {0, 7}, {1, 12}, {2, 34}, {1, 1}, {0, 7},  {1, 1},  {0, 5}, {1, 2},  {0, 3},
};

Nrv130Traits Make() {
  Nrv130Traits t;
  t.dllId = 20;
  t.meterName = "НРВ-Н130";
  t.tag = "NRV130";
  t.versions = {1, 2};
  // The low byte of a code matches the first number after the name and the high byte the second:
  // 258 is 0x0102, shown as 2.1.
  t.models = {{257, "НРВ-Н130.1.1"}, {258, "НРВ-Н130.2.1"}, {514, "НРВ-Н130.2.2"}};
  t.settingsBytes = Nrv130::kSettingsBytes;
  t.inputBytes = Nrv130::kInputBytes;
  t.settingsMap = kSettingsMap;
  t.inputMap = kInputMap;
  t.windowStem = "Nrv130";
  t.formVersion = 3;
  t.currentTable = "NRV130_CUR";
  t.hourDayWidth = 15;
  return t;
}

}  // namespace

const Nrv130Traits& Nrv130::Traits() {
  static const Nrv130Traits traits = Make();
  return traits;
}
