/*
 * Reads the current values and the day and hour archives of several meter families, either with op
 * lists on the adapter's A/B line or with Modbus frames. The step methods work across repeated
 * calls: each sends what is due, takes the answers that have come and moves thread_->step on, from
 * preparation writes through current values and days to hours. A table per family supplies sizes,
 * batches and the way records are addressed. Archive answers may come out of order, so each walk
 * tracks its requests in flight, holds early answers and decodes strictly in sequence, passing
 * over lost ranges as gaps.
 */
#include "modules/Qj02/ByteReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "modules/Qj02/Qj02Thread.h"
#include "modules/Qj02/VersionTable.h"
#include "runtime/Modbus.h"

namespace qj02 {

namespace {

constexpr const char* kUnsupported = "Неподдерживаемый тип прибора";
// Positions in thread_->stepRequestPending; a true entry means that the step still has a request
// to send.
constexpr size_t kFlagWrite = 1, kFlagExtraWrite = 2, kFlagCurrent = 3, kFlagDays = 4, kFlagHours = 6;
// A range given up by the adapter is asked for this many more times, then
// left as a gap.
constexpr int kAskAgainLimit = 2;
constexpr uint8_t kFnWrite = 6, kFnCurrent = 0x51, kFnDays = 0x52, kFnHours = 0x53;

void Pair(OpList& l, uint8_t op, uint8_t arg) {
  l.push_back(op);
  l.push_back(arg);
}

// Each of these keys is a device type and model name, with which LookUpLastDay is asked for the
// newest day already stored.
LookupKey Nrv1Key(const MeterFacts& f) {
  return {"Тепловычислители", VersionName(kVerNrv1, FindVersionIndex(kVerNrv1, f.modelCode))};
}
LookupKey Nrv2Key(const MeterFacts& f) {
  return {"Тепловычислители", VersionName(kVerNrv2, FindVersionIndex(kVerNrv2, f.versionCode))};
}
LookupKey Nrv12Key(const MeterFacts& f) {
  return {"Тепловычислители", VersionName(kVerNrv2, FindVersionIndex(kVerNrv2, f.versionCode), NameRow::kNrv12)};
}
LookupKey Nrv3Key(const MeterFacts& f) {
  return {"Тепловычислители", VersionName(kVerNrv3, FindVersionIndex(kVerNrv3, f.versionCode),
                                          IsNrv5Code(f.versionCode) ? NameRow::kNrv5 : NameRow::kOwn)};
}
LookupKey Nrv13Key(const MeterFacts& f) {
  return {"Тепловычислители", VersionName(kVerNrv3, FindVersionIndex(kVerNrv3, f.versionCode), NameRow::kNrv13)};
}
// The ZA-R1 controller, the VA-Z flow converter (bit 15 of its number) and
// the DO-01.0.1 block device (the archive's model flag) share one code.
LookupKey Jz1Key(const MeterFacts& f) {
  // The order of the tests matters: a number such as 0x8005 has bit 15 set and is a flow converter
  // whatever the model flag and code say.
  if (f.deviceNumber & 0x8000) return {"Преобразователи расхода", VersionName(kVerJz1, 1)};
  if (f.modelFlag) return {"Блоки индикации", VersionName(kVerJz1, 2)};
  return {"Вычислители", VersionName(kVerJz1, FindVersionIndex(kVerJz1, f.modelCode))};
}
LookupKey Jz2Key(const MeterFacts& f) {
  return {"Блоки индикации", VersionName(kVerJz2, FindVersionIndex(kVerJz2, f.modelCode))};
}

}  // namespace

// Nrv1: a day record is three pages of 23 bytes, an hour record two of 18;
// only on the A/B line.
const ByteFamilyTable kNrv1Table = {81, 23, 18, 3, 2, 6, 6, 0, 0, 1095, 2160,
                                    RecordAccess::kPage, -1, LostRepeat::kFromCurrentRequest, "NRV1_DAY", Nrv1Key};
// With one page per record the archive lengths count records, 365 days and 1080 hours. For Nrv1
// above they count pages: 365 days of three pages make 1095, 1080 hours of two make 2160.
const ByteFamilyTable kNrv2Table = {57, 26, 20, 1, 1, 8, 10, 2, 2, 365, 1080,
                                    RecordAccess::kPage, -1, LostRepeat::kFromCurrentRequest, "NRV2_DAY", Nrv2Key};
const ByteFamilyTable kNrv3Table = {99, 46, 36, 1, 1, 4, 4, 2, 2, 365, 1080,
                                    RecordAccess::kPage, -1, LostRepeat::kFromCurrentRequest, "NRV3_DAY", Nrv3Key};
const ByteFamilyTable kNrv5Table = {103, 48, 37, 1, 1, 4, 4, 2, 2, 365, 1080,
                                    RecordAccess::kPage, -1, LostRepeat::kFromCurrentRequest, "NRV3_DAY", Nrv3Key};
const ByteFamilyTable kNrv13Table = {112, 50, 39, 1, 1, 4, 4, 2, 2, 365, 1080,
                                     RecordAccess::kByIndexValue, 62, LostRepeat::kByIndexValue, "NRV3_DAY", Nrv13Key};
// Nrv12: indexed requests when the index-access value (high four bits of
// the current image's byte 41) is 2, as Nrv13.
const ByteFamilyTable kNrv12Table = {67, 27, 21, 1, 1, 8, 10, 2, 2, 365, 1080,
                                     RecordAccess::kByIndexValue, 41, LostRepeat::kByIndexValue, "NRV2_DAY", Nrv12Key};
// The zero bus batches keep this family out of the Modbus modes; ReadCurrentAndLastDay reports it
// as unsupported there.
const ByteFamilyTable kJz1Table = {29, 21, 10, 1, 1, 10, 24, 0, 0, 365, 1080,
                                   RecordAccess::kPage, -1, LostRepeat::kOn, "JZ1_DAY", Jz1Key};
// The ZA-01.1.1 block device: indexed requests of six records.
const ByteFamilyTable kJz2Table = {77, 35, 16, 1, 1, 6, 6, 0, 0, 365, 1080,
                                   RecordAccess::kIndexed, -1, LostRepeat::kOff, "JZ1_DAY", Jz2Key};

OpList CurrentList(int currentBytes) {
  OpList l;
  Pair(l, 1, 0);
  Pair(l, 2, 3);
  Pair(l, 3, 8);
  Pair(l, 7, static_cast<uint8_t>(currentBytes));
  Pair(l, 3, 13);
  return l;
}

OpList IndexedList(bool days, int first, int n, int recordBytes) {
  OpList l;
  Pair(l, 1, 0);
  Pair(l, 2, days ? 3 : 1);
  // The index goes out as two base-64 digits, low one first, each raised by 0x40: record 200 is 3
  // * 64 + 8 and is sent as 0x48, 0x43. Two digits reach 4095, well beyond the 1080 hours of the
  // longest archive asked this way.
  for (int j = first; j < first + n; ++j) {
    Pair(l, 3, days ? 5 : 3);
    Pair(l, 3, static_cast<uint8_t>(0x40 + j % 64));
    Pair(l, 3, static_cast<uint8_t>(0x40 + (j / 64) % 64));
    Pair(l, 3, 13);
    Pair(l, 3, days ? 4 : 2);
    Pair(l, 7, static_cast<uint8_t>(recordBytes));
    Pair(l, 3, 13);
  }
  return l;
}

OpList PageList(uint8_t command, int n, int pageBytes) {
  OpList l;
  Pair(l, 1, 0);
  Pair(l, 2, 3);
  Pair(l, 3, command);
  Pair(l, 7, static_cast<uint8_t>(pageBytes));
  // Carries the number of pages after the first, so six pages send 5. n must be at least 1, as 0
  // would wrap to 255.
  Pair(l, 8, static_cast<uint8_t>(n - 1));
  return l;
}

// Six pages from command 12 run as 12, 11, 10, 11, 10, 11, so the next request starts with 10.
// Three pages run as 12, 11, 10, and the next request starts with 11.
uint8_t NextPageCommand(uint8_t command, int n) {
  // The adapter turns 10 and 11 from one page to the next (11 after the
  // newest page's 12 or 7).
  if (n % 2 != 0) return command == 11 ? 10 : 11;
  return command == 12 || command == 7 ? 10 : command;
}

std::vector<uint8_t> BusRequest(uint8_t address, uint8_t function, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> frame(64);
  // Goes in as the size of the buffer and comes back as the length of the frame, to which the
  // buffer is then cut.
  int32_t length = static_cast<int32_t>(frame.size());
  if (!WriteModbusPaket(frame.data(), &length, address, function, data.data(), static_cast<int32_t>(data.size())))
    throw jq::Make(jq::kCommandFailed);
  frame.resize(static_cast<size_t>(length));
  return frame;
}

bool ByteReaderBase::PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) {
  // If the base class check fails, the sum is looked for right behind the data as counted by the
  // third byte: a count of 54 puts it at offset 57. Below three bytes there is no count to read.
  if (Device::PrepareDataAfterReadMB(answer, length)) return true;
  if (length < 3) return CheckCrcAt(answer, length, 0);
  return CheckCrcAt(answer, length, answer[2] + 3);
}

