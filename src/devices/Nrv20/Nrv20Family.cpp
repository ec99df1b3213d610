/*
 * Describes the Nrv20 and Nrv120 heat meters as constant tables for the shared Modbus code. The
 * register maps give the width of the values in the two blocks read from the meter, HeaderFields
 * places pieces of those blocks in an archive header, and the column tables say at which byte of
 * the header or of a day or hour record a database column is found. MakeFamily joins these into
 * one nrv::Family per build, and Layout pairs that family with the build's header. The offsets
 * repeat across the tables, so moving a header field means moving its column in kCurGeneral or
 * kCurSystem as well.
 */
#include "devices/Nrv20/Nrv20Family.h"

#include <array>
#include <span>
#include <vector>

#include "runtime/JQException.h"
#include "runtime/Plugin.h"

namespace {

using nrv::ByteOrderEntry;
using nrv::ColumnSpec;
using nrv::Conv;
using nrv::DayRule;
using nrv::FieldType;
using nrv::HeaderConv;
using nrv::HeaderField;
using nrv::Source;

// ---- register blocks ------------------------------------------------------------

// Input registers from 30001: Nrv20 144, Nrv120 155 (the same first 112).
constexpr ByteOrderEntry kInputMap20[] = {
    {0, 8}, {1, 2}, {0, 5}, {1, 19}, {0, 6}, {1, 5}, {0, 16}, {1, 9}, {0, 3}, {1, 2}, {0, 32},
};
// An entry is a kind and a count: {0, n} covers n single registers, {1, n} covers n values of two
// registers. After the shared 112 registers come 29 singles and 7 pairs, 29 + 14 = 43, which makes
// 155 registers or the 310 bytes of kInputBytes. A changed count must keep that sum, or the values
// behind it land on the wrong registers.
constexpr ByteOrderEntry kInputMap120[] = {
    {0, 8}, {1, 2}, {0, 5}, {1, 19}, {0, 6}, {1, 5}, {0, 16}, {1, 9}, {0, 3}, {1, 2}, {0, 29}, {1, 7},
};

// Holding registers from 40001: Nrv20 232, Nrv120 283.
constexpr ByteOrderEntry kSettingsMap20[] = {
    {1, 1}, {0, 8}, {2, 16}, {0, 1}, {1, 18}, {0, 23}, {1, 4}, {0, 15}, {0, 2},  {1, 1}, {0, 1},
    {1, 1}, {0, 31}, {1, 1}, {0, 1}, {1, 1}, {0, 1},  {1, 1}, {0, 7},  {1, 1},  {0, 5}, {1, 1},
    {0, 1}, {1, 2}, {0, 2},  {1, 1}, {0, 2}, {2, 34}, {1, 1}, {0, 7},  {1, 1},  {0, 5},
};
// Kind 2 counts single registers, as the sum shows: 119 of kind 0, 39 pairs (78) and 16 + 20 + 34
// + 16 = 86 of kind 2 make 283 registers, the 566 bytes of kSettingsBytes.
constexpr ByteOrderEntry kSettingsMap120[] = {
    {1, 1}, {0, 8}, {2, 16}, {0, 1}, {1, 18}, {0, 22}, {1, 4}, {0, 15}, {0, 2}, {1, 1},  {0, 1}, {1, 1}, {0, 31},
    {1, 1}, {0, 1}, {1, 1},  {0, 1}, {1, 1},  {0, 6},  {2, 20}, {0, 4}, {1, 1}, {0, 6},  {1, 1}, {0, 1}, {1, 5},
    {2, 34}, {1, 1}, {0, 7}, {1, 1}, {0, 5},  {1, 1},  {0, 4},  {2, 16}, {0, 3}, {1, 1}, {0, 1},
};

// ---- tables (Nrv120_DAY, Nrv120_HOUR, Nrv120_CUR: one heat system, "C1_") -------------

constexpr ColumnSpec kDayGeneral[] = {
    {"WORKTIME_PER", 4, FieldType::U16, Conv::Int, DayRule::Sum},
    {"OFFPOWER_PER", 6, FieldType::U16, Conv::Int, DayRule::Sum},
    {"WORKTIME_TOTAL", 72, FieldType::U32, Conv::Int, DayRule::Total},
    {"OFFPOWER_TOTAL", 76, FieldType::U32, Conv::Int, DayRule::Total},
    {"TCW_MID", 8, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"PCW_MID", 10, FieldType::U16, Conv::Milli, DayRule::Mean},
    {"SYSERR", 12, FieldType::U16, Conv::Int, DayRule::Or},
    {"SYSFLAG", 14, FieldType::U8, Conv::Int, DayRule::Or, "INTEGER"},
};

// Offsets count from the start of the 128-byte day record, whose fields are packed without
// padding, so a float may start at an odd byte: QO_PER takes 15 to 18 and G1_PER starts at 19. The
// period values end at byte 67; the totals start at 80, behind the two general totals at 72 and
// 76. Amounts of the period carry the rule Sum, running counters the rule Total.
constexpr ColumnSpec kDaySystem[] = {
    {"QO_PER", 15, FieldType::F32, Conv::Real, DayRule::Sum},
    {"G1_PER", 19, FieldType::F32, Conv::Real, DayRule::Sum},
    {"G2_PER", 23, FieldType::F32, Conv::Real, DayRule::Sum},
    {"V1_PER", 27, FieldType::F32, Conv::Real, DayRule::Sum},
    {"V2_PER", 31, FieldType::F32, Conv::Real, DayRule::Sum},
    {"V3_PER", 35, FieldType::F32, Conv::Real, DayRule::Sum},
    {"T1", 39, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"T2", 41, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"T1_W", 43, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"T2_W", 45, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"P1", 47, FieldType::U16, Conv::Milli, DayRule::Mean},
    {"P2", 49, FieldType::U16, Conv::Milli, DayRule::Mean},
    {"SHM", 51, FieldType::U8, Conv::Int, DayRule::Base},
    {"NS_CHN", 52, FieldType::U32, Conv::Int, DayRule::Or},
    {"NS_CON", 56, FieldType::U16, Conv::Int, DayRule::Or},
    {"NSTIME1_PER", 58, FieldType::U16, Conv::Int, DayRule::Sum},
    {"NSTIME2_PER", 60, FieldType::U16, Conv::Int, DayRule::Sum},
    {"NSTIME3_PER", 62, FieldType::U16, Conv::Int, DayRule::Sum},
    {"WORKCONTIME_PER", 64, FieldType::U16, Conv::Int, DayRule::Sum},
    {"WORKV3TIME_PER", 66, FieldType::U16, Conv::Int, DayRule::Sum},
    {"QO_TOTAL", 80, FieldType::F32, Conv::Real, DayRule::Total},
    {"G1_TOTAL", 84, FieldType::F32, Conv::Real, DayRule::Total},
    {"G2_TOTAL", 88, FieldType::F32, Conv::Real, DayRule::Total},
    {"V1_TOTAL", 92, FieldType::F32, Conv::Real, DayRule::Total},
    {"V2_TOTAL", 96, FieldType::F32, Conv::Real, DayRule::Total},
    {"V3_TOTAL", 100, FieldType::F32, Conv::Real, DayRule::Total},
    {"NSTIME1_TOTAL", 104, FieldType::U32, Conv::Int, DayRule::Total},
    {"NSTIME2_TOTAL", 108, FieldType::U32, Conv::Int, DayRule::Total},
    {"NSTIME3_TOTAL", 112, FieldType::U32, Conv::Int, DayRule::Total},
    {"WORKCONTIME_TOTAL", 116, FieldType::U32, Conv::Int, DayRule::Total},
    {"WORKV3TIME_TOTAL", 120, FieldType::U32, Conv::Int, DayRule::Total},
};

// The two times take one byte each here but two in the day record, so the fields after them sit
// two bytes earlier than in kDayGeneral: TCW_MID at 6 instead of 8.
constexpr ColumnSpec kHourGeneral[] = {
    {"WORKTIME_PER", 4, FieldType::U8},
    {"OFFPOWER_PER", 5, FieldType::U8},
    {"TCW_MID", 6, FieldType::I16, Conv::Centi},
    {"PCW_MID", 8, FieldType::U16, Conv::Milli},
    {"SYSERR", 10, FieldType::U16},
    {"SYSFLAG", 12, FieldType::U8, Conv::Int, DayRule::None, "INTEGER"},
};

// The two-byte shift against kDaySystem lasts up to NSTIME1_PER (56 against 58). From there the
// five times are single bytes, the last at byte 60 of the 64-byte record. No running totals are
// mapped for hours.
constexpr ColumnSpec kHourSystem[] = {
    {"QO_PER", 13, FieldType::F32, Conv::Real}, {"G1_PER", 17, FieldType::F32, Conv::Real},
    {"G2_PER", 21, FieldType::F32, Conv::Real}, {"V1_PER", 25, FieldType::F32, Conv::Real},
    {"V2_PER", 29, FieldType::F32, Conv::Real}, {"V3_PER", 33, FieldType::F32, Conv::Real},
    {"T1", 37, FieldType::I16, Conv::Centi},    {"T2", 39, FieldType::I16, Conv::Centi},
    {"T1_W", 41, FieldType::I16, Conv::Centi},  {"T2_W", 43, FieldType::I16, Conv::Centi},
    {"P1", 45, FieldType::U16, Conv::Milli},    {"P2", 47, FieldType::U16, Conv::Milli},
    {"SHM", 49, FieldType::U8},                 {"NS_CHN", 50, FieldType::U32},
    {"NS_CON", 54, FieldType::U16},             {"NSTIME1_PER", 56, FieldType::U8},
    {"NSTIME2_PER", 57, FieldType::U8},         {"NSTIME3_PER", 58, FieldType::U8},
    {"WORKCONTIME_PER", 59, FieldType::U8},     {"WORKV3TIME_PER", 60, FieldType::U8},
};

// The current row comes from the archive header; the cold-water values are
// whole units there.
constexpr ColumnSpec kCurGeneral[] = {
    {"totalWorkTime", 40, FieldType::U32},
    {"totalOffPowerTime", 44, FieldType::U32},
    {"t_ColdWater", 48, FieldType::I16, Conv::Int, DayRule::None, "DOUBLE PRECISION"},
    {"P_ColdWater", 50, FieldType::I16, Conv::Int, DayRule::None, "DOUBLE PRECISION"},
    {"SYSERR", 52, FieldType::U16},
    {"SYSFLAG", 54, FieldType::U16},
    {"discreteOutputs", 56, FieldType::U16},
    {"unitOfMeasureHeat", 58, FieldType::U16},
    {"V3vis", 60, FieldType::U8, Conv::Flag},
};

// These offsets follow the 110-byte copy in HeaderFields, so a column's place in the input block
// is its offset minus 61 plus 34: P1 at 143 comes from input byte 116. A Split total takes eight
// bytes, QO_TOTAL 61 to 68, an F32 value four.
constexpr ColumnSpec kCurSystem[] = {
    {"QO_TOTAL", 61, FieldType::Split, Conv::Real},  {"G1_TOTAL", 69, FieldType::Split, Conv::Real},
    {"G2_TOTAL", 77, FieldType::Split, Conv::Real},  {"V1_TOTAL", 85, FieldType::Split, Conv::Real},
    {"V2_TOTAL", 93, FieldType::Split, Conv::Real},  {"V3_TOTAL", 101, FieldType::Split, Conv::Real},
    {"WO_CURR", 109, FieldType::F32, Conv::Real},    {"G1_CURR", 113, FieldType::F32, Conv::Real},
    {"G2_CURR", 117, FieldType::F32, Conv::Real},    {"V1_CURR", 121, FieldType::F32, Conv::Real},
    {"V2_CURR", 125, FieldType::F32, Conv::Real},    {"V3_CURR", 129, FieldType::F32, Conv::Real},
    {"NS_CHN", 133, FieldType::U32},                 {"NS_CON", 137, FieldType::U16},
    {"T1", 139, FieldType::I16, Conv::Centi},        {"T2", 141, FieldType::I16, Conv::Centi},
    {"P1", 143, FieldType::U16, Conv::Milli},        {"P2", 145, FieldType::U16, Conv::Milli},
    {"DT1", 147, FieldType::I16, Conv::Centi},       {"WORKCONTIME_TOTAL", 149, FieldType::U32},
    {"WORKV3TIME_TOTAL", 153, FieldType::U32},       {"NSTIME1_TOTAL", 157, FieldType::U32},
    {"NSTIME2_TOTAL", 161, FieldType::U32},          {"NSTIME3_TOTAL", 165, FieldType::U32},
    // The whole scheme word, its flag bits 6 and 7 included.
    {"SHM", 169, FieldType::U16, Conv::Int, DayRule::None, "SMALLINT"},
};

// ---- archive header ---------------------------------------------------------------

template <size_t kSettings>
constexpr std::array<HeaderField, 11> HeaderFields() {
  // An entry gives the place in the header, the source block, the place in that block, the bytes
  // taken and the conversion. A clock takes 12 source bytes but 8 header bytes, 24 to 31. The long
  // copy ends at 61 + 110 = 171, just where the settings copy starts. The scheme word at input
  // byte 142 is used three times: for its bit 7, for its bit 6, and whole as the last two bytes of
  // the long copy.
  return {{
      {20, Source::Settings, 0, 4},                           // device number
      {24, Source::Settings, 4, 12, HeaderConv::Clock},       // device clock
      {32, Source::Input, 2, 12, HeaderConv::Clock},          // time of the input block
      {40, Source::Input, 16, 8},                             // work and off-power times
      {48, Source::Input, 24, 2, HeaderConv::WholeCentiI16},  // t_ColdWater, whole degrees
      {50, Source::Input, 26, 2, HeaderConv::WholeMilliU16},  // P_ColdWater, whole units
      {52, Source::Input, 28, 6},                             // SYSERR, SYSFLAG, discreteOutputs
      {58, Source::Input, 142, 2, HeaderConv::Bit, 7},        // unitOfMeasureHeat
      {60, Source::Input, 142, 1, HeaderConv::Bit, 6},        // V3vis
      {61, Source::Input, 34, 110},                           // totals .. scheme word
      {kNrv20SettingsCopyAt, Source::Settings, 0, kSettings},  // the settings copy
  }};
}
// The two headers differ only in the length of the settings copy: 171 + 464 = 635 bytes here, 171
// + 566 = 737 for the Nrv120.
constexpr auto kHeader20 = HeaderFields<Nrv20::kSettingsBytes>();
constexpr auto kHeader120 = HeaderFields<Nrv120::kSettingsBytes>();

// ---- the two builds -----------------------------------------------------------------

// What differs between the builds.
struct Build {
  int32_t dllId;
  const char* meterName;
  const char* tag;
  std::vector<uint8_t> versions;
  std::vector<nrv::Model> models;
  // Picks the build's own entry in kTags, so it has to equal one of the codes there.
  int32_t ownCode;
  // Views, not copies: they point at the constexpr maps above, which last as long as the program,
  // so the family can keep them.
  std::span<const ByteOrderEntry> settingsMap, inputMap;
  // In bytes, two for each register of the matching map: 232 settings registers give 464.
  int32_t settingsBytes, inputBytes;
};

// Tags of the sibling meters, with the error that hands each on; a build's
// own tag is left out.
constexpr nrv::ForeignTag kTags[] = {
    {"NRV100", jq::kForeignNrv100, "Не найдена библиотека обслуживающая НРВ-Н100"},
    {"NRV120", jq::kForeignNrv120, "Не найдена библиотека обслуживающая НРВ-Н120"},
    {"NRV130", jq::kForeignNrv130, "Не найдена библиотека обслуживающая НРВ-Н130"},
    {"NRV020", jq::kForeignNrv20, "Не найдена библиотека обслуживающая НРВ-Н20"},
    {"NRV030", jq::kForeignNrv30, "Не найдена библиотека обслуживающая НРВ-Н30"},
};

nrv::Family MakeFamily(const Build& b) {
  nrv::Family f;
  f.dllId = b.dllId;
  f.familyName = "НРВ-Н100(-H120,-H130)";
  f.meterName = b.meterName;
  f.tag = b.tag;
  f.versions = b.versions;
  f.models = b.models;
  // The entry with the build's own code fills ownForeignCode and ownForeignText; the rest go to
  // foreign in table order. For the Nrv20 those are NRV100, NRV120, NRV130 and NRV030.
  for (const nrv::ForeignTag& t : kTags) {
    if (t.code == b.ownCode) {
      f.ownForeignCode = t.code;
      f.ownForeignText = t.text;
    } else {
      f.foreign.push_back(t);
    }
  }
  // A relayed archive or an image meeting a busy device row ends with 1021
  // without a log line.
  f.storesLogBusy = false;
  // A device file's database failure carries the server's message.
  f.fileErrorsWithDbMessage = true;
  f.storeClosingRepeats = true;
  f.link.meterName = b.meterName;
  f.link.shape = {{0, 0, kNrv20DayRecord}, {0, 0, kNrv20HourRecord}, true};
  f.link.dayMasks = {0x01};
  f.link.hourMasks = {0x01};
  f.settings = {40001, b.settingsBytes, b.settingsMap, "GetVersionTime"};
  f.input = {30001, b.inputBytes, b.inputMap, "GetCurrentParam"};
  f.ring = {72, 73, 74, 75, 76, 77};
  f.settingsCopyAt = kNrv20SettingsCopyAt;
  f.ringImage = {1, 11, 1536, 2560};
  // Both builds use the Nrv120 tables, so a change to a column list affects the rows of the Nrv20
  // too.
  f.day = {"Nrv120_DAY", kDayGeneral, kDaySystem, 0, 0, 1};
  f.hour = {"Nrv120_HOUR", kHourGeneral, kHourSystem, 0, 0, 1};
  f.current = {"Nrv120_CUR", kCurGeneral, kCurSystem, 0, 0, 1};
  f.methods = kLinkComPort | kLinkModem | kLinkEthernet | kLinkInternet;
  f.baudWord = 0x1001EB40;  // 1200 .. 115200, 115200 first
  f.adapters = kAdapterDirect;
  return f;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const nrv::Family& Nrv20Family() {
  static const nrv::Family family = MakeFamily({kNrv20DllId, "НРВ-Н20", "NRV020", {1}, {{257, "НРВ-Н20.1.1"}},
                                                jq::kForeignNrv20, kSettingsMap20, kInputMap20,
                                                Nrv20::kSettingsBytes, Nrv20::kInputBytes});
  return family;
}

// In the listed models the low byte is the first figure of the name's ending and the high byte the
// second: 258 = 1 * 256 + 2 ends in 2.1, 514 = 2 * 256 + 2 in 2.2. The versions 1 and 2 are those
// low bytes, so the two lists belong together.
const nrv::Family& Nrv120Family() {
  static const nrv::Family family = MakeFamily(
      {kNrv120DllId, "НРВ-Н120", "NRV120", {1, 2},
       {{257, "НРВ-Н120.1.1"}, {258, "НРВ-Н120.2.1"}, {514, "НРВ-Н120.2.2"}}, jq::kForeignNrv120, kSettingsMap120,
       kInputMap120, Nrv120::kSettingsBytes, Nrv120::kInputBytes});
  return family;
}

// The first call also builds the family if nothing asked for it before. Header and family must
// come from the same build, because the settings length is part of both.
const nrv::ArchiveLayout& Nrv20::Layout() {
  static const nrv::ArchiveLayout layout = nrv::LayoutOf(kHeader20, Nrv20Family());
  return layout;
}

const nrv::ArchiveLayout& Nrv120::Layout() {
  static const nrv::ArchiveLayout layout = nrv::LayoutOf(kHeader120, Nrv120Family());
  return layout;
}
