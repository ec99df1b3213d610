/*
 * Describes where each meter family keeps its values, and uses those descriptions both to
 * fabricate a meter and to work out what a reader should get from it. The Make functions join
 * column lists with Run, System and operator+, and DayRules then marks how each day column is
 * accumulated. BuildMeter fills blocks and records from the lists and keeps the blocks in host
 * order and in meter order. Expected decodes one field from host-order bytes, while OpenDay folds
 * hour records into a day that has no record yet. Offsets are bytes throughout, and a column's
 * place in its list also determines its sample value.
 */
#include "NrvLayouts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nrvsim::layout {

namespace {

// Lowest byte first whatever the machine's own order: 0x1234 in two bytes becomes 34 12. Bits
// above the requested width are dropped, and bytes may be at most 8.
void PutLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Never extends the sign, so callers that want a negative number cast the result to int16_t or
// int32_t themselves.
uint64_t GetLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
// Copies the bit pattern instead of converting the number, so GetFloat returns exactly the float
// that was stored.
void PutFloat(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutLe(p, u, 4);
}
float GetFloat(const uint8_t* p) {
  const auto u = static_cast<uint32_t>(GetLe(p, 4));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// The value as the field's bytes hold it.
void Write(uint8_t* p, Type type, double v) {
  // The value must fit the type. Signed and 16-bit values pass through a signed integer first,
  // because converting a negative double straight to an unsigned type is undefined; -1000 is thus
  // stored as 64536.
  switch (type) {
    case Type::U8: p[0] = static_cast<uint8_t>(v); break;
    case Type::U16:
    case Type::I16: PutLe(p, static_cast<uint16_t>(static_cast<int32_t>(v)), 2); break;
    case Type::U32:
    // The 64-bit step leaves room for unsigned values above 2147483647, which an int32_t could not
    // hold.
    case Type::I32: PutLe(p, static_cast<uint32_t>(static_cast<int64_t>(v)), 4); break;
    case Type::F32: PutFloat(p, static_cast<float>(v)); break;
    case Type::Pair: {
      // A total is split into an unsigned whole part and a float fraction: 1000000.25 becomes
      // 1000000 and 0.25. This needs a value that is not negative and below 2 to the 32nd.
      const double whole = std::trunc(v);
      PutLe(p, static_cast<uint32_t>(whole), 4);
      PutFloat(p + 4, static_cast<float>(v - whole));
      break;
    }
    case Type::None: break;
  }
}

// Bit columns share their word with a scheme column that is written whole, so writing them too
// would overwrite it. Columns of type None have no bytes to write.
bool ReadOnly(const Field& f) { return f.type == Type::None || f.scale == Scale::Bit6 || f.scale == Scale::Bit7; }

// ---- the families ----------------------------------------------------------------------

FamilyLayout Head(const char* name, const char* plugin, FamilyTable table, Bytes ident, uint16_t settingsBytes,
                  uint16_t inputBytes, uint16_t hourRingAt, uint16_t dayRingAt, const char* stem) {
  // The two ring offsets are in bytes while the table counts words, so they must be twice the
  // table's numbers: word 113 is byte 226. Model, version and display names are left for Names to
  // set. Families given the same stem get the same three table names.
  FamilyLayout f;
  f.name = name;
  f.plugin = plugin;
  f.table = table;
  f.ident = std::move(ident);
  f.settingsBytes = settingsBytes;
  f.inputBytes = inputBytes;
  f.hourRingAt = hourRingAt;
  f.dayRingAt = dayRingAt;
  f.dayTable = std::string(stem) + "_DAY";
  f.hourTable = std::string(stem) + "_HOUR";
  f.curTable = std::string(stem) + "_CUR";
  f.settingsText = {{20, 32}};  // registers 40011-40026: characters
  return f;
}

using S = Scale;
using T = Type;

// Tag, model code (low byte first), version major and minor.
Bytes NrvIdent(const char* tag, uint16_t model, uint8_t version) {
  // Ten bytes, of which the tag takes exactly six. The minor version is fixed at 7 and has to
  // agree with the low byte of the version passed to Names.
  Bytes b(10, 0);
  std::memcpy(b.data(), tag, 6);
  b[6] = static_cast<uint8_t>(model & 0xFF), b[7] = static_cast<uint8_t>(model >> 8), b[8] = version, b[9] = 7;
  return b;
}

// The day columns' rules: running totals, period sums, flag masks, means;
// the scheme columns as the family keeps them.
void DayRules(Fields& day, Rule scheme) {
  // The length test comes first, since a name shorter than the tail would make the start position
  // wrap around.
  auto ends = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Order matters: NS_TOTAL also ends in _TOTAL and would be added up as a running total if the
  // mask test did not catch it first. A name that matches nothing becomes a mean, so a new column
  // with another meaning needs its own test. Call this only when the list is complete, as columns
  // added later get no rule here.
  for (Field& f : day) {
    const std::string& c = f.column;
    if (c == "SYSERR" || c == "SYSFLAG" || c == "NS_TOTAL" || ends(c, "NS_CHN") || ends(c, "NS_CON"))
      f.rule = Rule::Or;
    else if (c.find("SHM") != std::string::npos)
      f.rule = scheme;
    else if (c == "FUNCA" || c == "FUNCB")
      f.rule = Rule::Last;
    else if (ends(c, "_TOTAL"))
      f.rule = Rule::Total;
    else if (ends(c, "_PER"))
      f.rule = Rule::Sum;
    else
      f.rule = Rule::Mean;  // the mean temperatures and pressures
  }
}

// The version packs major times 256 plus minor, so 2 * 256 + 7 stands for 2.7.
void Names(FamilyLayout& f, const char* meter, const char* model, uint16_t code, uint16_t version) {
  f.meterName = meter;
  f.modelName = model;
  f.model = code;
  f.version = version;
}

// НРВ-Н100: a 34-byte common part and four 111-byte system parts per day,
// 24 and four 58-byte parts per hour, four 148-byte system blocks in the
// input block from byte 38.
FamilyLayout MakeNrv100() {
  // The record sizes follow from their parts: 34 + 4 * 111 = 478 bytes for a day and 24 + 4 * 58 =
  // 256 for an hour. A change to a part has to be carried into the total and into the System calls
  // below.
  FamilyLayout f = Head("Nrv100", "Nrv100_Dev", {"Nrv100", {{34, 111}, {24, 58}}, 478, 256, 315, 318},
                        NrvIdent("NRV100", 257, 2), 1476, 934, 630, 636, "NRV100");
  Names(f, "НРВ-Н100", "НРВ-Н100.1.1", 257, 2 * 256 + 7);
  // Each entry is a kind and a count, as Reorder reads them. The runs add up to the block's 934
  // bytes; one system's 148 bytes are 32 four-byte values followed by 10 words, repeated four
  // times.
  f.inputMap = {{0, 8}, {1, 2}, {0, 7}, {1, 32}, {0, 10}, {1, 32}, {0, 10}, {1, 32}, {0, 10}, {1, 32}, {0, 10},
                {0, 15}, {1, 18}, {0, 6}, {1, 8}, {0, 34}, {0, 29}, {1, 8}};
  f.settingsMap = {{1, 1}, {0, 8}, {2, 16}, {0, 1}, {1, 12}, {0, 2}, {1, 6}, {0, 24}, {1, 4}, {0, 22}, {0, 1}, {1, 2},
                   {0, 2}, {1, 1}};
  // One system's settings after its 18-byte head. With the head these 218 bytes make the 236-byte
  // stride used for the settings columns below.
  const ByteMap system = {{0, 8}, {1, 12}, {0, 68}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}};
  for (int n = 0; n < 4; ++n) {
    f.settingsMap.insert(f.settingsMap.end(), system.begin(), system.end());
    // Adds the head of the next system. The first head already ends the list above, and the fourth
    // system has none after it.
    if (n < 3) f.settingsMap.insert(f.settingsMap.end(), {{0, 1}, {1, 2}, {0, 2}, {1, 1}});
  }
  f.settingsMap.insert(f.settingsMap.end(), {{0, 5}, {2, 20}, {0, 4}, {1, 1}, {0, 14}, {1, 14}, {2, 34}, {1, 1},
                                             {0, 7}, {1, 1}, {0, 9}, {2, 16}, {0, 4}});
  f.day = {
      {"WORKTIME_PER", 4, T::U16},        {"OFFPOWER_PER", 6, T::U16},      {"TCW_MID", 8, T::I16, S::Centi},
      {"PCW_MID", 10, T::U16, S::Milli},  {"TAIR_MID", 12, T::I16, S::Centi}, {"SYSERR", 14, T::U16},
      {"SYSFLAG", 16, T::U16},            {"NS_TOTAL", 18, T::U16},         {"WORKTIME_TOTAL", 20, T::U32},
      {"OFFPOWER_TOTAL", 24, T::U32},
  };
  // Offsets here count from the start of one system part; System later adds the base and the
  // prefix. The last total ends at byte 107, so the final four bytes of each 111-byte part carry
  // no column.
  const Fields daySystem =
      Run("", {"QO_PER", "QGVS_PER", "G1_PER", "G2_PER", "G3_PER", "V1_PER", "V2_PER", "V3_PER"}, "", 0, 4, T::F32,
          S::Real) +
      Run("T", {"1", "2", "3"}, "", 32, 2, T::I16, S::Centi) + Run("P", {"1", "2", "3"}, "", 38, 2, T::U16, S::Milli) +
      Fields{{"SHM", 44, T::U8, S::Low7}, {"NS_CHN", 45, T::U32}, {"NS_CON", 49, T::U16}} +
      Run("NSTIME", {"1", "2", "3"}, "_PER", 51, 2, T::U16) + Fields{{"WORKCONTIME_PER", 57, T::U16}} +
      Run("", {"QO_TOTAL", "QGVS_TOTAL", "G1_TOTAL", "G2_TOTAL", "G3_TOTAL", "V1_TOTAL", "V2_TOTAL", "V3_TOTAL"}, "",
          59, 4, T::F32, S::Real) +
      Run("NSTIME", {"1", "2", "3"}, "_TOTAL", 91, 4, T::U32) + Fields{{"WORKCONTIME_TOTAL", 103, T::U32}};
  // System 2 starts at 34 + 111 = 145, so its T1, at 32 within the part, becomes C2_T1 at byte
  // 177.
  for (int n = 1; n <= 4; ++n) f.day = f.day + System(daySystem, n, 34, 111);
  // This family takes the scheme from the latest hour of the open day, not from the last closed
  // day.
  DayRules(f.day, Rule::Last);

  f.hour = {
      {"WORKTIME_PER", 4, T::U8},        {"OFFPOWER_PER", 5, T::U8},         {"TCW_MID", 6, T::I16, S::Centi},
      {"PCW_MID", 8, T::U16, S::Milli},  {"TAIR_MID", 10, T::I16, S::Centi}, {"SYSERR", 12, T::U16},
      {"SYSFLAG", 14, T::U16},           {"NS_TOTAL", 16, T::U16},
  };
  // Same order as the day part up to NS_CON, but the times shrink to one byte each and there are
  // no running totals.
  const Fields hourSystem =
      Run("", {"QO_PER", "QGVS_PER", "G1_PER", "G2_PER", "G3_PER", "V1_PER", "V2_PER", "V3_PER"}, "", 0, 4, T::F32,
          S::Real) +
      Run("T", {"1", "2", "3"}, "", 32, 2, T::I16, S::Centi) + Run("P", {"1", "2", "3"}, "", 38, 2, T::U16, S::Milli) +
      Fields{{"SHM", 44, T::U8, S::Low7}, {"NS_CHN", 45, T::U32}, {"NS_CON", 49, T::U16}} +
      Run("NSTIME", {"1", "2", "3"}, "_PER", 51, 1, T::U8) + Fields{{"WORKCONTIME_PER", 54, T::U8}};
  for (int n = 1; n <= 4; ++n) f.hour = f.hour + System(hourSystem, n, 24, 58);

  const From in = From::Input, set = From::Settings;
  // Unlike the record columns, each of these names its block, since the heat unit and the formula
  // words come from the settings and the rest from the input block.
  f.current = {
      {"CLEARARCHIVETIMER", 14, T::U16, S::Int, in},      {"TOTALWORKTIME", 16, T::U32, S::Int, in},
      {"TOTALOFFPOWERTIME", 20, T::U32, S::Int, in},      {"T_COLDWATER", 24, T::I16, S::FloatCenti, in},
      {"P_COLDWATER", 26, T::U16, S::FloatMilli, in},     {"T_AIR", 28, T::I16, S::FloatCenti, in},
      {"SYSERR", 30, T::U16, S::Int, in},                 {"SYSFLAG", 32, T::U16, S::Int, in},
      {"NS_TOTAL", 34, T::U16, S::Int, in},               {"DISCRETEOUTPUTS", 36, T::U16, S::Int, in},
      {"UNITOFMEASUREHEAT", 206, T::U16, S::Int, set},   // settings word 103
  };
  // Words 11, 12 and 13 of each system's 236-byte settings part from byte 238.
  for (int n = 1; n <= 4; ++n) {
    // System 2's settings start at 238 + 236 = 474, which puts its PARAMSMASK at byte 496.
    const auto at = static_cast<uint16_t>(238 + 236 * (n - 1));
    const std::string c = "C" + std::to_string(n) + "_";
    f.current.push_back({c + "PARAMSMASK", static_cast<uint16_t>(at + 22), T::U16, S::Int, set});
    f.current.push_back({c + "QO_FORMULA", static_cast<uint16_t>(at + 24), T::U16, S::Int, set});
    f.current.push_back({c + "QGVS_FORMULA", static_cast<uint16_t>(at + 26), T::U16, S::Int, set});
  }
  // The pairs advance by 8 bytes, a whole part and a fraction each. The RO and H columns have type
  // None: they are listed so that they keep their place, but nothing is stored for them and
  // Expected yields no value.
  const Fields curSystem =
      Run("", {"QSUM_TOTAL", "QO_TOTAL", "QGVS_TOTAL", "G1_TOTAL", "G2_TOTAL", "G3_TOTAL", "V1_TOTAL", "V2_TOTAL",
               "V3_TOTAL"},
          "", 0, 8, T::Pair, S::Real, in) +
      Run("", {"WO_CURR", "WGVS_CURR", "WSUM_CURR", "G1_CURR", "G2_CURR", "G3_CURR", "V1_CURR", "V2_CURR", "V3_CURR"},
          "", 72, 4, T::F32, S::Real, in) +
      Run("", {"RO1_CURR", "RO2_CURR", "RO3_CURR", "H1_CURR", "H2_CURR", "H3_CURR"}, "", 0, 0, T::None, S::Int, in) +
      Run("", {"WORKCONTIME_TOTAL", "NSTIME1_TOTAL", "NSTIME2_TOTAL", "NSTIME3_TOTAL", "NS_CHN"}, "", 108, 4, T::U32,
          S::Int, in) +
      Fields{{"NS_CON", 128, T::U16, S::Int, in}} + Run("T", {"1", "2", "3"}, "", 130, 2, T::I16, S::Centi, in) +
      Run("P", {"1", "2", "3"}, "", 136, 2, T::U16, S::Milli, in) +
      Run("DT", {"1", "2"}, "", 142, 2, T::I16, S::Centi, in) + Fields{{"SHM", 146, T::U16, S::Low7, in}};
  for (int n = 1; n <= 4; ++n) f.current = f.current + System(curSystem, n, 38, 148);
  return f;
}

// The one-system meters of the Nrv130 sources: 191-byte day and 100-byte
// hour records, the same current values in both blocks.
const std::vector<std::string> kEleven = {"Q1", "Q2", "G1", "G2", "G3", "G4", "V1", "V2", "V3", "V4", "V5"};

FamilyLayout MakeNrv130(bool nrv30) {
  // The flag changes names, tag, block sizes and byte-order maps only. Columns, record table and
  // the NRV130 stem are common to both meters, so an edit to a column list affects both.
  FamilyLayout f = Head(nrv30 ? "Nrv30" : "Nrv130", nrv30 ? "Nrv30_Dev" : "Nrv130_Dev",
                        {"Nrv130", {{0, 0, 191}, {0, 0, 100}, true}, 191, 100, 113, 116},
                        NrvIdent(nrv30 ? "NRV030" : "NRV130", 257, 1), static_cast<uint16_t>(nrv30 ? 628 : 756),
                        static_cast<uint16_t>(nrv30 ? 434 : 460), 226, 232, "NRV130");
  Names(f, nrv30 ? "НРВ-Н30" : "НРВ-Н130", nrv30 ? "НРВ-Н30.1.1" : "НРВ-Н130.1.1", 257, 256 + 7);
  // Common start of both input maps, up to byte 342; the branches below append what remains to 434
  // or 460 bytes. All current columns lie within the common start.
  f.inputMap = {{0, 8}, {1, 2}, {0, 5}, {1, 35}, {0, 10}, {1, 7}, {0, 17}, {1, 15}, {0, 5}, {1, 4}};
  if (nrv30) {
    f.inputMap.push_back({0, 46});
    f.settingsMap = {{1, 1}, {0, 8},  {2, 16}, {0, 1}, {1, 30},  {0, 41}, {1, 4}, {0, 17}, {0, 3}, {1, 2},
                     {0, 1}, {1, 1},  {0, 2},  {1, 1}, {0, 54},  {1, 8},  {0, 6}, {1, 1},  {0, 5}, {1, 4},
                     {0, 2}, {1, 1},  {0, 2},  {2, 34}, {1, 1},  {0, 7},  {1, 1}, {0, 5}};
  } else {
    f.inputMap.insert(f.inputMap.end(), {{0, 43}, {1, 8}});
    f.settingsMap = {{1, 1}, {0, 8}, {2, 16}, {0, 1}, {1, 30}, {0, 40}, {1, 4},  {0, 17}, {0, 3}, {1, 2},
                     {0, 1}, {1, 1}, {0, 2},  {1, 1}, {0, 54}, {1, 8},  {0, 5},  {2, 20}, {0, 4}, {1, 1},
                     {0, 7}, {1, 12}, {2, 34}, {1, 1}, {0, 7},  {1, 1},  {0, 5},  {1, 2},  {0, 3}};
  }
  // Columns are listed in output order, not by offset, which is why the totals at 109 and 113 come
  // early. Bytes 107-108 and 189-190 have no column, as a record carries its checksums there.
  f.day = Fields{
              {"WORKTIME_PER", 4, T::U16},      {"OFFPOWER_PER", 6, T::U16},      {"WORKTIME_TOTAL", 109, T::U32},
              {"OFFPOWER_TOTAL", 113, T::U32},  {"TCW_MID", 8, T::I16, S::Centi}, {"PCW_MID", 10, T::U16, S::Milli},
              {"SYSERR", 12, T::U16},           {"SYSFLAG", 14, T::U8},
          } +
          Run("C1_", kEleven, "_PER", 15, 4, T::F32, S::Real) +
          Run("C1_T", {"1", "2", "3", "4"}, "", 59, 2, T::I16, S::Centi) +
          Run("C1_T", {"1", "2", "3", "4"}, "_W", 67, 2, T::I16, S::Centi) +
          Run("C1_P", {"1", "2", "3", "4"}, "", 75, 2, T::U16, S::Milli) +
          Fields{{"C1_SHM1", 83, T::U8}, {"C1_SHM2", 84, T::U8}, {"C1_NS_CHN", 85, T::U32}, {"C1_NS_CON", 89, T::U32}} +
          Run("C1_NSTIME", {"1", "2", "3", "4"}, "_PER", 93, 2, T::U16) +
          Run("C1_", {"WORKCONTIME1", "WORKCONTIME2", "WORKV5TIME"}, "_PER", 101, 2, T::U16) +
          Run("C1_", kEleven, "_TOTAL", 117, 4, T::F32, S::Real) +
          Run("C1_NSTIME", {"1", "2", "3", "4"}, "_TOTAL", 161, 4, T::U32) +
          Run("C1_", {"WORKCONTIME1", "WORKCONTIME2", "WORKV5TIME"}, "_TOTAL", 177, 4, T::U32);
  // Scheme columns keep the last closed day's value here; the hours of an open day do not change
  // them.
  DayRules(f.day, Rule::Base);
  f.hour = Fields{
               {"WORKTIME_PER", 4, T::U8},       {"OFFPOWER_PER", 5, T::U8}, {"TCW_MID", 6, T::I16, S::Centi},
               {"PCW_MID", 8, T::U16, S::Milli}, {"SYSERR", 10, T::U16},     {"SYSFLAG", 12, T::U8},
           } +
           Run("C1_", kEleven, "_PER", 13, 4, T::F32, S::Real) +
           Run("C1_T", {"1", "2", "3", "4"}, "", 57, 2, T::I16, S::Centi) +
           Run("C1_T", {"1", "2", "3", "4"}, "_W", 65, 2, T::I16, S::Centi) +
           Run("C1_P", {"1", "2", "3", "4"}, "", 73, 2, T::U16, S::Milli) +
           Fields{{"C1_SHM1", 81, T::U8}, {"C1_SHM2", 82, T::U8}, {"C1_NS_CHN", 83, T::U32}, {"C1_NS_CON", 87, T::U32}} +
           Run("C1_NSTIME", {"1", "2", "3", "4"}, "_PER", 91, 1, T::U8) +
           Run("C1_", {"WORKCONTIME1", "WORKCONTIME2", "WORKV5TIME"}, "_PER", 95, 1, T::U8);
  const From in = From::Input;
  // The words at 222 and 224 are each read twice, once whole as a scheme and once for bit 7 alone.
  // The WORKCONTIME and WORKV5TIME totals precede the NSTIME totals, the reverse of their order in
  // the day record.
  f.current = Fields{
                  {"TOTALWORKTIME", 16, T::U32, S::Int, in},      {"TOTALOFFPOWERTIME", 20, T::U32, S::Int, in},
                  {"T_COLDWATER", 24, T::I16, S::WholeCenti, in}, {"P_COLDWATER", 26, T::U16, S::WholeMilli, in},
                  {"SYSERR", 28, T::U16, S::Int, in},             {"SYSFLAG", 30, T::U16, S::Int, in},
                  {"DISCRETEOUTPUTS", 32, T::U16, S::Int, in},    {"UNITOFMEASUREHEAT", 222, T::U16, S::Bit7, in},
                  {"V5VIS", 224, T::U16, S::Bit7, in},
              } +
              Run("C1_", kEleven, "_TOTAL", 34, 8, T::Pair, S::Real, in) +
              Run("C1_", {"W1", "W2", "G1", "G2", "G3", "G4", "V1", "V2", "V3", "V4", "V5"}, "_CURR", 122, 4, T::F32,
                  S::Real, in) +
              Fields{{"C1_NS_CHN", 166, T::U32, S::Int, in}, {"C1_NS_CON", 170, T::U32, S::Int, in}} +
              Run("C1_T", {"1", "2", "3", "4"}, "", 174, 2, T::I16, S::Centi, in) +
              Run("C1_P", {"1", "2", "3", "4"}, "", 182, 2, T::U16, S::Milli, in) +
              Run("C1_DT", {"1", "2"}, "", 190, 2, T::I16, S::Centi, in) +
              Run("C1_", {"WORKCONTIME1", "WORKCONTIME2", "WORKV5TIME"}, "_TOTAL", 194, 4, T::U32, S::Int, in) +
              Run("C1_NSTIME", {"1", "2", "3", "4"}, "_TOTAL", 206, 4, T::U32, S::Int, in) +
              Fields{{"C1_SHM1", 222, T::U16, S::Int, in}, {"C1_SHM2", 224, T::U16, S::Int, in}};
  return f;
}

// НРВ-Н20 and its НРВ-Н120 build: 128-byte day and 64-byte hour records,
// one heat system.
FamilyLayout MakeNrv20(bool nrv120) {
  // Both builds use the NRV120 stem and so the same table names; the tag, plugin name, block sizes
  // and maps tell them apart.
  FamilyLayout f = Head(nrv120 ? "Nrv120" : "Nrv20", nrv120 ? "Nrv120_Dev" : "Nrv20_Dev",
                        {"Nrv20", {{0, 0, 128}, {0, 0, 64}, true}, 128, 64, 72, 75},
                        NrvIdent(nrv120 ? "NRV120" : "NRV020", 257, 1), static_cast<uint16_t>(nrv120 ? 566 : 464),
                        static_cast<uint16_t>(nrv120 ? 310 : 288), 144, 150, "NRV120");
  Names(f, nrv120 ? "НРВ-Н120" : "НРВ-Н20", nrv120 ? "НРВ-Н120.1.1" : "НРВ-Н20.1.1", 257, 256 + 7);
  // Covers the first 224 bytes in both builds, which includes all current columns; the branches
  // complete the map to 310 or 288 bytes.
  f.inputMap = {{0, 8}, {1, 2}, {0, 5}, {1, 19}, {0, 6}, {1, 5}, {0, 16}, {1, 9}, {0, 3}, {1, 2}};
  if (nrv120) {
    f.inputMap.insert(f.inputMap.end(), {{0, 29}, {1, 7}});
    f.settingsMap = {{1, 1}, {0, 8}, {2, 16}, {0, 1}, {1, 18}, {0, 22}, {1, 4}, {0, 15}, {0, 2},  {1, 1},
                     {0, 1}, {1, 1}, {0, 31}, {1, 1}, {0, 1},  {1, 1},  {0, 1}, {1, 1},  {0, 6},  {2, 20},
                     {0, 4}, {1, 1}, {0, 6},  {1, 1}, {0, 1},  {1, 5},  {2, 34}, {1, 1}, {0, 7},  {1, 1},
                     {0, 5}, {1, 1}, {0, 4},  {2, 16}, {0, 3}, {1, 1},  {0, 1}};
  } else {
    f.inputMap.push_back({0, 32});
    // The 23 words here, against 22 in the other build, shift all later settings by two bytes, so
    // the maps cannot be swapped.
    f.settingsMap = {{1, 1}, {0, 8}, {2, 16}, {0, 1}, {1, 18}, {0, 23}, {1, 4}, {0, 15}, {0, 2}, {1, 1}, {0, 1},
                     {1, 1}, {0, 31}, {1, 1}, {0, 1}, {1, 1},  {0, 1},  {1, 1}, {0, 7},  {1, 1}, {0, 5}, {1, 1},
                     {0, 1}, {1, 2},  {0, 2}, {1, 1}, {0, 2},  {2, 34}, {1, 1}, {0, 7},  {1, 1}, {0, 5}};
  }
  const std::vector<std::string> six = {"QO", "G1", "G2", "V1", "V2", "V3"};
  // Bytes 68 to 71, between the period values and the totals, carry no column and stay zero in
  // built records.
  f.day = Fields{
              {"WORKTIME_PER", 4, T::U16},     {"OFFPOWER_PER", 6, T::U16},      {"WORKTIME_TOTAL", 72, T::U32},
              {"OFFPOWER_TOTAL", 76, T::U32},  {"TCW_MID", 8, T::I16, S::Centi}, {"PCW_MID", 10, T::U16, S::Milli},
              {"SYSERR", 12, T::U16},          {"SYSFLAG", 14, T::U8},
          } +
          Run("C1_", six, "_PER", 15, 4, T::F32, S::Real) +
          Run("C1_", {"T1", "T2", "T1_W", "T2_W"}, "", 39, 2, T::I16, S::Centi) +
          Run("C1_P", {"1", "2"}, "", 47, 2, T::U16, S::Milli) +
          Fields{{"C1_SHM", 51, T::U8}, {"C1_NS_CHN", 52, T::U32}, {"C1_NS_CON", 56, T::U16}} +
          Run("C1_", {"NSTIME1", "NSTIME2", "NSTIME3", "WORKCONTIME", "WORKV3TIME"}, "_PER", 58, 2, T::U16) +
          Run("C1_", six, "_TOTAL", 80, 4, T::F32, S::Real) +
          Run("C1_", {"NSTIME1", "NSTIME2", "NSTIME3", "WORKCONTIME", "WORKV3TIME"}, "_TOTAL", 104, 4, T::U32);
  DayRules(f.day, Rule::Base);
  f.hour = Fields{
               {"WORKTIME_PER", 4, T::U8},       {"OFFPOWER_PER", 5, T::U8}, {"TCW_MID", 6, T::I16, S::Centi},
               {"PCW_MID", 8, T::U16, S::Milli}, {"SYSERR", 10, T::U16},     {"SYSFLAG", 12, T::U8},
           } +
           Run("C1_", six, "_PER", 13, 4, T::F32, S::Real) +
           Run("C1_", {"T1", "T2", "T1_W", "T2_W"}, "", 37, 2, T::I16, S::Centi) +
           Run("C1_P", {"1", "2"}, "", 45, 2, T::U16, S::Milli) +
           Fields{{"C1_SHM", 49, T::U8}, {"C1_NS_CHN", 50, T::U32}, {"C1_NS_CON", 54, T::U16}} +
           Run("C1_", {"NSTIME1", "NSTIME2", "NSTIME3", "WORKCONTIME", "WORKV3TIME"}, "_PER", 56, 1, T::U8);
  const From in = From::Input;
  // Three columns read the word at 142: with 0x00C4 the heat unit and V3VIS are both 1, and C1_SHM
  // is the whole number 196. Only C1_SHM is written when a meter is built.
  f.current = Fields{
                  {"TOTALWORKTIME", 16, T::U32, S::Int, in},      {"TOTALOFFPOWERTIME", 20, T::U32, S::Int, in},
                  {"T_COLDWATER", 24, T::I16, S::WholeCenti, in}, {"P_COLDWATER", 26, T::U16, S::WholeMilli, in},
                  {"SYSERR", 28, T::U16, S::Int, in},             {"SYSFLAG", 30, T::U16, S::Int, in},
                  {"DISCRETEOUTPUTS", 32, T::U16, S::Int, in},    {"UNITOFMEASUREHEAT", 142, T::U16, S::Bit7, in},
                  {"V3VIS", 142, T::U16, S::Bit6, in},
              } +
              Run("C1_", six, "_TOTAL", 34, 8, T::Pair, S::Real, in) +
              Run("C1_", {"WO", "G1", "G2", "V1", "V2", "V3"}, "_CURR", 82, 4, T::F32, S::Real, in) +
              Fields{{"C1_NS_CHN", 106, T::U32, S::Int, in},   {"C1_NS_CON", 110, T::U16, S::Int, in},
                     {"C1_T1", 112, T::I16, S::Centi, in},     {"C1_T2", 114, T::I16, S::Centi, in},
                     {"C1_P1", 116, T::U16, S::Milli, in},     {"C1_P2", 118, T::U16, S::Milli, in},
                     {"C1_DT1", 120, T::I16, S::Centi, in}} +
              Run("C1_", {"WORKCONTIME", "WORKV3TIME", "NSTIME1", "NSTIME2", "NSTIME3"}, "_TOTAL", 122, 4, T::U32,
                  S::Int, in) +
              Fields{{"C1_SHM", 142, T::U16, S::Int, in}};
  return f;
}

// ЩЮ-03: 132-byte day and 56-byte hour records, channels 1-4, A and B.
FamilyLayout MakeWz03() {
  // This tag has four characters, so the identification is spelled out instead of coming from
  // NrvIdent. The model's low byte comes first: 2 + 1 * 256 = 258.
  Bytes ident = {'W', 'Z', '0', '3', 2, 1, 1, 0, 0, 0};  // model 258, version 1.0
  FamilyLayout f = Head("Wz03", "Wz03_Dev", {"Wz03", {{0, 0, 132}, {0, 0, 56}}, 132, 56, 75, 78}, ident, 588, 326,
                        150, 156, "WZ03");
  Names(f, "ЩЮ-03", "ЩЮ-03.2.1", 258, 256);
  f.inputMap = {{0, 8}, {1, 2}, {0, 3}, {1, 19}, {0, 4}, {1, 8}, {0, 17}, {1, 12}, {0, 33}, {1, 8}};
  f.settingsMap = {{1, 1},  {0, 8}, {2, 16}, {0, 1}, {1, 24}, {0, 54}, {1, 4}, {0, 5}, {2, 20}, {0, 4}, {1, 1}, {0, 7},
                   {1, 11}, {0, 1}, {1, 6},  {0, 6}, {2, 34}, {1, 1},  {0, 7}, {1, 1}, {0, 5},  {1, 1}, {0, 3}};
  const std::vector<std::string> six = {"1", "2", "3", "4", "A", "B"}, four = {"1", "2", "3", "4"};
  // FUNCA and FUNCB share byte 43, so 0x31 reads as 1 and 3. Filling a record writes that byte
  // twice and the second value stays, which is harmless as expected values are decoded from the
  // finished bytes.
  f.day = Fields{
              {"WORKTIME_PER", 4, T::U16}, {"OFFPOWER_PER", 6, T::U16}, {"SYSERR", 8, T::U16}, {"SYSFLAG", 10, T::U8},
          } +
          Run("V", six, "_PER", 11, 4, T::F32, S::Real) + Run("P", four, "", 35, 2, T::U16, S::Milli) +
          Fields{{"FUNCA", 43, T::U8, S::LowNibble}, {"FUNCB", 43, T::U8, S::HighNibble}, {"NS_CHN", 44, T::I32}} +
          Run("NSTIME", four, "_PER", 48, 2, T::U16) + Run("WORKCONTIME", four, "_PER", 56, 2, T::U16) +
          Fields{{"WORKTIME_TOTAL", 66, T::I32}, {"OFFPOWER_TOTAL", 70, T::I32}} +
          Run("V", six, "_TOTAL", 74, 4, T::F32, S::Real) + Run("NSTIME", four, "_TOTAL", 98, 4, T::I32) +
          Run("WORKCONTIME", four, "_TOTAL", 114, 4, T::I32);
  // No column of this family contains SHM, so the scheme rule given here does not come into play.
  DayRules(f.day, Rule::None);
  f.hour = Fields{
               {"WORKTIME_PER", 4, T::U8}, {"OFFPOWER_PER", 5, T::U8}, {"SYSERR", 6, T::U16}, {"SYSFLAG", 8, T::U8},
           } +
           Run("V", six, "_PER", 9, 4, T::F32, S::Real) + Run("P", four, "", 33, 2, T::U16, S::Milli) +
           Fields{{"FUNCA", 41, T::U8, S::LowNibble}, {"FUNCB", 41, T::U8, S::HighNibble}, {"NS_CHN", 42, T::I32}} +
           Run("NSTIME", four, "_PER", 46, 1, T::U8) + Run("WORKCONTIME", four, "_PER", 50, 1, T::U8);
  const From in = From::Input;
  // Here FUNCA and FUNCB have a word each at 146 and 148, unlike the packed byte in the records.
  f.current = Fields{
                  {"WORKTIME_TOTAL", 16, T::I32, S::Int, in}, {"OFFPOWER_TOTAL", 20, T::I32, S::Int, in},
                  {"SYSERR", 24, T::U16, S::Int, in},         {"SYSFLAG", 26, T::U16, S::Int, in},
                  {"DOUT", 28, T::U16, S::Int, in},
              } +
              Run("V", six, "_TOTAL", 30, 8, T::Pair, S::Real, in) +
              Run("V", six, "_CURR", 78, 4, T::F32, S::Real, in) + Fields{{"NS_CHN", 102, T::I32, S::Int, in}} +
              Run("P", four, "", 106, 2, T::U16, S::Milli, in) +
              Run("WORKCONTIME", four, "_TOTAL", 114, 4, T::I32, S::Int, in) +
              Run("NSTIME", four, "_TOTAL", 130, 4, T::I32, S::Int, in) +
              Fields{{"FUNCA", 146, T::U16, S::Int, in}, {"FUNCB", 148, T::U16, S::Int, in}};
  return f;
}

}  // namespace

