#pragma once

// The archive of one read of a byte-protocol Nrv (or Jz) meter: header,
// current values and the day and hour records, built from the raw answers.
// archive_nrv<Layout> holds what every such meter has and implements the
// identification (add_time_ver) and the accumulation of day and hour records;
// a family's Layout supplies its fields, record types, raw sizes and hooks:
//
//   struct my_layout {
//     struct head_fields {...};     // the digit settings the current block gives
//     struct current_fields {...};  // the decoded current block
//     struct day_record {...; TDateTime date; };
//     struct hour_record {...; TDateTime date; };
//     struct journal_record {};
//     static constexpr int kRawDay = 78, kRawHour = 42, kRawJournal = 0;
//     // optional: larger held copies than the records compared
//     static constexpr int kRawDayHeld = 31, kRawHourHeld = 24;
//     // optional: models whose records are shorter than kRawDay, kRawHour
//     static constexpr size_t raw_day(uint8_t model), raw_hour(uint8_t model);
//     static DCDResult add_current(archive_nrv<my_layout>&, const uint8_t* block);
//     static void decode_day_record(archive_nrv<my_layout>&, const uint8_t* raw, day_record& out);
//     static void decode_hour_flags(archive_nrv<my_layout>&, const uint8_t* raw, bool& valid, int& day,
//                                   int& hour, bool& hasDay);
//     static void decode_hour_record(archive_nrv<my_layout>&, const uint8_t* raw, hour_record& out);
//     static void sum_hours_into_day(archive_nrv<my_layout>&);
//     // only for layouts with a journal (add_journal_record):
//     static void decode_journal_record(archive_nrv<my_layout>&, const uint8_t* raw, journal_record& out);
//   };
//
// The members lie in this order: the layout's head fields; the device clock,
// the archive start, the model code and the start flag; the layout's current
// fields; the day, hour and journal records; the month flag; the record
// counts and end flags; the last raw day, hour and journal records (a layout
// without a journal holds one spare byte there); the held flags, the day
// index and the continuity state; first_record; the previous hour's day and
// hour. The head and current fields are the layout's base classes, so a
// family's code names them on the archive itself (a.Q1, a.device_number).
//
// Day records come first, newest first; then hour records, which attach to
// the day records already held. Every method returns a DCDResult; a
// decoding failure never leaves a half-added record.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "devices/NrvByte/Bcd.h"
#include "runtime/DateTime.h"

// The sizes of the held copies of the last raw records: the records'
// own sizes unless the layout holds larger copies.
template <class Layout, class = void>
struct NrvHeldRaw {
  static constexpr size_t day = Layout::kRawDay, hour = Layout::kRawHour;
};
template <class Layout>
struct NrvHeldRaw<Layout, std::void_t<decltype(Layout::kRawDayHeld)>> {
  static constexpr size_t day = Layout::kRawDayHeld, hour = Layout::kRawHourHeld;
};

// The length of a model's raw day and hour records (echo, data, sum): the
// layout's kRawDay and kRawHour unless its models' records differ in length.
template <class Layout, class = void>
struct NrvRawLength {
  static constexpr size_t day(uint8_t) { return Layout::kRawDay; }
  static constexpr size_t hour(uint8_t) { return Layout::kRawHour; }
};
template <class Layout>
struct NrvRawLength<Layout, std::void_t<decltype(Layout::raw_day(uint8_t{}))>> {
  static constexpr size_t day(uint8_t model) { return Layout::raw_day(model); }
  static constexpr size_t hour(uint8_t model) { return Layout::raw_hour(model); }
};

// A layout whose hour records carry the hour they start (not the hour they
// end) says `static constexpr bool kHourStarts = true;`.
template <class Layout, class = void>
struct NrvHourStarts : std::false_type {};
template <class Layout>
struct NrvHourStarts<Layout, std::void_t<decltype(Layout::kHourStarts)>> : std::bool_constant<Layout::kHourStarts> {};

// A layout whose unfinished day continues the counters of the day before it
// says `static constexpr bool kOpenDayContinuesOlderDay = true;`: without an
// older day record held there is no unfinished day (its counters would be
// today's volumes alone), and today's hours stay under no day.
template <class Layout, class = void>
struct NrvOpenDayContinuesOlderDay : std::false_type {};
template <class Layout>
struct NrvOpenDayContinuesOlderDay<Layout, std::void_t<decltype(Layout::kOpenDayContinuesOlderDay)>>
    : std::bool_constant<Layout::kOpenDayContinuesOlderDay> {};