bool ByteReaderBase::Bus() const { return thread_->InterfaceMode() != kInterfaceNrv; }

const uint8_t* ByteReaderBase::Data(int slot, int& count) const {
  const RequestSlot& s = thread_->requestSlots[static_cast<size_t>(slot)];
  if (Bus()) {
    // A Modbus answer has five bytes around the data, three in front and two of sum, so the count
    // is limited to what arrived: a count of 60 in a 40-byte answer gives 35. The pointer leads
    // into the slot's own buffer, so the data must be used or copied before the slot is freed.
    count = std::min<int>(s.answer[2], std::max(0, s.answerLength - 5));
    return s.answer.data() + 3;
  }
  count = s.answer[2] | (s.answer[3] << 8);
  return s.answer.data() + 4;
}

void ByteReaderBase::IdentifyFrom(int slot, void* container) {
  thread_->Meter().Archive = container;
  day_ = Walk{};
  hour_ = Walk{};
  day_.left = t_.dayUnits;
  hour_.left = t_.hourUnits;
  day_.command = 12;
  hour_.command = 7;
  // Final only for families with a fixed way of access; for kByIndexValue it is decided again from
  // the current values.
  indexed_ = t_.access == RecordAccess::kIndexed;
  rawCurrent_.assign(ImageSize(0), 0);
  rawDay_.assign(ImageSize(1), 0);
  rawHour_.assign(ImageSize(2), 0);
  ResetArchive();
  int count = 0;
  const uint8_t* data = Data(slot, count);
  // The identification reply: echo, 11 data bytes, sum; on the A/B line the
  // data bytes alone.
  uint8_t rawVersion[14] = {6};
  // In the Modbus modes the reply brings its own echo and is copied from the start; on the A/B
  // line the 11 data bytes go behind the echo 6 set beforehand. The upper limit keeps the copy
  // within the 14-byte buffer.
  const bool bus = Bus();
  const int need = bus ? 12 : 11;
  if (count >= need) std::memcpy(bus ? rawVersion : rawVersion + 1, data, static_cast<size_t>(std::min(count, bus ? 14 : 11)));
  if (count < need || AddTimeVer(rawVersion) != 0) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Невозможно выполнить команду add_time_ver()"));
    return;
  }
  thread_->Meter().ModelCode = Facts().modelCode;
  // Counts calendar days, not spans of 24 hours: a start at 23:00 and a clock at 01:00 the next
  // day differ by one and pass.
  if (thread_->command.ReadDays && std::floor(Clock()) - std::floor(Start()) < 1)
    thread_->PostResult(JQException(jq::kCommandFailed, "Архив прибора не содержит записей"));
}

