#pragma once

// The flag words of the Nrv Modbus meters as text: the code characters that
// name the bits, the texts of every flag, and the lines of the flag decoding
// window. Shared by the data windows of the Nrv family; plain functions, no
// state.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nrvwin {

// "0" .. "9", "A" .. "V", indexed by bit number.
extern const std::array<const char*, 32> FlagCodes;

extern const std::array<const char*, 14> HardwareFlagTexts;       // SYSERR
extern const std::array<const char*, 16> ExternalEventFlagTexts;  // SYSFLAG
extern const std::array<const char*, 16> EventFlagTexts;          // NS_TOTAL
extern const std::array<const char*, 6> DiscreteOutputTexts;      // DISCRETEOUTPUTS
extern const std::array<const char*, 16> HeatSystemFlagTexts;     // Cn_NS_CON
extern const std::array<const char*, 30> ChannelFlagTexts;        // Cn_NS_CHN

// The character that names bit i when the first bit is named `first`: the
// letters follow the digits ('0' + 10 is 'A', '1' + 9 is 'A').
char FlagCodeChar(unsigned i, char first);

// The set bits among the lowest `count` as code characters joined by ","
// (bits 0, 3 and 10 from '0': "0,3,A"); empty when none is set.
std::string BitsToCharList(uint32_t value, uint8_t count, char first);
// Each of the lowest `count` bits as its code character when set, "-" when
// clear (5 over 5 bits from '1': "1-3--").
std::string BitsToCharMask(uint32_t value, uint8_t count, char first);
// One line "[code] - text" per set bit among the lowest `count`, code from
// FlagCodes[codeIndex + bit], each line indented by `indent` blanks, joined by
// "\r\n" (crlf) or "\n". Empty for mask 0. Bits whose code would lie beyond
// the 32 codes are left out.
std::string FlagsToText(uint32_t mask, const char* const* texts, int count, int indent, bool crlf,
                        uint8_t codeIndex);

// Minutes as hours and minutes: at least two digits of hours (75 gives
// "01:15", 6000 gives "100:00").
std::string MinutesText(uint32_t minutes);

// The flag words of one row and, per heat system, its two flag words and
// the minutes it was stopped and in each of its three event states.
struct HeatSystemFlags {
  uint32_t channel = 0;  // Cn_NS_CHN
  uint32_t system = 0;   // Cn_NS_CON
  uint32_t stop = 0;
  std::array<uint32_t, 3> events{};
};
struct RowFlags {
  uint32_t hardware = 0;  // SYSERR
  uint32_t external = 0;  // SYSFLAG
  uint32_t events = 0;    // NS_TOTAL
  uint32_t outputs = 0;   // DISCRETEOUTPUTS
  std::array<HeatSystemFlags, 4> systems{};
};

// The code-character lists of a row's words, for the report queries; a
// list is written only when given.
struct FlagLists {
  std::string* hardware = nullptr;
  std::string* external = nullptr;
  std::string* events = nullptr;
  std::string* channel = nullptr;
  std::string* system = nullptr;
};

// All flag words of a row as the lines of the decoding window (added when
// `lines` is given) and as character lists. Words that are 0 add nothing; a
// heat system whose two flag words are 0 adds nothing whatever its times.
// When several systems carry flags, the channel and system lists hold the
// last one's.
void FormatErrorFlags(std::vector<std::string>* lines, const FlagLists& lists, const RowFlags& flags);

// The grids whose rows can be decoded.
enum class RowKind { Current, Day, Hour };

// A field of the clicked row as an integer; nothing when the field is null.
using FieldValue = std::function<std::optional<int64_t>(const std::string& field)>;

// The flag words of a row read through `value`: current rows take the
// lifetime event times and no stop time; day and hour rows take the stop time
// as the period (1440 or 60 minutes) less the working time, never below 0,
// and the event times of the period. Outputs only in current rows.
RowFlags ReadRowFlags(RowKind kind, const FieldValue& value);

// Whether the decoding window opens for a row: one of SYSERR, SYSFLAG,
// NS_TOTAL, Cn_NS_CHN, Cn_NS_CON is not null (0 counts).
bool HasFlagFields(const FieldValue& value);

// The lines of the decoding window of a row: the heading, an empty line,
// then the flag lines.
std::vector<std::string> FlagDecodingLines(const std::string& heading, RowKind kind, const FieldValue& value);

// The heading's hour range of an hour row: "с 13:00 до 14:00" for hour 14.
std::string HourRangeText(int hour);

}  // namespace nrvwin
