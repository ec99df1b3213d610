#include "modules/QjPoll/QjPollThread.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "modules/QjChannel/ChannelLoop.h"
#include "modules/QjChannel/GprsSession.h"
#include "modules/QjChannel/Qj02Session.h"
#include "runtime/Logging.h"

namespace dortex::qj {

using ReadStep = dortex::plugin::Step;

namespace {

// How long a turn waits in the channel loop for bytes or a timer.
constexpr int kTurnWaitMs = 10;

// The session of the calling worker. It lives in the worker's thread and
// goes with it, before that thread's channel loop (which is made first).
std::unique_ptr<TAdapterSession>& ThreadSession() {
  ChannelLoop::ForThisThread();
  static thread_local std::unique_ptr<TAdapterSession> session;
  return session;
}

std::string Trimmed(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

JQException ModbusAnswerError(uint8_t code, AnswerErrorTexts texts) {
  const bool joined = texts == AnswerErrorTexts::Joined;
  switch (code) {
    case 0:
      return JQException(1100, joined ? "Общая ошибка(без конкретизации причины)"
                                      : "Общая ошибка (без конкретизации причины)");
    case 1:
      return JQException(1101, joined ? "Недопустимый(неподдерживаемый) код команды"
                                      : "Недопустимый (неподдерживаемый) код команды");
    case 2:
      return JQException(1102, joined ? "Недопустимый(неверный) номер регистра"
                                      : "Недопустимый (неверный) номер регистра");
    case 3: return JQException(1103, "Недопустимое значение в поле данных");
    case 4: return JQException(1104, "Внутренняя ошибка прибора");
    case 5: return JQException(1105, "Устройство занято");
    case 6: return JQException(1108, "Устройство занято");
    default: return JQException(1003, "Неизвестная ошибка в функции GetError()");
  }
}

QjPollThread::QjPollThread(std::string tag, int failedLimit) : tag_(std::move(tag)), failedLimit_(failedLimit) {
  Handle(kCmdReadArchives, &QjPollThread::Read_u);
  Handle(kCmdFinish, &QjPollThread::Finish_u);
  // The progress window's "Прервать" stays usable through every read: its
  // refresh takes the caption, the times, the bar and the visibility.
  cancelEnabled = 1;
}

QjPollThread::~QjPollThread() = default;

TAdapterSession* QjPollThread::Session() const { return ThreadSession().get(); }

// ---- request slots -------------------------------------------------------------------

bool QjPollThread::SendRequest(const uint8_t* data, int32_t length, uint8_t phase, int32_t recordCount) {
  if (length < 1 || length > kSlotBytes) throw jq::Make(jq::kCommandFailed);
  std::span<RequestSlot> slots = Slots();
  auto it = std::find_if(slots.begin(), slots.end(), [](const RequestSlot& s) { return s.status == kSlotFree; });
  if (it == slots.end()) return false;
  if (++packetCounter >= 32768) packetCounter = 1;
  RequestSlot& s = *it;
  s.status = kSlotSent;
  s.packetId = packetCounter;
  s.phase = phase;
  std::memcpy(s.request.data(), data, static_cast<size_t>(length));
  s.requestLength = length;
  s.repeatAsked = false;
  s.recordCount = recordCount;
  s.busyResends = 0;
  s.answerLength = 0;
  s.sequence = ++sequence_;
  Resend(s);
  return true;
}

void QjPollThread::Resend(RequestSlot& s) {
  if (TAdapterSession* session = Session())
    session->Write(s.request.data(), s.requestLength, static_cast<uint32_t>(s.packetId), false);
}

int QjPollThread::FindAnsweredSlot(uint8_t phase) {
  std::span<RequestSlot> slots = Slots();
  int oldest = -1;
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    const RequestSlot& s = slots[static_cast<size_t>(i)];
    if (s.status == kSlotFree || s.phase != phase) continue;
    if (oldest < 0 || s.sequence < slots[static_cast<size_t>(oldest)].sequence) oldest = i;
  }
  if (oldest < 0) return -1;
  const RequestSlot& s = slots[static_cast<size_t>(oldest)];
  if (s.status == kSlotAnswered) {
    answerWaits = 0;
    return oldest;
  }
  if (!WaitsForAnswers()) return -1;
  // No answer is taken in while the thread sleeps.
  std::this_thread::sleep_for(answerPause);
  if (++answerWaits > kAnswerWaitLimit) {
    answerWaits = 0;
    throw JQException(jq::kCommandFailed, kNoAnswerText);
  }
  return -1;
}

bool QjPollThread::FreeRequestSlot(bool all, int32_t packetId) {
  bool freed = false;
  for (RequestSlot& s : Slots()) {
    if (!all && (s.status == kSlotFree || s.packetId != packetId)) continue;
    s.status = kSlotFree;
    s.packetId = 0;
    s.phase = 0;
    s.requestLength = 0;
    s.repeatAsked = false;
    s.recordCount = 0;
    freed = true;
    if (!all) break;
  }
  return freed;
}

bool QjPollThread::PhaseInUse(uint8_t phase) const {
  std::span<const RequestSlot> slots = Slots();
  return std::any_of(slots.begin(), slots.end(),
                     [&](const RequestSlot& s) { return s.status != kSlotFree && s.phase == phase; });
}

RequestSlot* QjPollThread::SlotOf(uint32_t tag) {
  for (RequestSlot& s : Slots())
    if (s.status != kSlotFree && s.packetId == static_cast<int32_t>(tag)) return &s;
  return nullptr;
}

void QjPollThread::KeepAnswer(RequestSlot& s, const uint8_t* data, uint16_t length) {
  if (length > 0) std::memcpy(s.answer.data(), data, length);
}

void QjPollThread::RecvPacketEvent(const uint8_t* data, uint16_t length, uint32_t tag) {
  RequestSlot* s = SlotOf(tag);
  if (!s || s->status != kSlotSent) return;
  try {
    if (length > MaxAnswer()) {
      lastFailureWasCrc = false;
      throw JQException(jq::kCommandFailed, "Ответ прибора длиннее допустимого");
    }
    if (!CheckAnswer(*s, data, length)) return;
    lostAnswers = failedAnswers = 0;
    if (s->phase == step) {
      s->status = kSlotAnswered;
      s->answerLength = length;
      KeepAnswer(*s, data, length);
    } else {
      FreeRequestSlot(false, s->packetId);  // a late answer of an earlier step
    }
  } catch (const JQException& e) {
    if (!lastFailureWasCrc) ++failedAnswers;
    if (failedAnswers >= failedLimit_)
      PostResult(e);
    else
      LostPacketEvent(tag);
  } catch (...) {
    if (!lastFailureWasCrc) ++failedAnswers;
    if (failedAnswers >= failedLimit_)
      PostResult(JQException(jq::kCommandFailed, "Невозможно выполнить команду RecvPacketEvent()"));
    else
      LostPacketEvent(tag);
  }
}

void QjPollThread::LostPacketEvent(uint32_t tag) {
  RequestSlot* s = SlotOf(tag);
  if (!s) return;
  if (!lastFailureWasCrc) ++lostAnswers;
  lastFailureWasCrc = false;
  Resend(*s);
}

void QjPollThread::ErrorPacketEvent(uint32_t tag) {
  if (SlotOf(tag)) PostResult(JQException(jq::kCommandFailed, kNoAnswerText));
}

void QjPollThread::PostResult(const JQException& error) {
  if (!ending_) ending_ = error;
}

void QjPollThread::ReportReadProgress(uint8_t state) {
  progressTotal = progressMax;
  progressDone = progressPos;
  progressState = state;
  ReportProgress();
}

void QjPollThread::PostModuleProgress() {
  if (Scheduled() || !params.Window) return;
  TSyncroFunc sync = params.UBP ? params.UBP->SyncroFunc : nullptr;
  params.Window->Post(kMsgModuleProgress, reinterpret_cast<uintptr_t>(this), reinterpret_cast<intptr_t>(sync));
}

// ---- the session ---------------------------------------------------------------------

void QjPollThread::LinkFailed() {
  throw JQException(jq::kCommandFailed, kNoChannelText);
}

void QjPollThread::OpenSession() {
  auto& session = ThreadSession();
  const stLinkParams& l = params.Link;
  if (UsesRelay())
    session = std::make_unique<TGPRSQueueIDChanel>();
  else
    session = std::make_unique<TQj02QueueIDChanel>();
  session->OnRecvPacketEvent = [this](const uint8_t* d, uint16_t n, uint32_t tag) { RecvPacketEvent(d, n, tag); };
  session->OnLostPacketEvent = [this](uint32_t tag) { LostPacketEvent(tag); };
  session->OnErrorPacketEvent = [this](uint32_t tag) { ErrorPacketEvent(tag); };
  // The channel's words are taken and discarded: the module's log hears
  // nothing of the channel.
  session->ConsoleFunction = [](const std::string&) {};
  int32_t opened = -1;
  if (auto* relay = dynamic_cast<TGPRSQueueIDChanel*>(session.get())) {
    opened = relay->Open(static_cast<uint8_t>(l.LinkKind), Trimmed(l.AdapterId), Trimmed(l.RelayAddress),
                         static_cast<int32_t>(l.RelayPort), l.CommandTimeout, params.CallerId);
  } else {
    TQj02OpenParams p;
    p.meterBaud = OpenBaud();
    p.answerMs = l.AnswerTimeout;
    p.interByteMs = l.InterByteTimeout;
    p.dtr = l.Dtr != 0;
    p.rts = l.Rts != 0;
    p.mode = l.AdapterInterface;
    p.kind = static_cast<ChannelKind>(l.LinkKind);
    p.portNumber = l.Option51;
    p.portName = Trimmed(l.ComPort);
    p.linkBaud = l.AdapterBaud;
    p.modemName = Trimmed(l.ModemName);
    p.phone = Trimmed(l.PhoneNumber);
    p.adapterId = Trimmed(l.AdapterId);
    p.address = Trimmed(l.RelayAddress);
    p.port = static_cast<int32_t>(l.RelayPort);
    p.commandMs = l.CommandTimeout;
    p.clientInfo = params.CallerId;
    opened = static_cast<TQj02QueueIDChanel*>(session.get())->Open(p);
  }
  sessionOpened_ = true;
  // The open's result is only the session's verdict: the transfer keeps
  // the caller's key (the host finds its read by it).
  openFailed_ = opened == -1;
}

void QjPollThread::TransferParamsTaken() {
  stLinkParams& l = params.Link;
  const char** texts[] = {&l.ModemName, &l.PhoneNumber, &l.AdapterId, &l.RelayAddress, &l.ComPort};
  for (size_t i = 0; i < linkTexts_.size(); ++i) {
    linkTexts_[i] = Trimmed(*texts[i]);
    *texts[i] = linkTexts_[i].c_str();
  }
  if (params.CallerId) {
    std::memcpy(clientInfo_.data(), params.CallerId, clientInfo_.size());
    params.CallerId = clientInfo_.data();
  }
}

void QjPollThread::ResultFilled() {
  items.Database = result.Database;
  items.ChannelKey = result.ChannelKey;
  items.Transport = result.KS;
  items.Module = result.UBP;
}

void QjPollThread::WorkerStarted() {
  // The session opens as the transfer starts, before any command: it is
  // connected (or has failed) by the time the first read comes.
  try {
    OpenSession();
  } catch (const std::exception& e) {
    LogError("[" + tag_ + "] " + e.what());
    sessionOpened_ = openFailed_ = true;
  } catch (...) {
    sessionOpened_ = openFailed_ = true;
  }
}

bool QjPollThread::IdleTurn() {
  // Between commands the session's timers and descriptors are served here;
  // a session that closes meanwhile is reported by the next command.
  if (!ThreadSession()) return false;
  try {
    ChannelLoop::ForThisThread().RunOnce(kTurnWaitMs);
  } catch (const std::exception& e) {
    LogError("[" + tag_ + "] " + e.what());
  }
  return true;
}

void QjPollThread::BeginRead() {
  ending_.reset();
  finished_ = false;
  FreeRequestSlot(true, 0);
  failedAnswers = lostAnswers = 0;
  items = stQJXQparams{};
  items.Database = params.Database;
  items.ChannelKey = params.ChannelKey;
  items.Transport = params.KS;
  items.Module = params.UBP;
  StartRead();
  // The session is opened once per transfer, as it starts; a session that
  // failed, closed meanwhile, or was closed by a read leaves nothing to read
  // through (reported once per command).
  const bool fresh = !sessionOpened_;
  if (fresh) OpenSession();
  if (openFailed_) LinkFailed();
  if (!fresh && (!Session() || Session()->State() == 0)) LinkFailed();
}

ReadStep QjPollThread::Read_u() {
  try {
    if (step == -1) BeginRead();
    ChannelLoop::ForThisThread().RunOnce(kTurnWaitMs);
    if (ending_) throw *ending_;
    TAdapterSession* session = Session();
    const uint8_t state = session ? session->State() : 0;
    if (state == 1) {
      AnnounceOpening();
      return ReadStep::Next;
    }
    if (state != 2) LinkFailed();
    if (lostAnswers >= kLostAnswersLimit) throw JQException(jq::kCommandFailed, kNoAnswerText);
    GetArchive_u();
    if (ending_) throw *ending_;
    return finished_ ? ReadStep::Done : ReadStep::Next;
  } catch (const JQException&) {
    throw;
  } catch (const std::exception&) {
    throw JQException(jq::kCommandFailed, "Невозможно считать архив с прибора");
  }
}

void QjPollThread::AnnounceOpening() {
  progressTotal = 0;
  progressDone = 0;
  SetProgressText("Установка связи с прибором");
  showProgress = 1;
  // An interactive command hears of the opening on every turn while it
  // opens.
  if (!Scheduled()) ReportProgress();
}

ReadStep QjPollThread::Finish_u() {
  // Command 21 ends at once over an open session, or one that is closed or
  // has failed (without an error); while the session is still opening it
  // waits for it to open or fail.
  if (step == -1) step = 0;
  if (!ThreadSession()) return ReadStep::Done;
  try {
    ChannelLoop::ForThisThread().RunOnce(kTurnWaitMs);
  } catch (const std::exception& e) {
    LogError("[" + tag_ + "] " + e.what());
  }
  TAdapterSession* session = Session();
  if (!session || session->State() != 1) return ReadStep::Done;
  AnnounceOpening();
  return ReadStep::Next;
}

void QjPollThread::Finish() {
  if (auto& session = ThreadSession()) {
    session->Close();
    ChannelLoop::ForThisThread().DeleteLater(std::move(session));
  }
  step = 0;
  showProgress = 0;
  finished_ = true;
  MarkStored();
}

int32_t QjPollThread::BrokenEndCode() {
  result.ErrorCode = 0;
  result.ErrorText[0] = '\0';
  return kCmdFinish;
}

}  // namespace dortex::qj
