/*
 * Runs a transfer as a step machine: StartRead arms step 1, and GetArchive_u does the work of the
 * current `step`. Activation sends an identification request, chosen by `mode`, and Identified
 * turns the answer into reader_, on which steps 2 to 6 then work. The packet events change the
 * same state from outside the steps: a lost identification re-arms step 1, while a later loss may
 * be asked for again or counted as given up.
 */
#include "modules/Qj02/Qj02Thread.h"

#include <algorithm>
#include <cstring>

#include "modules/QjChannel/Qj02Session.h"
#include "modules/Qj02/Readers.h"
#include "platform/db/DataSet.h"
#include "plugin/LastStoredDay.h"
#include "runtime/Logging.h"
#include "runtime/Modbus.h"

namespace qj02 {

using dortex::qj::kNoAnswerText;
using dortex::qj::TAdapterSession;

namespace {

std::string Trimmed(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

std::vector<uint8_t> NrvIdentificationList(uint8_t address) {
  return {1, 0, 2, 3, 6, static_cast<uint8_t>(address + 0x80), 3, 6, 7, 0x0B, 3, 0x0D, 5, 1};
}

Qj02Thread::Qj02Thread() : QjPoll("Qj02", kFailedAnswersLimit) { resultBlock = &items; }

Qj02Thread::~Qj02Thread() = default;

void Qj02Thread::RefreshMultiProgress() {
  if (!multiProgressForm) {
    multiProgressForm = std::make_unique<TFormMultiProgress>();
    multiProgressForm->Setup(this, params.KS, params.ChannelKey);
  }
  multiProgressForm->setWindowTitle(QString::fromStdString(ProgressText()));
  multiProgressForm->SetDeviceList(&deviceRows);
  multiProgressForm->setVisible(showProgress.load() != 0);
}

bool Qj02Thread::UsesRelay() const {
  if (params.ViaRelay) return true;
  const std::string id = Trimmed(params.Link.AdapterId);
  // rfind limited to position 0 is a prefix test: `H1207` passes through `H120`, `XH120` does not.
  for (const char* p : {"H100", "H120", "H130", "H20", "H30"})
    if (id.rfind(p, 0) == 0) return true;
  return false;
}

// ---- packet events -------------------------------------------------------------------

uint16_t Qj02Thread::MaxAnswer() const {
  // The slot keeps 1024 bytes (1020 after the length in interface mode 2).
  return InterfaceMode() == kInterfaceNrv ? kSlotBytes - 4 : kSlotBytes;
}

bool Qj02Thread::CheckAnswer(RequestSlot& s, const uint8_t* data, uint16_t length) {
  if (InterfaceMode() == kInterfaceNrv) return true;
  // Until Identified has made a reader, a temporary checker stands in for this one call.
  std::unique_ptr<Device> temporary;
  Device* checker = reader_.get();
  if (!checker) {
    temporary = std::make_unique<ActivationChecker>(this);
    checker = temporary.get();
  }
  // Bit 0x80 in the function byte marks a Modbus exception: 0x91 answers a failed 0x11, with the
  // code in the third byte. An answer too short to hold a code counts as code 0.
  if (length >= 2 && (data[1] & 0x80)) {
    checker->PrepareDataAfterReadMB(data, length);
    const uint8_t code = length > 2 ? data[2] : 0;
    if (code == 6) {
      // Busy: sent again at once under the same id; nothing is counted.
      Resend(s);
      return false;
    }
    throw ModbusAnswerError(code);
  }
  checker->PrepareDataAfterReadMB(data, length);
  return true;
}

// In interface mode 2 the length goes low byte first into bytes 2 and 3 and the data from byte 4:
// 300 bytes store 0x2C, 0x01. The copy relies on `length` staying within MaxAnswer, which leaves
// room for the first four bytes.
void Qj02Thread::KeepAnswer(RequestSlot& s, const uint8_t* data, uint16_t length) {
  if (InterfaceMode() != kInterfaceNrv) {
    QjPoll::KeepAnswer(s, data, length);
    return;
  }
  s.answer[2] = static_cast<uint8_t>(length & 0xFF);
  s.answer[3] = static_cast<uint8_t>(length >> 8);
  if (length > 0) std::memcpy(s.answer.data() + 4, data, length);
}

// On the direct link a lost identification raises `mode`, from 1 to 2 and then to 3, which
// ActivationStep refuses with the no-answer error. Over the relay `mode` stays and
// relayActivations_ ends the tries instead.
void Qj02Thread::LostPacketEvent(uint32_t tag) {
  RequestSlot* s = SlotOf(tag);
  if (!s) return;
  if (s->phase == 1) {
    if (!UsesRelay()) ++mode;
    FreeRequestSlot(false, s->packetId);
    stepRequestPending[0] = true;
    return;
  }
  auto* adapter = dynamic_cast<dortex::qj::TQj02QueueIDChanel*>(Session());
  if (!repeatLostAnswers || !adapter) {
    QjPoll::LostPacketEvent(tag);
    return;
  }
  // The adapter still holds the answer: it is asked for again.
  if (!lastFailureWasCrc) ++lostAnswers;
  lastFailureWasCrc = false;
  s->repeatAsked = adapter->RepeatPacket(tag, false);
}

// Once a repeat was asked for, a failure costs only this slot's records, counted by phase, and no
// error is posted. Without a repeat the no-answer error is posted.
void Qj02Thread::ErrorPacketEvent(uint32_t tag) {
  RequestSlot* s = SlotOf(tag);
  if (!s) return;
  if (s->repeatAsked) {
    if (s->phase == 5) dayRecordsGivenUp += s->recordCount;
    if (s->phase == 6) hourRecordsGivenUp += s->recordCount;
    FreeRequestSlot(false, s->packetId);
    return;
  }
  PostResult(JQException(jq::kCommandFailed, kNoAnswerText));
}

// ---- host services -------------------------------------------------------------------

void Qj02Thread::LookupLastStoredDay(const std::string& typeName, const std::string& modelName,
                                     const std::string& select, int32_t number) {
  lastStoredDay = dortex::plugin::LookUpLastStoredDay(*this, typeName, modelName, select, number);
}

// ---- command 17 ----------------------------------------------------------------------

void Qj02Thread::StartRead() {
  stepRequestPending.fill(true);
  mode = InterfaceMode() == kInterfaceNrv ? 2 : 1;
  relayActivations_ = 0;
  // CheckAnswer picks its checker by reader_, so a reader left from an earlier read would judge
  // the new identification.
  reader_.reset();
  step = 1;
}

// Steps 2 to 6 use reader_ without a null check; this holds because Identified sets step 2 after a
// reader was made.
void Qj02Thread::GetArchive_u() {
  switch (step) {
    case 1: ActivationStep(); break;
    case 2: reader_->ReadCurrentStep(); break;
    case 3: reader_->ExtraStep(); break;
    case 4: reader_->ReadCurrentAndLastDay(); break;
    case 5:
      SetProgressText("Чтение суточного архива");
      Meter().State = 7;
      reader_->ReadDayArchive();
      break;
    case 6:
      Meter().State = 8;
      SetProgressText("Чтение часового архива");
      reader_->ReadHourArchive();
      break;
    case 7: FinishRead(); break;
    default: throw JQException(jq::kCommandFailed, "Неизвестная команда в функции GetArchive_u()");
  }
}

void Qj02Thread::ActivationStep() {
  if (stepRequestPending[0]) {
    progressMax = progressPos = 0;
    showProgress = 1;
    SetProgressText("Активация прибора");
    Meter().State = 4;
    dayRecordsGivenUp = hourRecordsGivenUp = badDayRecords = badHourRecords = 0;
    repeatLostAnswers = false;
    std::vector<uint8_t> request(512);
    int32_t length = static_cast<int32_t>(request.size());
    const uint8_t a = Address();
    if (mode == 1) {
      WriteModbusPaket(request.data(), &length, a, 0x11, nullptr, 0);
    } else if (mode == 2 && InterfaceMode() == kInterfaceNrv) {
      const std::vector<uint8_t> list = NrvIdentificationList(a);
      std::copy(list.begin(), list.end(), request.begin());
      length = static_cast<int32_t>(list.size());
    } else if (mode == 2) {
      WriteModbusPaket(request.data(), &length, a, 0x50, nullptr, 0);
    } else {
      throw JQException(jq::kCommandFailed, kNoAnswerText);
    }
    // Over the relay a lost activation is sent again, a bounded number of times.
    if (UsesRelay() && relayActivations_ >= kRelayActivationLimit) throw JQException(jq::kCommandFailed, kNoAnswerText);
    // A refused send is not counted and leaves the flag set, so the next call tries again. Over
    // the relay at most five sends go out per read, shared by both identification modes, since
    // only StartRead clears the counter.
    if (SendRequest(request.data(), length, 1, 0)) {
      stepRequestPending[0] = false;
      if (UsesRelay()) ++relayActivations_;
      ReportReadProgress(5);
    }
    return;
  }
  const int slot = FindAnsweredSlot(1);
  if (slot >= 0) Identified(slot);
}

void Qj02Thread::Identified(int slot) {
  RequestSlot& s = requestSlots[static_cast<size_t>(slot)];
  stBuffer record{};
  TagVerdict verdict = TagVerdict::kUnknown;
  if (mode == 1) {
    std::copy(s.answer.begin() + 3, s.answer.begin() + 13, record.begin());
    verdict = ReaderForTag(this, record.data(), reader_);
    // The tag calls for the second identification, so step 1 is armed again in mode 2. reader_ is
    // still empty here, and the temporary checker serves the next answer too.
    if (verdict == TagVerdict::kByteProtocol) {
      FreeRequestSlot(false, s.packetId);
      mode = 2;
      stepRequestPending[0] = true;
      return;
    }
    if (verdict == TagVerdict::kUnknown)
      throw JQException(jq::kCommandFailed, "Неизвестный тип прибора. Обновите дортекс.");
  } else if (mode == 2) {
    // Eleven bytes from offset 4, so record[10], the model code, is byte 14 of the slot.
    std::copy(s.answer.begin() + 4, s.answer.begin() + 15, record.begin());
    Meter().ModelCode = record[10];
    verdict = ReaderForModelCode(this, record[10], reader_);
    if (verdict == TagVerdict::kUnknown)
      throw JQException(jq::kCommandFailed, "К адаптеру модема подключен неизвестный тип прибора");
  } else {
    throw JQException(jq::kCommandFailed, kNoAnswerText);
  }
  Meter().IdentPages.assign(1, record);
  // Identify is handed the slot number, so the slot stays taken until it returns; `step` moves on
  // only once the slot is freed.
  reader_->Identify(slot, mode == 1 ? record.data() : nullptr);
  if (Ending()) return;
  if (FreeRequestSlot(false, s.packetId)) step = 2;
}

void Qj02Thread::FinishRead() {
  Finish();
  Meter().State = kMeterRead;
  PostModuleProgress();
}

}  // namespace qj02