// Whether a model code is one the byte-protocol family knows.
constexpr bool NrvModelKnown(int code) { return (code >= 0 && code <= 12) || code == 240 || code == 241; }

// The head of the archive: the layout's digit settings, then what the
// identification answer gives.
template <class Layout>
struct NrvArchiveIdentity : Layout::head_fields {
  TDateTime device_time = 0;
  TDateTime archive_start = 0;  // the oldest time the archive holds
  uint8_t model_code = 0;
  uint8_t start_flag = 0;  // model code 240 and bit 7 of identification byte 6
};

// The current values, the records and their counts.
template <class Layout>
struct NrvArchiveRecords : NrvArchiveIdentity<Layout>, Layout::current_fields {
  std::vector<typename Layout::day_record> days;    // newest first
  std::vector<typename Layout::hour_record> hours;  // newest first
  std::vector<typename Layout::journal_record> journal;
  uint8_t month_flag = 0;  // bit 7 of identification byte 4
  int32_t day_count = 0, hour_count = 0, third_count = 0;
  uint8_t day_end = 0, hour_end = 0, third_end = 0;
};

// The copies of the last raw records the repeat test compares with.
template <class Layout>
struct NrvRawCopies {
  std::array<uint8_t, NrvHeldRaw<Layout>::day> last_raw_day{};
  std::array<uint8_t, NrvHeldRaw<Layout>::hour> last_raw_hour{};
  // A layout without a journal keeps one spare byte here.
  std::array<uint8_t, (Layout::kRawJournal > 0 ? Layout::kRawJournal : 1)> last_raw_journal{};
};

template <class Layout>
struct archive_nrv : NrvArchiveRecords<Layout>, NrvRawCopies<Layout> {
  using day_record = typename Layout::day_record;
  using hour_record = typename Layout::hour_record;
  using journal_record = typename Layout::journal_record;
  using head_fields = typename Layout::head_fields;
  using current_fields = typename Layout::current_fields;

 private:
  using Records = NrvArchiveRecords<Layout>;
  using Raw = NrvRawCopies<Layout>;

 public:
  using Records::archive_start;
  using Records::day_count;
  using Records::day_end;
  using Records::days;
  using Records::device_time;
  using Records::hour_count;
  using Records::hour_end;
  using Records::hours;
  using Records::journal;
  using Records::model_code;
  using Records::month_flag;
  using Records::start_flag;
  using Records::third_count;
  using Records::third_end;
  using Raw::last_raw_day;
  using Raw::last_raw_hour;
  using Raw::last_raw_journal;

  uint8_t have_raw_hour = 0, have_raw_day = 0, third_raw = 0;
  uint32_t day_index = 0;
  uint8_t prev_valid = 0;
  uint8_t in_day = 0;
  uint8_t first_record = 1;  // no midnight passed yet by the hour records
  uint16_t prev_day = 0, prev_hour = 0;

  static constexpr int kMaxDays = 365;
  static constexpr int kMaxHours = 1080;
  static constexpr int kMaxJournal = 100;

  head_fields& head_part() { return *this; }
  const head_fields& head_part() const { return *this; }
  current_fields& current_part() { return *this; }
  const current_fields& current_part() const { return *this; }

  // Empties the day records and their state (before the first day page).
  void reset_days() {
    days.clear();
    day_count = 0;
    day_end = 0;
    have_raw_day = 0;
  }
  // Empties the hour records and their state (before the first hour page).
  void reset_hours() {
    hours.clear();
    day_index = 0;
    hour_count = 0;
    prev_valid = 0;
    hour_end = 0;
    in_day = 0;
    have_raw_hour = 0;
    first_record = 1;
  }

  // Takes the digit settings and current values a layout decoded into a
  // scratch archive, so a refused block leaves this one as it was.
  void take_current(const archive_nrv& c) {
    head_part() = c.head_part();
    current_part() = c.current_part();
  }

  // Empties the journal records and their state.
  void reset_journal() {
    journal.clear();
    third_count = 0;
    third_end = 0;
    third_raw = 0;
  }

