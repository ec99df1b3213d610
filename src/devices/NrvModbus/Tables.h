#pragma once

// The family's three tables on the database, spelt out from its column
// tables: the CREATE TABLE texts, and the bound rows of a day page, an hour
// page and the current values. Every value is a bound parameter; a real
// value that is no finite number is NULL, unsigned values keep their bits.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"
#include "platform/db/Database.h"

namespace nrv {

enum class TableKind { Day, Hour, Current };

// "CREATE TABLE <name> (<keys>, <columns>, <extra>, FOREIGN KEY ...)".
std::string CreateTableSql(const Family& family, TableKind kind);
// Generator, trigger name and key column of a table.
struct TableObjects {
  std::string table, generator, trigger, key;
};
TableObjects ObjectsOf(const Family& family, TableKind kind);
std::string CreateTriggerSql(const TableObjects& t);

// An insert of named columns, values bound.
struct Row {
  std::string sql;
  DbParams params;
};
// The row of a day page (Hdr_Id, CurDay, the columns, UNFINISHED_DAY).
Row DayRow(const Family& family, int32_t hdrId, TDateTime date, const uint8_t* record, uint8_t unfinished);
// The row of an hour page (Hdr_Id, Day_Id, CurDay, CurHour = hour + 1).
Row HourRow(const Family& family, int32_t hdrId, int32_t dayId, TDateTime date, const uint8_t* record);
// The current row from the archive header (Hdr_Id, CurDate, the columns,
// SETTINGS from the settings copy).
Row CurrentRow(const Family& family, int32_t hdrId, TDateTime clock, const uint8_t* header,
               std::span<const uint8_t> settings);

// Writes a stored row's values back into a record or header (the device
// file): every column the row holds; a missing or NULL one gives zero.
void FillFromRow(const std::vector<Column>& columns, uint8_t* base,
                 const std::function<DbValue(const std::string& column)>& value);

}  // namespace nrv
