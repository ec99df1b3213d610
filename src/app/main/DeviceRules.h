#pragma once

// Rules of the device register that need no window: the family code of the
// consumption report, the grid's sort clause, the device-number display and
// the SQL of the device list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/main/MainSettings.h"

namespace dortex::app {

// An entry of the consumption report list.
struct stDeviceHash {
  uint8_t family = 0;
  int32_t devId = 0;
  bool operator==(const stDeviceHash&) const = default;
};

// The family code of a model name for the report list, or nothing. The names
// "НРВ-Н3", "НРВ-Н5", "ZA-R1", "VA-Z" and "НРВ-Н100" match only when no digit
// follows them, so "НРВ-Н30" is not taken for an "НРВ-Н3".
std::optional<uint8_t> FamilyCode(const std::string& modelName);

// The SQL expression of a grid column that may be sorted by; empty for any
// other name.
std::string SortColumnSql(const std::string& field);

// The "order by" clause of a sort: known columns only, each with ASC or
// DESC; "D.DEV_NUM" when nothing is left.
std::string OrderClause(const std::vector<SortField>& fields);

// Drops the entries that name no known column.
std::vector<SortField> KnownSortFields(const std::vector<SortField>& fields);

// The device list select for a type (parameter :TYPE_ID) and, when modelId
// is set, one model (parameter :MODEL_ID); ends with " order by " and the
// clause.
std::string DeviceListSql(std::optional<int32_t> modelId, const std::string& orderClause);

// The device number as shown: DLL_ID 4 keeps only the low 15 bits; the
// mask's "0" places pad the number with leading zeros ("00000000": eight
// digits).
std::string FormatDevNum(int64_t devNum, const std::string& numMask, int32_t dllId);

// Archive tables of a plug-in's family by DLL_ID (the table prefix, such as
// "DOZ7"), or empty for an unknown DLL_ID.
std::string FamilyTablePrefix(int32_t dllId);

// The tables that clearing a device's archives empties, by DLL_ID: the
// family's current-value table, then its daily table (hourly rows go with
// their days where the family's schema cascades; monthly and total rows
// stay). Empty for an unknown DLL_ID.
std::vector<std::string> ClearedArchiveTables(int32_t dllId);

}  // namespace dortex::app
