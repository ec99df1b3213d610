/*
 * Reads a meter through register blocks and rings of archive records, a little on each call.
 * Identification sets the block sizes; the settings are read next, then the current values, whose
 * image tells where the day and hour rings begin and how many records they hold. Days are walked
 * from the newest record backwards, and hours follow only if a day page was added. Progress lives
 * in counters, pending flags and request slots, so a step can return at any point and go on at the
 * next call. The settings must come first because the current values are decoded with them.
 */
#include "modules/Qj02/ModbusReader.h"

#include <algorithm>
#include <cstring>

#include "devices/Nrv100/Nrv100Family.h"
#include "devices/NrvModbus/Frames.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/Wz03/Wz03Family.h"
#include "modules/Qj02/Qj02Thread.h"
#include "modules/Qj02/VersionTable.h"
#include "runtime/Extfunctions.h"
#include "runtime/Modbus.h"

namespace qj02 {

namespace {

// Data bytes of one register piece.
constexpr int32_t kPieceBytes = 2 * nrv::kRegistersPerRequest;
// Archive reply head: address, 0x41, kind, four bytes.
constexpr int32_t kRecordHead = 7;

template <class A>
std::unique_ptr<nrv::ArchiveBase> Make(void** typed) {
  // The concrete address is taken before the pointer becomes one to the base, whose part may lie
  // elsewhere in the object. It is only borrowed: the returned pointer owns the archive.
  auto a = std::make_unique<A>();
  *typed = a.get();
  return a;
}

const nrv::Family& Nrv130Family() { return Nrv130Shape<Nrv130>::Family(); }
const nrv::Family& Nrv30Family() { return Nrv130Shape<Nrv30>::Family(); }

// Matched by prefix and in this order, so a tag that begins with another one would have to stand
// before it.
const ModbusFamily kFamilies[] = {
    {"WZ03", kVerWz03, Wz03Family, Make<archive_wz03>, "WZ03_DAY"},
    {"NRV130", kVerNrv130, Nrv130Family, Make<archive_nrv130>, "NRV130_DAY"},
    {"NRV030", kVerNrv30, Nrv30Family, Make<archive_nrv30>, "NRV130_DAY"},
    {"NRV020", kVerNrv20, Nrv20Family, Make<archive_nrv20>, "NRV120_DAY"},
    {"NRV120", kVerNrv120, Nrv120Family, Make<archive_nrv120>, "NRV120_DAY"},
    {"NRV100", kVerNrv100, Nrv100Family, Make<archive_nrv100>, "NRV100_DAY"},
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A family that asks for records in named parts (otherwise mask 1, the
// whole record, whatever the reply's mask byte says).
bool Parted(const std::vector<uint8_t>& masks) { return !(masks.size() == 1 && masks[0] == 0x01); }

}  // namespace

// The record must hold at least as many bytes as the longest tag; null means no family matched.
const ModbusFamily* FindModbusFamily(const uint8_t* record) {
  for (const ModbusFamily& f : kFamilies)
    if (std::memcmp(record, f.tag, std::strlen(f.tag)) == 0) return &f;
  return nullptr;
}

std::vector<uint8_t> RecordRequest(uint8_t address, uint8_t kind, uint16_t index, uint8_t mask) {
  // The index goes low byte first: 300 (0x012C) is sent as 0x2C, 0x01.
  const uint8_t data[5] = {kind, mask, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8), 1};
  std::vector<uint8_t> frame(512);
  // Passed in as the room in the buffer and read back as the length of the finished frame.
  int32_t length = static_cast<int32_t>(frame.size());
  if (!WriteModbusPaket(frame.data(), &length, address, nrv::kFnArchive, data, sizeof data))
    throw jq::Make(jq::kCommandFailed);
  frame.resize(static_cast<size_t>(length));
  return frame;
}

void LookUpLastDay(Qj02Thread* thread, int32_t selector, int32_t modelCode, const char* deviceType,
                   const char* dayTable, int32_t number) {
  LookUpLastDay(thread, VersionName(selector, FindVersionIndex(selector, modelCode)), deviceType, dayTable, number);
}

// One record older in the ring: with highest 9, index 5 gives 4 and index 0 wraps to 9.
uint16_t NextDown(uint16_t index, uint16_t highest) { return index == 0 ? highest : static_cast<uint16_t>(index - 1); }

ModbusReader::ModbusReader(Qj02Thread* thread, const ModbusFamily& family)
    : Device(thread), mf_(family), family_(family.family()), archive_(family.make(&typed_)) {}

ModbusReader::~ModbusReader() = default;

bool ModbusReader::PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) {
  return CheckModbusAnswer(
      answer, length,
      [this](const uint8_t* a) {
        // The parts the reply's own mask names (another kind carries none).
        const auto& masks = a[2] == nrv::kRecordDay ? family_.link.dayMasks : family_.link.hourMasks;
        return family_.link.shape.PartsLength(a[2], Parted(masks) ? a[3] : 0x01);
      },
      // A register piece carries exactly 127 registers.
      [](uint8_t) { return kPieceBytes; });
}

void ModbusReader::SetProgressRange(bool days) {
  try {
    thread_->progressMax = days ? days_.count : hours_.count;
    thread_->progressPos = static_cast<int32_t>(days ? archive_->DayPages() : archive_->HourPages());
  } catch (...) {
    // A failure here only blanks the progress figures; it must not end the reading step that
    // called.
    thread_->progressMax = thread_->progressPos = 0;
  }
}

void ModbusReader::Identify(int, const uint8_t* record) {
  // The caller must supply at least 20 bytes, and the archive's header must have room for them.
  std::copy(record, record + 20, archive_->Header());
  const nrv::IdentLayout& id = family_.ident;
  modelCode_ = U16(record + id.modelAt);
  thread_->Meter().ModelCode = modelCode_;
  const auto& accepted = AcceptedVersions(mf_.selector);
  // A refused version returns before the archive is handed to the meter's item and before the
  // blocks are sized.
  if (std::find(accepted.begin(), accepted.end(), record[id.versionAt]) == accepted.end()) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Подключенный прибор не поддерживается. Обновите дортекс."));
    return;
  }
  thread_->Meter().Archive = typed_;
  // Rounded up to whole pieces of 254 bytes: a block of 300 bytes gives (300 + 253) / 254 = 2
  // pieces, none sent and none read yet.
  settingsBlock_ = {(family_.settings.bytes + kPieceBytes - 1) / kPieceBytes, 0, 0};
  currentBlock_ = {(family_.input.bytes + kPieceBytes - 1) / kPieceBytes, 0, 0};
  dayRecordsRead_ = hourRecordsRead_ = 0;
}

