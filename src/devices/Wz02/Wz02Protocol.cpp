/*
 * Converts the meter's two blocks to host byte order and reads the meter over a link in steps.
 * Activate comes first, since it identifies the meter and sets the ring counts and start indexes
 * that the batches use. DayBatch is then called until it returns false, StartHours resets the hour
 * counters, and HourBatch follows in the same way. Decoded pages go straight into the caller's
 * archive, which, like the link, is held by reference and must outlive the Reader.
 */
#include "devices/Wz02/Wz02Protocol.h"

#include <algorithm>
#include <string>

#include "devices/NrvModbus/Columns.h"
#include "runtime/JQException.h"

namespace wz02 {

namespace {

using nrv::ByteOrderEntry;

// {0, 8} lines up with the 16-bit words at bytes 0 to 15, and {1, 7} with the seven four-byte
// values at 16 to 43 that add_current reads.
constexpr ByteOrderEntry kCurrentMap[] = {{0, 8}, {1, 7}, {0, 16}, {1, 2}};
constexpr ByteOrderEntry kSettingsMap[] = {{1, 1}, {0, 8}, {2, 8}, {1, 4}, {0, 29}, {2, 20}, {0, 4}};

}  // namespace

int ModelIndex(uint16_t version) {
  for (size_t i = 0; i < kModels.size(); ++i)
    if (kModels[i].version == version) return static_cast<int>(i);
  return -1;
}

const nrv::LinkProfile& LinkProfile() {
  static const nrv::LinkProfile profile = [] {
    nrv::LinkProfile p;
    p.shape.batchRecord = archive_wz::kRecordSize;
    p.identBytes = 8;
    p.exceptionCodeIsCount = true;
    // The device's exchanges write no exchange-log lines.
    p.logsFailures = false;
    return p;
  }();
  return profile;
}

void ConvertCurrentBlock(uint8_t* block) { nrv::ConvertByteOrder(block, kCurrentImage / 2, kCurrentMap, 4); }
void ConvertSettingsBlock(uint8_t* block) { nrv::ConvertByteOrder(block, kSettingsImage / 2, kSettingsMap, 7); }

Rings RingsOf(const uint8_t* c) {
  using nrv::GetU16;
  return {nrv::RingOf(GetU16(c + 50), GetU16(c + 52), GetU16(c + 54)),
          nrv::RingOf(GetU16(c + 56), GetU16(c + 58), GetU16(c + 60))};
}

Reader::Reader(nrv::Link& link, archive_wz& archive) : link_(link), archive_(archive) {}

void Reader::Activate(bool readDays, bool keepDays, const std::function<void()>& identified) {
  identified_ = false;
  const std::vector<uint8_t> id = link_.GetVersionTime();
  identified_ = true;
  ident_.fill(0);
  std::copy_n(id.begin(), 8, ident_.begin());
  archive_.SetIdentification(ident_.data());
  if (identified) identified();
  if (ident_[6] != kDeviceKind) nrv::End(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор");
  if (ModelIndex(Version()) < 0) nrv::End(jq::kCommandFailed, "Не найдена модификация прибора.");

  // Only 16 of 158 and 68 of 84 bytes are read below, yet the conversions cover the whole buffers.
  // Clearing them first keeps bytes of an earlier activation out, and the network number at offset
  // 104 therefore reads as 0.
  settings_.fill(0);
  current_.fill(0);
  const std::vector<uint8_t> s = link_.ReadRegisters(40001, kSettingsRegisters, "GetVersionTime");
  settingsReadAt_ = NowDateTime();
  std::copy(s.begin(), s.end(), settings_.begin());
  ConvertSettingsBlock(settings_.data());
  const std::vector<uint8_t> c = link_.ReadRegisters(30001, kCurrentRegisters, "GetCurrentParam");
  std::copy(c.begin(), c.end(), current_.begin());
  ConvertCurrentBlock(current_.data());
  if (archive_.add_current(current_.data(), settings_.data()) != 0)
    nrv::End(jq::kCommandFailed, "Некорректные текущие параметры");

  rings_ = RingsOf(current_.data());
  if (readDays && rings_.days.count < 1) nrv::End(jq::kCommandFailed, "Архив прибора не содержит записей");
  if (!keepDays) archive_.days.clear();
  dayRequested_ = hourRequested_ = 0;
  dayIndex_ = rings_.days.newest;
  hourIndex_ = rings_.hours.newest;
  bad_ = 0;
}

// clear_hours also sets first_hour again, so an unfinished day can be built anew. Without a day
// page in the archive no hours are read.
bool Reader::StartHours(bool readHours, bool clearHours) {
  if (clearHours) archive_.clear_hours();
  hourRequested_ = 0;
  hourIndex_ = rings_.hours.newest;
  return readHours && !archive_.days.empty() && rings_.hours.count > 0;
}

bool Reader::Batch(uint8_t kind) {
  const bool day = kind == kKindDay;
  const int toRead = day ? rings_.days.count : rings_.hours.count;
  int& requested = day ? dayRequested_ : hourRequested_;
  uint16_t& index = day ? dayIndex_ : hourIndex_;
  // Never a request of 0 records: the phase ends when all are asked for.
  const int count = std::min<int>(kBatch, toRead - requested);
  if (count <= 0) return false;
  const nrv::RecordBatch b = link_.GetRecords(kind, kSecondByte, index, static_cast<uint8_t>(count));
  // Counts what was asked for, not what came, so short answers still bring the phase to its end. A
  // ring of 40 records takes requests of 16, 16 and 8.
  requested += count;
  index = b.next;
  std::vector<archive_wz::page>& pages = day ? archive_.days : archive_.hours;
  for (uint8_t i = 0; i < b.count; ++i) {
    const uint8_t* r = b.records.data() + archive_wz::kRecordSize * i;
    // A record whose date is no date is skipped; the records after it in
    // the batch are still taken.
    if ((day ? archive_.add_day_record(r) : archive_.add_hour_record(r)) != 0) ++bad_;
  }
  const int have = static_cast<int>(pages.size());
  if (have >= toRead || requested >= toRead) return false;
  // Back to the newest stored day: an older page ends the phase.
  return !(lastStored_ > 0 && !pages.empty() && lastStored_ > pages.back().date);
}

}  // namespace wz02
