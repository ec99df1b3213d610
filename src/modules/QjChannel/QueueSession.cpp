/*
 * Runs an adapter session as a sequence of steps, driven by transport events, decoded answers and
 * a periodic Tick. Over TCP it goes through the relay server's version, client information and
 * association replies straight to activation; the other transports start with a connection
 * request, and UDP adds a port redirection. The derived class finishes the set-up after
 * activation, and only then does Write accept requests. The steps share one countdown and one
 * retry count, while each request has its own ticks in outstanding_ and, once expired, leaves its
 * number in lost_. Close resets all of this and can be reached from inside the callbacks.
 */
#include "modules/QjChannel/QueueSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modules/QjChannel/SerialChanel.h"
#include "modules/QjChannel/SocketChanel.h"
#include "modules/QjChannel/TapiChanel.h"
#include "runtime/net/RelayGreeting.h"

namespace dortex::qj {

// A shorter ID is filled with zero bytes and a longer one is cut: a 3-character ID leaves 13
// zeros.
std::array<uint8_t, 16> AdapterId16(const std::string& id) {
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < out.size() && i < id.size(); ++i) out[i] = static_cast<uint8_t>(id[i]);
  return out;
}

TAdapterSession::~TAdapterSession() {
  CloseSilently();
  // The pointers are tested, not the state, because a refused session is already in state 0 while
  // still owning both objects.
  if (codec_ || transport_) Close();
}

// Ticks a waiting packet gets once answers are flowing: 6000 ms loses a second and gives 100
// ticks, 3000 ms gives 40, and 2999 ms, which is not shortened, gives 59.
uint32_t TAdapterSession::RearmTicks() const {
  // Longer time-outs are held at the largest the adapter's words take.
  uint32_t t = std::min<uint32_t>(commandMs_, 0xFFFF);
  if (t >= 3000) t -= 1000;
  return t / 50;
}

// Relies on the Step values rising in set-up order. An equal step is let through, which is how a
// resent command restarts its own countdown. A time below 50 ms gives 0 ticks, meaning no time-out
// at all.
void TAdapterSession::SetSessionState(Step step, uint32_t ms) {
  // A step never moves the session back, except to closed.
  if (step != Step::kClosed && step < step_) return;
  step_ = step;
  countdown_ = ms / 50;
}

int32_t TAdapterSession::BeginOpen() {
  // A session still open is closed and the caller gets -3, so it has to call again to open. State
  // 0 with objects left over, as after Refuse, is cleaned up below and the opening goes on.
  if (State() != 0) {
    Close();
    return -3;
  }
  if (transport_ || codec_) Close();
  return 0;
}

