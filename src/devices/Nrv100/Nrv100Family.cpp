/*
 * Describes one meter family to a shared reading engine almost entirely as data: register maps,
 * column tables for day, hour and current records, and the list that assembles the archive header.
 * MakeFamily ties the tables to block sizes, texts and link options. Data goes from the input and
 * settings registers through kHeaderFields into the header image, from which the current tables
 * read their columns. Offsets and sizes therefore depend on one another across the tables, and a
 * change in one place usually needs a matching change elsewhere. The two accessors build their
 * objects on first use.
 */
#include "devices/Nrv100/Nrv100Family.h"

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

// Input registers 30001-30467.
constexpr ByteOrderEntry kInputMap[] = {
    {0, 8},  {1, 2},  {0, 7},                                                  // 30001-30019
    {1, 32}, {0, 10}, {1, 32}, {0, 10}, {1, 32}, {0, 10}, {1, 32}, {0, 10},    // 30020-30315
    {0, 15}, {1, 18}, {0, 6},  {1, 8},  {0, 34}, {0, 29}, {1, 8},              // 30316-30467
};

// Holding registers 40001-40738.
#define NRV100_SYSTEM_SETTINGS \
  {0, 8}, {1, 12}, {0, 68}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}
// Each pair is a code and a count. The counts fit the register ranges if code 1 takes two
// registers per item and codes 0 and 2 take one: the first group gives 128 registers, the whole
// map 738, which is the 1476 bytes requested in MakeFamily. The shared system part covers 109
// registers. The nine registers after it open the block of the next system, which makes the 118
// registers or 236 bytes that SystemWord steps by. The fourth system has no successor, so its part
// stands alone.
constexpr ByteOrderEntry kSettingsMap[] = {
    // 40001-40128
    {1, 1}, {0, 8}, {2, 16}, {0, 1}, {1, 12}, {0, 2}, {1, 6}, {0, 24}, {1, 4}, {0, 22}, {0, 1}, {1, 2}, {0, 2},
    {1, 1},
    // 40129-40482: three systems
    NRV100_SYSTEM_SETTINGS, {0, 1}, {1, 2}, {0, 2}, {1, 1},
    NRV100_SYSTEM_SETTINGS, {0, 1}, {1, 2}, {0, 2}, {1, 1},
    NRV100_SYSTEM_SETTINGS, {0, 1}, {1, 2}, {0, 2}, {1, 1},
    // 40483-40591
    NRV100_SYSTEM_SETTINGS,
    // 40592-40738
    {0, 5}, {2, 20}, {0, 4}, {1, 1}, {0, 14}, {1, 14}, {2, 34}, {1, 1}, {0, 7}, {1, 1}, {0, 9}, {2, 16}, {0, 4},
};
#undef NRV100_SYSTEM_SETTINGS

// ---- tables -------------------------------------------------------------------------

constexpr ColumnSpec kDayGeneral[] = {
    {"WORKTIME_PER", 4, FieldType::U16, Conv::Int, DayRule::Sum},
    {"OFFPOWER_PER", 6, FieldType::U16, Conv::Int, DayRule::Sum},
    {"TCW_MID", 8, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"PCW_MID", 10, FieldType::U16, Conv::Milli, DayRule::Mean},
    {"TAIR_MID", 12, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"SYSERR", 14, FieldType::U16, Conv::Int, DayRule::Or},
    {"SYSFLAG", 16, FieldType::U16, Conv::Int, DayRule::Or},
    {"NS_TOTAL", 18, FieldType::U16, Conv::Int, DayRule::Or},
    {"WORKTIME_TOTAL", 20, FieldType::U32, Conv::Int, DayRule::Total},
    {"OFFPOWER_TOTAL", 24, FieldType::U32, Conv::Int, DayRule::Total},
};

