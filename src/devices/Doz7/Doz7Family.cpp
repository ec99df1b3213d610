/*
 * Derives the column lists of the family's tables from the page field tables, so a new page field
 * becomes a column without a second list to edit. The key and the columns with special names come
 * first, then AddFields appends the page's fields in their own order. The current-values table
 * joins two page kinds and marks the columns of the second as late.
 */
#include "devices/Doz7/Doz7Family.h"

#include <cstring>

#include "devices/Doz7/Archive.h"

namespace {

// Types are chosen to hold the full range: an unsigned 16-bit value reaches 65535, beyond
// SMALLINT's 32767, so it becomes INTEGER.
std::string SqlType(Doz7FieldKind k) {
  switch (k) {
    case Doz7FieldKind::Date: return "TIMESTAMP";
    case Doz7FieldKind::F64:
    case Doz7FieldKind::F32: return "DOUBLE PRECISION";
    case Doz7FieldKind::I32:
    case Doz7FieldKind::U16: return "INTEGER";
    default: return "SMALLINT";  // quality bytes, abnormal-situation words, flags
  }
}

void AddFields(std::vector<Doz7Column>& out, std::span<const Doz7Field> fields, bool skipDate, bool skipUnfinished,
               bool late = false, bool diSum = false) {
  for (const Doz7Field& f : fields) {
    // The callers add the date column themselves, under the table's own spelling.
    if (skipDate && f.kind == Doz7FieldKind::Date) continue;
    if (skipUnfinished && std::strcmp(f.name, "UNFINISHED_DAY") == 0) continue;
    std::string name = f.name;
    // Both page kinds in the current-values table have DI members, and a table cannot hold two
    // columns of one name. Just the column is renamed; the field entry keeps the member name, so
    // the value is still found in its page.
    if (diSum && name == "DI") name = "DI_SUM";
    if (diSum && name == "DI_Q") name = "DI_SUM_Q";
    if (diSum && name == "NS_DI") name = "NS_DI_SUM";
    out.push_back({name, SqlType(f.kind), f.name, late});
  }
}

}  // namespace

std::vector<Doz7Column> Doz7TableColumns(Doz7Table table) {
  std::vector<Doz7Column> c;
  const std::string key = "INTEGER NOT NULL UNIQUE";
  switch (table) {
    case Doz7Table::Total:
      c.push_back({"Total_Id", key, ""});
      c.push_back({"Hdr_Id", "SMALLINT", ""});
      c.push_back({"CurDay", "TIMESTAMP", "CURDAY"});
      AddFields(c, Doz7TotalFields(), true, false);
      break;
    case Doz7Table::Month:
    case Doz7Table::Day:
      c.push_back({table == Doz7Table::Month ? "Month_Id" : "Day_Id", key, ""});
      c.push_back({"Hdr_Id", "SMALLINT", ""});
      c.push_back({"CurDay", "TIMESTAMP", "CURDAY"});
      // Month and hour tables leave out UNFINISHED_DAY; the day table keeps it.
      AddFields(c, Doz7ArchFields(), true, table == Doz7Table::Month);
      break;
    case Doz7Table::Hour:
      c.push_back({"Hour_Id", key, ""});
      c.push_back({"Hdr_Id", "SMALLINT", ""});
      c.push_back({"Day_Id", "INTEGER", ""});
      c.push_back({"CurDay", "TIMESTAMP", "CURDAY"});
      c.push_back({"CurHour", "SMALLINT", ""});
      AddFields(c, Doz7ArchFields(), true, true);
      break;
    case Doz7Table::Cur:
      c.push_back({"Cur_Id", key, ""});
      c.push_back({"Hdr_Id", "SMALLINT", ""});
      c.push_back({"CurDate", "TIMESTAMP", "CURDATE"});
      c.push_back({"Qdim", "SMALLINT", ""});
      c.push_back({"C1_SHM", "INTEGER", ""});
      c.push_back({"C2_SHM", "INTEGER", ""});
      AddFields(c, Doz7CurrentFields(), true, false);
      // Totals follow the current values, so the late columns stay together at the end.
      AddFields(c, Doz7TotalFields(), true, false, true, true);
      c.push_back({"CDB", "SMALLINT", "", true});
      break;
  }
  return c;
}
