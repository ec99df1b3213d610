#pragma once

// The meters of the Nrv Modbus families as the tests know them, written
// down field by field from the meters' own layout tables and kept apart
// from the plug-ins' column tables: where each stored column lies in a
// day record, an hour record or a register block (offset, width and type),
// and how its value is scaled. From one such layout the tests build a
// meter's memory (records as the meter sends them, register blocks in the
// meter's byte order) and compute what every stored column must hold.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NrvSimulator.h"
#include "runtime/DateTime.h"

namespace nrvsim::layout {

// How a field lies in its bytes (little-endian in records and converted
// blocks; a register block sends every 16-bit register high byte first and
// a 32-bit value high register first).
enum class Type : uint8_t {
  U8,
  U16,
  I16,
  U32,
  I32,
  F32,
  Pair,  // uint32 whole part, then float32 fraction; the value is their sum
  None,  // a column nothing fills: NULL
};

// How the field's bytes become the column's value.
enum class Scale : uint8_t {
  Int,         // the integer (signed for I16 and I32)
  Centi,       // the integer x 0.01
  Milli,       // the integer x 0.001
  Low7,        // the integer AND 0x7F
  LowNibble,   // bits 0-3
  HighNibble,  // bits 4-7, shifted down
  Real,        // the float, or the pair's sum
  WholeCenti,  // the integer x 0.01, truncated toward zero
  WholeMilli,  // the integer x 0.001, truncated toward zero
  FloatCenti,  // the integer x 0.01 kept as a float32
  FloatMilli,  // the integer x 0.001 kept as a float32
  Bit6,        // bit 6 of the word, 0 or 1
  Bit7,        // bit 7 of the word, 0 or 1
};

// How the day the meter has not closed yet takes a day column from the
// hours read of that day.
enum class Rule : uint8_t {
  None,   // stays zero
  Sum,    // the sum of the hours' column of the same name
  Total,  // the closed day's running total plus the sum of the hours' <name>_PER
  Or,     // bitwise OR of the hours' values
  Mean,   // sum / number of hours, toward zero
  Last,   // the value of the last hour in reading order (the earliest)
  Base,   // the closed day's value
};

// Where the current row's field comes from.
enum class From : uint8_t { Record, Input, Settings };

struct Field {
  std::string column;
  uint16_t at = 0;
  Type type = Type::None;
  Scale scale = Scale::Int;
  From from = From::Record;
  Rule rule = Rule::None;  // day columns
};
using Fields = std::vector<Field>;

// Columns named prefix + each name + suffix, `step` bytes apart from `at`.
Fields Run(const std::string& prefix, const std::vector<std::string>& names, const std::string& suffix, uint16_t at,
           uint16_t step, Type type, Scale scale = Scale::Int, From from = From::Record);
// The fields of heat system n: "C<n>_" before each name, `base + stride (n - 1)`
// added to each offset.
Fields System(const Fields& one, int n, uint16_t base, uint16_t stride);
Fields operator+(Fields a, const Fields& b);

// How a register block turns from the meter's order into little-endian:
// entries {kind, count} from register 0 on; kind 0 swaps the bytes of count
// registers, kind 1 reverses the four bytes of count 32-bit values, kind 2
// leaves count registers as they are.
struct MapEntry {
  uint8_t kind;
  uint16_t count;
};
using ByteMap = std::vector<MapEntry>;
// Applies the map in place (either way: each step undoes itself).
void Reorder(Bytes& block, const ByteMap& map);

// One family: what its meter sends and what its plug-in stores.
struct FamilyLayout {
  std::string name;    // "Nrv100"
  std::string plugin;  // "Nrv100_Dev"
  FamilyTable table{};  // record shapes and ring words for the simulator
  Bytes ident;         // identification data
  std::string meterName, modelName;  // "НРВ-Н100", "НРВ-Н100.1.1"
  uint16_t model = 0, version = 0;   // of the identification: the header row's GLOBAL_VER, HDR_VER
  uint16_t settingsBytes = 0, inputBytes = 0;
  uint16_t hourRingAt = 0, dayRingAt = 0;  // input bytes of the three ring words
  std::string dayTable, hourTable, curTable;
  Fields day, hour, current;
  // Ranges of the settings block that the meter sends as bytes (left in
  // its own order): {from, length}.
  std::vector<std::pair<uint16_t, uint16_t>> settingsText;
  ByteMap settingsMap, inputMap;
};

const FamilyLayout& Nrv100Layout();
const FamilyLayout& Nrv130Layout();
const FamilyLayout& Nrv30Layout();
const FamilyLayout& Nrv20Layout();
const FamilyLayout& Nrv120Layout();
const FamilyLayout& Wz03Layout();

// A register block built field by field: the converted (little-endian)
// bytes, and the block as the meter sends it.
class Block {
 public:
  explicit Block(size_t bytes) : host_(bytes, 0) {}
  void Put(uint16_t at, Type type, double value);
  void PutText(uint16_t at, const std::string& text);
  void PutClock(uint16_t at, int y, int mo, int d, int h, int mi, int s);
  const Bytes& Host() const { return host_; }
  Bytes Meter() const;

 private:
  Bytes host_;
  std::map<uint16_t, Type> fields_;
};

// A value for field i of a record or block with seed s: every field of one
// record differs from its neighbours, and the same field differs between
// records.
double Sample(const Field& f, int i, int seed);

// Writes the fields' sample values into the bytes (little-endian).
void Fill(uint8_t* base, const Fields& fields, int seed);

// The column's value from the field's bytes (nothing: NULL).
std::optional<double> Expected(const uint8_t* base, const Field& f);

// A meter of the family with the records and clock below, its memory built
// from the layout alone: day records of 12-14 March 2024 at ring indexes
// 0-2 and five hour records at indexes 0-4. Without `openDay` the hours are
// 13.03 23:00 and 14.03 20:00-23:00 and the clock stands at 15.03.2024
// 00:30:00 (no hour of the clock's day yet, so every stored row is a record
// the meter sent); with it the hours are 14.03 22:00, 23:00 and 15.03
// 00:00-02:00 and the clock stands at 15.03.2024 03:30:00, so the read
// builds the open day of 15 March from its three hours.
struct Meter {
  Memory memory;
  TDateTime clock = 0;
  Bytes settings, input;           // converted blocks
  std::vector<Bytes> days, hours;  // ring order
};
Meter BuildMeter(const FamilyLayout& f, bool openDay = false);

// The record of the open day built from its hours over the closed days,
// both newest first: the totals (and the Base columns) of the closed day
// with the greatest WORKTIME_TOTAL, then the hours by the day columns'
// rules; bytes 0-3 those of the newest hour, its hour + 1 in byte 3.
Bytes OpenDay(const FamilyLayout& f, const std::vector<Bytes>& daysNewestFirst,
              const std::vector<Bytes>& hoursNewestFirst);

}  // namespace nrvsim::layout
