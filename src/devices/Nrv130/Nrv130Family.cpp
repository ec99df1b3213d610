/*
 * Turns a meter's traits record into the nrv::Family its archive code works with, and fixes which
 * bytes become which database column. kDay and kHour hold offsets inside one archive record, while
 * kCur holds offsets inside the archive header. That header is put together from the settings and
 * input blocks by the list in Nrv130HeaderFields, so an offset moved there has to move in kCur as
 * well. MakeNrv130Family joins the tables with the ids, register blocks and byte-order maps of the
 * traits. Nrv130Shape calls both functions, keeping each result in a function-local static, so
 * they run once per meter type.
 */
#include "devices/Nrv130/Nrv130Traits.h"

#include <string>

#include "runtime/JQException.h"
#include "runtime/Plugin.h"

namespace {

using nrv::ColumnSpec;
using nrv::Conv;
using nrv::DayRule;
using nrv::FieldType;
using nrv::HeaderConv;
using nrv::HeaderField;
using nrv::Source;

// ---- tables ---------------------------------------------------------------------------
// One heat system: its columns carry the "C1_" prefix in full. The eleven
// quantities of a period are Q1, Q2, G1-G4 and V1-V5, `step` bytes apart:
// 4 for floats, 8 for the current row's whole-and-fraction totals.

#define NRV130_ELEVEN(suffix, at, step, type, conv, rule)                                                \
  {"C1_Q1" suffix, (at), type, conv, rule}, {"C1_Q2" suffix, (at) + (step), type, conv, rule},           \
      {"C1_G1" suffix, (at) + 2 * (step), type, conv, rule},                                             \
      {"C1_G2" suffix, (at) + 3 * (step), type, conv, rule},                                             \
      {"C1_G3" suffix, (at) + 4 * (step), type, conv, rule},                                             \
      {"C1_G4" suffix, (at) + 5 * (step), type, conv, rule},                                             \
      {"C1_V1" suffix, (at) + 6 * (step), type, conv, rule},                                             \
      {"C1_V2" suffix, (at) + 7 * (step), type, conv, rule},                                             \
      {"C1_V3" suffix, (at) + 8 * (step), type, conv, rule},                                             \
      {"C1_V4" suffix, (at) + 9 * (step), type, conv, rule},                                             \
      {"C1_V5" suffix, (at) + 10 * (step), type, conv, rule}
// Columns numbered 1 to 4, `step` bytes apart. The names are formed by joining adjacent string
// literals, so prefix and suffix have to be literals, and an empty suffix is still passed as "".
// With "C1_T", "_W", 67 and 2 the rows are C1_T1_W at 67, C1_T2_W at 69, C1_T3_W at 71 and C1_T4_W
// at 73. The step has to match the width of the type: the hour record's one-byte C1_NSTIME values
// use 1 and lie at 91 to 94.
#define NRV130_FOUR(prefix, suffix, at, step, type, conv, rule)                                          \
  {prefix "1" suffix, (at), type, conv, rule}, {prefix "2" suffix, (at) + (step), type, conv, rule},     \
      {prefix "3" suffix, (at) + 2 * (step), type, conv, rule},                                          \
      {prefix "4" suffix, (at) + 3 * (step), type, conv, rule}

// The day record, 191 bytes.
constexpr ColumnSpec kDay[] = {
    {"WORKTIME_PER", 4, FieldType::U16, Conv::Int, DayRule::Sum},
    {"OFFPOWER_PER", 6, FieldType::U16, Conv::Int, DayRule::Sum},
    {"WORKTIME_TOTAL", 109, FieldType::U32, Conv::Int, DayRule::Total},
    {"OFFPOWER_TOTAL", 113, FieldType::U32, Conv::Int, DayRule::Total},
    {"TCW_MID", 8, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"PCW_MID", 10, FieldType::U16, Conv::Milli, DayRule::Mean},
    {"SYSERR", 12, FieldType::U16, Conv::Int, DayRule::Or},
    {"SYSFLAG", 14, FieldType::U8, Conv::Int, DayRule::Or, "INTEGER"},
    NRV130_ELEVEN("_PER", 15, 4, FieldType::F32, Conv::Real, DayRule::Sum),
    NRV130_FOUR("C1_T", "", 59, 2, FieldType::I16, Conv::Centi, DayRule::Mean),
    NRV130_FOUR("C1_T", "_W", 67, 2, FieldType::I16, Conv::Centi, DayRule::Mean),
    NRV130_FOUR("C1_P", "", 75, 2, FieldType::U16, Conv::Milli, DayRule::Mean),
    {"C1_SHM1", 83, FieldType::U8, Conv::Int, DayRule::Base},
    {"C1_SHM2", 84, FieldType::U8, Conv::Int, DayRule::Base},
    {"C1_NS_CHN", 85, FieldType::U32, Conv::Int, DayRule::Or},
    {"C1_NS_CON", 89, FieldType::I32, Conv::Int, DayRule::Or},
    NRV130_FOUR("C1_NSTIME", "_PER", 93, 2, FieldType::U16, Conv::Int, DayRule::Sum),
    {"C1_WORKCONTIME1_PER", 101, FieldType::U16, Conv::Int, DayRule::Sum},
    {"C1_WORKCONTIME2_PER", 103, FieldType::U16, Conv::Int, DayRule::Sum},
    {"C1_WORKV5TIME_PER", 105, FieldType::U16, Conv::Int, DayRule::Sum},
    NRV130_ELEVEN("_TOTAL", 117, 4, FieldType::F32, Conv::Real, DayRule::Total),
    NRV130_FOUR("C1_NSTIME", "_TOTAL", 161, 4, FieldType::U32, Conv::Int, DayRule::Total),
    {"C1_WORKCONTIME1_TOTAL", 177, FieldType::U32, Conv::Int, DayRule::Total},
    {"C1_WORKCONTIME2_TOTAL", 181, FieldType::U32, Conv::Int, DayRule::Total},
    {"C1_WORKV5TIME_TOTAL", 185, FieldType::U32, Conv::Int, DayRule::Total},
};

// The hour record, 100 bytes: the period times in one byte.
constexpr ColumnSpec kHour[] = {
    {"WORKTIME_PER", 4, FieldType::U8},
    {"OFFPOWER_PER", 5, FieldType::U8},
    {"TCW_MID", 6, FieldType::I16, Conv::Centi},
    {"PCW_MID", 8, FieldType::U16, Conv::Milli},
    {"SYSERR", 10, FieldType::U16},
    {"SYSFLAG", 12, FieldType::U8, Conv::Int, DayRule::None, "INTEGER"},
    NRV130_ELEVEN("_PER", 13, 4, FieldType::F32, Conv::Real, DayRule::None),
    NRV130_FOUR("C1_T", "", 57, 2, FieldType::I16, Conv::Centi, DayRule::None),
    NRV130_FOUR("C1_T", "_W", 65, 2, FieldType::I16, Conv::Centi, DayRule::None),
    NRV130_FOUR("C1_P", "", 73, 2, FieldType::U16, Conv::Milli, DayRule::None),
    {"C1_SHM1", 81, FieldType::U8},
    {"C1_SHM2", 82, FieldType::U8},
    {"C1_NS_CHN", 83, FieldType::U32},
    {"C1_NS_CON", 87, FieldType::I32},
    NRV130_FOUR("C1_NSTIME", "_PER", 91, 1, FieldType::U8, Conv::Int, DayRule::None),
    {"C1_WORKCONTIME1_PER", 95, FieldType::U8},
    {"C1_WORKCONTIME2_PER", 96, FieldType::U8},
    {"C1_WORKV5TIME_PER", 97, FieldType::U8},
};

// The current row comes from the archive header.
constexpr ColumnSpec kCur[] = {
    {"totalWorkTime", 40, FieldType::U32},
    {"totalOffPowerTime", 44, FieldType::U32},
    {"t_ColdWater", 48, FieldType::I16, Conv::Real},  // whole degrees already
    {"P_ColdWater", 50, FieldType::U16, Conv::Real},
    {"SYSERR", 52, FieldType::U16},
    {"SYSFLAG", 54, FieldType::U16},
    {"discreteOutputs", 56, FieldType::U16},
    {"unitOfMeasureHeat", 58, FieldType::U16},
    {"V5vis", 60, FieldType::U8},
    NRV130_ELEVEN("_TOTAL", 61, 8, FieldType::Split, Conv::Real, DayRule::None),
    {"C1_W1_CURR", 149, FieldType::F32, Conv::Real},
    {"C1_W2_CURR", 153, FieldType::F32, Conv::Real},
    NRV130_FOUR("C1_G", "_CURR", 157, 4, FieldType::F32, Conv::Real, DayRule::None),
    NRV130_FOUR("C1_V", "_CURR", 173, 4, FieldType::F32, Conv::Real, DayRule::None),
    {"C1_V5_CURR", 189, FieldType::F32, Conv::Real},
    {"C1_NS_CHN", 193, FieldType::U32},
    {"C1_NS_CON", 197, FieldType::I32},
    NRV130_FOUR("C1_T", "", 201, 2, FieldType::I16, Conv::Centi, DayRule::None),
    NRV130_FOUR("C1_P", "", 209, 2, FieldType::U16, Conv::Milli, DayRule::None),
    {"C1_DT1", 217, FieldType::I16, Conv::Centi},
    {"C1_DT2", 219, FieldType::I16, Conv::Centi},
    {"C1_WORKCONTIME1_TOTAL", 221, FieldType::U32},
    {"C1_WORKCONTIME2_TOTAL", 225, FieldType::U32},
    {"C1_WORKV5TIME_TOTAL", 229, FieldType::U32},
    NRV130_FOUR("C1_NSTIME", "_TOTAL", 233, 4, FieldType::U32, Conv::Int, DayRule::None),
    // The scheme words, bit 7 included.
    {"C1_SHM1", 249, FieldType::I16, Conv::Int, DayRule::None, "SMALLINT"},
    {"C1_SHM2", 251, FieldType::I16, Conv::Int, DayRule::None, "SMALLINT"},
};

#undef NRV130_ELEVEN
#undef NRV130_FOUR

// The tags of the Nrv Modbus families, each with the error that hands a
// meter on to its plug-in.
const nrv::ForeignTag kNrvTags[] = {
    {"NRV100", jq::kForeignNrv100, "Не найдена библиотека обслуживающая НРВ-Н100"},
    {"NRV120", jq::kForeignNrv120, "Не найдена библиотека обслуживающая НРВ-Н120"},
    {"NRV130", jq::kForeignNrv130, "Не найдена библиотека обслуживающая НРВ-Н130"},
    {"NRV020", jq::kForeignNrv20, "Не найдена библиотека обслуживающая НРВ-Н20"},
    {"NRV030", jq::kForeignNrv30, "Не найдена библиотека обслуживающая НРВ-Н30"},
};

}  // namespace