// Offsets count from the start of one system's part of a day record. The fields are packed without
// alignment: SHM takes one byte at 44, so the four bytes of NS_CHN start at 45. The last column
// ends at byte 107, within the 111 bytes that MakeFamily gives each system. The rules follow the
// kind of value: amounts per period use Sum, temperatures and pressures Mean, flag words Or, the
// scheme Last and running counters Total.
constexpr ColumnSpec kDaySystem[] = {
    {"QO_PER", 0, FieldType::F32, Conv::Real, DayRule::Sum},
    {"QGVS_PER", 4, FieldType::F32, Conv::Real, DayRule::Sum},
    {"G1_PER", 8, FieldType::F32, Conv::Real, DayRule::Sum},
    {"G2_PER", 12, FieldType::F32, Conv::Real, DayRule::Sum},
    {"G3_PER", 16, FieldType::F32, Conv::Real, DayRule::Sum},
    {"V1_PER", 20, FieldType::F32, Conv::Real, DayRule::Sum},
    {"V2_PER", 24, FieldType::F32, Conv::Real, DayRule::Sum},
    {"V3_PER", 28, FieldType::F32, Conv::Real, DayRule::Sum},
    {"T1", 32, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"T2", 34, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"T3", 36, FieldType::I16, Conv::Centi, DayRule::Mean},
    {"P1", 38, FieldType::U16, Conv::Milli, DayRule::Mean},
    {"P2", 40, FieldType::U16, Conv::Milli, DayRule::Mean},
    {"P3", 42, FieldType::U16, Conv::Milli, DayRule::Mean},
    {"SHM", 44, FieldType::U8, Conv::Low7, DayRule::Last},
    {"NS_CHN", 45, FieldType::U32, Conv::Int, DayRule::Or},
    {"NS_CON", 49, FieldType::U16, Conv::Int, DayRule::Or},
    {"NSTIME1_PER", 51, FieldType::U16, Conv::Int, DayRule::Sum},
    {"NSTIME2_PER", 53, FieldType::U16, Conv::Int, DayRule::Sum},
    {"NSTIME3_PER", 55, FieldType::U16, Conv::Int, DayRule::Sum},
    {"WORKCONTIME_PER", 57, FieldType::U16, Conv::Int, DayRule::Sum},
    {"QO_TOTAL", 59, FieldType::F32, Conv::Real, DayRule::Total},
    {"QGVS_TOTAL", 63, FieldType::F32, Conv::Real, DayRule::Total},
    {"G1_TOTAL", 67, FieldType::F32, Conv::Real, DayRule::Total},
    {"G2_TOTAL", 71, FieldType::F32, Conv::Real, DayRule::Total},
    {"G3_TOTAL", 75, FieldType::F32, Conv::Real, DayRule::Total},
    {"V1_TOTAL", 79, FieldType::F32, Conv::Real, DayRule::Total},
    {"V2_TOTAL", 83, FieldType::F32, Conv::Real, DayRule::Total},
    {"V3_TOTAL", 87, FieldType::F32, Conv::Real, DayRule::Total},
    {"NSTIME1_TOTAL", 91, FieldType::U32, Conv::Int, DayRule::Total},
    {"NSTIME2_TOTAL", 95, FieldType::U32, Conv::Int, DayRule::Total},
    {"NSTIME3_TOTAL", 99, FieldType::U32, Conv::Int, DayRule::Total},
    {"WORKCONTIME_TOTAL", 103, FieldType::U32, Conv::Int, DayRule::Total},
};

// Offsets differ from the day table although the names agree: the two times are one byte wide here
// instead of two, so TCW_MID sits at 6 and not at 8. Hour records have no running totals, and no
// day rule is given. Entries without a conversion use the default of ColumnSpec.
constexpr ColumnSpec kHourGeneral[] = {
    {"WORKTIME_PER", 4, FieldType::U8},   {"OFFPOWER_PER", 5, FieldType::U8},
    {"TCW_MID", 6, FieldType::I16, Conv::Centi}, {"PCW_MID", 8, FieldType::U16, Conv::Milli},
    {"TAIR_MID", 10, FieldType::I16, Conv::Centi}, {"SYSERR", 12, FieldType::U16},
    {"SYSFLAG", 14, FieldType::U16},      {"NS_TOTAL", 16, FieldType::U16},
};

