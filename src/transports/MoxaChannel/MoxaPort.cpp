/*
 * Drives one serial port of the device server over two sockets: Data carries the meter's bytes,
 * Command carries requests and their replies. Open connects both or keeps neither, and the
 * exchanges here first ask Usable(). Speed, lines and flush are sent by SendCommand and judged
 * only by WaitReply, so each reply must be read before the next request goes out. Failures come
 * back as negative codes, which RaiseNPortError turns into exceptions.
 */
#include "MoxaPort.h"

#include "runtime/JQException.h"

namespace dortex::nport {

namespace {
// Sockets need no start-up on this platform.
constexpr bool kSocketsStarted = true;
}  // namespace

const char* ResultText(int32_t code) {
  switch (code) {
    case -1: return "Нет порта или порт не открыт";
    case -2: return "Неправильный параметр";
    case -3: return "Ошибка потока";
    case -4: return "Ошибка выделения памяти";
    case -100: return "Неправильный пароль";
    case -101: return "Таймаут сброса истек";
    case -102: return "Нет связи с адаптером";
    case -200: return "Ошибка соединения с адаптером";
    case -201: return "Ошибка инициализации SOCKET";
    case -202: return "Ошибка SOCKET";
    case -203: return "Истек таймаут";
    default: return "Неизвестная ошибка";
  }
}

// Zero and positive values pass, so a caller can hand over a byte count unchecked.
void RaiseNPortError(int32_t code) {
  if (code < 0) throw JQException(jq::kSocketError, ResultText(code));
}

int32_t TMoxaPort::Usable() const {
  if (!kSocketsStarted) return kNoSockets;
  if (!IsOpen()) return kNoPort;
  return 0;
}

int32_t TMoxaPort::Open(const std::string& host, int32_t portIndex, int32_t firstByteMs, int32_t interByteMs,
                        uint16_t dataPortBase, uint16_t commandPortBase) {
  if (!kSocketsStarted) return kNoSockets;
  // An earlier connection is dropped even if the new port number is then refused.
  Close();
  if (portIndex < 1 || portIndex > 16) return kNoPort;
  // The inter-byte time is meant for meter data only; the command socket gets 0 here and in
  // SetTimeouts.
  Command = std::make_unique<TSyncSocket>(firstByteMs, 0);
  Data = std::make_unique<TSyncSocket>(firstByteMs, interByteMs);
  if (!Command->Create(0, "0") || !Data->Create(0, "0")) {
    Close();
    return kSocketFailed;
  }
  // Ports count from 1, and each has its own pair of network ports. With bases 950 for data and
  // 966 for commands, port 3 uses 952 and 968.
  if (!Command->Connect(host, commandPortBase + portIndex - 1) || !Data->Connect(host, dataPortBase + portIndex - 1)) {
    Close();
    return kConnectFailed;
  }
  return 0;
}

void TMoxaPort::Close() {
  Data.reset();
  Command.reset();
}

int32_t TMoxaPort::Read(void* buffer, int32_t n) {
  if (int32_t r = Usable()) return r;
  return Data->Receive(buffer, n);
}

int32_t TMoxaPort::Write(const void* data, int32_t n) {
  if (int32_t r = Usable()) return r;
  return Data->Send(data, n);
}

int32_t TMoxaPort::SendCommand(const uint8_t* bytes, int32_t n) {
  // A send that failed shows up as a missing reply.
  Command->Send(bytes, n);
  return 0;
}

int32_t TMoxaPort::WaitReply(uint8_t code) {
  uint8_t reply[20];
  int32_t got = Command->Receive(reply, sizeof reply);
  // The reply must open with the request's own code and "OK"; bytes after that are ignored. A
  // short, missing or different reply gives kNoPort.
  if (got >= 3 && reply[0] == code && reply[1] == 'O' && reply[2] == 'K') return 0;
  return kNoPort;
}

int32_t TMoxaPort::SetBaudRate(int32_t rate) {
  if (int32_t r = Usable()) return r;
  const uint32_t u = static_cast<uint32_t>(rate);
  // Code, number of bytes that follow, then the speed with its low byte first: 9600 is 0x2580 and
  // goes out as 80 25 00 00.
  const uint8_t request[6] = {kCmdSetBaud, 0x04, uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  SendCommand(request, sizeof request);
  int32_t r = WaitReply(kCmdSetBaud);
  // Only a speed the server confirmed is the port's speed.
  if (r == 0) BaudRate = rate;
  return r;
}

int32_t TMoxaPort::SetLines(uint8_t dtr, uint8_t rts) {
  if (int32_t r = Usable()) return r;
  const uint8_t d = dtr ? 1 : 0, s = rts ? 1 : 0;
  const uint8_t request[4] = {kCmdSetLines, 0x02, d, s};
  SendCommand(request, sizeof request);
  int32_t r = WaitReply(kCmdSetLines);
  // As with the speed, the stored line states change only once the server has confirmed them.
  if (r == 0) {
    Dtr = d;
    Rts = s;
  }
  return r;
}

int32_t TMoxaPort::Flush(bool input, bool output) {
  if (!input && !output) return kBadParameter;
  if (int32_t r = Usable()) return r;
  // Mode 0 clears input, 1 output and 2 both.
  const uint8_t mode = (input && output) ? 2 : (input ? 0 : 1);
  const uint8_t request[3] = {kCmdFlush, 0x01, mode};
  SendCommand(request, sizeof request);
  if (input) {
    uint8_t scrap[512];
    // Bytes that have already reached this computer are dropped here, at most 512 a turn: 1200
    // waiting go as 512, 512 and 176. The base class's Receive is named outright, with
    // MSG_DONTWAIT, so that the loop cannot block.
    for (int32_t waiting = Data->BytesWaiting(); waiting > 0; waiting = Data->BytesWaiting()) {
      if (Data->TAsyncSocket::Receive(scrap, waiting < 512 ? waiting : 512, MSG_DONTWAIT) <= 0) break;
    }
  }
  return WaitReply(kCmdFlush);
}

int32_t TMoxaPort::SetTimeouts(int32_t firstByteMs, int32_t interByteMs) {
  // Without sockets nothing is stored; Open brings its own times.
  if (Command) Command->SetTimeouts(firstByteMs, 0);
  if (Data) Data->SetTimeouts(firstByteMs, interByteMs);
  return 0;
}

int32_t TMoxaPort::GetTimeouts(int32_t* firstByteMs, int32_t* interByteMs) const {
  if (Data) Data->GetTimeouts(firstByteMs, interByteMs);
  return 0;
}

void TMoxaPort::CancelOn() {
  // Read waits on Data and WaitReply on Command, so both sockets are told.
  if (Data) Data->CancelOn();
  if (Command) Command->CancelOn();
}

void TMoxaPort::CancelOff() {
  if (Data) Data->CancelOff();
  if (Command) Command->CancelOff();
}

}  // namespace dortex::nport