// All handlers are in place before the transport is opened, so events raised during the opening
// are not missed. AssignEvents comes after the common handlers and needs the codec to exist.
int32_t TAdapterSession::OpenTransport(const TransportTarget& target) {
  kind_ = target.kind;
  Gathering gathering = Gathering::kFramed;
  switch (target.kind) {
    case kKindSerial: transport_ = std::make_unique<TSerialLinkAsyncChanel>(); break;
    case kKindTapi: transport_ = std::make_unique<TTapiAsyncChanel>(); break;
    case kKindTcp:
      transport_ = std::make_unique<TTCPAsyncChanel>();
      gathering = Gathering::kStream;
      break;
    case kKindUdp:
      transport_ = std::make_unique<TUDPAsyncChanel>();
      gathering = Gathering::kDatagram;
      break;
    default:
      retries_ = 0;
      countdown_ = 0;
      SetState(0);
      return -1;
  }
  transport_->ConsoleFunction = ConsoleFunction;
  transport_->OnChanelStateEvent = [this](ChanelState s) { OnTransportState(s); };
  transport_->OnRecvDataEvent = [this] { OnTransportData(); };
  // The codec keeps a plain pointer to the transport and does not own it, so the transport has to
  // outlive its use.
  codec_ = MakeCodec(transport_.get(), gathering);
  codec_->OnConnectionRequest = [this](const CONNECTION_REQUEST_COMMAND& c) { OnConnectionAnswer(c); };
  codec_->OnChangeUdpPortAnsver = [this](uint8_t, uint16_t) { OnRedirectAnswer(); };
  codec_->OnConnectActionAnsver = [this](uint8_t) { OnActivationAnswer(); };
  codec_->OnCommandError = [this](uint16_t id, uint8_t e, uint8_t c) { OnPacketError(id, e, c); };
  AssignEvents(*codec_);

  int32_t r = -1;
  // Serial and modem openings may take 60 s, or 1200 ticks; TCP and UDP get 5 s, or 100 ticks.
  Step waiting = Step::kOpenTransport;
  uint32_t ms = 60000;
  switch (target.kind) {
    case kKindSerial: {
      auto* serial = static_cast<TSerialLinkAsyncChanel*>(transport_.get());
      r = target.portName.empty()
              ? serial->OpenByNumber(target.portNumber, target.linkBaud, target.answerMs, 0, false, true)
              : serial->Open(target.portName, target.linkBaud, target.answerMs, 0, false, true);
      break;
    }
    case kKindTapi:
      r = static_cast<TTapiAsyncChanel*>(transport_.get())->Open(target.modemName, target.phone, target.answerMs, 0);
      break;
    case kKindTcp:
      r = static_cast<TTCPAsyncChanel*>(transport_.get())->Open(target.address, target.port);
      waiting = Step::kTcpConnect;
      ms = 5000;
      break;
    case kKindUdp:
      r = static_cast<TUDPAsyncChanel*>(transport_.get())->Open(target.address, target.port);
      waiting = Step::kTcpConnect;
      ms = 5000;
      break;
  }
  // The transport and codec stay allocated after a failed opening; the next BeginOpen or the
  // destructor releases them.
  if (r < 0) return -1;
  // If the transport came up within its own Open call, the set-up may already be further on: the
  // older step is then ignored, and state 2 is not lowered to 1.
  SetSessionState(waiting, ms);
  if (State() != 2) SetState(1);
  return 1;
}

void TAdapterSession::Close() {
  if (codec_) {
    // Must come first, while codec and transport can still send. No answer is awaited, as both are
    // released right after.
    if (step_ == Step::kConnected && kind_ == kKindUdp) RedirectUdpPort(192);
    codec_->Detach();
    // Deletion is deferred because Close may be running inside a callback of this very codec or
    // transport.
    Loop().DeleteLater(std::move(codec_));
  }
  if (transport_) {
    transport_->ConsoleFunction = nullptr;
    transport_->RxControl = nullptr;
    transport_->TxControl = nullptr;
    // Cleared before the transport closes, so a state change raised by that closing cannot enter
    // Close again.
    transport_->OnChanelStateEvent = nullptr;
    transport_->OnRecvDataEvent = nullptr;
    transport_->Close();
    Loop().DeleteLater(std::move(transport_));
  }
  SetState(0);
  retries_ = 0;
  countdown_ = 0;
  nextId_ = 1;
  // Packets still waiting are dropped without OnLostPacketEvent, and their numbers start over.
  outstanding_.clear();
  lost_.clear();
  relayReply_.clear();
  step_ = Step::kClosed;
}

void TAdapterSession::Fail(const std::string& text) {
  WriteConsole(text);
  Close();
}

// Unlike Fail, this keeps the transport and codec and leaves the step as it is; only the timing
// stops and the state falls to 0.
void TAdapterSession::Refuse(const std::string& text) {
  WriteConsole(text);
  retries_ = 0;
  countdown_ = 0;
  SetState(0);
}

// The step changes before the state, so code reacting to state 2 already passes Write's check. The
// zero time stops the countdown.
void TAdapterSession::EnterConnected(int32_t retries) {
  retries_ = retries;
  SetSessionState(Step::kConnected, 0);
  SetState(2);
}

// ---- transport events ------------------------------------------------------------

void TAdapterSession::OnTransportState(ChanelState state) {
  if (state == 0) {
    Close();
    return;
  }
  if (state != 2) return;
  // Five retries allow six connection requests, 2 s apart, before the session fails after about 12
  // s. The relay steps do not use them, since Resend does not handle those steps.
  retries_ = 5;
  if (kind_ == kKindTcp)
    RequestServerVersion();
  else
    RequestConnection();
}