void ByteReaderBase::SetProgressRangeFrom(bool days) {
  try {
    // Progress counts from the newest stored day if one was found, else from the start of the
    // archive. Ten days give 10 day records and (10 + 1) * 24 = 264 hours, within the caps of 365
    // and 1080. If the clock or start throws, the range becomes zero and the reading goes on.
    const TDateTime ref = thread_->lastStoredDay > 0 ? thread_->lastStoredDay : Start();
    if (days) {
      thread_->progressMax = std::min(365, static_cast<int32_t>(std::floor(Clock() - ref)));
    } else {
      thread_->progressMax = std::min(1080, static_cast<int32_t>(std::floor(((Clock() - ref) + 1) * 24)));
    }
    thread_->progressPos = static_cast<int32_t>(Records(days));
  } catch (...) {
    thread_->progressMax = thread_->progressPos = 0;
  }
}

void ByteReaderBase::SendWrite(size_t flag, uint8_t phase, uint8_t reg, uint8_t value, int nextStep) {
  auto& pending = thread_->stepRequestPending;
  // The first call sends the write and later ones wait for its answer. If the send is refused, the
  // flag stays set and the next call tries again.
  if (pending[flag]) {
    thread_->SetProgressText("Чтение текущих параметров");
    const std::vector<uint8_t> frame = BusRequest(thread_->Address(), kFnWrite, {0, reg, 0, value});
    if (thread_->SendRequest(frame.data(), static_cast<int32_t>(frame.size()), phase, 0)) {
      pending[flag] = false;
      if (!thread_->Scheduled()) thread_->ReportReadProgress(5);
    }
    return;
  }
  const int slot = thread_->FindAnsweredSlot(phase);
  if (slot >= 0) thread_->FreeRequestSlot(false, thread_->requestSlots[static_cast<size_t>(slot)].packetId);
  // Goes on after an answer, but also when no slot of the phase is in use any more, so a write
  // that never gets an answer does not hold up the reading.
  if (slot >= 0 || !thread_->PhaseInUse(phase)) thread_->step = nextStep;
}

