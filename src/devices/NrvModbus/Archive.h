#pragma once

// The archive container of the Nrv Modbus families: one read of one meter
// in memory (identification, current values and settings in a header of
// fixed layout, day pages, hour pages). It is what passes between reading,
// the decoding of a device image, the host's relay, the device file and the
// store.
//
// NrvArchive<Family> is one template over the family's record layout: the
// family gives sizes and an ArchiveLayout (data only); the decoding of the
// blocks into the header and the unfinished-day build from per-field rules
// live here once.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devices/NrvModbus/Columns.h"
#include "runtime/DateTime.h"

namespace nrv {

// Where a header field comes from and how.
enum class Source : uint8_t { Input, Settings };
enum class HeaderConv : uint8_t {
  Copy,       // the bytes as they are
  CentiI16,   // int16 x 0.01 as float32
  MilliU16,   // uint16 x 0.001 as float32
  Clock,      // six words: year since 2000, month, day, hour, minute, second as a TDateTime
  WholeCentiI16,  // int16 x 0.01 toward zero, as int16
  WholeMilliU16,  // uint16 x 0.001 toward zero, as int16
  Bit,            // bit `bit` of the word as 0 or 1, in `length` bytes (1 or 2)
};
struct HeaderField {
  uint16_t at;       // header offset
  Source source;
  uint16_t from;     // byte offset in the block
  uint16_t length;   // bytes taken (Copy)
  HeaderConv conv = HeaderConv::Copy;
  uint8_t bit = 0;   // Bit
};

// A day column's rule with the hour column it takes from.
struct ResolvedRule {
  Column day;
  Column hour;
};

struct ArchiveLayout {
  std::span<const HeaderField> headerFields;  // in order: a bad clock stops there
  uint16_t deviceNumberAt = 20;  // uint32 in the header
  uint16_t clockAt = 24;         // TDateTime in the header
  std::vector<Column> dayColumns;
  std::vector<Column> hourColumns;
  const char* seedColumn = "WORKTIME_TOTAL";  // the day whose value is greatest seeds the totals
  // Resolved from the columns by Resolve().
  std::vector<ResolvedRule> rules;
  std::optional<Column> seed;
  void Resolve();
};

// The date of a record (bytes 0-2: year since 2000, month, day; with
// withHour byte 3 the hour 0-23), or nothing when it is no valid date.
std::optional<TDateTime> RecordDate(const uint8_t* record, bool withHour);
// The date-time of six converted clock words (year since 2000, month, day,
// hour, minute, second), or nothing when it is no valid date-time.
std::optional<TDateTime> ClockWords(const uint8_t* words);

// Fills the header from the converted blocks; 0, or 2 at the first bad
// clock (what came before it stays).
int AddCurrent(const ArchiveLayout& layout, uint8_t* header, const uint8_t* input, const uint8_t* settings);

// Builds the unfinished day into newDay (zero-filled, date bytes set):
// totals seeded from the day record whose seed column is greatest (the
// earliest on a tie; newDay is days[0]), then every hour applied by the
// rules, means divided by the number of hours toward zero.
void BuildUnfinishedDay(const ArchiveLayout& layout, uint8_t* newDay, std::span<const uint8_t* const> days,
                        std::span<const uint8_t* const> hours);

// What the reading procedure and the image decoding do with an archive of
// any family.
class ArchiveBase {
 public:
  virtual ~ArchiveBase() = default;
  virtual uint8_t* Header() = 0;  // identification first (20 bytes)
  virtual uint32_t DeviceNumber() const = 0;
  virtual TDateTime DeviceClock() const = 0;
  virtual int AddCurrent(const uint8_t* input, const uint8_t* settings) = 0;
  virtual int AddDay(const uint8_t* record) = 0;
  virtual int AddHour(const uint8_t* record) = 0;
  virtual size_t DayPages() const = 0;
  virtual size_t HourPages() const = 0;
  virtual TDateTime LastDayDate() const = 0;   // of the last page (0 without pages)
  virtual TDateTime LastHourDate() const = 0;
  virtual void ClearDays() = 0;
  virtual void ClearHours() = 0;
  virtual void SetDayBuild(uint8_t flag) = 0;
  // Pages one by one (the store, the device file).
  virtual size_t HeaderSize() const = 0;
  virtual size_t DayRecordSize() const = 0;
  virtual size_t HourRecordSize() const = 0;
  virtual TDateTime DayDate(size_t i) const = 0;
  virtual const uint8_t* DayRecord(size_t i) const = 0;
  virtual uint8_t DayUnfinished(size_t i) const = 0;
  virtual TDateTime HourDate(size_t i) const = 0;
  virtual const uint8_t* HourRecord(size_t i) const = 0;
  virtual void PushDay(TDateTime date, const uint8_t* record, uint8_t unfinished) = 0;
  virtual void PushHour(TDateTime date, const uint8_t* record) = 0;
  virtual void SetCurrent(uint32_t number, TDateTime clock) = 0;
};

// Pages as the device file holds them: the TDateTime, the record, one byte
// (the unfinished-day flag of a day page).
size_t DayPageSize(const ArchiveBase& a);
size_t HourPageSize(const ArchiveBase& a);
void WriteDayPage(const ArchiveBase& a, size_t i, uint8_t* out);
void WriteHourPage(const ArchiveBase& a, size_t i, uint8_t* out);
void PushDayPage(ArchiveBase& a, const uint8_t* page);
void PushHourPage(ArchiveBase& a, const uint8_t* page);

// Family F gives kHeader, kDayRecord, kHourRecord and Layout().
template <class F>
class NrvArchive : public ArchiveBase {
 public:
  struct day_page {
    TDateTime date = 0;
    std::array<uint8_t, F::kDayRecord> record{};
    uint8_t unfinished = 0;  // 1: built from the hours of a day not closed yet
  };
  struct hour_page {
    TDateTime date = 0;
    std::array<uint8_t, F::kHourRecord> record{};
    uint8_t spare = 0;
  };
  static constexpr size_t kDayPageSize = 8 + F::kDayRecord + 1;
  static constexpr size_t kHourPageSize = 8 + F::kHourRecord + 1;