// Sends at most one piece per call and returns true once every piece has been copied. Until then
// the caller must leave the step as it is and call again with the same block.
bool ModbusReader::BlockStep(Block& b, const nrv::Block& spec, uint8_t phase, size_t flag) {
  auto& pending = thread_->stepRequestPending;
  if (pending[flag]) {
    if (b.sent >= b.pieces) {
      pending[flag] = false;
    } else {
      uint8_t frame[512];
      int32_t length = sizeof frame;
      // Each piece starts 127 registers after the one before, so the third begins at firstRegister
      // + 254.
      const uint16_t reg = static_cast<uint16_t>(spec.firstRegister + nrv::kRegistersPerRequest * b.sent);
      if (!nrv::WriteReadRegistersPaket(frame, &length, thread_->Address(), reg, nrv::kRegistersPerRequest))
        throw jq::Make(jq::kCommandFailed);
      // The count moves only when the request was taken; otherwise the next call tries the same
      // piece again.
      if (thread_->SendRequest(frame, length, phase, 0)) ++b.sent;
    }
  }
  // Both blocks use this buffer, so it is sized and zeroed for the current one until its first
  // piece is in. The caller therefore copies a finished block out before the next begins.
  if (b.read == 0) receiveBuffer_.assign(static_cast<size_t>(b.pieces * kPieceBytes), 0);
  while (b.read < b.pieces) {
    const int s = thread_->FindAnsweredSlot(phase);
    if (s < 0) return false;
    RequestSlot& slot = thread_->requestSlots[static_cast<size_t>(s)];
    // Skips address, function and byte count. The answer check demanded exactly 254 data bytes, so
    // the copy stays inside the answer. Pieces carry no position of their own: their place follows
    // from the slots being found in request order.
    std::memcpy(receiveBuffer_.data() + kPieceBytes * b.read, slot.answer.data() + 3, kPieceBytes);
    thread_->FreeRequestSlot(false, slot.packetId);
    ++b.read;
  }
  return true;
}