void ByteReaderBase::ReadCurrentStep() {
  // The meters read on the A/B line need no preparation writes.
  if (!Bus() || t_.busDayBatch == 0) {
    // Step 4 is also where a family without bus batches is refused, so skipping the writes does
    // not hide that error.
    thread_->step = 4;
    return;
  }
  // Sleep mode off while the day archive is read.
  SendWrite(kFlagWrite, 2, 3, thread_->command.ReadDays ? 0 : 1, 3);
}

void ByteReaderBase::ExtraStep() {
  if (!Bus() || t_.busDayBatch == 0) {
    thread_->step = 4;
    return;
  }
  SendWrite(kFlagExtraWrite, 3, 2, 0xFF, 4);
}

void ByteReaderBase::ReadCurrentAndLastDay() {
  const bool bus = Bus();
  if (bus && t_.busDayBatch == 0) {
    thread_->PostResult(JQException(jq::kCommandFailed, kUnsupported));
    return;
  }
  auto& pending = thread_->stepRequestPending;
  if (pending[kFlagCurrent]) {
    thread_->Meter().State = 5;
    const std::vector<uint8_t> l = bus ? BusRequest(thread_->Address(), kFnCurrent, {}) : CurrentList(t_.currentBytes);
    if (thread_->SendRequest(l.data(), static_cast<int32_t>(l.size()), 4, 0)) {
      pending[kFlagCurrent] = false;
      if (t_.repeat == LostRepeat::kFromCurrentRequest) thread_->repeatLostAnswers = true;
    }
    return;
  }
  const int slot = thread_->FindAnsweredSlot(4);
  if (slot < 0) return;
  int count = 0;
  const uint8_t* data = Data(slot, count);
  // On the A/B line the data bytes alone; in the Modbus modes the meter's
  // reply with its echo and sum.
  const int need = bus ? t_.currentBytes + 3 : t_.currentBytes;
  const bool whole = bus ? count >= need : count == need;
  if (whole) std::memcpy(bus ? rawCurrent_.data() : rawCurrent_.data() + 1, data, static_cast<size_t>(need));
  if (!bus) rawCurrent_[0] = 8;
  if (!whole || AddCurrent(rawCurrent_.data()) != 0) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Некорректные текущие параметры"));
    return;
  }
  // A byte of 0x2A gives 2 and selects indexed requests; 0x1A gives 1, which keeps the page walk
  // and, for kByIndexValue, the repeats.
  const int indexValue = t_.indexValueAt >= 0 ? rawCurrent_[static_cast<size_t>(t_.indexValueAt)] >> 4 : 0;
  indexed_ = t_.access == RecordAccess::kIndexed || (t_.access == RecordAccess::kByIndexValue && indexValue == 2);
  switch (t_.repeat) {
    case LostRepeat::kFromCurrentRequest: break;
    case LostRepeat::kOn: thread_->repeatLostAnswers = true; break;
    case LostRepeat::kOff: thread_->repeatLostAnswers = false; break;
    case LostRepeat::kByIndexValue: thread_->repeatLostAnswers = indexValue < 2; break;
  }
  const MeterFacts facts = Facts();
  thread_->Meter().DevNum = facts.deviceNumber;
  const int32_t packet = thread_->requestSlots[static_cast<size_t>(slot)].packetId;
  if (!thread_->command.ReadDays) {
    thread_->FreeRequestSlot(false, packet);
    thread_->step = 7;
    return;
  }
  // Zero means no stored day, so Decode does not stop early. Only when just the necessary data are
  // wanted is the newest stored day looked up, and Decode then stops once it has gone past that
  // day.
  thread_->lastStoredDay = 0;
  if (thread_->command.ReadNecessaryData) {
    const LookupKey key = t_.lookup(facts);
    LookUpLastDay(thread_, key.modelName, key.deviceType.c_str(), t_.dayTable, facts.deviceNumber);
  }
  if (thread_->FreeRequestSlot(false, packet)) thread_->step = 5;
}

