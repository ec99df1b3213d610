/*
 * Fills in the description from which the shared Nrv core reads, stores and labels one device. The
 * column tables tie database columns to byte offsets in the day record, the hour record and the
 * archive header, and the header table says which bytes of the two register blocks land where in
 * that header. MakeFamily gathers these with the ids, texts and link settings. Wz03Family builds
 * the result once, and Layout derives the archive layout from it. Offsets, record sizes and header
 * fields depend on each other and have to be changed together.
 */
#include "devices/Wz03/Wz03Family.h"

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

// Input registers 30001-30163.
constexpr ByteOrderEntry kInputMap[] = {
    {0, 8}, {1, 2}, {0, 3}, {1, 19}, {0, 4}, {1, 8}, {0, 17}, {1, 12}, {0, 33}, {1, 8},
};

// Holding registers 40001-40271; bytes 542-587 stay as the block sends them.
constexpr ByteOrderEntry kSettingsMap[] = {
    {1, 1},  {0, 8}, {2, 16}, {0, 1}, {1, 24}, {0, 54}, {1, 4}, {0, 5}, {2, 20}, {0, 4}, {1, 1}, {0, 7},
    {1, 11}, {0, 1}, {1, 6},  {0, 6}, {2, 34}, {1, 1},  {0, 7}, {1, 1}, {0, 5},  {1, 1}, {0, 3},
};

// ---- tables -------------------------------------------------------------------------

#define WZ03_SIX(prefix, suffix, at, step, type, conv, rule)                                       \
  {prefix "1" suffix, (at), type, conv, rule}, {prefix "2" suffix, (at) + (step), type, conv, rule},   \
      {prefix "3" suffix, (at) + 2 * (step), type, conv, rule},                                     \
      {prefix "4" suffix, (at) + 3 * (step), type, conv, rule},                                     \
      {prefix "A" suffix, (at) + 4 * (step), type, conv, rule}, {prefix "B" suffix, (at) + 5 * (step), type, conv, rule}
// Writes four entries for channels 1-4, each one step further on; the six-fold macro adds A and B
// at the fifth and sixth place. The step has to equal the width of the type. With "V", "_PER", 11
// and 4 the six-fold form gives V1_PER at 11, V4_PER at 23, VA_PER at 27 and VB_PER at 31, and so
// ends at 35, where the pressures begin.
#define WZ03_FOUR(prefix, suffix, at, step, type, conv, rule)                                      \
  {prefix "1" suffix, (at), type, conv, rule}, {prefix "2" suffix, (at) + (step), type, conv, rule},   \
      {prefix "3" suffix, (at) + 2 * (step), type, conv, rule}, {prefix "4" suffix, (at) + 3 * (step), type, conv, rule}

// Offsets count from the start of the 132-byte day record, and the last column ends at byte 129.
// The fields are packed: V1_PER is a four-byte float at the odd offset 11, so no alignment may be
// assumed. The rule in the last place differs by the kind of value: amounts of the period, running
// totals, error masks and pressures each have their own.
constexpr ColumnSpec kDay[] = {
    {"WORKTIME_PER", 4, FieldType::U16, Conv::Int, DayRule::Sum},
    {"OFFPOWER_PER", 6, FieldType::U16, Conv::Int, DayRule::Sum},
    {"WORKTIME_TOTAL", 66, FieldType::U32, Conv::Int, DayRule::Total},
    {"OFFPOWER_TOTAL", 70, FieldType::U32, Conv::Int, DayRule::Total},
    {"SYSERR", 8, FieldType::U16, Conv::Int, DayRule::Or},
    {"SYSFLAG", 10, FieldType::U8, Conv::Int, DayRule::Or, "INTEGER"},
    WZ03_SIX("V", "_PER", 11, 4, FieldType::F32, Conv::Real, DayRule::Sum),
    WZ03_FOUR("P", "", 35, 2, FieldType::U16, Conv::Milli, DayRule::Mean),
    // Both function codes share one byte: the earliest hour's byte stays.
    {"FUNCA", 43, FieldType::U8, Conv::LowNibble, DayRule::Last},
    {"FUNCB", 43, FieldType::U8, Conv::HighNibble},
    {"NS_CHN", 44, FieldType::U32, Conv::Int, DayRule::Or},
    WZ03_FOUR("NSTIME", "_PER", 48, 2, FieldType::U16, Conv::Int, DayRule::Sum),
    WZ03_FOUR("WORKCONTIME", "_PER", 56, 2, FieldType::U16, Conv::Int, DayRule::Sum),
    WZ03_SIX("V", "_TOTAL", 74, 4, FieldType::F32, Conv::Real, DayRule::Total),
    WZ03_FOUR("NSTIME", "_TOTAL", 98, 4, FieldType::U32, Conv::Int, DayRule::Total),
    WZ03_FOUR("WORKCONTIME", "_TOTAL", 114, 4, FieldType::U32, Conv::Int, DayRule::Total),
};