// Matches kDaySystem up to NS_CON at byte 49. From 51 on the times shrink to one byte each, so the
// offsets part ways. The last column ends at 55, within the 58 bytes per system set in MakeFamily.
constexpr ColumnSpec kHourSystem[] = {
    {"QO_PER", 0, FieldType::F32, Conv::Real},   {"QGVS_PER", 4, FieldType::F32, Conv::Real},
    {"G1_PER", 8, FieldType::F32, Conv::Real},   {"G2_PER", 12, FieldType::F32, Conv::Real},
    {"G3_PER", 16, FieldType::F32, Conv::Real},  {"V1_PER", 20, FieldType::F32, Conv::Real},
    {"V2_PER", 24, FieldType::F32, Conv::Real},  {"V3_PER", 28, FieldType::F32, Conv::Real},
    {"T1", 32, FieldType::I16, Conv::Centi},     {"T2", 34, FieldType::I16, Conv::Centi},
    {"T3", 36, FieldType::I16, Conv::Centi},     {"P1", 38, FieldType::U16, Conv::Milli},
    {"P2", 40, FieldType::U16, Conv::Milli},     {"P3", 42, FieldType::U16, Conv::Milli},
    {"SHM", 44, FieldType::U8, Conv::Low7},      {"NS_CHN", 45, FieldType::U32},
    {"NS_CON", 49, FieldType::U16},              {"NSTIME1_PER", 51, FieldType::U8},
    {"NSTIME2_PER", 52, FieldType::U8},          {"NSTIME3_PER", 53, FieldType::U8},
    {"WORKCONTIME_PER", 54, FieldType::U8},
};

// The current row comes from the archive header.
constexpr ColumnSpec kCurGeneral[] = {
    {"clearArchiveTimer", 40, FieldType::U16},
    {"totalWorkTime", 42, FieldType::U32},
    {"totalOffPowerTime", 46, FieldType::U32},
    {"t_ColdWater", 50, FieldType::F32, Conv::Real},
    {"P_ColdWater", 54, FieldType::F32, Conv::Real},
    {"t_Air", 58, FieldType::F32, Conv::Real},
    {"SYSERR", 62, FieldType::U16},
    {"SYSFLAG", 64, FieldType::U16},
    {"NS_TOTAL", 66, FieldType::U16},
    {"discreteOutputs", 68, FieldType::U16},
    {"unitOfMeasureHeat", 70, FieldType::U16},
    {"C1_ParamsMask", 72, FieldType::U16},
    {"C2_ParamsMask", 74, FieldType::U16},
    {"C3_ParamsMask", 76, FieldType::U16},
    {"C4_ParamsMask", 78, FieldType::U16},
    {"C1_Qo_formula", 80, FieldType::U16},
    {"C2_Qo_formula", 82, FieldType::U16},
    {"C3_Qo_formula", 84, FieldType::U16},
    {"C4_Qo_formula", 86, FieldType::U16},
    {"C1_Qgvs_formula", 88, FieldType::U16},
    {"C2_Qgvs_formula", 90, FieldType::U16},
    {"C3_Qgvs_formula", 92, FieldType::U16},
    {"C4_Qgvs_formula", 94, FieldType::U16},
};