void TAdapterSession::OnTransportData() {
  std::vector<uint8_t> buf;
  // The transport is tested on every pass because handling the bytes may close the session and
  // release it.
  while (transport_) {
    const int32_t n = transport_->InQueueCount();
    if (n <= 0) break;
    buf.resize(static_cast<size_t>(n));
    const int32_t got = transport_->Read(buf.data(), n);
    if (got <= 0) break;
    HandleBytes(buf.data(), static_cast<size_t>(got));
  }
}

namespace {
bool RelayStep(Step s) { return s == Step::kServerVersion || s == Step::kClientInfo || s == Step::kAssociate; }
}  // namespace

void TAdapterSession::HandleBytes(const uint8_t* bytes, size_t count) {
  // Until the association is done the bytes are plain relay replies, which the adapter codec must
  // not see.
  if (RelayStep(step_)) {
    relayReply_.insert(relayReply_.end(), bytes, bytes + count);
    ServePreDialogue();
    return;
  }
  if (codec_) codec_->ReceiveBytes(bytes, count);
}

// The relay server's replies are gathered to their length; a reply of the
// wrong kind lets the step's time-out take effect at the next tick.
void TAdapterSession::ServePreDialogue() {
  while (RelayStep(step_)) {
    // The last two replies are a type byte with 10 more bytes and a type byte with the 16-byte ID.
    // If 20 bytes arrive at the client information step, 11 are used and 9 wait for the remaining
    // 8.
    const size_t need = step_ == Step::kServerVersion ? kRelayGreetingLength : step_ == Step::kClientInfo ? 11 : 17;
    if (relayReply_.size() < need) return;
    // Copied out and removed before it is handled, because the handling moves to the next step and
    // the loop then measures what is left against that step's length.
    std::vector<uint8_t> reply(relayReply_.begin(), relayReply_.begin() + static_cast<long>(need));
    relayReply_.erase(relayReply_.begin(), relayReply_.begin() + static_cast<long>(need));
    bool good = false;
    if (step_ == Step::kServerVersion) {
      uint8_t v[4];
      if ((good = ParseRelayGreeting(reply.data(), reply.size(), v))) {
        char text[96];
        std::snprintf(text, sizeof text, "GPRS сервер Версия: %d.%d.%d.%d", v[0], v[1], v[2], v[3]);
        WriteConsole(text);
        SendClientInfo();
      }
    } else if (step_ == Step::kClientInfo) {
      if ((good = reply[0] == 0x10)) AssociateChannel();
    } else {
      // The server must have joined us to the adapter we asked for.
      const std::array<uint8_t, 16> id = AdapterId16(adapterId_);
      if ((good = reply[0] == 0x03 && std::memcmp(reply.data() + 1, id.data(), id.size()) == 0)) {
        retries_ = 5;
        ActivateExchange();
      }
    }
    if (!good) {
      // The next Tick takes this to 0 and calls TimeOut, which closes the session with the message
      // of the failed step.
      countdown_ = 1;
      relayReply_.clear();
      return;
    }
  }
  // Adapter answers that came with the last reply.
  if (!relayReply_.empty() && codec_) {
    std::vector<uint8_t> rest;
    // Moved to a local buffer first, since handling these answers can close the session, and Close
    // clears relayReply_.
    rest.swap(relayReply_);
    codec_->ReceiveBytes(rest.data(), rest.size());
  }
}

// ---- set-up steps -------------------------------------------------------------

void TAdapterSession::RequestServerVersion() {
  WriteConsole("Запрос версии сервера");
  relayReply_.clear();
  const uint8_t b = kRelayGreetingRequest;
  transport_->Write(&b, 1);
  SetSessionState(Step::kServerVersion, 3000);
}

void TAdapterSession::SendClientInfo() {
  WriteConsole("Установка информации о клиенте");
  uint8_t b[11] = {0x10};
  std::memcpy(b + 1, clientInfo_.data(), clientInfo_.size());
  transport_->Write(b, sizeof b);
  SetSessionState(Step::kClientInfo, 3000);
}

void TAdapterSession::AssociateChannel() {
  WriteConsole("Ас" "c" "оциация клиента с UDP каналом");
  uint8_t b[17] = {0x03};
  const std::array<uint8_t, 16> id = AdapterId16(adapterId_);
  std::memcpy(b + 1, id.data(), id.size());
  transport_->Write(b, sizeof b);
  SetSessionState(Step::kAssociate, 3000);
}

