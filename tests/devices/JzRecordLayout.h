#pragma once

// The Jz devices' record layouts as test data: a field's byte in the record
// (0 is the echo), its form and its scale; records laid out from values and
// values read back, with the device's echo and sum. Written from the
// devices' layouts, never from the plug-ins' decoders.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "JzSimulator.h"
#include "PluginFixture.h"
#include "StoredRows.h"

namespace jzlayout {

using Bytes = std::vector<uint8_t>;

// Bcd: `size` packed decimal digits, least significant byte first, low
// nibble first; U8/U16/U24: little-endian binary; U16BE high byte first.
enum class Type { Bcd, U8, U16, U24, U16BE };
struct Field {
  const char* name;
  int at;  // byte of the record (0 is the echo)
  Type type;
  int size = 0;  // digits of a Bcd field
  double scale = 1;
};

inline const Field& Find(std::span<const Field> l, const char* name) {
  for (const Field& f : l)
    if (std::strcmp(f.name, name) == 0) return f;
  std::abort();
}

inline void Put(std::span<const Field> l, const char* name, Bytes& r, int64_t raw) {
  const Field& f = Find(l, name);
  uint8_t* p = r.data() + f.at;
  switch (f.type) {
    case Type::Bcd:
      for (int i = 0; i < f.size; ++i, raw /= 10) {
        const uint8_t d = static_cast<uint8_t>(raw % 10);
        p[i / 2] = i % 2 == 0 ? static_cast<uint8_t>((p[i / 2] & 0xF0) | d) : static_cast<uint8_t>((p[i / 2] & 0x0F) | d << 4);
      }
      break;
    case Type::U24: p[2] = static_cast<uint8_t>(raw >> 16); [[fallthrough]];
    case Type::U16: p[1] = static_cast<uint8_t>(raw >> 8); [[fallthrough]];
    case Type::U8: p[0] = static_cast<uint8_t>(raw); break;
    case Type::U16BE:
      p[0] = static_cast<uint8_t>(raw >> 8);
      p[1] = static_cast<uint8_t>(raw);
      break;
  }
}

inline double Get(std::span<const Field> l, const char* name, const Bytes& r) {
  const Field& f = Find(l, name);
  const uint8_t* p = r.data() + f.at;
  int64_t v = 0;
  switch (f.type) {
    case Type::Bcd:
      for (int i = f.size - 1; i >= 0; --i) v = v * 10 + ((i % 2 == 0 ? p[i / 2] : p[i / 2] >> 4) & 0x0F);
      break;
    case Type::U24: v = p[0] | p[1] << 8 | p[2] << 16; break;
    case Type::U16: v = p[0] | p[1] << 8; break;
    case Type::U8: v = p[0]; break;
    case Type::U16BE: v = p[0] << 8 | p[1]; break;
  }
  return static_cast<double>(v) * f.scale;
}

// A whole record: the data laid by `values`, then echo and sum.
inline Bytes Record(std::span<const Field> l, size_t size, uint8_t echo, const std::vector<std::pair<const char*, int64_t>>& values) {
  Bytes r(size, 0);
  for (const auto& [name, v] : values) Put(l, name, r, v);
  return jzsim::ByteAnswer(echo, std::span<const uint8_t>(r.data() + 1, size - 3));
}

// A Jz plug-in reading a simulated device over the pseudo-terminal, in the
// byte mode (parameter false) or the Modbus mode (true).
class ReadFixture : public PluginFixture, public ::testing::WithParamInterface<bool> {
 protected:
  explicit ReadFixture(const char* plugin) : PluginFixture(plugin, 300, 100) {}
  // A scheduled read of days and hours of the device at `address`.
  Finished ReadDevice(jzsim::Simulator& sim, int32_t address) {
    pty_.SetAnswer(jzsim::AnswerFunction(sim));
    if (!transfer_) transfer_ = Transfer(transferDb_.get(), true);
    stFunctionParams cmd = Read();
    cmd.UseRs232485 = GetParam() ? 1 : 0;
    cmd.ReadAllDevices = address;
    return Run(transfer_, cmd);
  }
  std::vector<StoredRow> Rows(const std::string& sql) { return StoredRows(*tdb_.Connect(), sql); }
};

inline std::string ModeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Modbus" : "ByteMode"; }

}  // namespace jzlayout
