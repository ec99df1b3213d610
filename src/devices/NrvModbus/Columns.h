#pragma once

// The column tables of the Nrv families: one table per stored table, each
// entry {column, offset, type, conversion, day rule}. A family declares its
// tables as data; the same entries make the CREATE TABLE text, decode a page
// into column values, bind the inserts, and turn exported rows back into
// pages. The unfinished day is built from the day table's rules.
//
// Offsets count from the start of the source of the table: the record
// payload for day and hour rows, the archive header for the current row.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nrv {

// How a field lies in the bytes (little-endian).
enum class FieldType : uint8_t {
  U8,
  U16,
  I16,
  U32,
  I32,    // a 32-bit count or mask kept in a signed INTEGER column
  F32,
  Split,  // uint32 integer part, then float32 fraction; the value is their sum
  None,   // a column the family keeps empty
};

// How the field becomes the column's value.
enum class Conv : uint8_t {
  Int,    // the integer as it is (8- and 16-bit unsigned types stay unsigned, 32-bit ones are signed)
  Centi,  // integer x 0.01
  Milli,  // integer x 0.001
  Low7,   // the integer AND 0x7F
  LowNibble,   // bits 0-3 of a byte
  HighNibble,  // bits 4-7 of a byte, shifted down
  Real,   // float32 or split total
  Flag,   // a flag byte: read as it is, written as 1 when not 0, else 0
};

// How the unfinished day takes the field from the hours of the day.
enum class DayRule : uint8_t {
  None,
  Sum,    // sum of the hours' values of the same column
  Total,  // the day's running total (seeded) plus the hours' <name>_PER
  Or,     // bitwise OR of the hours' values
  Mean,   // sum of the hours' values / number of hours, toward zero
  Last,   // the value of the last hour page
  Base,   // the value of the day whose seed column is greatest (no hour part)
};

inline constexpr uint16_t kNoOffset = 0xFFFF;

struct ColumnSpec {
  const char* name;  // without the heat-system prefix for system columns
  uint16_t offset;   // within the block of a system for system columns
  FieldType type;
  Conv conv = Conv::Int;
  DayRule rule = DayRule::None;
  const char* sqlType = nullptr;  // the column's SQL type when not the one its field implies
};

// A table's value columns: the general ones, then `systems` heat systems of
// the same columns, named "C<n>_" + name, each block `stride` bytes after
// the previous one from `systemBase` on.
struct TableSpec {
  const char* name;                   // "Nrv100_DAY"
  std::span<const ColumnSpec> general;
  std::span<const ColumnSpec> system;
  uint16_t systemBase = 0;
  uint16_t stride = 0;
  int systems = 4;
};

// One column of a table, spelt out.
struct Column {
  std::string name;
  uint16_t offset = kNoOffset;
  FieldType type = FieldType::None;
  Conv conv = Conv::Int;
  DayRule rule = DayRule::None;
  const char* sqlType = nullptr;
};

std::vector<Column> Expand(const TableSpec& table);

// The SQL type a column is created with.
std::string SqlType(const Column& c);
// Bytes the field takes.
int FieldSize(FieldType type);

// A column's value: nothing (NULL), an integer or a real number.
struct Value {
  enum class Kind { Null, Integer, Real } kind = Kind::Null;
  int64_t i = 0;
  double r = 0;
  static Value Int(int64_t v) { return {Kind::Integer, v, 0}; }
  static Value Real(double v);  // a value that is no finite number is NULL
  double AsDouble() const { return kind == Kind::Integer ? static_cast<double>(i) : r; }
};

// The raw integer or float of a field (no conversion).
int64_t ReadInt(const uint8_t* base, const Column& c);
double ReadRaw(const uint8_t* base, const Column& c);
// The column's value from its bytes.
Value Decode(const uint8_t* base, const Column& c);
// Writes a column's value back into its bytes (scaled values rounded to
// the nearest unit; a split total as integer part and fraction). NULL
// writes zero.
void Encode(uint8_t* base, const Column& c, const Value& v);

// Little-endian helpers.
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);
float GetF32(const uint8_t* p);
double GetF64(const uint8_t* p);
void PutU16(uint8_t* p, uint16_t v);
void PutU32(uint8_t* p, uint32_t v);
void PutF32(uint8_t* p, float v);
void PutF64(uint8_t* p, double v);

}  // namespace nrv
