/*
 * Reads a Wz02 meter step by step, each method doing what it can on a pass and returning while an
 * answer is still awaited. Identify checks the meter and publishes the archive, ReadCurrentStep
 * fetches the settings, and ReadCurrentAndLastDay decodes the current values and learns the size
 * and newest index of both rings. BatchStep then walks the day ring and, if wanted, the hour ring.
 * The thread's step number decides what comes next, and its pending flags tell whether a request
 * has still to be sent.
 */
#include "modules/Qj02/Wz02Reader.h"

#include <algorithm>
#include <cstring>

#include "devices/NrvModbus/Frames.h"
#include "modules/Qj02/ModbusReader.h"
#include "modules/Qj02/Qj02Thread.h"
#include "modules/Qj02/VersionTable.h"
#include "runtime/Extfunctions.h"
#include "runtime/Modbus.h"

namespace qj02 {

namespace {

constexpr int32_t kRecordHead = 7;  // address, 0x41, kind, one byte, next index, count
// Counts failures in a row. BatchStep tests the limit before it counts the record at hand, so
// after three bad records it is the fourth that ends the step.
constexpr int kBadRecordLimit = 3;

// Low byte first: the bytes 0x34 0x12 give 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::vector<uint8_t> Wz02RecordsRequest(uint8_t address, uint8_t kind, uint16_t index, uint8_t count) {
  const uint8_t data[5] = {kind, wz02::kSecondByte, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8),
                           count};
  std::vector<uint8_t> frame(16);
  // Goes in as the size of the buffer and is then used as the length of the finished frame, to
  // which the vector is cut.
  int32_t length = static_cast<int32_t>(frame.size());
  if (!WriteModbusPaket(frame.data(), &length, address, nrv::kFnArchive, data, sizeof data))
    throw jq::Make(jq::kCommandFailed);
  frame.resize(static_cast<size_t>(length));
  return frame;
}

bool Wz02Reader::PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) {
  // An archive reply grows with the record count in byte 6, the same byte that bounds the loop in
  // BatchStep; a register reply takes two bytes for each register.
  return CheckModbusAnswer(
      answer, length,
      // The record count comes with the reply.
      [](const uint8_t* a) { return static_cast<int32_t>(archive_wz::kRecordSize) * a[6]; },
      // Each block comes in one read of a fixed size.
      [](uint8_t function) {
        return 2 * (function == nrv::kFnReadHolding ? wz02::kSettingsRegisters : wz02::kCurrentRegisters);
      });
}

void Wz02Reader::SetProgressRange(bool days) {
  thread_->progressMax = days ? rings_.days.count : rings_.hours.count;
  thread_->progressPos = static_cast<int32_t>(days ? Archive().days.size() : Archive().hours.size());
}

void Wz02Reader::Identify(int, const uint8_t* record) {
  // The record's first 20 bytes: tag (4), version word, kind, second byte,
  // then what the reply carried further and zeros.
  Archive().SetIdentification(record);
  modelCode_ = U16(record + 4);
  thread_->Meter().ModelCode = modelCode_;
  // The accepted list for this family holds only 1. Any other byte posts an error and returns
  // before the archive is handed to the meter data.
  const auto& accepted = AcceptedVersions(kVerWz02);
  if (std::find(accepted.begin(), accepted.end(), record[6]) == accepted.end()) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Подключенный прибор не поддерживается. Обновите дортекс."));
    return;
  }
  // This points into the reader itself, so it can be used only as long as the reader lives.
  thread_->Meter().Archive = &relay_.Archive;
  dayRecordsRead_ = hourRecordsRead_ = 0;
}

bool Wz02Reader::ReadOnce(uint16_t firstRegister, uint16_t count, uint8_t phase, size_t flag, uint8_t* to) {
  auto& pending = thread_->stepRequestPending;
  if (pending[flag]) {
    uint8_t frame[16];
    int32_t length = sizeof frame;
    if (!nrv::WriteReadRegistersPaket(frame, &length, thread_->Address(), firstRegister, count))
      throw jq::Make(jq::kCommandFailed);
    // The flag falls only when the request has gone out; if sending was not possible, the next
    // pass builds the same request again.
    if (thread_->SendRequest(frame, length, phase, 0)) pending[flag] = false;
  }
  const int s = thread_->FindAnsweredSlot(phase);
  if (s < 0) return false;
  RequestSlot& slot = thread_->requestSlots[static_cast<size_t>(s)];
  // The data of a register reply starts after address, function and byte count. It must be copied
  // before the slot is freed, and the target must hold two bytes for each register.
  std::memcpy(to, slot.answer.data() + 3, 2u * count);
  thread_->FreeRequestSlot(false, slot.packetId);
  return true;
}

void Wz02Reader::ReadCurrentStep() {
  settings_.fill(0);  // behind the 16 bytes read
  if (!ReadOnce(40001, wz02::kSettingsRegisters, 2, 1, settings_.data())) return;
  // Converted in place before the step moves on, because add_current later takes these settings
  // together with the current values.
  wz02::ConvertSettingsBlock(settings_.data());
  thread_->step = 4;
}