// Offsets count from the start of one system's block in the header image; the blocks begin at byte
// 96 and are 148 bytes long. T1 of the second system is thus at 96 + 148 + 130 = 374. A Split
// value occupies eight bytes. The list follows the column order and not the offsets, as WSUM_CURR
// at 80 precedes WO_CURR at 72. Columns with kNoOffset and type None have no bytes in the image.
constexpr ColumnSpec kCurSystem[] = {
    {"QSUM_TOTAL", 0, FieldType::Split, Conv::Real},  {"QO_TOTAL", 8, FieldType::Split, Conv::Real},
    {"QGVS_TOTAL", 16, FieldType::Split, Conv::Real}, {"G1_TOTAL", 24, FieldType::Split, Conv::Real},
    {"G2_TOTAL", 32, FieldType::Split, Conv::Real},   {"G3_TOTAL", 40, FieldType::Split, Conv::Real},
    {"V1_TOTAL", 48, FieldType::Split, Conv::Real},   {"V2_TOTAL", 56, FieldType::Split, Conv::Real},
    {"V3_TOTAL", 64, FieldType::Split, Conv::Real},   {"WSUM_CURR", 80, FieldType::F32, Conv::Real},
    {"WO_CURR", 72, FieldType::F32, Conv::Real},      {"WGVS_CURR", 76, FieldType::F32, Conv::Real},
    {"G1_CURR", 84, FieldType::F32, Conv::Real},      {"G2_CURR", 88, FieldType::F32, Conv::Real},
    {"G3_CURR", 92, FieldType::F32, Conv::Real},      {"V1_CURR", 96, FieldType::F32, Conv::Real},
    {"V2_CURR", 100, FieldType::F32, Conv::Real},     {"V3_CURR", 104, FieldType::F32, Conv::Real},
    {"RO1_CURR", nrv::kNoOffset, FieldType::None},    {"RO2_CURR", nrv::kNoOffset, FieldType::None},
    {"RO3_CURR", nrv::kNoOffset, FieldType::None},    {"H1_CURR", nrv::kNoOffset, FieldType::None},
    {"H2_CURR", nrv::kNoOffset, FieldType::None},     {"H3_CURR", nrv::kNoOffset, FieldType::None},
    {"WORKCONTIME_TOTAL", 108, FieldType::U32},       {"NSTIME1_TOTAL", 112, FieldType::U32},
    {"NSTIME2_TOTAL", 116, FieldType::U32},           {"NSTIME3_TOTAL", 120, FieldType::U32},
    {"NS_CHN", 124, FieldType::U32},                  {"NS_CON", 128, FieldType::U16},
    {"T1", 130, FieldType::I16, Conv::Centi},         {"T2", 132, FieldType::I16, Conv::Centi},
    {"T3", 134, FieldType::I16, Conv::Centi},         {"P1", 136, FieldType::U16, Conv::Milli},
    {"P2", 138, FieldType::U16, Conv::Milli},         {"P3", 140, FieldType::U16, Conv::Milli},
    {"DT1", 142, FieldType::I16, Conv::Centi},        {"DT2", 144, FieldType::I16, Conv::Centi},
    {"SHM", 146, FieldType::U16, Conv::Low7},
};

// ---- archive header ---------------------------------------------------------------

// Settings sub-block of heat system n: 236 bytes from byte 238 + 236 (n - 1);
// its words 11, 12 and 13 are the parameter mask and the two formulas.
constexpr uint16_t SystemWord(int n, int word) { return static_cast<uint16_t>(238 + 236 * (n - 1) + 2 * word); }

// Each entry gives the target byte in the header, the source block, the source byte, the length
// and an optional conversion. A clock shrinks from 12 bytes to 8, while the converted temperatures
// and pressure grow from 2 bytes to 4, which is why kCurGeneral reads them as F32 with no further
// scaling. For the second system's mask, SystemWord(2, 11) is 238 + 236 + 22 = 496. The targets
// from 40 to 95 must match kCurGeneral. The four system blocks fill 96 to 687 (4 * 148 = 592), and
// the settings copy follows directly at 688.
constexpr HeaderField kHeaderFields[] = {
    {20, Source::Settings, 0, 4},                          // device number
    {24, Source::Settings, 4, 12, HeaderConv::Clock},      // device clock, words 2-7
    {32, Source::Input, 2, 12, HeaderConv::Clock},         // time of the input block, words 1-6
    {40, Source::Input, 14, 10},                           // clearArchiveTimer, work and off-power times
    {50, Source::Input, 24, 2, HeaderConv::CentiI16},      // t_ColdWater
    {54, Source::Input, 26, 2, HeaderConv::MilliU16},      // P_ColdWater
    {58, Source::Input, 28, 2, HeaderConv::CentiI16},      // t_Air
    {62, Source::Input, 30, 8},                            // SYSERR, SYSFLAG, NS_TOTAL, discreteOutputs
    {70, Source::Settings, 206, 2},                        // unitOfMeasureHeat, word 103
    {72, Source::Settings, SystemWord(1, 11), 2}, {74, Source::Settings, SystemWord(2, 11), 2},
    {76, Source::Settings, SystemWord(3, 11), 2}, {78, Source::Settings, SystemWord(4, 11), 2},
    {80, Source::Settings, SystemWord(1, 12), 2}, {82, Source::Settings, SystemWord(2, 12), 2},
    {84, Source::Settings, SystemWord(3, 12), 2}, {86, Source::Settings, SystemWord(4, 12), 2},
    {88, Source::Settings, SystemWord(1, 13), 2}, {90, Source::Settings, SystemWord(2, 13), 2},
    {92, Source::Settings, SystemWord(3, 13), 2}, {94, Source::Settings, SystemWord(4, 13), 2},
    {96, Source::Input, 38, 592},                          // current heat-system blocks
    {688, Source::Settings, 0, 1476},                      // the settings copy
};