// Describes equally spaced columns: C1_T with names 1 and 2, suffix _W, offset 67 and step 2
// yields C1_T1_W at 67 and C1_T2_W at 69. The step is in bytes and has to match the type's width
// where values are adjacent.
Fields Run(const std::string& prefix, const std::vector<std::string>& names, const std::string& suffix, uint16_t at,
           uint16_t step, Type type, Scale scale, From from) {
  Fields out;
  for (size_t k = 0; k < names.size(); ++k)
    out.push_back({prefix + names[k] + suffix, static_cast<uint16_t>(at + step * k), type, scale, from});
  return out;
}

// Works on copies, so one part description serves all systems. The number n starts at 1; system 1
// gets the bare base added to its offsets.
Fields System(const Fields& one, int n, uint16_t base, uint16_t stride) {
  Fields out;
  for (Field f : one) {
    f.column = "C" + std::to_string(n) + "_" + f.column;
    f.at = static_cast<uint16_t>(f.at + base + stride * (n - 1));
    out.push_back(f);
  }
  return out;
}

// Taking the left side by value lets a chain of lists grow without altering its sources. The order
// of the operands matters, since Fill and BuildMeter derive sample values from a column's
// position.
Fields operator+(Fields a, const Fields& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built on the first call and kept until the program ends, so callers may hold the reference and
// its fields. The other accessors work the same way.
const FamilyLayout& Nrv100Layout() {
  static const FamilyLayout f = MakeNrv100();
  return f;
}
const FamilyLayout& Nrv130Layout() {
  static const FamilyLayout f = MakeNrv130(false);
  return f;
}
const FamilyLayout& Nrv30Layout() {
  static const FamilyLayout f = MakeNrv130(true);
  return f;
}
const FamilyLayout& Nrv20Layout() {
  static const FamilyLayout f = MakeNrv20(false);
  return f;
}
const FamilyLayout& Nrv120Layout() {
  static const FamilyLayout f = MakeNrv20(true);
  return f;
}
const FamilyLayout& Wz03Layout() {
  static const FamilyLayout f = MakeWz03();
  return f;
}

// ---- blocks and records -------------------------------------------------------------------

void Reorder(Bytes& block, const ByteMap& map) {
  // Walks the block from byte 0, each entry covering count values. Kind 1 reverses four bytes,
  // kind 0 reverses two, and kind 2 steps over two bytes unchanged, as text needs. With {0, 8},
  // {1, 2} bytes 0-15 are swapped in pairs and 16-23 in fours. Applying the same map twice
  // restores the block.
  size_t at = 0;
  for (const MapEntry& e : map) {
    for (uint16_t k = 0; k < e.count; ++k) {
      const size_t n = e.kind == 1 ? 4 : 2;
      // A value that would cross the end stops the walk and is left as it was. Bytes beyond the
      // map's own end are likewise untouched.
      if (at + n > block.size()) return;
      if (e.kind != 2) std::reverse(block.begin() + static_cast<std::ptrdiff_t>(at),
                                    block.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
  }
}

// Records the type next to the bytes, because Meter later needs it to know how many bytes to
// reverse. A second Put at the same offset replaces both. The offset and the type's width must lie
// within the block, as nothing checks them.
void Block::Put(uint16_t at, Type type, double value) {
  Write(&host_[at], type, value);
  fields_[at] = type;
}

// Registers no field, so Meter leaves the characters in the same order in both forms of the block.
void Block::PutText(uint16_t at, const std::string& text) { std::memcpy(&host_[at], text.data(), text.size()); }

// Takes twelve bytes, one word per part, with the year counted from 2000: 2024 is stored as 24.
void Block::PutClock(uint16_t at, int y, int mo, int d, int h, int mi, int s) {
  const int v[6] = {y - 2000, mo, d, h, mi, s};
  for (int i = 0; i < 6; ++i) Put(static_cast<uint16_t>(at + 2 * i), Type::U16, v[i]);
}

// Works from a copy, so the host form stays available. It reverses what Put registered and does
// not consult the family's map, which makes the result independent of Reorder.
Bytes Block::Meter() const {
  Bytes b = host_;
  auto reverse = [&](size_t at, size_t n) { std::reverse(b.begin() + at, b.begin() + at + n); };
  for (const auto& [at, type] : fields_) {
    switch (type) {
      case Type::U16:
      case Type::I16: reverse(at, 2); break;
      case Type::U32:
      case Type::I32:
      case Type::F32: reverse(at, 4); break;
      case Type::Pair:
        // The halves are reversed one by one; reversing all eight bytes together would also
        // exchange the whole part and the fraction.
        reverse(at, 4);
        reverse(at + 4u, 4);
        break;
      case Type::U8:
      case Type::None: break;
    }
  }
  return b;
}

double Sample(const Field& f, int i, int seed) {
  // The position i separates columns and the seed separates records, so a value read from the
  // wrong place does not go unnoticed easily. For U8 both nibbles run from 1 to 15 and are never
  // zero: i = 0 with seed 1 gives 2 and 5, that is 0x52.
  switch (f.type) {
    case Type::U8: return ((i + seed) % 15 + 1) | (((i + seed + 3) % 15 + 1) << 4);
    // Starting at 40000 puts these above 32767, where a mistaken signed reading turns negative.
    // With seed 50 the word is full after i = 262, which limits how long a column list may grow.
    case Type::U16: return (f.scale == Scale::Milli ? 40000 : 1000) + 97 * i + seed;
    case Type::I16: return -(1000 + 97 * i + seed);
    case Type::U32:
      // Channel fault words with the top bit set: stored as negative numbers.
      if (f.column.size() >= 6 && f.column.compare(f.column.size() - 6, 6, "NS_CHN") == 0)
        return 2147483648.0 + 1000003.0 * i + seed;
      return 20000000.0 + 1000003.0 * i + seed;
    case Type::I32: return 20000000.0 + 1000003.0 * i + seed;
    // Quarters, and the sixteenths used for pairs, are exact in a float at these sizes, so a
    // stored value reads back unchanged. A pair with i = 1 and seed 50 is 1004617.3125.
    case Type::F32: return 1000.0 * (i + 1) + 0.25 * seed;
    case Type::Pair: return 1000000.0 + 4567.0 * i + seed + 0.25 + 0.0625 * (i % 4);
    case Type::None: break;
  }
  return 0;
}

void Fill(uint8_t* base, const Fields& fields, int seed) {
  // Does not touch the date at bytes 0 to 3, which the caller sets, because the record columns
  // start at byte 4.
  for (size_t i = 0; i < fields.size(); ++i)
    if (!ReadOnly(fields[i])) Write(base + fields[i].at, fields[i].type, Sample(fields[i], static_cast<int>(i), seed));
}

std::optional<double> Expected(const uint8_t* base, const Field& f) {
  // Decodes host-order bytes only; meter-order bytes would have to be reversed first. Type decides
  // how the raw number is read and scale what is made of it. No value means that the column has
  // nothing stored.
  const uint8_t* p = base + f.at;
  long double raw = 0;
  switch (f.type) {
    case Type::U8: raw = p[0]; break;
    case Type::U16: raw = static_cast<long double>(GetLe(p, 2)); break;
    case Type::I16: raw = static_cast<int16_t>(GetLe(p, 2)); break;
    // 32-bit integers are written as signed 32-bit numbers.
    case Type::U32:
      // For example 2147483648 comes out as -2147483648. With another scale the number stays
      // unsigned.
      raw = f.scale == Scale::Int ? static_cast<long double>(static_cast<int32_t>(GetLe(p, 4)))
                                  : static_cast<long double>(GetLe(p, 4));
      break;
    case Type::I32: raw = static_cast<int32_t>(GetLe(p, 4)); break;
    case Type::F32: raw = GetFloat(p); break;
    case Type::Pair: raw = static_cast<long double>(GetLe(p, 4)) + static_cast<long double>(GetFloat(p + 4)); break;
    case Type::None: return std::nullopt;
  }
  // Integer form for the masks and shifts below, which work on bits.
  const auto whole = static_cast<int64_t>(raw);
  switch (f.scale) {
    case Scale::Int:
    case Scale::Real: return static_cast<double>(raw);
    case Scale::Centi: return static_cast<double>(raw * 0.01L);
    case Scale::Milli: return static_cast<double>(raw * 0.001L);
    case Scale::Low7: return static_cast<double>(whole & 0x7F);
    case Scale::LowNibble: return static_cast<double>(whole & 0x0F);
    case Scale::HighNibble: return static_cast<double>((whole >> 4) & 0x0F);
    // Hundredths are cut towards zero to whole units: 1599 gives 15 and -150 gives -1.
    case Scale::WholeCenti: return std::trunc(static_cast<double>(raw * 0.01L));
    case Scale::WholeMilli: return std::trunc(static_cast<double>(raw * 0.001L));
    // Rounds to float before widening again, so the float's error remains in the result: 1234
    // gives about 12.34000015, not 12.34. A comparison has to expect that.
    case Scale::FloatCenti: return static_cast<float>(raw * 0.01L);
    case Scale::FloatMilli: return static_cast<float>(raw * 0.001L);
    case Scale::Bit6: return static_cast<double>((whole >> 6) & 1);
    case Scale::Bit7: return static_cast<double>((whole >> 7) & 1);
  }
  return std::nullopt;
}

Meter BuildMeter(const FamilyLayout& f, bool openDay) {
  // Both blocks start in host order and are converted at the end. With openDay the clock reads
  // 03:30 and three hours of 15 March exist without a day record; otherwise it reads 00:30 and the
  // newest hour is 23 of the 14th.
  Block settings(f.settingsBytes), input(f.inputBytes);
  const int clockHour = openDay ? 3 : 0;
  settings.Put(0, Type::U32, 13579);
  settings.PutClock(4, 2024, 3, 15, clockHour, 30, 0);
  for (const auto& [at, length] : f.settingsText) {
    // Repeats a 16-character piece until it is long enough, then cuts it, so any length in
    // settingsText is filled completely.
    std::string text;
    while (text.size() < length) text += "Meter no. 13579 ";
    settings.PutText(at, text.substr(0, length));
  }
  input.PutClock(2, 2024, 3, 15, clockHour, 30, 0);
  for (size_t i = 0; i < f.current.size(); ++i) {
    const Field& c = f.current[i];
    // Skipped columns still get an expected value where they have bytes, because Expected reads
    // the bit from the shared word.
    if (ReadOnly(c)) continue;
    Block& b = c.from == From::Settings ? settings : input;
    b.Put(c.at, c.type, Sample(c, static_cast<int>(i), 50));
  }
  // Three words per ring: highest slot, first filled slot and the slot after the newest. They
  // match the five hours in slots 0-4 and the three days in slots 0-2 stored below, so the counts
  // must change together.
  const uint16_t hourRing[3] = {1151, 0, 5}, dayRing[3] = {99, 0, 3};
  for (int k = 0; k < 3; ++k) {
    input.Put(static_cast<uint16_t>(f.hourRingAt + 2 * k), Type::U16, hourRing[k]);
    input.Put(static_cast<uint16_t>(f.dayRingAt + 2 * k), Type::U16, dayRing[k]);
  }

  Meter m;
  m.clock = EncodeDateTime(2024, 3, 15, clockHour, 30, 0);
  // The host form is kept for Expected, while the memory the simulator serves gets the meter form.
  // Records need no such split and are stored identically in both places.
  m.settings = settings.Host();
  m.input = input.Host();
  m.memory.ident = f.ident;
  m.memory.holding = settings.Meter();
  m.memory.input = input.Meter();
  for (int k = 0; k < 3; ++k) {
    Bytes r(f.table.dayRecord, 0);
    r[0] = 24, r[1] = 3, r[2] = static_cast<uint8_t>(12 + k);
    // Seeds 1 to 3 make each running total larger than the day before, which OpenDay relies on to
    // find the latest day. Hours use seeds from 10 on.
    Fill(r.data(), f.day, 1 + k);
    m.days.push_back(r);
    m.memory.days[static_cast<uint16_t>(k)] = r;
  }
  // The hour lists run in time order, oldest first, as OpenDay needs for columns that take the
  // last value.
  const int closedDay[5] = {13, 14, 14, 14, 14}, closedHour[5] = {23, 20, 21, 22, 23};
  const int openDayOf[5] = {14, 14, 15, 15, 15}, openHour[5] = {22, 23, 0, 1, 2};
  const int* hourDay = openDay ? openDayOf : closedDay;
  const int* hourOf = openDay ? openHour : closedHour;
  for (int j = 0; j < 5; ++j) {
    Bytes r(f.table.hourRecord, 0);
    r[0] = 24, r[1] = 3, r[2] = static_cast<uint8_t>(hourDay[j]), r[3] = static_cast<uint8_t>(hourOf[j]);
    Fill(r.data(), f.hour, 10 + j);
    m.hours.push_back(r);
    m.memory.hours[static_cast<uint16_t>(j)] = r;
  }
  return m;
}

Bytes OpenDay(const FamilyLayout& f, const std::vector<Bytes>& days, const std::vector<Bytes>& hours) {
  // Starts from zeros, takes totals and base columns from the latest closed day, then adds the
  // hours. The hours must all belong to the open day, be in time order and not be empty, since the
  // first one supplies the date and their number divides the means.
  Bytes d(f.table.dayRecord, 0);
  auto fieldOf = [](const Fields& fields, const std::string& name) -> const Field* {
    for (const Field& x : fields)
      if (x.column == name) return &x;
    return nullptr;
  };
  // The hour column a day column takes from.
  auto source = [&](const Field& x) {
    // C1_Q1_TOTAL takes from C1_Q1_PER: the six characters of _TOTAL are replaced. NS_TOTAL has
    // the Or rule and so keeps its name.
    std::string name = x.column;
    if (x.rule == Rule::Total) name = name.substr(0, name.size() - 6) + "_PER";
    return fieldOf(f.hour, name);
  };
  auto integer = [](const uint8_t* p, Type t) -> int64_t {
    // Reads with the sign the type calls for, so negative temperatures add up correctly in 64
    // bits.
    switch (t) {
      case Type::U8: return p[0];
      case Type::U16: return static_cast<int64_t>(GetLe(p, 2));
      case Type::I16: return static_cast<int16_t>(GetLe(p, 2));
      case Type::U32: return static_cast<int64_t>(GetLe(p, 4));
      case Type::I32: return static_cast<int32_t>(GetLe(p, 4));
      default: return 0;
    }
  };
  auto put = [](uint8_t* p, Type t, int64_t v) {
    if (t == Type::U8) p[0] = static_cast<uint8_t>(v);
    else if (t == Type::U16 || t == Type::I16) PutLe(p, static_cast<uint16_t>(v), 2);
    else PutLe(p, static_cast<uint32_t>(v), 4);
  };

  // Every day list has this column, and the search for the latest day depends on it.
  const Field* work = fieldOf(f.day, "WORKTIME_TOTAL");
  for (const Bytes& day : days) {
    // Keeps the day with the largest working time, whatever the order of the list. On a tie the
    // earlier one stays, and with no days the totals start from zero.
    if (GetLe(&day[work->at], 4) <= GetLe(&d[work->at], 4)) continue;
    for (const Field& x : f.day)
      if (x.rule == Rule::Total || x.rule == Rule::Base)
        std::memcpy(&d[x.at], &day[x.at], x.type == Type::U8 ? 1 : x.type == Type::U16 || x.type == Type::I16 ? 2 : 4);
  }
  for (const Field& x : f.day) {
    const Field* h = source(x);
    // Base columns keep what was copied from the closed day, and a column without an hourly
    // counterpart keeps its present bytes.
    if (!h || x.rule == Rule::None || x.rule == Rule::Base) continue;
    uint8_t* p = &d[x.at];
    int64_t sum = 0;
    for (const Bytes& hour : hours) {
      const uint8_t* q = &hour[h->at];
      switch (x.rule) {
        case Rule::Sum:
        case Rule::Total:
          // Adds in float at every step, in the order of the hours, so rounding builds up as it
          // does in a running float sum. Integers may differ in width: three one-byte hours of 60
          // give 180 in a two-byte day column.
          if (x.type == Type::F32) PutFloat(p, GetFloat(p) + GetFloat(q));
          else put(p, x.type, integer(p, x.type) + integer(q, h->type));
          break;
        case Rule::Or: put(p, x.type, integer(p, x.type) | integer(q, h->type)); break;
        // Each hour overwrites the one before, so the last in the list wins. For packed columns
        // the whole byte is copied.
        case Rule::Last: put(p, x.type, integer(q, h->type)); break;
        case Rule::Mean: sum += integer(q, h->type); break;
        default: break;
      }
    }
    // Division drops the fraction towards zero: -150, -151 and -151 sum to -452 and give -150.
    if (x.rule == Rule::Mean) put(p, x.type, sum / static_cast<int64_t>(hours.size()));
  }
  // Year, month, day and hour come from the first hour record, then the hour is raised by one: a
  // first hour of 0 leaves 1 in byte 3.
  std::memcpy(d.data(), hours.front().data(), 4);
  d[3] = static_cast<uint8_t>(d[3] + 1);
  return d;
}

}  // namespace nrvsim::layout