void ModbusReader::ReadCurrentStep() {
  if (!BlockStep(settingsBlock_, family_.settings, 2, 1)) return;
  // Whole pieces were read, so the tail beyond the family's own size is cut off before the byte
  // order is converted.
  settings_.assign(receiveBuffer_.begin(), receiveBuffer_.begin() + family_.settings.bytes);
  nrv::ConvertByteOrder(settings_, family_.settings.map);
  thread_->step = 4;
}

void ModbusReader::ReadCurrentAndLastDay() {
  if (thread_->stepRequestPending[3]) thread_->SetProgressText("Чтение текущих параметров");
  if (!BlockStep(currentBlock_, family_.input, 4, 3)) return;
  current_.assign(receiveBuffer_.begin(), receiveBuffer_.begin() + family_.input.bytes);
  nrv::ConvertByteOrder(current_, family_.input.map);
  if (archive_->AddCurrent(current_.data(), settings_.data()) != 0) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Некорректные текущие параметры"));
    return;
  }
  thread_->Meter().DevNum = static_cast<int32_t>(archive_->DeviceNumber());
  // Ring words are numbered in 16-bit units of the converted image: word 10 lies at byte 20.
  auto word = [&](uint16_t n) { return nrv::GetU16(&current_[2u * n]); };
  const nrv::RingWords& w = family_.ring;
  days_ = nrv::RingOf(word(w.dayHighest), word(w.dayOldest), word(w.dayNext));
  hours_ = nrv::RingOf(word(w.hourHighest), word(w.hourOldest), word(w.hourNext));
  const stFunctionParams& cmd = thread_->command;
  if (cmd.ReadDays && days_.count < 1) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Архив прибора не содержит записей"));
    return;
  }
  archive_->ClearDays();
  archive_->ClearHours();
  archive_->SetDayBuild(1);
  dayRequestsSent_ = hourRequestsSent_ = 0;
  partsSent_ = 0;
  dayHeld_ = hourHeld_ = Held{};
  dayIndex_ = days_.newest;
  hourIndex_ = hours_.newest;
  // The hour step is entered only from the day step, so without days both are passed over.
  if (!cmd.ReadDays) {
    thread_->step = 7;
    return;
  }
  // Zero is never later than a record's date, so without a stored day the date test does not cut
  // the walk short.
  thread_->lastStoredDay = 0;
  if (cmd.ReadNecessaryData) {
    uint32_t number = 0;
    // The lookup number is the first four bytes of the converted settings.
    std::memcpy(&number, settings_.data(), 4);
    LookUpLastDay(thread_, mf_.selector, modelCode_, family_.deviceType, mf_.dayTable, static_cast<int32_t>(number));
  }
  thread_->step = 5;
}

