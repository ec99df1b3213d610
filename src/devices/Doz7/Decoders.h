#pragma once

// Decoders of VKT-7 data answers into the archive container. A data answer
// carries, for each element of the device's active element list in list
// order, the element's value followed by its quality byte and its
// abnormal-situation byte; the element number decides where the value goes,
// how wide it is and how it is scaled.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devices/Doz7/Archive.h"

namespace DOZ7_namespace {

// Element numbers travel with bit 30 set.
inline constexpr uint32_t kElementFlag = 0x40000000;

struct ACTIVE_ELEMENT {
  uint32_t number = 0;   // element number | kElementFlag
  int16_t length = 0;    // value length as the device lists it
  int32_t decimals = 0;  // decimal places; a property element holds the property byte
  std::string text;      // text value (the unit-text element only)
};

}  // namespace DOZ7_namespace

using Doz7ElementList = std::vector<DOZ7_namespace::ACTIVE_ELEMENT>;

// How an element's value is carried in a data answer.
enum class Doz7Value : uint8_t { None, U16, S16, I32, Counter, F32, Byte1, NsTime };
// What a decoder does with an element.
enum class Doz7Use : uint8_t { Fail, Store, Skip };

// One row of the element table.
struct Doz7Element {
  uint8_t number;
  Doz7Value value;
  uint8_t stride;       // answer bytes the element occupies
  const char* column;   // value member (NSTIME: the first of five)
  const char* nsColumn; // abnormal-situation word, or null
  uint8_t nsBit;
  Doz7Use current, totals, pages;  // current values; totals pages; month/day/hour pages
  int8_t property;      // property element giving the decimals; 0 none (decimals 0); -1 no scale
};

// The row of an element number (bit 30 removed), or null for a number the
// table does not know (83 and above).
const Doz7Element* FindDoz7Element(uint32_t number);

// The decoders take the whole data answer (address, function, byte count,
// data, CRC) and the active element list. Result 0 when every element was
// decoded, 1 when an element is unknown to the decoder or the answer holds
// fewer data bytes than the list needs (decoding stops there; a page is then
// not appended, the current blocks keep what was decoded before).
int DecodeDoz7CurrentParams(archive_doz7& archive, std::span<const uint8_t> reply, const Doz7ElementList& list,
                            TDateTime date);
int DecodeDoz7CurrentTotals(archive_doz7& archive, std::span<const uint8_t> reply, const Doz7ElementList& list,
                            TDateTime date);
int DecodeDoz7TotalRecord(archive_doz7& archive, std::span<const uint8_t> reply, const Doz7ElementList& list,
                          TDateTime date);
int DecodeDoz7MonthRecord(archive_doz7& archive, std::span<const uint8_t> reply, const Doz7ElementList& list,
                          TDateTime date);
int DecodeDoz7DayRecord(archive_doz7& archive, std::span<const uint8_t> reply, const Doz7ElementList& list,
                        TDateTime date);
int DecodeDoz7HourRecord(archive_doz7& archive, std::span<const uint8_t> reply, const Doz7ElementList& list,
                         TDateTime date);

inline int add_total_record(archive_doz7& a, std::span<const uint8_t> r, const Doz7ElementList& l, TDateTime d) {
  return DecodeDoz7TotalRecord(a, r, l, d);
}
inline int add_month_record(archive_doz7& a, std::span<const uint8_t> r, const Doz7ElementList& l, TDateTime d) {
  return DecodeDoz7MonthRecord(a, r, l, d);
}
inline int add_day_record(archive_doz7& a, std::span<const uint8_t> r, const Doz7ElementList& l, TDateTime d) {
  return DecodeDoz7DayRecord(a, r, l, d);
}
inline int add_hour_record(archive_doz7& a, std::span<const uint8_t> r, const Doz7ElementList& l, TDateTime d) {
  return DecodeDoz7HourRecord(a, r, l, d);
}

// Gives every element of `elements` the decimals of its property element.
enum class Doz7ScaleResult { Ok, UnknownElement, NoProperty };
Doz7ScaleResult ResolveDoz7Decimals(Doz7ElementList& elements, const Doz7ElementList& properties);