// Collects texts, sizes and tables into one description. The tables are constants with static
// storage, so the description can refer to them for the whole run.
nrv::Family MakeFamily() {
  nrv::Family f;
  f.dllId = kNrv100DllId;
  f.deviceRowFailsAsBusy = true;
  f.familyName = "НРВ-Н100(-H120,-H130)";
  f.meterName = "НРВ-Н100";
  f.tag = "NRV100";
  f.versions = {1, 2};
  f.models = {{257, "НРВ-Н100.1.1"}, {258, "НРВ-Н100.2.1"}};
  f.foreign = {
      {"NRV120", jq::kForeignNrv120, "Не найдена библиотека обслуживающая НРВ-Н120"},
      {"NRV130", jq::kForeignNrv130, "Не найдена библиотека обслуживающая НРВ-Н130"},
      {"NRV020", jq::kForeignNrv20, "Не найдена библиотека обслуживающая НРВ-Н20"},
      {"NRV030", jq::kForeignNrv30, "Не найдена библиотека обслуживающая НРВ-Н30"},
  };
  f.unknownDeviceQuestion = " не определен.\nЗанести его в базу?";
  f.clockQuestion = "Время в приборе отличается от системного более чем на 30 мин.\nЗанести прибор в базу?";
  f.ownForeignCode = jq::kForeignNrv100;
  f.ownForeignText = "Не найдена библиотека обслуживающая НРВ-Н100";
  // Its phases end when the archive holds the ring's records.
  f.phaseEndsWhenHeld = true;
  f.storeClosingRepeats = true;
  // Reuses the name assigned above, so it has to come after that assignment.
  f.link.meterName = f.meterName;
  // The sizes of the general part and of one system's part, for day and then hour records. They
  // repeat the numbers in f.day and f.hour below and have to change together with them.
  f.link.shape = {{34, 111}, {24, 58}};
  // Combined, the two day masks cover the same bits as the single hour mask: 0x39 | 0xC1 = 0xF9.
  // Bit 0 is the one bit set in both.
  f.link.dayMasks = {0x39, 0xC1};
  f.link.hourMasks = {0xF9};
  // The settings block read fails under the identification's name.
  f.settings = {40001, 1476, kSettingsMap, "GetVersionTime"};
  // 934 bytes are 467 registers, the total that kInputMap describes. Length and map have to agree,
  // since the map says how the bytes of the block are ordered.
  f.input = {30001, 934, kInputMap, "GetCurrentParam"};
  f.ring = {315, 316, 317, 318, 319, 320};
  // Has to name the byte at which the last entry of kHeaderFields places the settings, 688.
  f.settingsCopyAt = kNrv100SettingsCopyAt;
  // A counted image always has its blocks from byte 256.
  f.blocksOnlyImages = false;
  // With four systems a day record takes 34 + 4 * 111 = 478 bytes. The general columns are read
  // from the first 34 and the system columns once per following part.
  f.day = {"Nrv100_DAY", kDayGeneral, kDaySystem, 34, 111, 4};
  // The hour record has the same structure in 24 + 4 * 58 = 256 bytes.
  f.hour = {"Nrv100_HOUR", kHourGeneral, kHourSystem, 24, 58, 4};
  // Here the record is the start of the header image: 96 + 4 * 148 = 688 bytes, ending exactly
  // where the settings copy begins. A larger system block would run into that copy.
  f.current = {"Nrv100_CUR", kCurGeneral, kCurSystem, 96, 148, 4};
  f.methods = kLinkComPort | kLinkModem | kLinkEthernet | kLinkInternet;
  f.baudWord = 0x0D01EB40;
  f.adapters = kAdapterDirect;
  return f;
}

}  // namespace

// The description is built on the first call and kept until the program ends, so callers may hold
// the reference. Initialisation of a local static is thread-safe in C++.
const nrv::Family& Nrv100Family() {
  static const nrv::Family family = MakeFamily();
  return family;
}

const nrv::ArchiveLayout& Nrv100::Layout() {
  // Calling Nrv100Family() here makes sure the family exists before the layout is derived from it,
  // whichever of the two is asked for first. The layout is likewise computed once and then shared.
  static const nrv::ArchiveLayout layout = nrv::LayoutOf(kHeaderFields, Nrv100Family());
  return layout;
}