// One call sends at most one part of one record, then takes every answer that is ready. Sending
// runs ahead of receiving, so sent and read are counted apart, and the index belongs to the next
// request, not to the answer being handled.
void ModbusReader::RecordStep(bool days) {
  const uint8_t phase = days ? 5 : 6;
  const size_t flag = days ? 4 : 6;
  const nrv::Ring& ring = days ? days_ : hours_;
  int32_t& sent = days ? dayRequestsSent_ : hourRequestsSent_;
  int32_t& read = days ? dayRecordsRead_ : hourRecordsRead_;
  int32_t& bad = days ? thread_->badDayRecords : thread_->badHourRecords;
  uint16_t& index = days ? dayIndex_ : hourIndex_;
  Held& held = days ? dayHeld_ : hourHeld_;
  const int badLimit = days ? 3 : 5;
  const bool readHours = thread_->command.ReadHours != 0;
  // Hours are read only when asked for and when at least one day page is in the archive; in all
  // other cases the step becomes 7.
  auto stepAfter = [&] { return days && readHours && archive_->DayPages() > 0 ? 6 : 7; };

  const std::vector<uint8_t>& masks = days ? family_.link.dayMasks : family_.link.hourMasks;
  auto& pending = thread_->stepRequestPending;
  if (pending[flag]) {
    // Days: never more requests than the ring holds records. Hours: one
    // more request on every call, down the ring and round it, until the
    // stop test ends the step (an empty hour ring too ends with the first
    // answer taken).
    if (days && sent >= ring.count) {
      pending[flag] = false;
    } else {
      const std::vector<uint8_t> frame =
          RecordRequest(thread_->Address(), days ? nrv::kRecordDay : nrv::kRecordHour, index, masks[partsSent_]);
      // The record's last part moves the walk on.
      if (thread_->SendRequest(frame.data(), static_cast<int32_t>(frame.size()), phase, 0) &&
          ++partsSent_ == masks.size()) {
        // With two masks the first call sends part one and the second part two; only then does the
        // index go down. A request that was not taken leaves both the part and the index for the
        // next call.
        partsSent_ = 0;
        index = NextDown(index, ring.highest);
        ++sent;
      }
    }
  }
  // After a stop the answers already there are still taken, and each one
  // decides the next step again: a day page it adds lets the hours be read.
  bool stopped = false;
  for (;;) {
    const int s = thread_->FindAnsweredSlot(phase);
    if (s < 0) break;
    RequestSlot& slot = thread_->requestSlots[static_cast<size_t>(s)];
    if (!TakePart(held, masks, slot.answer.data())) {
      // The part's bytes are already copied, so its slot can go; nothing is counted until the
      // record is complete.
      thread_->FreeRequestSlot(false, slot.packetId);
      continue;
    }
    // Parts that do not belong together, or a reply without the record: a
    // bad record.
    const size_t whole = days ? archive_->DayRecordSize() : archive_->HourRecordSize();
    // Stays nonzero unless the archive accepts the record, so a short, mismatched or throwing
    // record counts as bad.
    int result = 100;
    try {
      if (held.ok && held.bytes.size() >= whole)
        result = days ? archive_->AddDay(held.bytes.data()) : archive_->AddHour(held.bytes.data());
    } catch (...) {
      result = 100;
    }
    held = Held{};
    ++read;
    const size_t pages = days ? archive_->DayPages() : archive_->HourPages();
    // The date test needs a page: while none was added it is skipped.
    const bool older = pages > 0 && thread_->lastStoredDay > (days ? archive_->LastDayDate() : archive_->LastHourDate());
    // The bad count does not yet include this record. For days, three bad ones in a row bring it
    // to 3, and the next answer stops the walk.
    if ((thread_->step == phase || stopped) && (read >= ring.count || older || bad >= badLimit)) {
      thread_->step = static_cast<uint8_t>(stepAfter());
      stopped = true;
    }
    // Only an unbroken run counts: one good record sets it back to 0.
    bad = result != 0 ? bad + 1 : 0;
    SetProgressRange(days);
    thread_->ReportReadProgress(days ? 7 : 8);
    thread_->FreeRequestSlot(false, slot.packetId);
  }
  // Every day request answered and none left to send: the step is over.
  if (days && thread_->step == phase && !pending[flag] && !thread_->PhaseInUse(phase))
    thread_->step = static_cast<uint8_t>(stepAfter());
}

// Returns true when the last part of a record is in, even if the parts did not match; the caller
// then judges by held.ok. Mismatched parts are counted as well, so the following replies still
// line up with their records.
bool ModbusReader::TakePart(Held& held, const std::vector<uint8_t>& masks, const uint8_t* answer) {
  const uint8_t mask = Parted(masks) ? answer[3] : 0x01;
  const uint16_t next = U16(answer + 4);
  // Each part must be the one asked for, and every part of a record must
  // come from the same ring index.
  if (!Parted(masks)) {
    held.ok = true;
  } else if (mask != masks[held.parts] || (held.parts > 0 && next != held.next)) {
    // Nothing in this branch sets it back, so one wrong part spoils the record until the caller
    // resets held.
    held.ok = false;
  }
  held.next = next;
  // The same kind and mask gave the length the answer check used, so the bytes copied lie within
  // the checked frame.
  const int32_t bytes = family_.link.shape.PartsLength(answer[2], mask);
  held.bytes.insert(held.bytes.end(), answer + kRecordHead, answer + kRecordHead + bytes);
  return ++held.parts == masks.size();
}

void ModbusReader::ReadDayArchive() { RecordStep(true); }

void ModbusReader::ReadHourArchive() { RecordStep(false); }

}  // namespace qj02