  // The identification answer (echo, 11 data bytes, sum).
  DCDResult add_time_ver(const uint8_t* a) {
    const int code = a[11];
    if (!NrvModelKnown(code)) return kDcdUnknownModel;
    try {
      const uint8_t monthFlag = a[4] >> 7;
      const uint8_t startFlag = (code == 240 && (a[6] & 0x80)) ? 1 : 0;
      const uint8_t b4 = a[4] & 0x7F;
      TDateTime now = Date(2000 + Bcd2(a[5]), Bcd2(b4), Bcd2(a[3])) + Time(Bcd2(a[2]), Bcd2(a[1]));
      const uint8_t startMinutes = code == 240 ? (a[6] & 0x7F) : a[6];
      TDateTime start = Date(2000 + Bcd2(a[10]), Bcd2(a[9]), Bcd2(a[8])) + Time(Bcd2(a[7]), Bcd2(startMinutes));
      month_flag = monthFlag;
      start_flag = startFlag;
      device_time = now;
      archive_start = start;
      model_code = static_cast<uint8_t>(code);
      return kDcdOk;
    } catch (DCDResult r) {
      return r;
    } catch (...) {
      return kDcdOutOfOrder;
    }
  }

  DCDResult add_current(const uint8_t* block) {
    try {
      return Layout::add_current(*this, block);
    } catch (DCDResult r) {
      return r;
    }
  }

  // A record is the model's answer (echo, data, sum), as long as
  // NrvRawLength gives for the archive's model: its own bytes alone decide
  // whether it repeats the last one, and its copy holds them alone (zero
  // past them).
  DCDResult add_day_record(const uint8_t* raw) {
    if (day_end) return kDcdOk;
    const size_t n = NrvRawLength<Layout>::day(model_code);
    if (have_raw_day && std::memcmp(raw, last_raw_day.data(), n) == 0) return kDcdDuplicate;
    Hold(last_raw_day, raw, n);
    have_raw_day = 1;
    if (++day_count >= kMaxDays) day_end = 1;
    day_record r{};
    try {
      Layout::decode_day_record(*this, raw, r);
    } catch (DCDResult code) {
      return code;
    } catch (...) {
      return kDcdOutOfOrder;
    }
    days.push_back(r);
    return kDcdOk;
  }

  DCDResult add_hour_record(const uint8_t* raw) {
    if (hour_end) return kDcdOk;
    const size_t n = NrvRawLength<Layout>::hour(model_code);
    if (have_raw_hour && std::memcmp(raw, last_raw_hour.data(), n) == 0) return kDcdDuplicate;
    Hold(last_raw_hour, raw, n);
    have_raw_hour = 1;
    if (++hour_count >= kMaxHours) hour_end = 1;
    try {
      return AddHour(raw);
    } catch (DCDResult code) {
      // A record refused for a bad digit says nothing of the sequence: the
      // next one is not checked against the hour before it.
      prev_valid = 0;
      return code;
    }
  }

  // A journal record: 0 taken or end of the journal, 7 repeated, 3 bad
  // digit, 2 any other failure.
  DCDResult add_journal_record(const uint8_t* raw) {
    if (third_end) return kDcdOk;
    if (third_raw && std::memcmp(raw, last_raw_journal.data(), Layout::kRawJournal) == 0) return kDcdDuplicate;
    Hold(last_raw_journal, raw, Layout::kRawJournal);
    third_raw = 1;
    if (++third_count >= kMaxJournal) third_end = 1;
    journal_record r{};
    try {
      Layout::decode_journal_record(*this, raw, r);
    } catch (DCDResult code) {
      return code;
    } catch (...) {
      return kDcdOutOfOrder;
    }
    journal.push_back(r);
    return kDcdOk;
  }

  static int DayOfMonth(TDateTime t) { return DecodeDateTime(t).day; }