// Each entry gives the place in the header, the source block, the offset in that block and the
// byte count, then a conversion where the bytes are not taken over as they are. Only the last
// entry depends on the meter: the settings copy comes at the end, so its length moves no field
// before it. For the НРВ-Н130 it takes bytes 253 to 1008.
std::vector<HeaderField> Nrv130HeaderFields(int32_t settingsBytes) {
  // The long input range moves by 27 bytes, from 34 in the block to 61 in the header. C1_SHM1, at
  // input byte 222, therefore lands at 249, where kCur reads it, and the range ends at 252, right
  // before the settings copy. The two Bit entries read bit 7 of the same scheme words a second
  // time, to give the heat unit and the V5 flag columns of their own.
  return {
      {20, Source::Settings, 0, 4},                      // device number
      {24, Source::Settings, 4, 12, HeaderConv::Clock},  // device clock
      {32, Source::Input, 2, 12, HeaderConv::Clock},     // time of the input block
      {40, Source::Input, 16, 8},                        // work and off-power times
      {48, Source::Input, 24, 2, HeaderConv::WholeCentiI16},  // t_ColdWater
      {50, Source::Input, 26, 2, HeaderConv::WholeMilliU16},  // P_ColdWater
      {52, Source::Input, 28, 6},                        // SYSERR, SYSFLAG, discreteOutputs
      {58, Source::Input, 222, 2, HeaderConv::Bit, 7},     // unitOfMeasureHeat: bit 7 of C1_SHM1
      {60, Source::Input, 224, 1, HeaderConv::Bit, 7},     // V5vis: bit 7 of C1_SHM2
      {61, Source::Input, 34, 192},                      // totals .. scheme words
      {static_cast<uint16_t>(kNrv130SettingsCopyAt), Source::Settings, 0,
       static_cast<uint16_t>(settingsBytes)},  // the settings copy
  };
}