  std::array<uint8_t, F::kHeader> header{};  // identification first (20 bytes)
  std::vector<day_page> days;
  std::vector<hour_page> hours;
  uint8_t first_record = 1;  // 1 until the first hour of an earlier day (the unfinished day not built yet)

  int add_current(const uint8_t* input, const uint8_t* settings) {
    return nrv::AddCurrent(F::Layout(), header.data(), input, settings);
  }
  int add_day_record(const uint8_t* record) {
    auto date = RecordDate(record, false);
    if (!date) return 2;
    PushDay(*date, record, 0);
    return 0;
  }
  int add_hour_record(const uint8_t* record) {
    auto date = RecordDate(record, true);
    if (!date) return 2;
    if (first_record == 1 && std::fabs(std::floor(*date) - std::floor(DeviceClock())) > 0.01) {
      first_record = 0;
      if (!hours.empty()) BuildDay();
    }
    PushHour(*date, record);
    return 0;
  }

  uint8_t* Header() override { return header.data(); }
  int AddCurrent(const uint8_t* input, const uint8_t* settings) override { return add_current(input, settings); }
  int AddDay(const uint8_t* record) override { return add_day_record(record); }
  int AddHour(const uint8_t* record) override { return add_hour_record(record); }
  size_t DayPages() const override { return days.size(); }
  size_t HourPages() const override { return hours.size(); }
  TDateTime LastDayDate() const override { return days.empty() ? 0 : days.back().date; }
  TDateTime LastHourDate() const override { return hours.empty() ? 0 : hours.back().date; }
  void ClearDays() override { days.clear(); }
  void ClearHours() override { hours.clear(); }
  void SetDayBuild(uint8_t flag) override { first_record = flag; }
  size_t HeaderSize() const override { return F::kHeader; }
  size_t DayRecordSize() const override { return F::kDayRecord; }
  size_t HourRecordSize() const override { return F::kHourRecord; }
  TDateTime DayDate(size_t i) const override { return days[i].date; }
  const uint8_t* DayRecord(size_t i) const override { return days[i].record.data(); }
  uint8_t DayUnfinished(size_t i) const override { return days[i].unfinished; }
  TDateTime HourDate(size_t i) const override { return hours[i].date; }
  const uint8_t* HourRecord(size_t i) const override { return hours[i].record.data(); }
  void PushDay(TDateTime date, const uint8_t* record, uint8_t unfinished) override {
    day_page p;
    p.date = date;
    std::copy(record, record + F::kDayRecord, p.record.begin());
    p.unfinished = unfinished;
    days.push_back(p);
  }
  void PushHour(TDateTime date, const uint8_t* record) override {
    hour_page p;
    p.date = date;
    std::copy(record, record + F::kHourRecord, p.record.begin());
    hours.push_back(p);
  }

  void SetCurrent(uint32_t number, TDateTime clock) override {
    PutU32(&header[F::Layout().deviceNumberAt], number);
    PutF64(&header[F::Layout().clockAt], clock);
  }
  uint32_t DeviceNumber() const override { return GetU32(&header[F::Layout().deviceNumberAt]); }
  TDateTime DeviceClock() const override { return GetF64(&header[F::Layout().clockAt]); }
  uint16_t ModelCode() const { return GetU16(&header[6]); }
  void SetModelCode(uint16_t code) { PutU16(&header[6], code); }

 private:
  void BuildDay() {
    day_page p;
    p.date = std::floor(hours.front().date);
    std::copy(hours.front().record.begin(), hours.front().record.begin() + 4, p.record.begin());
    p.record[3] = static_cast<uint8_t>(p.record[3] + 1);
    p.unfinished = 1;
    days.insert(days.begin(), p);
    std::vector<const uint8_t*> d, h;
    for (const day_page& x : days) d.push_back(x.record.data());
    for (const hour_page& x : hours) h.push_back(x.record.data());
    BuildUnfinishedDay(F::Layout(), days.front().record.data(), d, h);
  }
};

// A Modbus meter's archive as the main program relays it to the family's
// plug-in (command 19): the relay number and a whole copy of the container
// the module filled. The plug-in receives the container's address.
template <class A>
struct RelayRecord {
  int32_t RelayNumber = 0;
  A Archive;
};

}  // namespace nrv
