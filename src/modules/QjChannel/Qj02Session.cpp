/*
 * Carries an adapter session from the accepted connection to the meter port, and turns each
 * request into one adapter command. Open stores the port settings and interface mode, and the mode
 * then decides which answers are wired up, which set-up steps run and which command carries a
 * request. After activation the UART and NRV modes configure the port, and the first UART also
 * sets its signal lines; Modbus gives the password instead. Port commands sent later reuse the
 * same answer handlers, which tell the two uses apart by the current step.
 */
#include "modules/QjChannel/Qj02Session.h"

#include <algorithm>


namespace dortex::qj {

namespace {
// Holds a time at the largest 16-bit value: 70000 ms goes out as 65535, where a bare cast would
// wrap it to 4464.
uint16_t Word(uint32_t ms) { return static_cast<uint16_t>(std::min<uint32_t>(ms, 0xFFFF)); }
}  // namespace

// A rate with no case of its own, 19200 among them, gets code 4.
uint8_t BaudCode(uint32_t baud) {
  switch (baud) {
    case 1200: return 0;
    case 2400: return 1;
    case 4800: return 2;
    case 9600: return 3;
    case 38400: return 5;
    case 57600: return 6;
    case 115200: return 7;
    default: return 4;
  }
}

// Closing here, before the base destructor, runs while this class's members and overrides still
// exist.
TQj02QueueIDChanel::~TQj02QueueIDChanel() { CloseSilently(); }

// The settings are stored before the checks, so a call that returns -1 or -3 has already replaced
// them. When clientInfo is not null, it must point to as many bytes as clientInfo_ holds.
int32_t TQj02QueueIDChanel::Open(const TQj02OpenParams& p) {
  baudCode_ = BaudCode(p.meterBaud);
  answerMs_ = p.answerMs;
  interByteMs_ = p.interByteMs;
  dtr_ = p.dtr;
  rts_ = p.rts;
  mode_ = p.mode;
  adapterId_ = p.adapterId;
  commandMs_ = p.commandMs;
  password_ = p.password;
  if (p.clientInfo) std::copy(p.clientInfo, p.clientInfo + clientInfo_.size(), clientInfo_.begin());
  if (p.mode > kModeModbus) return -1;
  if (const int32_t r = BeginOpen(); r != 0) return r;
  TransportTarget t;
  t.kind = p.kind;
  t.portNumber = p.portNumber;
  t.portName = p.portName;
  t.linkBaud = p.linkBaud;
  t.answerMs = p.answerMs;
  t.modemName = p.modemName;
  t.phone = p.phone;
  t.address = p.address;
  t.port = p.port;
  return OpenTransport(t);
}

std::unique_ptr<TQj02Chanel> TQj02QueueIDChanel::MakeCodec(TChanelObject* transport, Gathering gathering) {
  return std::make_unique<TQj02Chanel>(transport, gathering);
}

// Needs mode_ set beforehand, since only the answers of that mode get a handler. The UART answers
// also carry the requested byte count, which is dropped here so that they share OnAnswer with the
// others.
void TQj02QueueIDChanel::AssignEvents(TQj02Chanel& c) {
  auto answer = [this](uint16_t id, uint16_t n, const uint8_t* data) { OnAnswer(id, n, data); };
  auto uart = [this](uint16_t id, uint16_t, uint16_t n, const uint8_t* data) { OnAnswer(id, n, data); };
  auto config = [this](uint16_t id) { OnPortConfigAnswer(id); };
  switch (mode_) {
    case kModeUart1:
      c.OnSetUart1ParamsAnwer = config;
      c.OnSendRecvUart1Anwer = uart;
      c.OnSignalUart1Anwer = [this](uint16_t id, uint8_t) { OnSignalAnswer(id); };
      break;
    case kModeUart2:
      c.OnSetUart2ParamsAnwer = config;
      c.OnSendRecvUart2Anwer = uart;
      break;
    // NRV listens for the second UART's configuration answer because ConfigurePort sends
    // SetUart2Params for every mode but the first UART.
    case kModeNrv:
      c.OnSetUart2ParamsAnwer = config;
      c.OnNrvRequestAnwer = answer;
      break;
    default:
      c.OnModbusAnwer = answer;
      c.OnPasswordAnsver = [this](uint8_t result) { OnPasswordAnswer(result); };
      break;
  }
}

bool TQj02QueueIDChanel::AcceptAdapter(const CONNECTION_REQUEST_COMMAND& answer) {
  if (answer.AdapterType() == "QJ02") return true;
  Refuse("Не верный тип адаптера");
  return false;
}

void TQj02QueueIDChanel::AfterActivation() {
  if (mode_ == kModeModbus) {
    SetPassword();
  } else {
    ConfigurePort();
  }
}

// Each of these methods sends its command and restarts the step's countdown, so a retry is simply
// another call. Steps before the port set-up are left to the base class.
bool TQj02QueueIDChanel::Resend(Step step) {
  switch (step) {
    case Step::kPortConfig: ConfigurePort(); return true;
    case Step::kSignals: SetServiceSignals(); return true;
    case Step::kPassword: SetPassword(); return true;
    default: return TAdapterSession::Resend(step);
  }
}

void TQj02QueueIDChanel::ConfigurePort() {
  WriteConsole("Конфигурация параметров порта");
  if (mode_ == kModeUart1)
    Codec()->SetUart1Params(baudCode_, Word(answerMs_), Word(interByteMs_), 9000, 0, 0);
  else
    Codec()->SetUart2Params(baudCode_, Word(answerMs_), Word(interByteMs_), 0, 0);
  // With commandMs at 6000 the answer is waited for during 120 ticks of 50 ms.
  SetSessionState(Step::kPortConfig, commandMs_);
}

void TQj02QueueIDChanel::SetServiceSignals() {
  WriteConsole("Установка служебных сигналов");
  // Only the first UART has the lines: the other modes are connected at once.
  if (mode_ != kModeUart1) {
    EnterConnected(0);
    return;
  }
  // A raised line is sent as 1 and a lowered one as 2. Packet id 0 lies outside the range given to
  // requests.
  Codec()->SetSignals(dtr_ ? 1 : 2, rts_ ? 1 : 2, 0);
  SetSessionState(Step::kSignals, commandMs_);
}

void TQj02QueueIDChanel::SetPassword() {
  WriteConsole("Установка пароля");
  Codec()->SendPassword(password_);
  SetSessionState(Step::kPassword, commandMs_);
}

// Serves two phases: during set-up the answer leads on to the signal lines, and in a connected
// session it completes a port command. At any other step it is ignored.
void TQj02QueueIDChanel::OnPortConfigAnswer(uint16_t packetId) {
  if (CurrentStep() == Step::kPortConfig) {
    retries_ = 2;
    SetServiceSignals();
    return;
  }
  if (CurrentStep() != Step::kConnected) return;
  // A port command of the connected session is over with its answer.
  if (auto it = portCommands_.find(packetId); it != portCommands_.end()) {
    ForgetPacket(it->second);
    portCommands_.erase(it);
  }
  if (OnRecvPacketEvent) OnRecvPacketEvent(nullptr, 0, packetId);
}

bool TQj02QueueIDChanel::CanSetPort() const { return Codec() && CurrentStep() == Step::kConnected; }

// Repeating a tag before its answer arrives forgets the earlier packet, so one tag never holds two
// port entries. The packet is silent: its loss writes no console line but still raises
// OnLostPacketEvent.
void TQj02QueueIDChanel::EnterPortCommand(int32_t tag) {
  const auto t = static_cast<uint32_t>(tag);
  if (auto old = portCommands_.find(t); old != portCommands_.end()) ForgetPacket(old->second);
  portCommands_[t] = EnterPacket(t, true);
}

bool TQj02QueueIDChanel::SetUartParams(int32_t baud, uint16_t answerMs, uint16_t interByteMs, int32_t tag) {
  if (!CanSetPort()) return false;
  baudCode_ = BaudCode(static_cast<uint32_t>(baud));
  answerMs_ = answerMs;
  interByteMs_ = interByteMs;
  EnterPortCommand(tag);
  // The Modbus mode has no port command: nothing goes out, and the entry
  // waits until its time-out reports it lost.
  if (mode_ == kModeModbus) return true;
  const auto id = static_cast<uint16_t>(tag);
  if (mode_ == kModeUart1)
    Codec()->SetUart1Params(baudCode_, answerMs, interByteMs, 9000, 0, id);
  else
    Codec()->SetUart2Params(baudCode_, answerMs, interByteMs, 0, id);
  ShowTraffic(false, true);
  return true;
}

bool TQj02QueueIDChanel::SetUartSignals(uint8_t dtr, uint8_t rts, int32_t tag) {
  if (!CanSetPort() || mode_ != kModeUart1) return false;
  dtr_ = dtr != 0;
  rts_ = rts != 0;
  EnterPortCommand(tag);
  Codec()->SetSignals(dtr_ ? 1 : 2, rts_ ? 1 : 2, static_cast<uint16_t>(tag));
  ShowTraffic(false, true);
  return true;
}

// Outside the signal step this is the answer to SetUartSignals, and it ends like that of any port
// command.
void TQj02QueueIDChanel::OnSignalAnswer(uint16_t packetId) {
  if (CurrentStep() == Step::kSignals)
    EnterConnected(0);
  else
    OnPortConfigAnswer(packetId);
}

// Any nonzero result accepts the password. The retries and countdown are cleared first, so no
// time-out can send it again.
void TQj02QueueIDChanel::OnPasswordAnswer(uint8_t result) {
  if (CurrentStep() != Step::kPassword) return;
  retries_ = 0;
  countdown_ = 0;
  if (result != 0)
    EnterConnected(0);
  else
    Refuse("Неправильный пароль");
}

void TQj02QueueIDChanel::SendPacket(const uint8_t* data, int32_t length, uint16_t id) {
  const uint16_t n = static_cast<uint16_t>(length);
  switch (mode_) {
    case kModeUart1: Codec()->SendRecvUart1(data, n, 0, id); break;
    case kModeUart2: Codec()->SendRecvUart2(data, n, 0, id); break;
    // NRV counts 16-bit words: 10 bytes of data go out as 5 words.
    case kModeNrv: Codec()->NrvRequest(data, static_cast<uint16_t>(n / 2), id); break;
    default: Codec()->ModbusRequest(data, n, id); break;
  }
}

// The packet is the caller's copy, so it stays readable even if the event handler closes the
// session or sends more requests.
void TQj02QueueIDChanel::DeliverAnswer(const QUEUE_IDENT_STRUCT& packet, const uint8_t* data, uint16_t length) {
  if (OnRecvPacketEvent) {
    ShowTraffic(true, false);
    OnRecvPacketEvent(data, length, packet.tag);
  }
  if (!packet.silent && length == 0) WriteConsole("Нет ответа на команду");
}

bool TQj02QueueIDChanel::RepeatPacket(uint32_t tag, bool silent) {
  if (CurrentStep() != Step::kConnected || !Codec()) return false;
  auto it = lost_.find(tag);
  if (it == lost_.end()) return false;
  const uint16_t id = it->second;
  // Recording the packet again under its old number lets OnAnswer match the repeated answer to the
  // tag. The entry in lost_ stays, so the same loss can be repeated again until a new request uses
  // the tag.
  if (Outstanding().count(id) == 0) RecordPacket(id, tag, silent);
  Codec()->RepeatQueue(1, id);
  ShowTraffic(false, true);
  return true;
}

}  // namespace dortex::qj