// Also serves as the retry, so each call starts a new wait of 2 s, or 40 ticks.
void TAdapterSession::RequestConnection() {
  WriteConsole("Запрос соединения");
  codec_->SendConnectionRequest();
  SetSessionState(Step::kConnection, 2000);
}

void TAdapterSession::RedirectUdpPort(uint8_t flag) {
  WriteConsole("Перенаправление UDP порта");
  codec_->ChangeUdpPort(flag, 0);
  SetSessionState(Step::kRedirect, commandMs_);
}

void TAdapterSession::ActivateExchange() {
  WriteConsole("Активация начала обмена");
  codec_->SendConnectAction(ActivationAction());
  SetSessionState(Step::kActivation, 2000);
}

// True means the command went out again and costs one retry; false sends TimeOut on to its failure
// handling. Derived classes add their own steps and pass the rest here.
bool TAdapterSession::Resend(Step step) {
  switch (step) {
    case Step::kConnection: RequestConnection(); return true;
    case Step::kRedirect: RedirectUdpPort(3); return true;
    case Step::kActivation: ActivateExchange(); return true;
    default: return false;
  }
}

// ---- set-up answers -------------------------------------------------------------

void TAdapterSession::OnConnectionAnswer(const CONNECTION_REQUEST_COMMAND& answer) {
  // A late or repeated answer finds another step and is dropped, so it cannot restart the set-up.
  if (step_ != Step::kConnection) return;
  if (!AcceptAdapter(answer)) return;
  const std::string id = answer.AdapterId();
  // The console text ends at the first zero byte, while the comparison below uses all 16 bytes.
  WriteConsole("ID адаптера: " + std::string(id.c_str()));
  // The expected ID is compared with the adapter's 16 characters whole:
  // an ID of any other length never matches.
  if (!adapterId_.empty()) {
    if (adapterId_ != id) {
      Refuse("ID адаптера не совпадает");
      return;
    }
  }
  // The next step starts with its own retries: 2 allow three activation commands, about 6 s in
  // all.
  retries_ = 2;
  if (kind_ == kKindUdp)
    RedirectUdpPort(3);
  else
    ActivateExchange();
}

void TAdapterSession::OnRedirectAnswer() {
  if (step_ != Step::kRedirect) return;
  retries_ = 2;
  ActivateExchange();
}

void TAdapterSession::OnActivationAnswer() {
  if (step_ != Step::kActivation) return;
  retries_ = 2;
  AfterActivation();
}

// ---- packets -----------------------------------------------------------------

void TAdapterSession::RecordPacket(uint16_t id, uint32_t tag, bool silent) {
  // An entry already under this number is left unchanged, so callers must make sure the number is
  // free.
  outstanding_.emplace(id, QUEUE_IDENT_STRUCT{id, tag, silent, StartTicks()});
}

bool TAdapterSession::Write(const uint8_t* data, int32_t length, uint32_t tag, bool silent) {
  if (step_ != Step::kConnected || !codec_ || outstanding_.size() >= kMaxOutstanding) return false;
  if (length < 0 || length > 0xFFFF) return false;
  // Recorded before sending, so an answer that comes during the send already finds its entry.
  const uint16_t id = EnterPacket(tag, silent);
  SendPacket(data, length, id);
  ShowTraffic(false, true);
  return true;
}

uint16_t TAdapterSession::EnterPacket(uint32_t tag, bool silent) {
  // Numbers run from 1 to LastPacketId() and wrap to 1, never giving 0. The search below ends only
  // if one of them is free.
  auto next = [this](uint16_t id) { return static_cast<uint16_t>(id >= LastPacketId() ? 1 : id + 1); };
  // An id still waiting for its answer is never given out again.
  uint16_t id = nextId_;
  while (outstanding_.count(id)) id = next(id);
  RecordPacket(id, tag, silent);
  lost_.erase(tag);  // a new request for the tag: the old loss is over
  nextId_ = next(id);
  return id;
}