// Hours are read only when at least one day has been decoded.
int ByteReaderBase::StepAfterDays() const { return thread_->command.ReadHours && Records(true) > 0 ? 6 : 7; }

bool ByteReaderBase::SendArchiveRequest(bool days, Walk& w) {
  const bool bus = Bus();
  const bool fromAgain = !w.again.empty();
  Ask a;
  // Ranges to be asked again go first and unchanged; otherwise a new one is cut from the walk. Its
  // size is the batch or what is left: 365 days in batches of 8 make 45 full requests and a last
  // one of 5.
  if (fromAgain) {
    a = w.again.front();
  } else {
    const int batch = bus ? (days ? t_.busDayBatch : t_.busHourBatch) : (days ? t_.dayBatch : t_.hourBatch);
    a.first = w.next;
    a.units = std::min(batch, w.left);
  }
  const int size = days ? t_.dayBytes : t_.hourBytes;
  std::vector<uint8_t> request;
  if (bus) {
    request = BusRequest(thread_->Address(), days ? kFnDays : kFnHours,
                         {static_cast<uint8_t>(a.first & 0xFF), static_cast<uint8_t>(a.first >> 8),
                          static_cast<uint8_t>(a.units)});
  } else if (indexed_) {
    request = IndexedList(days, a.first, a.units, size);
  } else {
    request = PageList(w.command, a.units, size);
  }
  // The walk has not been changed up to here, so a refused send leaves it as it was and the
  // request can be built again at the next call.
  if (!thread_->SendRequest(request.data(), static_cast<int32_t>(request.size()), days ? 5 : 6, a.units)) return false;
  // Ties the answer to this request: ArchiveStep and NoteGivenUp both find it again by this
  // number.
  a.packet = thread_->packetCounter;
  if (fromAgain) {
    w.again.erase(w.again.begin());
  } else {
    // Only a new range moves the walk on; a repeated one was counted when it was first asked.
    w.left -= a.units;
    w.next += a.units;
    if (!bus && !indexed_) w.command = NextPageCommand(w.command, a.units);
  }
  w.inFlight.push_back(a);
  return true;
}

void ByteReaderBase::NoteGivenUp(bool days, Walk& w) {
  const bool byIndex = Bus() || indexed_;
  for (auto it = w.inFlight.begin(); it != w.inFlight.end();) {
    const int32_t packet = it->packet;
    // ArchiveStep takes an answered request off the list before it frees the slot, so a request
    // that is still listed but has no occupied slot has been lost.
    const bool held = std::any_of(thread_->requestSlots.begin(), thread_->requestSlots.end(),
                                  [&](const RequestSlot& s) { return s.status != kSlotFree && s.packetId == packet; });
    if (held) {
      ++it;
      continue;
    }
    // The adapter gave the request up. A range asked by index is asked
    // again as it was; a page walk goes on where the meter is, the lost
    // pages stay a gap and as many more are asked at the old end.
    Ask a = *it;
    it = w.inFlight.erase(it);
    if (byIndex && a.tries < kAskAgainLimit) {
      ++a.tries;
      w.again.push_back(a);
      continue;
    }
    // An entry without bytes marks the gap. Without it Decode would wait at this position for good
    // and the answers behind it would stay undecoded.
    w.held[a.first] = {a.units, {}};
    if (!byIndex) w.left += a.units;
  }
  (days ? thread_->dayRecordsGivenUp : thread_->hourRecordsGivenUp) = 0;
}

