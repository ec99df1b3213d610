/*
 * Turns values of the device register into display text and SQL, without a window or a database.
 * SortColumnSql holds the one list of sortable columns; KnownSortFields filters by it and
 * OrderClause builds from what is left, so a stored or clicked field name never enters the SQL
 * itself. FamilyTablePrefix maps a DLL_ID to a table prefix, and ClearedArchiveTables makes table
 * names from it.
 */
#include "app/main/DeviceRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace dortex::app {

namespace {
// Tries each occurrence, since one followed by a digit may come before one that is not. A match at
// the very end of the text counts as well.
bool ContainsWord(const std::string& text, const std::string& pat, bool digitMayFollow) {
  for (size_t pos = text.find(pat); pos != std::string::npos; pos = text.find(pat, pos + 1)) {
    const size_t end = pos + pat.size();
    if (digitMayFollow || end >= text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}
}  // namespace

std::optional<uint8_t> FamilyCode(const std::string& m) {
  struct Row {
    const char* pat;
    uint8_t code;
    bool digitMayFollow;
  };
  // "НРВ-Н1" and "НРВ-Н2" stand for their whole model ranges (НРВ-Н13,
  // НРВ-Н20); the report never shows those codes.
  static const Row rows[] = {{"НРВ-Н100", 6, false}, {"НРВ-Н1", 0, true}, {"НРВ-Н2", 1, true},
                             {"НРВ-Н3", 2, false},   {"НРВ-Н5", 3, false}, {"ZA-R1", 4, false},
                             {"VA-Z", 5, false}};
  // The first matching row wins, so "НРВ-Н100" has to stand before "НРВ-Н1": that pattern lets a
  // digit follow and would take the same name with code 0.
  for (const auto& r : rows)
    if (ContainsWord(m, r.pat, r.digitMayFollow)) return r.code;
  return std::nullopt;
}

std::string SortColumnSql(const std::string& f) {
  static const std::pair<const char*, const char*> cols[] = {
      {"DEV_DATEREAD", "D.DEV_DATEREAD"}, {"DEV_NUM", "D.DEV_NUM"},     {"MODEL_NAME", "M.MODEL_NAME"},
      {"DEV_PTR", "P1.PTRPST_NAME"},      {"DEV_PST", "P2.PTRPST_NAME"}, {"NUMBER", "CP.NUMBER"},
      {"DEV_NOTES", "D.DEV_NOTES"}};
  for (const auto& [name, sql] : cols)
    if (f == name) return sql;
  return {};
}

std::vector<SortField> KnownSortFields(const std::vector<SortField>& fields) {
  std::vector<SortField> out;
  for (const auto& f : fields)
    if (!SortColumnSql(f.name).empty()) out.push_back(f);
  return out;
}

std::string OrderClause(const std::vector<SortField>& fields) {
  std::string out;
  for (const auto& f : KnownSortFields(fields)) {
    if (!out.empty()) out += ", ";
    out += SortColumnSql(f.name) + (f.ascending ? " ASC" : " DESC");
  }
  return out.empty() ? "D.DEV_NUM" : out;
}

std::string DeviceListSql(std::optional<int32_t> modelId, const std::string& orderClause) {
  std::string sql =
      "select D.DEV_DATEREAD, D.DEV_NOTES, D.DEV_NUM, D.MODEL_ID, M.MODEL_NAME, P1.PTRPST_NAME AS DEV_PTR, "
      "P2.PTRPST_NAME AS DEV_PST, CP.NUMBER AS NUMBER, D.DEV_BUSY, D.DEV_ID, D.PTR_ID, D.PST_ID, D.TYPE_ID, "
      "C.ID AS CON_ID, H.HDR_ID AS HDR_ID, M.NUM_MASK, M.DLL_ID "
      "from DEVICES D "
      "left join PTRPST P1 on P1.PTRPST_ID=D.PTR_ID "
      "left join PTRPST P2 on P2.PTRPST_ID=D.PST_ID "
      "left join DEVMODELS M on M.MODEL_ID=D.MODEL_ID "
      "left join CONNECTIONS C on C.DEV_ID=D.DEV_ID "
      "left join CONNECTPARAMS CP on CP.CON_ID=C.ID "
      "left join NRV_HDR H on H.DEV_ID=D.DEV_ID "
      "where D.TYPE_ID=:TYPE_ID";
  // The text now has a second parameter, which the caller must bind before it opens the query.
  if (modelId) sql += " and D.MODEL_ID=:MODEL_ID";
  return sql + " order by " + orderClause;
}

std::string FormatDevNum(int64_t devNum, const std::string& mask, int32_t dllId) {
  // For example 32773 (0x8005) is shown as 5.
  if (dllId == 4) devNum &= 0x7FFF;
  const bool negative = devNum < 0;
  std::string digits = std::to_string(negative ? -devNum : devNum);
  if (mask.empty()) return (negative ? "-" : "") + digits;
  // As a float format of a whole number: every "0" of the mask is a place
  // that always shows a digit, so the number is padded with leading zeros.
  const size_t zeros = static_cast<size_t>(std::count(mask.begin(), mask.end(), '0'));
  // Mask "00000000" turns 1234 into "00001234". A number longer than the mask is not cut, and the
  // minus sign takes none of the places.
  if (digits.size() < zeros) digits.insert(0, zeros - digits.size(), '0');
  return (negative ? "-" : "") + digits;
}

std::string FamilyTablePrefix(int32_t dllId) {
  switch (dllId) {
    case 1: return "NRV1";
    case 2: case 11: return "NRV2";
    case 3: case 10: return "NRV3";
    case 4: case 14: return "JZ1";
    case 8: return "WZ02";
    case 12: return "NRV100";
    case 15: return "DOZ7";
    case 17: return "SPT";
    case 19: case 21: return "NRV120";
    case 20: case 22: return "NRV130";
    case 23: return "WZ03";
    default: return {};
  }
}

std::vector<std::string> ClearedArchiveTables(int32_t dllId) {
  const std::string prefix = FamilyTablePrefix(dllId);
  // Without this an unknown DLL_ID would give the bare names "_CUR" and "_DAY".
  if (prefix.empty()) return {};
  return {prefix + "_CUR", prefix + "_DAY"};
}

}  // namespace dortex::app
