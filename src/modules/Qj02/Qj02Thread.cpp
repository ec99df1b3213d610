#include "modules/Qj02/Qj02Thread.h"

#include <algorithm>
#include <cstring>

#include "modules/QjChannel/ChannelLoop.h"
#include "modules/QjChannel/GprsSession.h"
#include "modules/QjChannel/Qj02Session.h"
#include "modules/Qj02/Readers.h"
#include "platform/db/DataSet.h"
#include "runtime/Logging.h"
#include "runtime/Modbus.h"

namespace qj02 {

using dortex::plugin::Step;
using dortex::qj::ChannelLoop;
using dortex::qj::TAdapterSession;

namespace {

constexpr const char* kNoAnswer = "Оконечное устройство не отвечает";
constexpr const char* kNoChannel = "Невозможно открыть канал связи";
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

std::vector<uint8_t> NrvIdentificationList(uint8_t address) {
  return {1, 0, 2, 3, 6, static_cast<uint8_t>(address + 0x80), 3, 6, 7, 0x0B, 3, 0x0D, 5, 1};
}

JQException ModbusAnswerError(uint8_t code) {
  switch (code) {
    case 0: return JQException(1100, "Общая ошибка (без конкретизации причины)");
    case 1: return JQException(1101, "Недопустимый (неподдерживаемый) код команды");
    case 2: return JQException(1102, "Недопустимый (неверный) номер регистра");
    case 3: return JQException(1103, "Недопустимое значение в поле данных");
    case 4: return JQException(1104, "Внутренняя ошибка прибора");
    case 5: return JQException(1105, "Устройство занято");
    case 6: return JQException(1108, "Устройство занято");
    default: return JQException(1003, "Неизвестная ошибка в функции GetError()");
  }
}

Qj02Thread::Qj02Thread() {
  Handle(kCmdReadArchives, &Qj02Thread::Read_u);
  resultBlock = &items;
}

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

TAdapterSession* Qj02Thread::Session() const { return ThreadSession().get(); }

bool Qj02Thread::UsesRelay() const {
  if (params.ViaRelay) return true;
  const std::string id = Trimmed(params.Link.AdapterId);
  for (const char* p : {"H100", "H120", "H130", "H20", "H30"})
    if (id.rfind(p, 0) == 0) return true;
  return false;
}

// ---- request slots -------------------------------------------------------------------

bool Qj02Thread::SendRequest(const uint8_t* data, int32_t length, uint8_t phase, int32_t recordCount) {
  if (length < 1 || length > kSlotBytes) throw jq::Make(jq::kCommandFailed);
  auto it = std::find_if(requestSlots.begin(), requestSlots.end(), [](const RequestSlot& s) { return s.status == kSlotFree; });
  if (it == requestSlots.end()) return false;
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

void Qj02Thread::Resend(RequestSlot& s) {
  if (TAdapterSession* session = Session())
    session->Write(s.request.data(), s.requestLength, static_cast<uint32_t>(s.packetId), false);
}

int Qj02Thread::FindAnsweredSlot(uint8_t phase) {
  int oldest = -1;
  for (int i = 0; i < kSlotCount; ++i) {
    const RequestSlot& s = requestSlots[static_cast<size_t>(i)];
    if (s.status == kSlotFree || s.phase != phase) continue;
    if (oldest < 0 || s.sequence < requestSlots[static_cast<size_t>(oldest)].sequence) oldest = i;
  }
  if (oldest < 0) return -1;
  const RequestSlot& s = requestSlots[static_cast<size_t>(oldest)];
  if (s.status == kSlotAnswered) {
    waitingFor_ = 0;
    return oldest;
  }
  const auto now = std::chrono::steady_clock::now();
  if (waitingFor_ != s.sequence) {
    waitingFor_ = s.sequence;
    waitSince_ = now;
  } else if (now - waitSince_ > kAnswerWaitLimit) {
    waitingFor_ = 0;
    throw JQException(jq::kCommandFailed, kNoAnswer);
  }
  return -1;
}

bool Qj02Thread::FreeRequestSlot(bool all, int32_t packetId) {
  bool freed = false;
  for (RequestSlot& s : requestSlots) {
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

bool Qj02Thread::PhaseInUse(uint8_t phase) const {
  return std::any_of(requestSlots.begin(), requestSlots.end(),
                     [&](const RequestSlot& s) { return s.status != kSlotFree && s.phase == phase; });
}

RequestSlot* Qj02Thread::SlotOf(uint32_t tag) {
  for (RequestSlot& s : requestSlots)
    if (s.status != kSlotFree && s.packetId == static_cast<int32_t>(tag)) return &s;
  return nullptr;
}

void Qj02Thread::RecvPacketEvent(const uint8_t* data, uint16_t length, uint32_t tag) {
  RequestSlot* s = SlotOf(tag);
  if (!s || s->status != kSlotSent) return;
  const bool nrvMode = InterfaceMode() == kInterfaceNrv;
  try {
    // The slot keeps 1024 bytes (1020 after the length in interface mode 2).
    if (length > (nrvMode ? kSlotBytes - 4 : kSlotBytes)) {
      lastFailureWasCrc = false;
      throw JQException(jq::kCommandFailed, "Ответ прибора длиннее допустимого");
    }
    if (!nrvMode) {
      std::unique_ptr<Device> temporary;
      Device* checker = reader_.get();
      if (!checker) {
        temporary = std::make_unique<ActivationChecker>(this);
        checker = temporary.get();
      }
      if (length >= 2 && (data[1] & 0x80)) {
        checker->PrepareDataAfterReadMB(data, length);
        const uint8_t code = length > 2 ? data[2] : 0;
        if (code == 6) {
          // Busy: sent again, at most kBusyResendLimit times.
          if (++s->busyResends > kBusyResendLimit) {
            PostResult(ModbusAnswerError(6));
            return;
          }
          Resend(*s);
          return;
        }
        throw ModbusAnswerError(code);
      }
      checker->PrepareDataAfterReadMB(data, length);
    }
    lostAnswers = failedAnswers = 0;
    if (s->phase == step) {
      s->status = kSlotAnswered;
      s->answerLength = length;
      if (nrvMode) {
        s->answer[2] = static_cast<uint8_t>(length & 0xFF);
        s->answer[3] = static_cast<uint8_t>(length >> 8);
        std::memcpy(s->answer.data() + 4, data, length);
      } else {
        std::memcpy(s->answer.data(), data, length);
      }
    } else {
      FreeRequestSlot(false, s->packetId);  // a late answer of an earlier step
    }
  } catch (const JQException& e) {
    if (!lastFailureWasCrc) ++failedAnswers;
    if (failedAnswers >= kFailedAnswersLimit)
      PostResult(e);
    else
      LostPacketEvent(tag);
  } catch (...) {
    if (!lastFailureWasCrc) ++failedAnswers;
    if (failedAnswers >= kFailedAnswersLimit)
      PostResult(JQException(jq::kCommandFailed, "Невозможно выполнить команду RecvPacketEvent()"));
    else
      LostPacketEvent(tag);
  }
}

void Qj02Thread::LostPacketEvent(uint32_t tag) {
  RequestSlot* s = SlotOf(tag);
  if (!s) return;
  if (s->phase == 1) {
    if (!UsesRelay()) ++mode;
    FreeRequestSlot(false, s->packetId);
    stepRequestPending[0] = true;
    return;
  }
  if (!lastFailureWasCrc) ++lostAnswers;
  lastFailureWasCrc = false;
  auto* adapter = dynamic_cast<dortex::qj::TQj02QueueIDChanel*>(Session());
  if (repeatLostAnswers && adapter)
    s->repeatAsked = adapter->RepeatPacket(tag, false);
  else
    Resend(*s);
}

void Qj02Thread::ErrorPacketEvent(uint32_t tag) {
  RequestSlot* s = SlotOf(tag);
  if (!s) return;
  if (s->repeatAsked) {
    if (s->phase == 5) dayRecordsGivenUp += s->recordCount;
    if (s->phase == 6) hourRecordsGivenUp += s->recordCount;
    FreeRequestSlot(false, s->packetId);
    return;
  }
  PostResult(JQException(jq::kCommandFailed, kNoAnswer));
}

void Qj02Thread::PostResult(const JQException& error) {
  if (!ending_) ending_ = error;
}

// ---- host services -------------------------------------------------------------------

void Qj02Thread::ReportReadProgress(uint8_t state) {
  progressTotal = progressMax;
  progressDone = progressPos;
  progressState = state;
  ReportProgress();
}

void Qj02Thread::LookupLastStoredDay(const std::string& typeName, const std::string& modelName,
                                     const std::string& select, int32_t number) {
  lastStoredDay = 0;
  try {
    auto one = [&](const std::string& sql, const DbParams& values) -> int32_t {
      TIBSQL q(Trn());
      q.SetSQL(sql);
      q.SetParams(values);
      q.ExecQuery();
      const int32_t id = q.Eof() || q.Field(0).IsNull() ? 0 : q.Field(0).AsInteger();
      q.Close();
      return id;
    };
    int32_t devId = 0;
    const int32_t type = one("select Type_Id from DEVTYPES where Type_Name = :Name", {{"Name", typeName}});
    const int32_t model = type ? one("select Model_Id from DEVMODELS where Model_Name = :Name", {{"Name", modelName}}) : 0;
    if (type && model)
      devId = one("select Dev_Id from DEVICES where (Dev_Num = :Num) and (Type_Id = :Type) and (Model_Id = :Model)",
                  {{"Num", std::to_string(number)}, {"Type", type}, {"Model", model}});
    TIBSQL q(Trn());
    q.SetSQL(select);
    q.ParamByName("Dev_Id") = devId;
    q.ExecQuery();
    lastStoredDay = !q.Eof() && !q.Field(0).IsNull() ? q.Field(0).AsDateTime() : 0;
    q.Close();
    Trn().Commit();
  } catch (const std::exception& e) {
    lastStoredDay = 0;
    LogWarning(std::string("[Qj02] последний сохранённый день не найден: ") + e.what());
    try {
      if (Trn().InTransaction()) Trn().Commit();
    } catch (...) {
    }
  }
}

// ---- command 17 ----------------------------------------------------------------------

void Qj02Thread::LinkFailed() {
  std::string text = kNoChannel;
  if (!lastConsoleText.empty()) text += "\n" + lastConsoleText;
  throw JQException(jq::kCommandFailed, text);
}

void Qj02Thread::OpenSession() {
  auto& session = ThreadSession();
  const stLinkParams& l = params.Link;
  int32_t opened = -1;
  if (UsesRelay()) {
    auto relay = std::make_unique<dortex::qj::TGPRSQueueIDChanel>();
    session = std::move(relay);
  } else {
    session = std::make_unique<dortex::qj::TQj02QueueIDChanel>();
  }
  session->OnRecvPacketEvent = [this](const uint8_t* d, uint16_t n, uint32_t tag) { RecvPacketEvent(d, n, tag); };
  session->OnLostPacketEvent = [this](uint32_t tag) { LostPacketEvent(tag); };
  session->OnErrorPacketEvent = [this](uint32_t tag) { ErrorPacketEvent(tag); };
  session->ConsoleFunction = [this](const std::string& text) {
    lastConsoleText = text;
    WriteLogLine("INFO", "[Qj02] " + text);
  };
  if (auto* relay = dynamic_cast<dortex::qj::TGPRSQueueIDChanel*>(session.get())) {
    opened = relay->Open(static_cast<uint8_t>(l.LinkKind), Trimmed(l.AdapterId), Trimmed(l.RelayAddress),
                         static_cast<int32_t>(l.RelayPort), l.CommandTimeout, params.CallerId);
  } else {
    dortex::qj::TQj02OpenParams p;
    p.meterBaud = l.DeviceBaud;
    p.answerMs = l.AnswerTimeout;
    p.interByteMs = l.InterByteTimeout;
    p.dtr = l.Dtr != 0;
    p.rts = l.Rts != 0;
    p.mode = l.AdapterInterface;
    p.kind = static_cast<dortex::qj::ChannelKind>(l.LinkKind);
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
    opened = static_cast<dortex::qj::TQj02QueueIDChanel*>(session.get())->Open(p);
  }
  sessionOpened_ = true;
  // The open's result is only the session's verdict: the transfer keeps
  // the caller's key.
  if (opened == -1) LinkFailed();
}

void Qj02Thread::StartRead() {
  ending_.reset();
  finished_ = false;
  FreeRequestSlot(true, 0);
  stepRequestPending.fill(true);
  mode = InterfaceMode() == kInterfaceNrv ? 2 : 1;
  failedAnswers = lostAnswers = 0;
  relayActivations_ = 0;
  waitingFor_ = 0;
  items = stQJXQparams{};
  items.Database = params.Database;
  items.ChannelKey = params.ChannelKey;
  items.Transport = params.KS;
  items.Module = params.UBP;
  reader_.reset();
  step = 1;
  // The session is opened once per transfer; a read that closed it leaves
  // nothing to read through.
  if (sessionOpened_) {
    if (!Session() || Session()->State() == 0) LinkFailed();
  } else {
    OpenSession();
  }
}

Step Qj02Thread::Read_u() {
  try {
    if (step == -1) StartRead();
    ChannelLoop::ForThisThread().RunOnce(kTurnWaitMs);
    if (ending_) throw *ending_;
    TAdapterSession* session = Session();
    const uint8_t state = session ? session->State() : 0;
    if (state == 1) {
      SetProgressText("Установка связи с прибором");
      showProgress = 1;
      return Step::Next;
    }
    if (state != 2) LinkFailed();
    GetArchive_u();
    if (ending_) throw *ending_;
    return finished_ ? Step::Done : Step::Next;
  } catch (const JQException&) {
    throw;
  } catch (const std::exception& e) {
    LogError(std::string("[Qj02] GetArchive_u: ") + e.what());
    throw JQException(jq::kCommandFailed, "Невозможно считать архив с прибора");
  }
}

void Qj02Thread::GetArchive_u() {
  if (lostAnswers >= kLostAnswersLimit) throw JQException(jq::kCommandFailed, kNoAnswer);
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
      throw JQException(jq::kCommandFailed, kNoAnswer);
    }
    // Over the relay a lost activation is sent again, a bounded number of times.
    if (UsesRelay() && relayActivations_ >= kRelayActivationLimit) throw JQException(jq::kCommandFailed, kNoAnswer);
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
    if (verdict == TagVerdict::kByteProtocol) {
      FreeRequestSlot(false, s.packetId);
      mode = 2;
      stepRequestPending[0] = true;
      return;
    }
    if (verdict == TagVerdict::kUnknown)
      throw JQException(jq::kCommandFailed, "Неизвестный тип прибора. Обновите дортекс.");
  } else if (mode == 2) {
    std::copy(s.answer.begin() + 4, s.answer.begin() + 15, record.begin());
    Meter().ModelCode = record[10];
    verdict = ReaderForModelCode(this, record[10], reader_);
    if (verdict == TagVerdict::kUnknown)
      throw JQException(jq::kCommandFailed, "К адаптеру модема подключен неизвестный тип прибора");
  } else {
    throw JQException(jq::kCommandFailed, kNoAnswer);
  }
  if (verdict == TagVerdict::kNotYet) throw JQException(jq::kCommandFailed, kNotSupportedYet);
  Meter().IdentPages.assign(1, record);
  reader_->Identify(slot, mode == 1 ? record.data() : nullptr);
  if (ending_) return;
  if (FreeRequestSlot(false, s.packetId)) step = 2;
}

void Qj02Thread::FinishRead() {
  if (auto& session = ThreadSession()) {
    session->Close();
    ChannelLoop::ForThisThread().DeleteLater(std::move(session));
  }
  step = 0;
  Meter().State = kMeterRead;
  showProgress = 0;
  if (!Scheduled() && params.Window) {
    TSyncroFunc sync = params.UBP ? params.UBP->SyncroFunc : nullptr;
    params.Window->Post(kMsgModuleProgress, reinterpret_cast<uintptr_t>(this), reinterpret_cast<intptr_t>(sync));
  }
  finished_ = true;
}

}  // namespace qj02