void ByteReaderBase::Decode(bool days, Walk& w) {
  const bool bus = Bus();
  const int pages = bus ? 1 : (days ? t_.dayPages : t_.hourPages);
  const int size = days ? t_.dayBytes : t_.hourBytes;
  const int recordBytes = bus ? size + 3 : size * pages;
  const int imagePage = ImagePage(days);
  std::vector<uint8_t>& image = days ? rawDay_ : rawHour_;
  int32_t& bad = days ? thread_->badDayRecords : thread_->badHourRecords;
  // Answers are keyed by their first unit and decoded only when they join on: if the range at 8
  // arrives before the one at 0, it waits until decoded has reached 8.
  for (auto it = w.held.find(w.decoded); it != w.held.end(); it = w.held.find(w.decoded)) {
    const int32_t units = it->second.first;
    const std::vector<uint8_t> bytes = std::move(it->second.second);
    w.held.erase(it);
    // Moves by the units asked, not by the records received, so a short answer does not shift the
    // keys that follow.
    w.decoded += units;
    const int records = static_cast<int>(bytes.size()) / recordBytes;
    for (int k = 0; k < records; ++k) {
      const uint8_t* record = bytes.data() + static_cast<size_t>(k) * static_cast<size_t>(recordBytes);
      if (bus) {
        std::memcpy(image.data(), record, static_cast<size_t>(recordBytes));
      } else {
        image[0] = days ? 12 : 7;
        for (int p = 0; p < pages; ++p)
          std::memcpy(image.data() + 1 + p * imagePage, record + p * size, static_cast<size_t>(size));
      }
      int result = 0;
      // An exception counts as a refused record, like any other non-zero result, so a single bad
      // record does not end the reading.
      try {
        result = AddRecord(days, image.data());
      } catch (...) {
        result = 100;
      }
      // Every record decoded, also after a stop, decides the next step
      // again: a day it adds after the stop lets the hours be read.
      const bool older = days && Records(true) > 0 && thread_->lastStoredDay > LastDayDate();
      // The count of bad records is tested before the present one is added, so after three
      // refusals in a row the step changes with the next record.
      if (ArchiveEnded(days) || bad > 2 || older) thread_->step = days ? StepAfterDays() : 7;
      // A record right after a gap may not join the one before it: its
      // refusal is not the meter's fault.
      if (!(result != 0 && w.afterGap)) bad = result != 0 ? bad + 1 : 0;
      w.afterGap = false;
    }
    // Fewer records than asked, or none: a gap before the next answer.
    if (records * pages < units) w.afterGap = true;
  }
}

void ByteReaderBase::ArchiveStep(bool days) {
  const uint8_t phase = days ? 5 : 6;
  const size_t flag = days ? kFlagDays : kFlagHours;
  Walk& w = days ? day_ : hour_;
  auto& pending = thread_->stepRequestPending;
  const bool bus = Bus();
  const int recordBytes = bus ? (days ? t_.dayBytes : t_.hourBytes) + 3
                              : (days ? t_.dayBytes * t_.dayPages : t_.hourBytes * t_.hourPages);

  // Has to run first: it can put ranges back into again or raise left, and the flag below is set
  // from both.
  NoteGivenUp(days, w);
  pending[flag] = w.left > 0 || !w.again.empty();
  if (pending[flag]) SendArchiveRequest(days, w);
  for (;;) {
    const int slot = thread_->FindAnsweredSlot(phase);
    if (slot < 0) break;
    const int32_t packet = thread_->requestSlots[static_cast<size_t>(slot)].packetId;
    int count = 0;
    const uint8_t* data = Data(slot, count);
    // A part of a record cannot be decoded, so it ends the reading with an error. A count of zero
    // passes and becomes a gap in Decode.
    if (count % recordBytes != 0) {
      thread_->PostResult(JQException(jq::kCommandFailed, days ? "Некорректное количество считанных суточных страниц архива"
                                                                : "Некорректное количество считанных часовых страниц архива"));
      return;
    }
    auto ask = std::find_if(w.inFlight.begin(), w.inFlight.end(), [&](const Ask& a) { return a.packet == packet; });
    if (ask != w.inFlight.end()) {
      // Copied and not referenced, because the slot that owns the buffer is freed just below.
      w.held[ask->first] = {ask->units, std::vector<uint8_t>(data, data + count)};
      w.inFlight.erase(ask);
    }
    thread_->FreeRequestSlot(false, packet);
    Decode(days, w);
    SetProgressRange(days);
    thread_->ReportReadProgress(days ? 7 : 8);
  }
  // Every request answered and none left to send: the step is over.
  if (thread_->step == phase && !pending[flag] && w.inFlight.empty() && !thread_->PhaseInUse(phase))
    thread_->step = days ? StepAfterDays() : 7;
}

}  // namespace qj02