// The hour record is a layout of its own, not a shortened day record. Its times are single bytes,
// so they reach 255 at most, where the day record uses words; that is why the columns after them
// sit at other offsets. It holds no running totals, and the last column ends at byte 53 of 56.
constexpr ColumnSpec kHour[] = {
    {"WORKTIME_PER", 4, FieldType::U8},
    {"OFFPOWER_PER", 5, FieldType::U8},
    {"SYSERR", 6, FieldType::U16},
    {"SYSFLAG", 8, FieldType::U8, Conv::Int, DayRule::None, "INTEGER"},
    WZ03_SIX("V", "_PER", 9, 4, FieldType::F32, Conv::Real, DayRule::None),
    WZ03_FOUR("P", "", 33, 2, FieldType::U16, Conv::Milli, DayRule::None),
    {"FUNCA", 41, FieldType::U8, Conv::LowNibble},
    {"FUNCB", 41, FieldType::U8, Conv::HighNibble},
    {"NS_CHN", 42, FieldType::U32},
    WZ03_FOUR("NSTIME", "_PER", 46, 1, FieldType::U8, Conv::Int, DayRule::None),
    WZ03_FOUR("WORKCONTIME", "_PER", 50, 1, FieldType::U8, Conv::Int, DayRule::None),
};

// The current row comes from the archive header.
constexpr ColumnSpec kCur[] = {
    {"WORKTIME_TOTAL", 40, FieldType::U32},
    {"OFFPOWER_TOTAL", 44, FieldType::U32},
    {"SYSERR", 48, FieldType::U16},
    {"SYSFLAG", 50, FieldType::U16},
    {"DOUT", 52, FieldType::U16},
    WZ03_SIX("V", "_TOTAL", 54, 8, FieldType::Split, Conv::Real, DayRule::None),
    WZ03_SIX("V", "_CURR", 102, 4, FieldType::F32, Conv::Real, DayRule::None),
    {"NS_CHN", 126, FieldType::U32},
    WZ03_FOUR("P", "", 130, 2, FieldType::U16, Conv::Milli, DayRule::None),
    WZ03_FOUR("WORKCONTIME", "_TOTAL", 138, 4, FieldType::U32, Conv::Int, DayRule::None),
    WZ03_FOUR("NSTIME", "_TOTAL", 154, 4, FieldType::U32, Conv::Int, DayRule::None),
    {"FUNCA", 170, FieldType::U16, Conv::Int, DayRule::None, "SMALLINT"},
    {"FUNCB", 172, FieldType::U16, Conv::Int, DayRule::None, "SMALLINT"},
};

#undef WZ03_SIX
#undef WZ03_FOUR

// ---- archive header ---------------------------------------------------------------

constexpr HeaderField kHeaderFields[] = {
    {20, Source::Settings, 0, 4},                      // device number
    {24, Source::Settings, 4, 12, HeaderConv::Clock},  // device clock
    {32, Source::Input, 2, 12, HeaderConv::Clock},     // time of the input block
    // Times, flags, volume totals, flows, NS_CHN, pressures, channel times
    // and function codes, as the input block holds them.
    {40, Source::Input, 16, 134},
    {kWz03SettingsCopyAt, Source::Settings, 0, kWz03SettingsBytes},  // the settings copy
};