void TAdapterSession::OnAnswer(uint16_t packetId, uint16_t length, const uint8_t* data) {
  if (step_ != Step::kConnected) return;
  auto it = outstanding_.find(packetId);
  const bool ours = it != outstanding_.end();
  if (ours) {
    // The packet is waited for until its answer has been handed on; a
    // packet lost before keeps its entry (a later request under the tag
    // ends it).
    const QUEUE_IDENT_STRUCT packet = it->second;
    DeliverAnswer(packet, data, length);
    if (auto left = outstanding_.find(packetId); left != outstanding_.end() && left->second.tag == packet.tag)
      outstanding_.erase(left);
  }
  // While answers keep coming, the other packets wait afresh; those the
  // owner sent while it handled this answer too.
  if (ours || StrayAnswerRearms()) {
    const uint32_t ticks = RearmTicks();
    for (auto& [id, p] : outstanding_) p.ticks = ticks;
  }
}

void TAdapterSession::OnPacketError(uint16_t packetId, uint8_t, uint8_t) {
  if (step_ != Step::kConnected) return;
  auto it = outstanding_.find(packetId);
  if (it == outstanding_.end()) return;
  const QUEUE_IDENT_STRUCT packet = it->second;
  WriteConsole("Ошибка пакета");
  // Decides whether the owner's handler still sees the packet as outstanding. Removed beforehand,
  // it frees its place for a request sent from the handler. Either way nothing is added to lost_
  // here.
  const bool keep = ErrorRecordKeptForItsEvent();
  if (!keep) outstanding_.erase(packetId);
  if (OnErrorPacketEvent)
    OnErrorPacketEvent(packet.tag);
  else if (OnLostPacketEvent)
    OnLostPacketEvent(packet.tag);
  if (keep)
    if (auto left = outstanding_.find(packetId); left != outstanding_.end() && left->second.tag == packet.tag)
      outstanding_.erase(left);
}

void TAdapterSession::TimeOut() {
  // The retry is counted only if Resend knew the step; otherwise the step's own failure follows at
  // once.
  if (retries_ > 0 && Resend(step_)) {
    --retries_;
    return;
  }
  if (step_ == Step::kActivation) {
    // An adapter that never confirms the activation is taken as activated:
    // the set-up goes on as after its answer.
    retries_ = 2;
    AfterActivation();
    return;
  }
  switch (step_) {
    case Step::kTcpConnect: Fail("Истек таймаут соединения с сервером"); break;
    case Step::kServerVersion: Fail("Ошибка при запросе версии сервера"); break;
    case Step::kClientInfo: Fail("Ошибка при отсылки версии клиента"); break;
    case Step::kAssociate: Fail("Канал с требуемым идентификатором отсутствует"); break;
    case Step::kConnection: Fail("Истек таймаут при запросе соединения"); break;
    case Step::kRedirect: Fail("Истек таймаут при перенаправлении порта"); break;
    case Step::kPortConfig: Fail("Истек таймаут при конфигурировании порта"); break;
    case Step::kSignals: Fail("Истек таймаут при установке сигнала порта"); break;
    case Step::kPassword: Fail("Истек таймаут при установке пароля"); break;
    default: Fail("Истек таймаут команды"); break;
  }
}

void TAdapterSession::Tick() {
  if (countdown_ > 0 && --countdown_ == 0) {
    const int32_t before = retries_;
    TimeOut();
    if (retries_ != before) return;  // a retry ends the tick
  }
  // Expired packets are collected before any event is raised, because a handler may send or close
  // and so change the map during the walk.
  std::vector<QUEUE_IDENT_STRUCT> expired;
  for (auto it = outstanding_.begin(); it != outstanding_.end();) {
    QUEUE_IDENT_STRUCT& p = it->second;
    // A packet with 0 ticks expires now instead of being counted below zero, so 0 and 1 both end
    // in this tick.
    if (p.ticks == 0 || --p.ticks == 0) {
      expired.push_back(p);
      it = outstanding_.erase(it);
    } else {
      ++it;
    }
  }
  for (const QUEUE_IDENT_STRUCT& p : expired) {
    if (!p.silent) WriteConsole("Пакет потерян");
    // Entered before the event, so the owner can call RepeatPacket from its handler.
    lost_.emplace(p.tag, p.packetId);  // an entry already there is kept
    if (OnLostPacketEvent) OnLostPacketEvent(p.tag);
  }
}

}  // namespace dortex::qj
