/*
 * Reads an SPT-941 or SPT-943 meter through the session's adapter as a chain of steps.
 * GetArchive_u sends the request of the current step once and on a later pass gives its answer to
 * UseAnswer, which returns the next step. ArchiveStep takes over for days, months and hours,
 * counting dates back from the meter's clock until the meter has no record. Answers are checked by
 * CheckAnswer first; a lost or rejected one leads to Restart, which wakes the meter again and goes
 * on at resumeStep with the stored records kept. StartRead must come before all of this.
 */
#include "modules/Qj02spt/Qj02SptThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/SptProto/SptProtocol.h"
#include "modules/QjChannel/Qj02Session.h"

namespace qj02spt {

using dortex::qj::kNoAnswerText;
using dortex::qj::kSlotAnswered;
using dortex::qj::kSlotFree;
using dortex::qj::kSlotSent;
using dortex::qj::RequestSlot;
using dortex::qj::TQj02QueueIDChanel;

namespace {

// Used as the address in every frame built here, so no meter address has to be known.
constexpr uint8_t kBroadcast = 0xFF;
// The adapter's own requests (no bytes) are ordered after every meter
// request; they are alone in their step anyway.
constexpr uint64_t kUartSequenceBase = uint64_t{1} << 62;
// Request slots of the adapter's own commands carry no bytes.
bool IsUart(const RequestSlot& s) { return s.requestLength == 0; }
// For these functions an error answer means that the date has no record, not that the read failed.
bool IsRecordFunction(uint8_t f) { return f == spt::kFnHour || f == spt::kFnDay || f == spt::kFnMonth; }

std::array<uint8_t, 9> Frame(std::initializer_list<uint8_t> head) {
  std::array<uint8_t, 9> f{};
  std::copy(head.begin(), head.end(), f.begin());
  // The head has to be seven bytes long, which leaves the last two places for the checksum and the
  // end byte.
  spt::AppendSptChecksum(f.data(), 7);
  return f;
}

// A settings, number or clock field that does not convert ends the read as
// any failure of a pass that is no device error.
[[noreturn]] void Unreadable() { throw JQException(jq::kCommandFailed, "Невозможно считать архив с прибора"); }

int32_t Number(const RequestSlot& s, int at, int count) {
  try {
    return spt::SptNumberField(s.answer.data(), at, count, "");
  } catch (const JQException&) {
    Unreadable();
  }
}

}  // namespace

// ---- frames ----------------------------------------------------------------------------

std::array<uint8_t, 9> SptStepFrame(uint8_t stepNo, uint16_t model) {
  // Every model but the SPT-943 takes the SPT-941 form, and so does 0, the value held before the
  // meter is identified.
  const bool one = model != kSpt943Model;
  switch (stepNo) {
    case kStepIdentify:
    case kStepArchiveStart: return Frame({spt::kStart, kBroadcast, spt::kFnVersion, 0, 0, 0, 0});
    case kStepMeterSpeed: return Frame({spt::kStart, kBroadcast, spt::kFnSpeed, kExchangeSpeedCode, 0, 0, 0});
    case kStepSettings: return Frame({spt::kStart, kBroadcast, spt::kFnParam, 0x08, 0, 1, 0});
    case kStepSettings943a: return Frame({spt::kStart, kBroadcast, spt::kFnParam, 0x14, 0, 1, 0});
    case kStepSettings943b: return Frame({spt::kStart, kBroadcast, spt::kFnParam, 0x21, 0, 1, 0});
    case kStepClock: return Frame({spt::kStart, kBroadcast, spt::kFnRead, 0xF3, 0, 6, 0});
    case kStepNumber:
      return Frame({spt::kStart, kBroadcast, spt::kFnParam, static_cast<uint8_t>(one ? 0x11 : 0x09), 0, 1, 0});
    case kStepCurrent:
      // The SPT-941 keeps 28 value bytes, the SPT-943 48 per answer.
      return Frame({spt::kStart, kBroadcast, spt::kFnRead, 0, 2, static_cast<uint8_t>(one ? 0x1C : 0x30), 0});
    case kStepCurrent943: return Frame({spt::kStart, kBroadcast, spt::kFnRead, 0, 0x30, 0x30, 0});
    case kStepNs943: return Frame({spt::kStart, kBroadcast, spt::kFnRead, 0xBB, 0, 5, 0});
    default: return {};
  }
}

std::array<uint8_t, 9> SptRecordFrame(uint8_t function, int year, int month, int day, int hour) {
  // The year goes out as an offset from 1900, so 2024 becomes 124. The day request for 15 March
  // 2024 carries 124, 3, 15, 0 and the hour request for 07:00 carries 124, 3, 15, 7.
  const auto y = static_cast<uint8_t>(year - 1900);
  const auto m = static_cast<uint8_t>(month);
  if (function == spt::kFnMonth) return Frame({spt::kStart, kBroadcast, function, y, m, 0, 0});
  if (function == spt::kFnDay) return Frame({spt::kStart, kBroadcast, function, y, m, static_cast<uint8_t>(day), 0});
  return Frame({spt::kStart, kBroadcast, function, y, m, static_cast<uint8_t>(day), static_cast<uint8_t>(hour)});
}

std::array<uint8_t, 9> SptSelectFrame(uint8_t input) {
  // This is the identification frame with an input number in its first parameter. UseRecordAnswer
  // therefore tells a selection from a record by the function in the request.
  return Frame({spt::kStart, kBroadcast, spt::kFnVersion, input, 0, 0, 0});
}

std::array<uint8_t, 48> SptWakeBlock() {
  std::array<uint8_t, 48> b{};
  // Only the even places are set, which gives 0xFF, 0x00 repeated 24 times.
  for (size_t i = 0; i < b.size(); i += 2) b[i] = 0xFF;
  return b;
}

int SptAnswerNeeded(uint8_t stepNo, uint16_t model) {
  // Whole frames: the last position read, then checksum and end byte.
  const bool one = model != kSpt943Model;
  switch (stepNo) {
    case kStepIdentify: return 8;
    case kStepSettings: return one ? 26 : 10;
    case kStepSettings943a: return 43;
    case kStepSettings943b: return 11;
    case kStepClock: return 11;
    case kStepNumber: return one ? 17 : 65;
    // Three bytes come before the values and two after them: 3 + 28 + 2 = 33 for the SPT-941 and 3
    // + 48 + 2 = 53 for the SPT-943.
    case kStepCurrent: return one ? 33 : 53;
    case kStepCurrent943: return 53;
    case kStepNs943: return static_cast<int>(kSptNsAnswer);
    case kStepDays:
    case kStepMonths:
    case kStepHours: return one ? 69 : static_cast<int>(kSptRecordAnswer);
    // Zero means that the step sets no minimum length.
    default: return 0;
  }
}

TDateTime HourBack(TDateTime clock, int back) {
  const DateParts p = DecodeDateTime(clock);
  // Adding a half before rounding down gives the nearest whole day number. From here on the count
  // is in whole hours, so no fraction can slip into the neighbouring hour.
  const int64_t day = static_cast<int64_t>(std::floor(EncodeDate(p.year, p.month, p.day) + 0.5));
  const int64_t hours = day * 24 + p.hour - back;
  // Rounds down for negative totals too, where plain division would round towards zero: -1 hours
  // gives day -1 and hour 23. In ordinary use, 5 hours back from 02:40 gives 21:00 of the day
  // before.
  const int64_t d = hours >= 0 ? hours / 24 : -((-hours + 23) / 24);
  const int h = static_cast<int>(hours - d * 24);
  const DateParts q = DecodeDateTime(static_cast<TDateTime>(d));
  return EncodeDateTime(q.year, q.month, q.day, h, 0, 0);
}

// ---- the transfer -------------------------------------------------------------------------

Qj02SptThread::Qj02SptThread() : QjPoll("Qj02spt", kFailedAnswersLimit) { resultBlock = &items; }

// A read that failed or was broken off leaves no DEVICES row marked busy
// (a complete one leaves the mark for the store of its relayed archive).
void Qj02SptThread::CommandEnding() { ReleaseBusy(); }

Qj02SptThread::~Qj02SptThread() = default;

void Qj02SptThread::RestartSession() {
  // Each step must send again, since the new session starts from the wake.
  sendFlags.fill(true);
  // Requests that were out when the session broke are forgotten: with 12 days requested and 9
  // stored, the next request is again the one 9 days back.
  daysRequested = daysStored;
  monthsRequested = monthsStored;
  hoursRequested = hoursStored;
  // An SPT-943 pair cut in half is read again from the selection of input 1.
  pairStage_ = 0;
  input2Selected = input1HasData = input2HasData = false;
}

void Qj02SptThread::StartRead() {
  // The session opens with the meter port at the wake speed; the
  // transfer's own speed is set once the meter has switched.
  if (!baudTaken_) {
    // The configured speed is saved once, because the line below the block overwrites it with the
    // wake speed. A second StartRead would otherwise take the wake speed for the meter's own.
    meterBaud_ = static_cast<int32_t>(params.Link.DeviceBaud);
    baudTaken_ = true;
  }
  params.Link.DeviceBaud = kWakeBaud;
  relay = stArchiveSpt94x{};
  relay.RelayNumber = static_cast<int32_t>(params.Link.RelayNumber);
  daysStored = monthsStored = hoursStored = 0;
  meterModel = 0;
  qdim = -1;
  busyDevId_ = 0;
  restarts = 0;
  lastReject_.reset();
  rejecting_ = false;
  reached_ = 0;
  // Lies below every possible mark, so the first restart always counts as headway.
  lastMark_ = -1;
  stalledRejects_ = stalledLosses_ = 0;
  progressMax = progressPos = 0;
  // Comes after the stored counts are zeroed, because it copies them into the requested counts.
  RestartSession();
  // The first session goes on to the settings once the port is set up; later this moves forward,
  // so a restart skips what has been read.
  resumeStep = kStepSettings;
  step = kStepWake;
}

void Qj02SptThread::Announce(const std::string& text) {
  SetProgressText(text);
  if (!Scheduled()) ReportProgress();
}

// ---- packet events ------------------------------------------------------------------------

bool Qj02SptThread::CheckAnswer(RequestSlot& s, const uint8_t* data, uint16_t length) {
  // An empty answer is settled right here and returns false; true is returned only for an answer
  // with bytes that was not rejected.
  if (length == 0) {
    if (IsUart(s) || s.phase < kStepSettings) {
      // The adapter's confirmation, or an empty answer before the settings
      // (the wake block, the identification, the speed switch): the step
      // goes on with no answer bytes; it is no answer of the meter, so the
      // count of lost answers stays.
      if (s.phase == step) {
        s.status = kSlotAnswered;
        s.answerLength = 0;
        s.answer.fill(0);
      } else {
        // A confirmation that comes after its step has passed only gives its slot back.
        FreeRequestSlot(false, s.packetId);
      }
      return false;
    }
    // The meter kept silent behind the adapter: the session is rebuilt from
    // the wake, and the silence counts as a lost answer.
    ++lostAnswers;
    Restart();
    return false;
  }
  if (InterfaceMode() == dortex::qj::kModeNrv) return true;
  try {
    CheckMeterAnswer(s, data, length);
  } catch (const JQException& e) {
    // Kept for two uses in Restart: the flag tells a rejected answer from a lost one, and the
    // stored error is what gets posted when rejections reach their limit.
    lastReject_ = e;
    rejecting_ = true;
    throw;
  }
  return true;
}

void Qj02SptThread::CheckMeterAnswer(const RequestSlot& s, const uint8_t* data, uint16_t length) {
  // Byte 2 of a request is its function, after start and address. The answer has to repeat it,
  // unless it is an error answer.
  const uint8_t function = s.requestLength > 2 ? s.request[2] : 0;
  // The shortest frame: start, address, function, checksum, end; an error
  // answer carries its code as well.
  if (length < 5 || (data[2] == spt::kErrorFunction && length < 6))
    throw JQException(jq::kChecksumMismatch, "Несовпадение контрольной суммы");
  spt::PrepareDataAfterRead(data, length - 2);
  if (data[2] == spt::kErrorFunction) {
    // Let through so that UseRecordAnswer can see it: there it marks the end of an archive or an
    // input without data.
    if (IsRecordFunction(function)) return;  // no record for that date
    spt::RaiseSptError(data[3]);
  }
  if (data[2] != function) throw JQException(jq::kCommandFailed, "Ответ прибора на другой запрос");
  // An answer too short for the positions its step reads is rejected.
  const bool selection = s.phase >= kStepDays && !IsRecordFunction(function);
  // An input selection is sent within the archive steps but brings no record, so the record length
  // must not be asked of it. Without this exception each selection of the SPT-943 could be
  // rejected as too short.
  const int needed = selection ? 0 : SptAnswerNeeded(s.phase, meterModel);
  if (needed > 0 && length < needed) throw JQException(jq::kCommandFailed, "Неполный ответ прибора");
}

void Qj02SptThread::LostPacketEvent(uint32_t tag) {
  RequestSlot* s = SlotOf(tag);
  // The request has already been given up, so there is nothing to restart for.
  if (!s) return;
  if (s->phase == kStepWake) {
    // The meter does not answer the wake block.
    FreeRequestSlot(false, s->packetId);
    // Silence after the wake block is no failure: the read goes on to identification without a
    // restart.
    if (step == kStepWake) step = kStepIdentify;
    return;
  }
  // A rejected answer did arrive, so it does not add to the lost ones.
  if (!rejecting_) ++lostAnswers;
  Restart();
}

void Qj02SptThread::Restart() {
  const bool reject = rejecting_;
  rejecting_ = false;
  // One number for how far the session came, where a later step outweighs the records: step 3 with
  // 20 records stored gives 3000020.
  const int64_t mark = int64_t{reached_} * 1000000 + daysStored + monthsStored + hoursStored;
  // Getting further than before clears both counts, so the limits apply to restarts without
  // headway and a long read may survive many scattered failures.
  if (mark > lastMark_) {
    lastMark_ = mark;
    stalledRejects_ = stalledLosses_ = 0;
  }
  reached_ = 0;
  ++(reject ? stalledRejects_ : stalledLosses_);
  FreeRequestSlot(true, 0);
  // The port may still be at the meter's own speed after a failure, so it has to return to the
  // wake speed before the wake block. StartRead can skip this, as its port opens at that speed.
  step = kStepWakeSpeed;
  ++restarts;
  RestartSession();
  // Rejections and losses have separate limits: the first ends the read with the meter's last
  // error, the second with the text for no answer.
  if (reject && stalledRejects_ >= kFailedAnswersLimit && lastReject_)
    PostResult(*lastReject_);
  else if (stalledLosses_ >= dortex::qj::kLostAnswersLimit)
    PostResult(JQException(jq::kCommandFailed, kNoAnswerText));
}

// ---- sending --------------------------------------------------------------------------------

bool Qj02SptThread::SendUart(uint8_t stepNo, bool speed, int32_t baud) {
  // Adapter commands have no frame to send, so the slot is taken and filled here. With no slot
  // free the step keeps its send flag and tries again on the next pass.
  auto free = std::find_if(requestSlots.begin(), requestSlots.end(),
                           [](const RequestSlot& s) { return s.status == kSlotFree; });
  if (free == requestSlots.end()) return false;
  // Packet numbers run from 1 to 32767 and then start again at 1, so 0 is not given out.
  if (++packetCounter >= 32768) packetCounter = 1;
  RequestSlot& s = *free;
  s = RequestSlot{};
  s.status = kSlotSent;
  s.packetId = packetCounter;
  s.phase = stepNo;
  s.sequence = kUartSequenceBase + ++uartSequence_;
  // Another kind of session gives null here; nothing is sent then and the method ends in the
  // exception below.
  auto* adapter = dynamic_cast<TQj02QueueIDChanel*>(Session());
  const stLinkParams& l = params.Link;
  bool sent = false;
  if (adapter) {
    sent = speed ? adapter->SetUartParams(baud, static_cast<uint16_t>(l.AnswerTimeout),
                                          static_cast<uint16_t>(l.InterByteTimeout), s.packetId)
                 : adapter->SetUartSignals(l.Dtr, l.Rts, s.packetId);
  }
  if (sent) return true;
  // Freed first so that the exception at the end leaves no slot taken.
  FreeRequestSlot(false, s.packetId);
  // Only the first UART has lines: elsewhere the step has nothing to send.
  if (!speed && adapter && InterfaceMode() != dortex::qj::kModeUart1) {
    // The same slot is filled again as if the adapter had confirmed it, and GetArchive_u moves on
    // at its next pass.
    s.status = kSlotAnswered;
    s.packetId = packetCounter;
    s.phase = stepNo;
    s.sequence = kUartSequenceBase + ++uartSequence_;
    return true;
  }
  // A session that takes no port command cannot reach the meter.
  throw JQException(jq::kCommandFailed, kNoAnswerText);
}

bool Qj02SptThread::SendStep(uint8_t stepNo) {
  switch (stepNo) {
    case kStepWakeSpeed: return SendUart(stepNo, true, kWakeBaud);
    case kStepWakeSignals:
    case kStepPortSignals: return SendUart(stepNo, false, 0);
    case kStepPortSpeed: return SendUart(stepNo, true, meterBaud_);
    case kStepWake: {
      // A restart also comes through this step, so the progress starts over with each new session.
      progressMax = 11;
      progressPos = 0;
      showProgress = 1;
      SetProgressText("Чтение версии прибора");
      Meter().State = 4;
      const auto wake = SptWakeBlock();
      return SendRequest(wake.data(), static_cast<int32_t>(wake.size()), stepNo, 0);
    }
    default: {
      const auto f = SptStepFrame(stepNo, meterModel);
      return SendRequest(f.data(), static_cast<int32_t>(f.size()), stepNo, 0);
    }
  }
}

// ---- one pass of command 17 ---------------------------------------------------------------

void Qj02SptThread::GetArchive_u() {
  const auto at = static_cast<uint8_t>(step);
  if (at == kStepIdle) return;
  if (at == kStepFinish) {
    FinishRead();
    return;
  }
  if (at >= kStepDays && at <= kStepHours) {
    ArchiveStep();
    return;
  }
  if (at > kStepFinish) throw JQException(jq::kCommandFailed, "Неизвестная команда в функции GetArchive_u()");
  // The flag falls only after a successful send, which makes each step send once per session. The
  // answer is looked for on a later pass.
  if (sendFlags[at]) {
    if (!SendStep(at)) return;
    sendFlags[at] = false;
    if (at >= kStepMeterSpeed && at <= kStepNs943) {
      ++progressPos;
      ReportReadProgress(kStateActivating);
    } else if (at == kStepWake || at == kStepIdentify) {
      ReportReadProgress(kStateActivating);
    }
    return;
  }
  const int slot = FindAnsweredSlot(at);
  if (slot < 0) return;
  RequestSlot& s = requestSlots[static_cast<size_t>(slot)];
  // Kept by value because the slot is released by number after UseAnswer has worked with it.
  const int32_t id = s.packetId;
  const uint8_t next = UseAnswer(at, s);
  // UseAnswer may have posted a result, for example for a foreign device; the step then stays as
  // it is.
  if (Ending()) return;
  // The step advances only if the slot was still held under this number.
  if (FreeRequestSlot(false, id)) {
    Reached(at);
    step = next;
  }
}

uint8_t Qj02SptThread::UseAnswer(uint8_t at, const RequestSlot& s) {
  switch (at) {
    case kStepWakeSpeed: return kStepWakeSignals;
    case kStepWakeSignals: return kStepWake;
    case kStepWake: return kStepIdentify;
    case kStepIdentify:
      Identified(s);
      return kStepMeterSpeed;
    case kStepMeterSpeed: return kStepPortSpeed;
    case kStepPortSpeed: return kStepPortSignals;
    case kStepPortSignals:
      Announce("Чтение текущих параметров");
      // The settings in a first session, and after a restart the furthest resume point, so clock,
      // number and current values are not read twice once the archive has begun.
      return resumeStep;
    case kStepSettings:
      qdim = Number(s, 7, 1);
      // The SPT-941 has its input setting in this same answer, while the SPT-943 needs two more
      // requests, one for each input.
      if (!Is943()) {
        inputSettings[0] = static_cast<uint8_t>(Number(s, 23, 1));
        Announce("Чтение текущих параметров");
        return kStepClock;
      }
      return kStepSettings943a;
    case kStepSettings943a:
      inputSettings[0] = static_cast<uint8_t>(Number(s, 39, 2));
      return kStepSettings943b;
    case kStepSettings943b:
      inputSettings[1] = static_cast<uint8_t>(Number(s, 7, 2));
      return kStepClock;
    case kStepClock: {
      const uint8_t* a = s.answer.data();
      const int year = 2000 + a[3];
      // Checked before encoding because archive dates are counted back from this clock. The year
      // has two digits, so 24 stands for 2024.
      if (a[4] < 1 || a[4] > 12 || a[5] < 1 || a[5] > DaysInMonth(year, a[4]) || a[6] > 23 || a[7] > 59 || a[8] > 59)
        Unreadable();
      deviceClock = EncodeDateTime(year, a[4], a[5], a[6], a[7], a[8]);
      return kStepNumber;
    }
    case kStepNumber:
      // The positions agree with SptAnswerNeeded: 55 + 8 digits + 2 closing bytes = 65 for the
      // SPT-943, and 7 + 8 + 2 = 17 for the SPT-941.
      deviceNumber = Number(s, Is943() ? 55 : 7, 8);
      Meter().DevNum = deviceNumber;
      return kStepCurrent;
    case kStepCurrent:
      currentRaw.fill(0);
      std::memcpy(currentRaw.data(), s.answer.data(), Is943() ? 53 : 33);
      if (Is943()) return kStepCurrent943;
      AddCurrent();
      if (!command.ReadDays) return kStepFinish;
      DeviceRow();
      if (Ending()) return kStepFinish;
      // From here on a restart returns to the archive start and not to the settings.
      resumeStep = kStepArchiveStart;
      Announce("Чтение суточного архива");
      return kStepArchiveStart;
    case kStepCurrent943:
      // The second answer goes right behind the 53 bytes of the first, and AddCurrent hands both
      // over as one block.
      std::memcpy(currentRaw.data() + 53, s.answer.data(), 53);
      return kStepNs943;
    case kStepNs943:
      std::memcpy(nsRaw.data(), s.answer.data(), nsRaw.size());
      AddCurrent();
      DeviceRow();
      if (Ending() || !command.ReadDays) return kStepFinish;
      resumeStep = kStepArchiveStart;
      Announce("Чтение суточного архива");
      return kStepArchiveStart;
    case kStepArchiveStart:
      // A restart now goes straight back to the days; EndPhase moves this mark on to the months
      // and the hours.
      resumeStep = kStepDays;
      return kStepDays;
    default: throw JQException(jq::kCommandFailed, "Неизвестная команда в функции GetArchive_u()");
  }
}

void Qj02SptThread::Identified(const RequestSlot& s) {
  const uint8_t* a = s.answer.data();
  // Low byte first, followed by one version byte.
  meterModel = static_cast<uint16_t>(a[3] | (a[4] << 8));
  meterVersion = a[5];
  stDeviceParams& d = Meter();
  d.IdentPages.assign(1, stBuffer{});
  stBuffer& page = d.IdentPages[0];
  // The page starts with these three bytes, and the model text is put right behind them. It has to
  // be complete before ReadIdentity gets it below.
  std::memcpy(page.data(), a + 3, 3);
  if (meterModel == kSpt941Model) std::memcpy(page.data() + 3, "SPT941", 6);
  if (meterModel == kSpt943Model) std::memcpy(page.data() + 3, "SPT943", 6);
  if (!spt::IsSptModel(meterModel)) {
    PostResult(JQException(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор"));
    return;
  }
  // Points at the relay held by this object, so it is valid only while the thread object exists.
  d.Archive = &relay;
  SptArchive().ReadIdentity(page.data());
  d.ModelCode = meterModel;
  Announce("Поиск библиотеки прибора");
  Announce("Установка скорости обмена");
}

void Qj02SptThread::AddCurrent() {
  // Only the SPT-943 has this extra block; for the SPT-941 an empty span is passed.
  const std::span<const uint8_t> ns = Is943() ? std::span<const uint8_t>(nsRaw) : std::span<const uint8_t>();
  if (SptArchive().add_current(currentRaw, ns, deviceClock, deviceNumber, inputSettings) != 0)
    throw JQException(jq::kCommandFailed, "Некорректные текущие параметры");
  relay.Qdim = qdim;
}

void Qj02SptThread::DeviceRow() {
  // The meter's row on the transfer's connection: found or inserted, then
  // marked busy. Only a refused mark ends the read (another transfer holds
  // the row); any other failure leaves the row work and the read goes on.
  TIBTransaction& trn = Trn();
  // Swallows its own errors, so a failing rollback cannot replace the outcome already decided by
  // the caller.
  auto rollback = [&] {
    try {
      if (trn.InTransaction()) trn.Rollback();
    } catch (...) {
    }
  };
  try {
    if (!trn.InTransaction()) trn.StartTransaction();
    TIBQuery& find = QrFind();
    auto id = [&](const std::string& sql, const char* field) -> int32_t {
      find.Close();
      find.SetSQL(sql);
      find.Open();
      // A missing row and a null field both give 0, which is taken below as not found.
      const int32_t v = find.IsEmpty() || find.FieldByName(field).IsNull() ? 0 : find.FieldByName(field).AsInteger();
      find.Close();
      return v;
    };
    const int32_t type = id("select Type_Id from DEVTYPES where Type_Name='Тепловычислители'", "Type_Id");
    const int32_t model =
        type ? id(std::string("select Model_Id from DEVMODELS where Model_Name=") + (Is943() ? "'СПТ-943'" : "'СПТ-941'"),
                  "Model_Id")
             : 0;
    // If the type or the model is not in the tables, no device row is touched and the read goes on
    // without one.
    if (type && model) {
      const std::string number = std::to_string(deviceNumber), t = std::to_string(type), m = std::to_string(model);
      // A new row is inserted already marked busy, while one that was found gets its mark from the
      // update below.
      devId = FindOrInsertId("select Dev_Id from DEVICES where (Dev_Num=" + number + ") and (Type_Id=" + t +
                                 ") and (Model_Id=" + m + ")",
                             "insert into DEVICES (Dev_Busy, Dev_Num, Type_Id, Model_Id) values (1, " + number + ", " +
                                 t + ", " + m + ")",
                             "Dev_Id");
      // Has its own handler so that a refused mark ends the read, whereas the outer handler lets
      // it continue.
      try {
        TIBSQL& upd = SqlUpd();
        upd.SetSQL("update DEVICES set Dev_Busy=1 where Dev_Id=" + std::to_string(devId));
        upd.ExecQuery();
      } catch (...) {
        rollback();
        PostResult(JQException(jq::kDeviceInUse, "Прибор обрабатывается другим потоком обмена"));
        return;
      }
    }
    find.Close();
    trn.Commit();
    // Set only after the commit, so ReleaseBusy does not clear a mark that was rolled back.
    if (type && model) busyDevId_ = devId;
  } catch (...) {
    rollback();
  }
}

void Qj02SptThread::ReleaseBusy() {
  if (!busyDevId_) return;
  const int32_t id = busyDevId_;
  // Cleared before the database work, so the release is tried once even if it fails.
  busyDevId_ = 0;
  try {
    TIBTransaction& trn = Trn();
    // Work left open by a broken read is dropped first, so that it is not committed along with the
    // release.
    if (trn.InTransaction()) trn.Rollback();
    trn.StartTransaction();
    TIBSQL q(trn);
    q.SetSQL("update DEVICES set Dev_Busy = 0 where Dev_Id = :ID");
    q.ParamByName("ID") = id;
    q.ExecQuery();
    q.Close();
    trn.Commit();
  } catch (...) {
    // The row stays marked busy.
  }
}

// ---- archive phases -----------------------------------------------------------------------

void Qj02SptThread::ArchiveStep() {
  // One request goes out per pass without waiting for earlier ones, so several dates can be under
  // way at once.
  SendArchiveRequest();
  const uint8_t phase = static_cast<uint8_t>(step);
  // UseRecordAnswer may end the phase and change the step; answers of the old phase must not then
  // be handled as the new one.
  while (step == phase && !Ending()) {
    const int slot = FindAnsweredSlot(phase);
    if (slot < 0) break;
    RequestSlot& s = requestSlots[static_cast<size_t>(slot)];
    const int32_t id = s.packetId;
    // Answers have to be used in the order they were sent, because DecodeRecord dates a record by
    // the count stored so far and not by the answer.
    UseRecordAnswer(s);
    // EndPhase may have released this slot already, which is why it is named by its number.
    FreeRequestSlot(false, id);
  }
}

bool Qj02SptThread::SendArchiveRequest() {
  int32_t& requested = step == kStepDays ? daysRequested : step == kStepMonths ? monthsRequested : hoursRequested;
  std::array<uint8_t, 9> frame{};
  // The SPT-943 needs four requests per date: select input 1, read, select input 2, read. Stages 0
  // and 2 are the selections.
  if (Is943() && (pairStage_ == 0 || pairStage_ == 2)) {
    frame = SptSelectFrame(pairStage_ == 0 ? 1 : 2);
  } else {
    TDateTime date = 0;
    uint8_t function = 0;
    if (step == kStepDays) {
      // An offset of 0 is the day of the meter's clock, 1 the day before, and so on back.
      date = deviceClock - requested;
      function = spt::kFnDay;
    } else if (step == kStepMonths) {
      date = spt::StepMonthsBack(requested, deviceClock);
      function = spt::kFnMonth;
    } else {
      // From the running hour back, as the days and the months.
      date = HourBack(deviceClock, requested);
      function = spt::kFnHour;
    }
    const DateParts p = DecodeDateTime(date);
    frame = SptRecordFrame(function, p.year, p.month, p.day, p.hour);
  }
  // Stage and count stay as they are when nothing was sent, so the next pass builds the same
  // frame.
  if (!SendRequest(frame.data(), static_cast<int32_t>(frame.size()), static_cast<uint8_t>(step), 0)) return false;
  if (Is943()) {
    pairStage_ = (pairStage_ + 1) % 4;
    // The date moves on only after the fourth request, once both inputs have been asked for.
    if (pairStage_ == 0) ++requested;
  } else {
    ++requested;
  }
  return true;
}

void Qj02SptThread::UseRecordAnswer(const RequestSlot& s) {
  const uint8_t* a = s.answer.data();
  static const char* const kTexts[] = {"Чтение суточного архива", "Чтение месячного архива", "Чтение часового архива"};
  static const int8_t kStates[] = {kStateReadDays, kStateReadMonths, kStateReadHours};
  // The index relies on days, months and hours being consecutive steps in this order.
  const int k = step - kStepDays;
  SetProgressText(kTexts[k]);
  Meter().State = kStates[k];
  const bool noRecord = a[2] == spt::kErrorFunction;
  if (!Is943()) {
    if (noRecord) {
      EndPhase();
      return;
    }
    // The SPT-941 fills only the first half of the pair. Byte 6 of the second half is marked as
    // having no record, so both models go through the same decoding.
    pair.fill(0);
    std::memcpy(pair.data(), a, std::min<size_t>(s.answerLength, kSptRecordAnswer));
    pair[kSptRecordAnswer + 6] = kSptNoRecord;
    DecodeRecord();
    return;
  }
  if (s.request[2] == spt::kFnVersion) {
    // Remembers which input the next record belongs to, as the selection's own answer carries no
    // data to store.
    input2Selected = s.request[3] == 2;
    return;
  }
  uint8_t* block = pair.data() + (input2Selected ? kSptRecordAnswer : 0);
  (input2Selected ? input2HasData : input1HasData) = !noRecord;
  std::memset(block, 0, kSptRecordAnswer);
  if (noRecord)
    block[6] = kSptNoRecord;
  else
    std::memcpy(block, a, kSptRecordAnswer);
  // Nothing is decoded until the second input has answered, since the record needs both halves.
  if (!input2Selected) return;
  // One input with data is enough to keep the date; the archive ends only where both have none.
  if (!input1HasData && !input2HasData) {
    EndPhase();
    return;
  }
  DecodeRecord();
}

void Qj02SptThread::DecodeRecord() {
  archive_spt& ar = SptArchive();
  int failed = 0;
  if (step == kStepDays) {
    // The stored count is used before it is raised, so it gives the same offset the request had:
    // the third day stored is the clock minus 2.
    failed = ar.add_day_record(pair, deviceClock - daysStored);
    ++daysStored;
  } else if (step == kStepMonths) {
    failed = ar.add_month_record(pair, spt::StepMonthsBack(monthsStored, deviceClock));
    ++monthsStored;
  } else {
    // The page keeps the meter's time of day, whole hours back, as a
    // direct read keeps it.
    failed = ar.add_hour_record(pair, deviceClock - hoursStored / 24.0);
    ++hoursStored;
  }
  if (failed) throw JQException(jq::kCommandFailed, "Невозможно считать архив с прибора");
  Reached(static_cast<uint8_t>(step));
  SetPhaseProgress();
  ReportReadProgress(step == kStepDays ? kStateReadDays : step == kStepMonths ? kStateReadMonths : kStateReadHours);
}

void Qj02SptThread::SetPhaseProgress() {
  const archive_spt& ar = relay.Archive;
  if (step == kStepDays) {
    // These are scales for the display, not limits: reading goes on until the meter has no more
    // records.
    progressMax = 365;
    progressPos = static_cast<int32_t>(ar.Days.size());
  } else if (step == kStepMonths) {
    progressMax = 48;
    progressPos = static_cast<int32_t>(ar.Months.size());
  } else {
    // The expected number of hours follows from the days already stored, so 10 days give 240.
    progressMax = static_cast<int32_t>(ar.Days.size()) * 24;
    progressPos = static_cast<int32_t>(ar.Hours.size());
  }
}

void Qj02SptThread::EndPhase() {
  // Requests of the ended phase still out are given up: their answers are
  // of dates past the end of the archive.
  const auto ended = static_cast<uint8_t>(step);
  for (RequestSlot& s : requestSlots)
    if (s.status != kSlotFree && s.phase == ended) FreeRequestSlot(false, s.packetId);
  // The next phase must begin with the selection of input 1, whatever stage the ended one had
  // reached.
  pairStage_ = 0;
  input2Selected = input1HasData = input2HasData = false;
  if (ended == kStepDays) {
    monthsStored = monthsRequested = 0;
    // Both are set together, so a restart in the new phase does not return to the finished one.
    // Months always follow days, but hours are read only on request.
    resumeStep = step = kStepMonths;
  } else if (ended == kStepMonths && command.ReadHours) {
    hoursStored = hoursRequested = 0;
    resumeStep = step = kStepHours;
  } else {
    step = kStepFinish;
  }
}

// Once busyDevId_ is 0, ReleaseBusy returns at once and leaves the row's mark alone.
void Qj02SptThread::FinishRead() {
  Finish();
  Meter().State = kMeterRead;
  // The module's own progress window closes (it has no device rows).
  PostModuleProgress();
  // The busy mark stays for the store of the relayed archive, which clears it.
  busyDevId_ = 0;
}

}  // namespace qj02spt
