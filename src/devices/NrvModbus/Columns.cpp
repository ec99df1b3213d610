/*
 * Reads and writes single fields at byte offsets in little-endian order, whatever the host's own
 * order, and maps them to and from column values. Expand turns a table's specification into a flat
 * column list, which the other functions then take one column at a time. Decode goes from bytes to
 * a value through ReadInt or ReadRaw, and Encode goes back, undoing the scale. No function checks
 * a buffer length, so the caller's block must cover the column's offset plus its field size.
 */
#include "devices/NrvModbus/Columns.h"

#include <cmath>
#include <cstring>

namespace nrv {

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened before the shift; a plain int shifted by 24 could run into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
float GetF32(const uint8_t* p) {
  uint32_t u = GetU32(p);
  float f;
  // Copying the bits through memcpy avoids the aliasing and alignment trouble of a pointer cast.
  std::memcpy(&f, &u, 4);
  return f;
}
double GetF64(const uint8_t* p) {
  uint64_t u = static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutF32(uint8_t* p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  PutU32(p, u);
}
void PutF64(uint8_t* p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  PutU32(p, static_cast<uint32_t>(u));
  PutU32(p + 4, static_cast<uint32_t>(u >> 32));
}

std::vector<Column> Expand(const TableSpec& table) {
  std::vector<Column> out;
  for (const ColumnSpec& s : table.general) out.push_back({s.name, s.offset, s.type, s.conv, s.rule, s.sqlType});
  for (int n = 1; n <= table.systems; ++n) {
    // With systemBase 100 and stride 40, system 3 starts at 180, and its field at offset 6 lies at
    // 186.
    const uint16_t base = static_cast<uint16_t>(table.systemBase + table.stride * (n - 1));
    for (const ColumnSpec& s : table.system) {
      // The no-offset mark must pass through unchanged; with the base added it would look like a
      // real position.
      const uint16_t at = s.offset == kNoOffset ? kNoOffset : static_cast<uint16_t>(base + s.offset);
      out.push_back({"C" + std::to_string(n) + "_" + s.name, at, s.type, s.conv, s.rule, s.sqlType});
    }
  }
  return out;
}

int FieldSize(FieldType type) {
  switch (type) {
    case FieldType::U8: return 1;
    case FieldType::U16:
    case FieldType::I16: return 2;
    case FieldType::U32:
    case FieldType::I32:
    case FieldType::F32: return 4;
    case FieldType::Split: return 8;
    case FieldType::None: return 0;
  }
  return 0;
}

std::string SqlType(const Column& c) {
  // A type given in the table wins over the one derived from field and conversion.
  if (c.sqlType) return c.sqlType;
  if (c.type == FieldType::None) return "DOUBLE PRECISION";
  switch (c.conv) {
    case Conv::Low7:
    case Conv::LowNibble:
    case Conv::HighNibble: return "SMALLINT";
    case Conv::Flag:
    case Conv::Int:
      if (c.type == FieldType::U8) return "SMALLINT";
      // An unsigned 32-bit value can reach 4294967295, ten digits, which a signed INTEGER cannot
      // hold.
      if (c.type == FieldType::U32) return "NUMERIC(10)";
      return "INTEGER";
    default: return "DOUBLE PRECISION";
  }
}

Value Value::Real(double v) { return std::isfinite(v) ? Value{Kind::Real, 0, v} : Value{}; }

int64_t ReadInt(const uint8_t* base, const Column& c) {
  const uint8_t* p = base + c.offset;
  switch (c.type) {
    case FieldType::U8: return p[0];
    case FieldType::U16: return GetU16(p);
    case FieldType::I16: return static_cast<int16_t>(GetU16(p));
    case FieldType::U32:
    // Of a split total only the integer part is read here, so comparing seeds ignores the
    // fraction.
    case FieldType::Split: return GetU32(p);
    case FieldType::I32: return static_cast<int32_t>(GetU32(p));
    // A float field gives 0 here; callers that may meet one have to use ReadRaw.
    default: return 0;
  }
}

double ReadRaw(const uint8_t* base, const Column& c) {
  const uint8_t* p = base + c.offset;
  switch (c.type) {
    case FieldType::F32: return GetF32(p);
    case FieldType::Split:
      return static_cast<double>(static_cast<long double>(GetU32(p)) + static_cast<long double>(GetF32(p + 4)));
    case FieldType::None: return 0;
    default: return static_cast<double>(ReadInt(base, c));
  }
}

Value Decode(const uint8_t* base, const Column& c) {
  // The offset is tested before any read, since kNoOffset would point 65535 bytes past the base.
  if (c.type == FieldType::None || c.offset == kNoOffset) return {};
  switch (c.conv) {
    case Conv::Int:
      if (c.type == FieldType::F32) return Value::Real(ReadRaw(base, c));
      // A 32-bit field is written as a signed 32-bit number: a word with
      // bit 31 set comes out negative.
      if (c.type == FieldType::U32) return Value::Int(static_cast<int32_t>(GetU32(base + c.offset)));
      return Value::Int(ReadInt(base, c));
    case Conv::Flag: return Value::Int(ReadInt(base, c));
    case Conv::Low7: return Value::Int(ReadInt(base, c) & 0x7F);
    case Conv::LowNibble: return Value::Int(ReadInt(base, c) & 0x0F);
    // For the byte 0xA5 this gives 10, and LowNibble gives 5.
    case Conv::HighNibble: return Value::Int((ReadInt(base, c) >> 4) & 0x0F);
    case Conv::Centi: return Value::Real(static_cast<double>(static_cast<long double>(ReadInt(base, c)) * 0.01L));
    case Conv::Milli: return Value::Real(static_cast<double>(static_cast<long double>(ReadInt(base, c)) * 0.001L));
    case Conv::Real: return Value::Real(ReadRaw(base, c));
  }
  return {};
}

void Encode(uint8_t* base, const Column& c, const Value& v) {
  if (c.type == FieldType::None || c.offset == kNoOffset) return;
  uint8_t* p = base + c.offset;
  const double x = v.kind == Value::Kind::Null ? 0.0 : v.AsDouble();
  // A nibble shares its byte with the other one.
  if (c.conv == Conv::LowNibble || c.conv == Conv::HighNibble) {
    const int shift = c.conv == Conv::HighNibble ? 4 : 0;
    const auto nibble = static_cast<uint8_t>((static_cast<int64_t>(x) & 0x0F) << shift);
    // Only the four chosen bits change: writing 3 to the high nibble of 0xA5 gives 0x35. The two
    // columns of a byte can therefore be encoded in either order.
    p[0] = static_cast<uint8_t>((p[0] & ~(0x0F << shift)) | nibble);
    return;
  }
  double scaled = x;
  // Rounding comes before the cast below, which truncates: 0.29 x 100 is slightly under 29 in
  // binary and would otherwise be stored as 28.
  if (c.conv == Conv::Centi) scaled = std::round(x * 100.0);
  if (c.conv == Conv::Milli) scaled = std::round(x * 1000.0);
  if (c.conv == Conv::Low7) scaled = static_cast<double>(static_cast<int64_t>(x) & 0x7F);
  if (c.conv == Conv::Flag) scaled = x != 0 ? 1 : 0;
  // An integer for an Int column skips the detour through double, which is exact only up to 2^53;
  // a real value there loses its fraction, so 12.9 is stored as 12.
  const int64_t n = v.kind == Value::Kind::Integer && c.conv == Conv::Int ? v.i : static_cast<int64_t>(scaled);
  switch (c.type) {
    case FieldType::U8: p[0] = static_cast<uint8_t>(n); break;
    case FieldType::U16:
    case FieldType::I16: PutU16(p, static_cast<uint16_t>(n)); break;
    case FieldType::U32:
    case FieldType::I32: PutU32(p, static_cast<uint32_t>(n)); break;
    // Float fields take the value itself, not the scaled one, just as Decode reads them unscaled
    // under Real.
    case FieldType::F32: PutF32(p, static_cast<float>(x)); break;
    case FieldType::Split: {
      // 12345.75 is stored as the integer 12345 and the float 0.75, so the small fraction keeps
      // its precision beside a large total.
      const double whole = std::trunc(x);
      PutU32(p, static_cast<uint32_t>(static_cast<int64_t>(whole)));
      PutF32(p + 4, static_cast<float>(x - whole));
      break;
    }
    case FieldType::None: break;
  }
}

}  // namespace nrv