void Wz02Reader::ReadCurrentAndLastDay() {
  if (thread_->stepRequestPending[3]) thread_->SetProgressText("Чтение текущих параметров");
  current_.fill(0);  // behind the 68 bytes read
  if (!ReadOnce(30001, wz02::kCurrentRegisters, 4, 3, current_.data())) return;
  wz02::ConvertCurrentBlock(current_.data());
  archive_wz& a = Archive();
  if (a.add_current(current_.data(), settings_.data()) != 0) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Некорректные текущие параметры"));
    return;
  }
  thread_->Meter().DevNum = static_cast<int32_t>(a.device_number);
  // The ring words are taken from the converted block, so this has to come after
  // ConvertCurrentBlock.
  rings_ = wz02::RingsOf(current_.data());
  const stFunctionParams& cmd = thread_->command;
  if (cmd.ReadDays && rings_.days.count < 1) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Архив прибора не содержит записей"));
    return;
  }
  // BatchStep and SetProgressRange look at these lists, so pages of an earlier read must not
  // remain in them.
  a.days.clear();
  a.clear_hours();
  dayRequestsSent_ = hourRequestsSent_ = 0;
  // Reading starts at the newest record; later indexes come from the replies.
  dayIndex_ = rings_.days.newest;
  hourIndex_ = rings_.hours.newest;
  // Without the day archive the hour archive is passed over too, even if it was asked for.
  if (!cmd.ReadDays) {
    thread_->step = 7;
    return;
  }
  // With 0 the age test in BatchStep stops at no positive date. The lookup below is made only when
  // just the missing data is wanted.
  thread_->lastStoredDay = 0;
  if (cmd.ReadNecessaryData)
    LookUpLastDay(thread_, kVerWz02, modelCode_, "Блоки индикации", "WZ02_DAY", static_cast<int32_t>(a.device_number));
  thread_->step = 5;
}

void Wz02Reader::BatchStep(bool days) {
  const uint8_t phase = days ? 5 : 6;
  const size_t flag = days ? 4 : 6;
  // The references pick the day or the hour set of counters, so one body serves both rings.
  const nrv::Ring& ring = days ? rings_.days : rings_.hours;
  int32_t& sent = days ? dayRequestsSent_ : hourRequestsSent_;
  int32_t& read = days ? dayRecordsRead_ : hourRecordsRead_;
  int32_t& bad = days ? thread_->badDayRecords : thread_->badHourRecords;
  uint16_t& index = days ? dayIndex_ : hourIndex_;
  archive_wz& a = Archive();
  const bool readHours = thread_->command.ReadHours != 0;
  // Hours follow only after the day step, if requested and if at least one day was stored;
  // otherwise the read goes to step 7.
  auto stepAfter = [&] { return days && readHours && !a.days.empty() ? 6 : 7; };

  auto& pending = thread_->stepRequestPending;
  if (pending[flag]) {
    // Never more records asked for than the ring holds (an empty ring asks
    // for none).
    if (sent >= ring.count) {
      pending[flag] = false;
    } else {
      // With batches of 16, a ring of 40 records is asked for as 16, 16 and 8.
      const uint8_t n = static_cast<uint8_t>(std::min<int32_t>(wz02::kBatch, ring.count - sent));
      const std::vector<uint8_t> frame =
          Wz02RecordsRequest(thread_->Address(), days ? wz02::kKindDay : wz02::kKindHour, index, n);
      if (thread_->SendRequest(frame.data(), static_cast<int32_t>(frame.size()), phase, 0)) {
        pending[flag] = false;
        sent += n;
      }
    }
  }
  for (;;) {
    const int s = thread_->FindAnsweredSlot(phase);
    if (s < 0) break;
    RequestSlot& slot = thread_->requestSlots[static_cast<size_t>(s)];
    const uint8_t* answer = slot.answer.data();
    // The meter names the index for the next request, so that request can be built only after this
    // reply. This keeps one request in flight.
    index = U16(answer + 4);
    if (sent < ring.count) pending[flag] = true;
    for (uint8_t i = 0; i < answer[6] && thread_->step == phase; ++i) {
      const uint8_t* record = answer + kRecordHead + archive_wz::kRecordSize * i;
      int result = 0;
      // A record that throws counts as a bad one, like a nonzero result, and does not break off
      // the whole read.
      try {
        result = days ? a.add_day_record(record) : a.add_hour_record(record);
      } catch (...) {
        result = 100;
      }
      ++read;
      const std::vector<archive_wz::page>& pages = days ? a.days : a.hours;
      // Tested after the record was decoded, so the first record older than the stored day is
      // still added before the step ends.
      const bool older = !pages.empty() && thread_->lastStoredDay > pages.back().date;
      if (read >= ring.count || older || bad >= kBadRecordLimit) {
        thread_->step = static_cast<uint8_t>(stepAfter());
        break;
      }
      bad = result != 0 ? bad + 1 : 0;
    }
    // The slot is freed only after this, since the answer and record pointers above lead into it.
    SetProgressRange(days);
    thread_->ReportReadProgress(days ? 7 : 8);
    thread_->FreeRequestSlot(false, slot.packetId);
  }
  // Every request answered and none left to send: the step is over.
  if (thread_->step == phase && !pending[flag] && !thread_->PhaseInUse(phase)) thread_->step = static_cast<uint8_t>(stepAfter());
}

}  // namespace qj02
