#pragma once

// The archive of one read of a byte-protocol Nrv (or Jz) meter: header,
// current values and the day and hour records, built from the raw answers.
// archive_nrv<Layout> holds what every such meter has and implements the
// identification (add_time_ver) and the accumulation of day and hour records;
// a family's Layout supplies its record types, raw sizes and hooks:
//
//   struct my_layout {
//     struct day_record {...; TDateTime date; bool amounts; };
//     struct hour_record {...; TDateTime date; };
//     struct journal_record {};
//     struct current_values {};   // what the layout's current block adds
//     static constexpr int kRawDay = 78, kRawHour = 42, kRawJournal = 0;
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

// A layout may carry header fields of its own (`struct header {...};`);
// they live in archive_nrv::extra. Layouts without one get an empty struct.
struct NrvNoHeader {};
template <class Layout, class = void>
struct NrvLayoutHeader {
  using type = NrvNoHeader;
};
template <class Layout>
struct NrvLayoutHeader<Layout, std::void_t<typename Layout::header>> {
  using type = typename Layout::header;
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

template <class Layout>
struct archive_nrv {
  using day_record = typename Layout::day_record;
  using hour_record = typename Layout::hour_record;
  using journal_record = typename Layout::journal_record;
  using current_values = typename Layout::current_values;

  uint8_t d[4] = {};  // channel digit settings d1..d4
  uint8_t e[2] = {};  // heat register digit settings e1, e2
  TDateTime device_time = 0;
  TDateTime archive_start = 0;
  uint8_t model_code = 0;
  uint8_t start_flag = 0;
  double Q1 = 0, Q3 = 0;
  double G[4] = {};
  float P[4] = {};
  float T[4] = {};
  float P_CW = 0, T_CW = 0;
  int32_t TAU[4] = {};
  uint16_t device_number = 0;
  uint8_t net_address = 0;
  uint8_t scheme_number = 0;
  uint8_t Err[4] = {};
  uint8_t current21 = 0, current22 = 0;
  uint8_t Stat = 0;
  uint8_t settings = 0;
  uint8_t CByte = 0;
  uint8_t Gerk = 0;
  current_values current{};
  typename NrvLayoutHeader<Layout>::type extra{};  // the layout's own header fields
  std::vector<day_record> days;    // newest first
  std::vector<hour_record> hours;  // newest first
  std::vector<journal_record> journal;
  uint8_t month_flag = 0;
  int32_t day_count = 0, hour_count = 0, third_count = 0;
  uint8_t day_end = 0, hour_end = 0, third_end = 0;
  std::array<uint8_t, Layout::kRawDay> last_raw_day{};
  std::array<uint8_t, Layout::kRawHour> last_raw_hour{};
  std::array<uint8_t, Layout::kRawJournal> last_raw_journal{};
  uint8_t have_raw_hour = 0, have_raw_day = 0, third_raw = 0;
  uint32_t day_index = 0;
  uint8_t prev_valid = 0;
  uint8_t in_day = 0;
  uint8_t first = 1;
  uint16_t prev_day = 0, prev_hour = 0;

  static constexpr int kMaxDays = 365;
  static constexpr int kMaxHours = 1080;
  static constexpr int kMaxJournal = 100;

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
    first = 1;
  }

  // Takes the current values a layout decoded into a scratch archive, so a
  // refused block leaves this one as it was.
  void take_current(const archive_nrv& c) {
    extra = c.extra;
    Q1 = c.Q1;
    Q3 = c.Q3;
    std::copy(c.G, c.G + 4, G);
    std::copy(c.P, c.P + 4, P);
    std::copy(c.T, c.T + 4, T);
    std::copy(c.TAU, c.TAU + 4, TAU);
    std::copy(c.Err, c.Err + 4, Err);
    P_CW = c.P_CW;
    T_CW = c.T_CW;
    scheme_number = c.scheme_number;
    net_address = c.net_address;
    device_number = c.device_number;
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

  DCDResult add_day_record(const uint8_t* raw) {
    if (day_end) return kDcdOk;
    if (have_raw_day && std::memcmp(raw, last_raw_day.data(), last_raw_day.size()) == 0) return kDcdDuplicate;
    std::memcpy(last_raw_day.data(), raw, last_raw_day.size());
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
    if (have_raw_hour && std::memcmp(raw, last_raw_hour.data(), last_raw_hour.size()) == 0) return kDcdDuplicate;
    std::memcpy(last_raw_hour.data(), raw, last_raw_hour.size());
    have_raw_hour = 1;
    if (++hour_count >= kMaxHours) hour_end = 1;
    try {
      return AddHour(raw);
    } catch (DCDResult code) {
      return code;
    }
  }

  // A journal record: 0 taken or end of the journal, 7 repeated, 3 bad
  // digit, 2 any other failure.
  DCDResult add_journal_record(const uint8_t* raw) {
    if (third_end) return kDcdOk;
    if (third_raw && std::memcmp(raw, last_raw_journal.data(), last_raw_journal.size()) == 0) return kDcdDuplicate;
    std::memcpy(last_raw_journal.data(), raw, last_raw_journal.size());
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
    if (first && hours.empty()) {
      // Records before the first midnight belong to the device's date; a
      // layout without day numbers attaches them to it as well.
      in_day = (!hasDay || day == deviceDay) ? 1 : 0;
    } else if (first && in_day && !prev_valid) {
      if (h >= ph || (hasDay && day != deviceDay)) in_day = 0;
    } else if (!first && in_day && !prev_valid) {
      if (!NextDayFits(day, h, ph, hasDay)) in_day = 0;
    }
    prev_day = static_cast<uint16_t>(day);
    prev_hour = static_cast<uint16_t>(hour);
    prev_valid = valid ? 1 : 0;

    if (h == 23) {
      in_day = 0;
      if (first) {
        first = 0;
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
    r.date = (first ? std::floor(device_time) : days[day_index - 1].date) + h / 24.0;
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