 private:
  template <size_t N>
  static void Hold(std::array<uint8_t, N>& copy, const uint8_t* raw, size_t n) {
    n = std::min(n, N);
    std::memcpy(copy.data(), raw, n);
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(n), copy.end(), uint8_t{0});
  }
  static int Bcd2(uint8_t b) { return static_cast<int>(BcdToInt(&b, 2)); }
  static TDateTime Date(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) throw kDcdOutOfOrder;
    return EncodeDateTime(y, m, d, 0, 0, 0);
  }
  static TDateTime Time(int h, int mi) {
    if (h > 23 || mi > 59) throw kDcdOutOfOrder;
    return (h * 60 + mi) / 1440.0;
  }

  DCDResult Continuity(bool valid, int day, int hour, bool hasDay) {
    (void)valid;
    bool ok = hour <= 23 && (!hasDay || (day >= 1 && day <= 31));
    if (ok && prev_valid) {
      ok = (prev_hour + 24 - hour) % 24 == 1;
      if (ok && hasDay)
        ok = (prev_day == 1 && prev_hour == 0 && day >= 28) || ((prev_day - day) * 24 + prev_hour - hour == 1);
    }
    if (ok) return kDcdOk;
    prev_valid = 0;
    return kDcdOutOfOrder;
  }

  // Whether the day records at index i-1 (current) and i (next, older)
  // frame the hour records that follow.
  bool NextDayFits(int day, int h, int ph, bool hasDay) const {
    if (day_index < 1 || days.size() <= day_index || !(h < ph)) return false;
    const day_record& cur = days[day_index - 1];
    const day_record& next = days[day_index];
    if (!hasDay) return cur.date - next.date <= 1.5;
    DateParts c = DecodeDateTime(cur.date), n = DecodeDateTime(next.date);
    if (day != c.day) return false;
    const bool sameMonth = c.year == n.year && c.month == n.month;
    const bool nextMonth = (c.year * 12 + c.month) - (n.year * 12 + n.month) == 1 && n.day > c.day;
    return sameMonth || nextMonth;
  }

  DCDResult AddHour(const uint8_t* raw) {
    bool valid = false, hasDay = false;
    int day = 0, hour = 0;
    Layout::decode_hour_flags(*this, raw, valid, day, hour, hasDay);
    if (Continuity(valid, day, hour, hasDay) != kDcdOk) return kDcdOutOfOrder;
    const int shift = NrvHourStarts<Layout>::value ? 0 : 23;
    const int h = (hour + shift) % 24;
    const int ph = (prev_hour + shift) % 24;
    const int deviceDay = DayOfMonth(device_time);
    if (first_record && hours.empty()) {
      // Records before the first midnight belong to the device's date; a
      // layout without day numbers attaches them to it as well.
      in_day = (!hasDay || day == deviceDay) ? 1 : 0;
    } else if (first_record && in_day && !prev_valid) {
      if (h >= ph || (hasDay && day != deviceDay)) in_day = 0;
    } else if (!first_record && in_day && !prev_valid) {
      if (!NextDayFits(day, h, ph, hasDay)) in_day = 0;
    }
    prev_day = static_cast<uint16_t>(day);
    prev_hour = static_cast<uint16_t>(hour);
    prev_valid = valid ? 1 : 0;

    if (h == 23) {
      in_day = 0;
      if (first_record) {
        first_record = 0;
        const bool older = !NrvOpenDayContinuesOlderDay<Layout>::value || !days.empty();
        if (((model_code >= 8 && model_code <= 12) || model_code == 241) && !hours.empty() && older) {
          day_record r{};
          r.date = std::floor(device_time);
          days.insert(days.begin(), r);
          ++day_index;
          Layout::sum_hours_into_day(*this);
        }
      }
      if (days.size() <= day_index) {
        hour_end = 1;
        return kDcdOk;
      }
      // An hour record ending at midnight carries the next day's number.
      const double next = NrvHourStarts<Layout>::value ? 0 : 1;
      if (!hasDay || DayOfMonth(days[day_index].date + next) == day) {
        day_index += 1;
      } else if (days.size() > day_index + 1 && DayOfMonth(days[day_index + 1].date + next) == day) {
        day_index += 2;
      } else {
        return kDcdNoDay;
      }
      in_day = 1;
    }
    if (!in_day) {
      if (days.size() <= day_index) hour_end = 1;
      return kDcdOk;
    }
    hour_record r{};
    r.date = (first_record ? std::floor(device_time) : days[day_index - 1].date) + h / 24.0;
    Layout::decode_hour_record(*this, raw, r);
    hours.push_back(r);
    return kDcdOk;
  }
};

// Records held and expected of the day (days) or hour archive for the
// progress bar: from the newest stored day (or the archive start) to the
// device clock, at most 365 days or 1080 hours.
template <class Archive>
void NrvRecordsToRead(const Archive& a, bool days, TDateTime newestStored, int32_t& total, int32_t& done) {
  const TDateTime start = newestStored > 0 ? newestStored : a.archive_start;
  if (days) {
    total = static_cast<int32_t>(std::min(365.0, std::trunc(a.device_time - start)));
    done = static_cast<int32_t>(a.days.size());
  } else {
    total = static_cast<int32_t>(std::min(1080.0, std::trunc((a.device_time - start + 1) * 24)));
    done = static_cast<int32_t>(a.hours.size());
  }
  if (total < 0) total = 0;
}
