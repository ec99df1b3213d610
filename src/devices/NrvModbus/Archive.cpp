/*
 * Converts meter blocks into header fields, builds a day from hour records by per-column rules,
 * and moves day and hour pages to and from flat bytes. Resolve must run once the column lists are
 * filled, because BuildUnfinishedDay works only from the resolved rules and seed. That build
 * copies running totals from a day record first, then applies the hours in the order given, and
 * writes the means last. Record dates and clock words go through the same range check before they
 * are encoded.
 */
#include "devices/NrvModbus/Archive.h"

#include <cstring>
#include <string>

namespace nrv {

namespace {

// The pointer leads into the vector, so Resolve copies the column rather than keeping the address.
const Column* FindColumn(const std::vector<Column>& columns, const std::string& name) {
  for (const Column& c : columns)
    if (c.name == name) return &c;
  return nullptr;
}

// Writes an integer into a field of integer type (cut to its width).
void WriteInt(uint8_t* base, const Column& c, int64_t v) {
  uint8_t* p = base + c.offset;
  switch (c.type) {
    case FieldType::U8: p[0] = static_cast<uint8_t>(v); break;
    case FieldType::U16:
    case FieldType::I16: PutU16(p, static_cast<uint16_t>(v)); break;
    case FieldType::U32:
    case FieldType::I32: PutU32(p, static_cast<uint32_t>(v)); break;
    default: break;
  }
}

// day += hour, in the day field's own arithmetic.
void AddField(uint8_t* day, const Column& d, const uint8_t* hour, const Column& h) {
  if (d.type == FieldType::F32)
    PutF32(day + d.offset, GetF32(day + d.offset) + static_cast<float>(ReadRaw(hour, h)));
  else
    WriteInt(day, d, ReadInt(day, d) + ReadInt(hour, h));
}

// A date and time of the meter, or none when a part is out of range (the
// years a date can have end with 9999).
std::optional<TDateTime> MakeDateTime(int y, int mo, int d, int h, int mi, int s) {
  // The month is tested before the day, so DaysInMonth is only asked about months 1 to 12.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return std::nullopt;
  return EncodeDateTime(y, mo, d, h, mi, s);
}

}  // namespace

void ArchiveLayout::Resolve() {
  // Starting from an empty list lets Resolve run again without doubling rules, which would add
  // each hour twice.
  rules.clear();
  for (const Column& d : dayColumns) {
    if (d.rule == DayRule::None) continue;
    if (d.rule == DayRule::Base) {
      // A Base field takes nothing from the hours; it is paired with itself so that the seed copy
      // still finds it among the rules.
      rules.push_back({d, d});
      continue;
    }
    std::string source = d.name;
    if (d.rule == DayRule::Total) {
      const size_t at = source.rfind("_TOTAL");
      if (at == std::string::npos) continue;
      // WORKTIME_TOTAL, for example, takes its hours from WORKTIME_PER.
      source.replace(at, 6, "_PER");
    }
    // A column without an hour counterpart gets no rule, so the build leaves its bytes in newDay
    // alone.
    if (const Column* h = FindColumn(hourColumns, source)) rules.push_back({d, *h});
  }
  const Column* s = FindColumn(dayColumns, seedColumn);
  seed = s ? std::optional<Column>(*s) : std::nullopt;
}

std::optional<TDateTime> RecordDate(const uint8_t* record, bool withHour) {
  return MakeDateTime(2000 + record[0], record[1], record[2], withHour ? record[3] : 0, 0, 0);
}

std::optional<TDateTime> ClockWords(const uint8_t* w) {
  return MakeDateTime(2000 + GetU16(w), GetU16(w + 2), GetU16(w + 4), GetU16(w + 6), GetU16(w + 8), GetU16(w + 10));
}

int AddCurrent(const ArchiveLayout& layout, uint8_t* header, const uint8_t* input, const uint8_t* settings) {
  for (const HeaderField& f : layout.headerFields) {
    const uint8_t* src = (f.source == Source::Input ? input : settings) + f.from;
    uint8_t* dst = header + f.at;
    switch (f.conv) {
      case HeaderConv::Copy: std::memmove(dst, src, f.length); break;
      case HeaderConv::CentiI16:
        // The word is made signed before scaling: 0xFFFF is -1 and gives -0.01, not 655.35.
        PutF32(dst, static_cast<float>(static_cast<int16_t>(GetU16(src)) * 0.01L));
        break;
      case HeaderConv::MilliU16: PutF32(dst, static_cast<float>(GetU16(src) * 0.001L)); break;
      // Integer division drops the fraction toward zero: -150 becomes -1.
      case HeaderConv::WholeCentiI16: PutU16(dst, static_cast<uint16_t>(static_cast<int16_t>(GetU16(src)) / 100)); break;
      case HeaderConv::WholeMilliU16: PutU16(dst, static_cast<uint16_t>(GetU16(src) / 1000)); break;
      case HeaderConv::Bit: {
        const uint16_t flag = (GetU16(src) >> f.bit) & 1u;
        // The length picks the width written, so a one-byte flag leaves the byte after it
        // untouched.
        if (f.length >= 2) PutU16(dst, flag);
        else dst[0] = static_cast<uint8_t>(flag);
        break;
      }
      case HeaderConv::Clock: {
        auto t = ClockWords(src);
        if (!t) return 2;
        PutF64(dst, *t);
        break;
      }
    }
  }
  return 0;
}

void BuildUnfinishedDay(const ArchiveLayout& layout, uint8_t* newDay, std::span<const uint8_t* const> days,
                        std::span<const uint8_t* const> hours) {
  // Running totals from the day that has run longest.
  if (layout.seed) {
    for (const uint8_t* d : days) {
      // Strictly greater keeps the earliest day on a tie and also skips newDay itself when it is
      // among the days, so memcpy never copies a record onto itself.
      if (ReadInt(d, *layout.seed) <= ReadInt(newDay, *layout.seed)) continue;
      for (const ResolvedRule& r : layout.rules)
        if (r.day.rule == DayRule::Total || r.day.rule == DayRule::Base)
          std::memcpy(newDay + r.day.offset, d + r.day.offset, static_cast<size_t>(FieldSize(r.day.type)));
    }
  }
  // Means gather in 64 bits outside the record, since a sum of many hours could overflow a 16-bit
  // field.
  std::vector<int64_t> sums(layout.rules.size(), 0);
  for (const uint8_t* h : hours) {
    for (size_t i = 0; i < layout.rules.size(); ++i) {
      const ResolvedRule& r = layout.rules[i];
      switch (r.day.rule) {
        case DayRule::Sum:
        case DayRule::Total: AddField(newDay, r.day, h, r.hour); break;
        case DayRule::Or: WriteInt(newDay, r.day, ReadInt(newDay, r.day) | ReadInt(h, r.hour)); break;
        case DayRule::Mean: sums[i] += ReadInt(h, r.hour); break;
        // Each hour overwrites the one before, so the order of the hours decides the result.
        case DayRule::Last: WriteInt(newDay, r.day, ReadInt(h, r.hour)); break;
        case DayRule::Base:
        case DayRule::None: break;
      }
    }
  }
  // Without hours there is no mean, and the division below would be by zero.
  if (hours.empty()) return;
  const auto n = static_cast<int64_t>(hours.size());
  for (size_t i = 0; i < layout.rules.size(); ++i)
    if (layout.rules[i].day.rule == DayRule::Mean) WriteInt(newDay, layout.rules[i].day, sums[i] / n);
}

size_t DayPageSize(const ArchiveBase& a) { return 8 + a.DayRecordSize() + 1; }
size_t HourPageSize(const ArchiveBase& a) { return 8 + a.HourRecordSize() + 1; }

void WriteDayPage(const ArchiveBase& a, size_t i, uint8_t* out) {
  // Layout: 8 bytes of date, the record, one flag byte; out must have room for DayPageSize bytes.
  PutF64(out, a.DayDate(i));
  std::memcpy(out + 8, a.DayRecord(i), a.DayRecordSize());
  out[8 + a.DayRecordSize()] = a.DayUnfinished(i);
}

void WriteHourPage(const ArchiveBase& a, size_t i, uint8_t* out) {
  PutF64(out, a.HourDate(i));
  std::memcpy(out + 8, a.HourRecord(i), a.HourRecordSize());
  // Hour pages carry no flag; the zero keeps their layout like that of day pages, and PushHourPage
  // ignores it.
  out[8 + a.HourRecordSize()] = 0;
}

void PushDayPage(ArchiveBase& a, const uint8_t* page) { a.PushDay(GetF64(page), page + 8, page[8 + a.DayRecordSize()]); }

void PushHourPage(ArchiveBase& a, const uint8_t* page) { a.PushHour(GetF64(page), page + 8); }

}  // namespace nrv