// Fills the family from top to bottom: identity, foreign tags, link, register blocks, then tables.
// What differs between the meters comes from the traits; the constants written here hold for each
// meter built from them. The record lengths 191 and 100 in the link shape repeat kDayRecord and
// kHourRecord of Nrv130Shape, so a changed length has to be entered in both places.
nrv::Family MakeNrv130Family(const Nrv130Traits& t) {
  nrv::Family f;
  f.dllId = t.dllId;
  f.familyName = "НРВ-Н100(-H120,-H130)";
  f.meterName = t.meterName;
  f.tag = t.tag;
  f.versions = t.versions;
  f.models = t.models;
  // The other families' tags hand the meter on; a tag of no family, or an
  // own tag of another version, is refused with the meter's own code.
  for (const nrv::ForeignTag& tag : kNrvTags) {
    // Compared as std::string because both tags are const char*, and comparing the pointers would
    // test addresses instead of text.
    if (std::string(tag.tag) != t.tag) {
      // With the tag NRV130 this collects four entries: NRV100, NRV120, NRV020 and NRV030.
      f.foreign.push_back(tag);
      continue;
    }
    // Reached only for the meter's own tag. A traits tag missing from kNrvTags would leave the own
    // code and text at their defaults and list all five tags as foreign.
    f.ownForeignCode = tag.code;
    f.ownForeignText = tag.text;
  }
  f.storeClosingRepeats = true;
  f.link.meterName = t.meterName;
  // The reply's record type tells what follows its head, whatever its
  // count; a reply without a record names the next index, and the phase
  // goes on there.
  f.link.shape = {{0, 0, 191}, {0, 0, 100}, true};
  f.link.dayMasks = {0x01};
  f.link.hourMasks = {0x01};
  f.link.blockAttempts = 10;
  f.link.blockPauseMs = 1000;
  // The size is in bytes and a register has two: 756 bytes are 378 registers, 40001 to 40378 for
  // the НРВ-Н130.
  f.settings = {40001, t.settingsBytes, t.settingsMap, "GetSettingsBlock"};
  // Likewise 460 bytes are the 230 registers 30001 to 30230.
  f.input = {30001, t.inputBytes, t.inputMap, "GetCurrentParam"};
  // These are register indexes counted from 0, so index i covers bytes 2i and 2i + 1: 113 starts
  // at byte 226 and 118 ends at 237. They follow directly after the scheme words, where the
  // header's input range stops, so no header field holds them.
  f.ring = {113, 114, 115, 116, 117, 118};  // input bytes 226-237
  // The same constant places the copy in Nrv130HeaderFields and sizes the header in Nrv130Shape;
  // all three uses have to stay in step.
  f.settingsCopyAt = kNrv130SettingsCopyAt;
  // Stays empty for a meter whose traits name no such checks, as with the НРВ-Н130.
  f.countedDayCrc = t.countedDayCrc;
  f.fileErrorsWithDbMessage = t.fileErrorsWithDbMessage;
  // Nrv130Grafik returns this table name and the hour table's as literals of its own, so a renamed
  // table has to be changed there too. The chart also picks its columns by name, for example
  // C1_G1_PER.
  f.day = {"Nrv130_DAY", kDay, {}, 0, 0, 0};
  f.hour = {"Nrv130_HOUR", kHour, {}, 0, 0, 0};
  // The offsets of kCur count from the start of the archive header, not from the start of the
  // input block.
  f.current = {"Nrv130_CUR", kCur, {}, 0, 0, 0};
  // The methods are flags joined with a bitwise or, so one family can offer several links.
  f.methods = kLinkComPort | kLinkModem | kLinkEthernet | kLinkInternet;
  f.baudWord = 0x1001EB40;
  f.adapters = kAdapterDirect;
  return f;
}
