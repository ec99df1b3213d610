#pragma once

// Report kinds, report columns and their column files (.ffr).

#include <cstdint>
#include <string>
#include <vector>

namespace dortex::reportui {

// Report kinds 0..18, each chosen by one data window.
inline constexpr int kReportKindCount = 19;
// The file prefix of the kind's reports ("Nrv3_"); empty for an unknown kind.
std::string ReportPrefix(int kind);
// Kinds 5, 6, 7, 8, 12 and 18 have no column templates.
bool KindHasColumnTemplates(int kind);

}  // namespace dortex::reportui

// One report column.
struct stFieldProperty {
  std::string Name;
  std::string Caption;
  uint8_t Shown = 1;
  int32_t Group = 0;
  bool operator==(const stFieldProperty&) const = default;
};

using TFieldList = std::vector<stFieldProperty>;

// The column settings of one report: the kind and the five pages in page
// order (title, totals, current, day, hour).
struct stSettingsReport {
  uint8_t Kind = 0;
  TFieldList Title, Total, Current, Day, Hour;
  TFieldList* Page(int i) { return i == 0 ? &Title : i == 1 ? &Total : i == 2 ? &Current : i == 3 ? &Day : &Hour; }
  const TFieldList* Page(int i) const { return const_cast<stSettingsReport*>(this)->Page(i); }
  bool operator==(const stSettingsReport&) const = default;
};
inline constexpr int kReportPageCount = 5;

namespace dortex::reportui {

// Fills the five pages with the default columns of the kind, all shown; the
// Kind field is not touched.
void LoadDefaultFields(int kind, stSettingsReport& settings);

// The bytes of a column file: the kind byte, then the five lists, each a
// 32-bit little-endian count and its entries (name and caption in
// Windows-1251 each ended by a NUL byte, one byte Shown, 32-bit Group).
std::string WriteSettingsReport(const stSettingsReport& settings);

// Reads a column file into the settings: the kind byte, then the five lists
// in page order; bytes after the hour list are not read. A list whose bytes
// run out (its count cannot be read, or the file ends inside it or before
// its count of entries) is not taken: that page and every later one keep the
// lists they had. False when the file ran out so.
bool ReadSettingsReport(const std::string& bytes, stSettingsReport& settings);

}  // namespace dortex::reportui
