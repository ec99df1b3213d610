/*
 * Turns a family's column lists into table texts, bound inserts and raw bytes. The CREATE TABLE
 * text and the row builders expand the same specs, so a column added to a spec appears in both.
 * The row functions pass keys, columns, record bytes and a tail to MakeRow, which decodes the
 * bytes and writes the statement. FillFromRow goes the opposite way, from stored values back to
 * bytes. No state is kept between calls.
 */
#include "devices/NrvModbus/Tables.h"

#include <cmath>

namespace nrv {

namespace {

const TableSpec& SpecOf(const Family& f, TableKind kind) {
  return kind == TableKind::Day ? f.day : kind == TableKind::Hour ? f.hour : f.current;
}

// The family's own part of a table name: "Nrv100_DAY" -> "Nrv100".
std::string Stem(const std::string& table) { return table.substr(0, table.rfind('_')); }

DbValue Bound(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: return DbValue(static_cast<long long>(v.i));
    case Value::Kind::Real: return DbValue(v.r);
    case Value::Kind::Null: break;
  }
  return DbValue::Null();
}

// An insert of the keys, the columns decoded from base, then the tail.
Row MakeRow(const std::string& table, DbParams keys, const std::vector<Column>& columns, const uint8_t* base,
            DbParams tail) {
  Row row;
  row.params = std::move(keys);
  for (const Column& c : columns)
    if (c.type != FieldType::None) row.params.emplace_back(c.name, Bound(Decode(base, c)));  // else left NULL
  for (auto& p : tail) row.params.push_back(std::move(p));
  // Names and placeholders come from the one parameter list, so the text cannot drift from what is
  // bound. Keys Hdr_Id and CurDay give "(Hdr_Id, CurDay) values (:Hdr_Id, :CurDay)".
  std::string names, marks;
  for (const auto& [name, value] : row.params) {
    names += (names.empty() ? "" : ", ") + name;
    marks += (marks.empty() ? ":" : ", :") + name;
  }
  row.sql = "insert into " + table + " (" + names + ") values (" + marks + ")";
  return row;
}

}  // namespace

TableObjects ObjectsOf(const Family& family, TableKind kind) {
  const std::string table = SpecOf(family, kind).name;
  switch (kind) {
    case TableKind::Day: return {table, "GNR_NRV_DAY", "TRG_" + table, "Day_Id"};
    case TableKind::Hour: return {table, "GNR_NRV_HOUR", "TRG_" + table, "Hour_Id"};
    case TableKind::Current: break;
  }
  return {table, "GNR_NRV_CUR", "TRG_" + table, "Cur_Id"};
}

// The generator fills the key when the insert leaves it NULL, as the row functions below do; a key
// given explicitly is kept.
std::string CreateTriggerSql(const TableObjects& t) {
  return "CREATE TRIGGER " + t.trigger + " FOR " + t.table + " BEFORE INSERT AS BEGIN IF (NEW." + t.key +
         " IS NULL) THEN NEW." + t.key + " = GEN_ID(" + t.generator + ",1); END";
}

std::string CreateTableSql(const Family& family, TableKind kind) {
  const TableSpec& spec = SpecOf(family, kind);
  std::string sql = std::string("CREATE TABLE ") + spec.name + " (";
  switch (kind) {
    case TableKind::Day: sql += "Day_Id INTEGER NOT NULL UNIQUE, Hdr_Id SMALLINT, CurDay TIMESTAMP"; break;
    case TableKind::Hour:
      sql += "Hour_Id INTEGER NOT NULL UNIQUE, Hdr_Id SMALLINT, Day_Id INTEGER, CurDay TIMESTAMP, CurHour SMALLINT";
      break;
    case TableKind::Current: sql += "Cur_Id INTEGER NOT NULL UNIQUE, Hdr_Id SMALLINT, CurDate TIMESTAMP"; break;
  }
  for (const Column& c : Expand(spec)) sql += ", " + c.name + " " + SqlType(c);
  if (kind == TableKind::Day) sql += ", UNFINISHED_DAY SMALLINT";
  if (kind == TableKind::Current) sql += ", SETTINGS BLOB";
  // Hours hang from their day row, so deleting a day deletes its hours too. The reference is built
  // from the hour table's stem, so the day table must be named with that stem plus "_DAY".
  if (kind == TableKind::Hour)
    sql += ", FOREIGN KEY (Day_Id) REFERENCES " + Stem(spec.name) +
           "_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)";
  else
    sql += ", FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";
  return sql;
}

Row DayRow(const Family& family, int32_t hdrId, TDateTime date, const uint8_t* record, uint8_t unfinished) {
  return MakeRow(family.day.name, {{"Hdr_Id", hdrId}, {"CurDay", DbValue::Date(date)}}, Expand(family.day), record,
                 {{"UNFINISHED_DAY", static_cast<int>(unfinished)}});  // the page's flag byte as it is
}

// CurHour counts from 1: a record of 00:00 is stored as 1 and one of 23:00 as 24.
Row HourRow(const Family& family, int32_t hdrId, int32_t dayId, TDateTime date, const uint8_t* record) {
  return MakeRow(family.hour.name,
                 {{"Hdr_Id", hdrId},
                  {"Day_Id", dayId},
                  {"CurDay", DbValue::Timestamp(date)},
                  {"CurHour", DecodeDateTime(date).hour + 1}},
                 Expand(family.hour), record, {});
}

Row CurrentRow(const Family& family, int32_t hdrId, TDateTime clock, const uint8_t* header,
               std::span<const uint8_t> settings) {
  // The settings travel as a string with an explicit length, so zero bytes inside them do not end
  // the blob early.
  return MakeRow(family.current.name, {{"Hdr_Id", hdrId}, {"CurDate", DbValue::Timestamp(clock)}},
                 Expand(family.current), header, {{"SETTINGS", std::string(settings.begin(), settings.end())}});
}

void FillFromRow(const std::vector<Column>& columns, uint8_t* base,
                 const std::function<DbValue(const std::string& column)>& value) {
  for (const Column& c : columns) {
    if (c.type == FieldType::None) continue;
    // Integers stay integers on the way to Encode; passing them through a double could lose low
    // bits of a large value.
    const DbValue v = value(c.name);
    Value x;
    if (v.IsNull()) x = Value::Int(0);
    else if (v.kind() == DbValue::Kind::Integer) x = Value::Int(v.AsInt64());
    else x = Value::Real(v.AsDouble());
    Encode(base, c, x);
  }
}

}  // namespace nrv