nrv::Family MakeFamily() {
  nrv::Family f;
  f.dllId = kWz03DllId;
  f.familyName = "ЩЮ-03";
  f.deviceType = "Блоки индикации";
  f.meterName = "ЩЮ-03";
  f.tag = "WZ03";
  f.ident = {4, 4, 6, 8};
  f.versions = {1};
  // The low byte of the model number gives the middle digit of the name and the high byte the last
  // one: 258 is 256 + 2 and stands for 2.1, 260 is 256 + 4 and stands for 4.1.
  f.models = {{2, "ЩЮ-03.2.0"}, {258, "ЩЮ-03.2.1"}, {4, "ЩЮ-03.4.0"}, {260, "ЩЮ-03.4.1"}};
  f.ownForeignCode = jq::kForeignDevice;
  f.ownForeignText = "Не найдена библиотека обслуживающая прибор";
  f.versionText = "Прошивка прибора имеет неподдерживаемую версию";
  f.unknownModelReadOn = true;
  f.hoursUnderStoredDays = true;
  f.badHourEnds = true;
  f.storesWithoutDays = true;
  f.hoursFromStoredHours = true;
  f.lastStoredUpper = true;
  f.fileSqlUpper = true;
  f.busyLineByNumber = true;
  f.link.meterName = "[ЩЮ-03]";
  f.storeHeaderEnds1022 = true;
  f.storeRowsEnd1022 = true;
  f.storeLogTag = "[ЩЮ-03]";
  f.link.afterName = " ";
  // The record kind alone tells the length of an archive answer; the byte
  // after it means nothing to the reading.
  f.link.shape = {{0, 0, Wz03::kDayRecord}, {0, 0, Wz03::kHourRecord}, true};
  f.link.dayMasks = {0x01};
  f.link.hourMasks = {0x01};
  f.link.identBytes = 8;
  // The map covers 542 of the 588 bytes: the 271 registers 40001-40271. Entries of kind 1 count
  // units of four bytes, those of kinds 0 and 2 units of two, which gives 402 bytes without kind 2
  // and 140 with it. A changed count shifts everything behind it.
  f.settings = {40001, kWz03SettingsBytes, kSettingsMap, "GetSettingsBlock"};
  // By the same count this map adds up to 326 bytes, the 163 registers of the whole input block.
  f.input = {30001, kWz03InputBytes, kInputMap, "GetCurrentParam"};
  f.ring = {75, 76, 77, 78, 79, 80};
  // The same constant places the copy in kHeaderFields, so the core looks for it where the header
  // puts it.
  f.settingsCopyAt = kWz03SettingsCopyAt;
  f.ringImage = {1, 9, 1536, 2560};
  // The column tables and byte-order maps have static storage, so the description can refer to
  // them after this function has returned.
  f.day = {"WZ03_DAY", kDay, {}, 0, 0, 0};
  f.hour = {"WZ03_HOUR", kHour, {}, 0, 0, 0};
  // Unlike the two tables above, kCur counts its offsets from the start of the archive header.
  // Header bytes 40-173 are input bytes 16-149, so a column there lies 24 bytes further on than in
  // the input block: NS_CHN at 126 comes from input byte 102.
  f.current = {"WZ03_CUR", kCur, {}, 0, 0, 0};
  f.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  f.baudWord = 0x1001EB40;
  f.adapters = kAdapterDirect;
  return f;
}

}  // namespace

// The description is built on the first call and shared from then on. MakeFamily must not call
// Layout, which itself needs the finished family.
const nrv::Family& Wz03Family() {
  static const nrv::Family family = MakeFamily();
  return family;
}

const nrv::ArchiveLayout& Wz03::Layout() {
  // The header fields have to join up to kHeader: the input part starts at 40 and takes 134 bytes,
  // up to 174, and the settings copy adds 588, which makes 762. Each clock reads 12 bytes from its
  // block but has 8 in the header.
  static const nrv::ArchiveLayout layout = nrv::LayoutOf(kHeaderFields, Wz03Family());
  return layout;
}
