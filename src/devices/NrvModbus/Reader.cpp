#include "devices/NrvModbus/Reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/DateTime.h"
#include "runtime/Logging.h"

namespace nrv {

void End(int32_t code, const std::string& text) { throw EndCommand{JQException(code, text)}; }

Reader::Reader(const Family& family, Link& link, ArchiveBase& archive)
    : family_(family), link_(link), archive_(archive) {}

void Reader::Start(bool readDays, bool keepDays, bool skipDays, const std::function<void()>& identified) {
  const std::vector<uint8_t> id = link_.GetVersionTime();
  ident_.fill(0);
  const IdentLayout& layout = family_.ident;
  std::copy(id.begin(), id.begin() + std::min<size_t>(layout.bytes, id.size()), ident_.begin());
  std::copy(ident_.begin(), ident_.end(), archive_.Header());
  if (identified) identified();

  // The meter decides the plug-in.
  const std::string tag(ident_.begin(), ident_.begin() + layout.tagLength);
  for (const ForeignTag& f : family_.foreign)
    if (tag == f.tag) End(f.code, f.text);
  const auto& v = family_.versions;
  if (tag != family_.tag) End(family_.ownForeignCode, family_.ownForeignText);
  if (std::find(v.begin(), v.end(), ident_[layout.versionAt]) == v.end())
    End(family_.ownForeignCode, family_.versionText ? family_.versionText : family_.ownForeignText);
  if (ModelIndex() < 0) {
    if (!family_.unknownModelReadOn) End(family_.unknownModelCode, "Не найдена модификация прибора.");
    LogWarning(UnknownModelLine("GetDayArch_u", std::string(family_.meterName) + " : ", ModelCode()));
  }

  settings_ = ReadBlock(family_.settings);
  settingsReadAt_ = NowDateTime();
  ConvertByteOrder(settings_, family_.settings.map);
  input_ = ReadBlock(family_.input);
  ConvertByteOrder(input_, family_.input.map);
  if (archive_.AddCurrent(input_.data(), settings_.data()) != 0)
    End(jq::kCommandFailed, "Некорректные текущие параметры");

  auto word = [&](uint16_t n) { return GetU16(&input_[2u * n]); };
  const RingWords& w = family_.ring;
  days_ = RingOf(word(w.dayHighest), word(w.dayOldest), word(w.dayNext));
  hours_ = RingOf(word(w.hourHighest), word(w.hourOldest), word(w.hourNext));
  if (readDays && days_.count < 1) End(jq::kCommandFailed, "Архив прибора не содержит записей");
  if (!keepDays && !skipDays) archive_.ClearDays();
  dayIndex_ = days_.newest;
  hourIndex_ = hours_.newest;
  dayRequests_ = hourRequests_ = 0;
  badDates_ = 0;
}

std::vector<uint8_t> Reader::ReadBlock(const Block& block) {
  try {
    return link_.ReadBlock(block.firstRegister, block.bytes, block.operation);
  } catch (const JQException& e) {
    // A block that repeats its requests itself has used up its attempts (or
    // was broken off): the step is not tried again.
    if (family_.link.blockAttempts > 1) throw EndCommand{e};
    throw;
  }
}

bool Reader::RecordStep(uint8_t type) {
  const bool day = type == kRecordDay;
  const Ring& ring = day ? days_ : hours_;
  int& requests = day ? dayRequests_ : hourRequests_;
  uint16_t& index = day ? dayIndex_ : hourIndex_;
  // The step asks first and tests after: a ring the meter counts empty still
  // gets its one request. Never more requests than that or than the ring
  // holds records.
  if (requests >= std::max(ring.count, 1)) return false;
  const RecordReply r = link_.GetDayRecord(type, index);
  ++requests;
  index = r.next;
  const size_t before = day ? archive_.DayPages() : archive_.HourPages();
  // A reply without a record adds nothing; the phase goes on at the index
  // its head names.
  if (r.count != 0 && (day ? archive_.AddDay(r.payload.data()) : archive_.AddHour(r.payload.data())) != 0) {
    if (!day && family_.badHourEnds) End(jq::kCommandFailed, "Некорректные часовые параметры");
    ++badDates_;  // a record with an impossible date is left out quietly
  }
  const size_t pages = day ? archive_.DayPages() : archive_.HourPages();
  if (family_.phaseEndsWhenHeld && pages >= static_cast<size_t>(ring.count)) return false;
  const TDateTime last = day ? archive_.LastDayDate() : archive_.LastHourDate();
  // Only a record appended now is compared with the newest stored day.
  if (pages > before && lastStored_ > last) return false;
  return requests < ring.count;
}

bool Reader::DayStep() { return RecordStep(kRecordDay); }

bool Reader::HourStart(bool readHours, bool clearHours) {
  if (clearHours) {
    archive_.ClearHours();
    archive_.SetDayBuild(1);
  }
  hourRequests_ = 0;
  if (!family_.storesWithoutDays) return readHours && archive_.DayPages() > 0;
  // The unfinished day continues the totals of the meter's closed days:
  // without one of them it would carry totals counted from zero, which the
  // meter never had. Its hours then build no day.
  if (archive_.DayPages() == 0) archive_.SetDayBuild(0);
  return readHours;
}

bool Reader::HourStep() { return RecordStep(kRecordHour); }

}  // namespace nrv
