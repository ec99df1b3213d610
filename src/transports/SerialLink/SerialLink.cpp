// SerialLink: the channel interface over a serial port of the computer.

#include <string>

#include "runtime/Channel.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "platform/serial/SerialPort.h"
#include "transports/common/Link.h"

namespace {

using dortex::SerialIo;
using dortex::SerialPort;
using dortex::SerialStatus;

struct SerialChannel {
  SerialPort port;
};

SerialPort& Port(void* link) { return static_cast<SerialChannel*>(link)->port; }

[[noreturn]] void NoAnswer() { throw JQException(jq::kNoAnswer, "Прибор не отвечает"); }

[[noreturn]] void CommandFailed(const char* text) { throw JQException(jq::kCommandFailed, text); }

void* Open(const void* params) {
  const auto* p = static_cast<const stSerialOpenParams*>(params);
  std::string path = p && p->Port ? ResolveSerialPort(p->Port) : std::string();
  auto* channel = new SerialChannel;
  if (path.empty() || !channel->port.Open(path)) {
    delete channel;
    throw JQException(jq::kPortNotOpen, "COM-порт не открыт");
  }
  // A port that refuses the line settings or time-outs stays open with
  // its earlier settings.
  DCB dcb;
  if (channel->port.GetState(&dcb)) {
    dcb.BaudRate = static_cast<uint32_t>(p->BaudRate);
    dcb.DtrControl = static_cast<uint8_t>(p->DtrControl & 3);
    dcb.RtsControl = static_cast<uint8_t>(p->RtsControl & 3);
    dcb.ByteSize = 8;
    dcb.Parity = 0;
    dcb.StopBits = 0;
    channel->port.SetState(dcb);
  }
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = static_cast<uint32_t>(p->ReadIntervalTimeout);
  t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(p->ReadTotalTimeoutMultiplier);
  t.ReadTotalTimeoutConstant = static_cast<uint32_t>(p->ReadTotalTimeoutConstant);
  channel->port.SetTimeouts(t);
  return channel;
}

void Close(void* link) { delete static_cast<SerialChannel*>(link); }

int32_t Write(void* link, const void* data, int32_t n) {
  // 0 when cancelled (before or during the write) or when the line failed.
  SerialIo io = Port(link).Write(data, n);
  return io.status == SerialStatus::kDone ? 1 : 0;
}

int32_t Read(void* link, void* buffer, int32_t n) {
  SerialPort& port = Port(link);
  if (port.Cancelled()) NoAnswer();
  SerialIo io = port.Read(buffer, n);
  if (io.count <= 0) NoAnswer();
  // Some bytes came: a cancelled or broken read reports failure without
  // an exception; a read ended by the time-outs is a success.
  return (io.status == SerialStatus::kCancelled || io.status == SerialStatus::kFailed) ? 0 : 1;
}

// The purge's own result is not reported; the result is that of clearing
// the port's error state afterwards.
int32_t ClearInput(void* link) {
  Port(link).PurgeInput();
  return Port(link).ClearErrors() ? 1 : 0;
}
int32_t ClearOutput(void* link) {
  Port(link).PurgeOutput();
  return Port(link).ClearErrors() ? 1 : 0;
}
int32_t CancelOnFn(void* link) { return Port(link).CancelOn() ? 1 : 0; }
int32_t CancelOffFn(void* link) { return Port(link).CancelOff() ? 1 : 0; }

int32_t SetRts(void* link) {
  if (!Port(link).SetRts(true)) CommandFailed("Невозможно выполнить команду SetRTS()");
  return 1;
}
int32_t ClrRts(void* link) {
  if (!Port(link).SetRts(false)) CommandFailed("Невозможно выполнить команду ClrRTS()");
  return 1;
}
int32_t SetDtr(void* link) {
  if (!Port(link).SetDtr(true)) CommandFailed("Невозможно выполнить команду SetDTR()");
  return 1;
}
int32_t ClrDtr(void* link) {
  if (!Port(link).SetDtr(false)) CommandFailed("Невозможно выполнить команду ClrDTR()");
  return 1;
}
int32_t GetState(void* link, DCB* dcb) {
  if (!dcb || !Port(link).GetState(dcb)) CommandFailed("Невозможно выполнить команду GetChannelState()");
  return 1;
}
int32_t SetState(void* link, const DCB* dcb) {
  if (!dcb || !Port(link).SetState(*dcb)) CommandFailed("Невозможно выполнить команду SetChannelState()");
  return 1;
}
int32_t GetTimeouts(void* link, COMMTIMEOUTS* t) {
  if (!t || !Port(link).IsOpen()) CommandFailed("Невозможно выполнить команду GetChannelTimeouts()");
  *t = Port(link).Timeouts();
  return 1;
}
int32_t SetTimeouts(void* link, const COMMTIMEOUTS* t) {
  if (!t || !Port(link).SetTimeouts(*t)) CommandFailed("Невозможно выполнить команду SetChannelTimeouts()");
  return 1;
}

dortex::link::LinkBackend MakeBackend() {
  dortex::link::LinkBackend b;
  b.open = Open;
  b.close = Close;
  b.write = Write;
  b.read = Read;
  b.clearInput = ClearInput;
  b.clearOutput = ClearOutput;
  b.cancelOn = CancelOnFn;
  b.cancelOff = CancelOffFn;
  b.setRts = SetRts;
  b.clrRts = ClrRts;
  b.setDtr = SetDtr;
  b.clrDtr = ClrDtr;
  b.getState = GetState;
  b.setState = SetState;
  b.getTimeouts = GetTimeouts;
  b.setTimeouts = SetTimeouts;
  // A handle that was never opened or is closed is refused instead of
  // being used.
  b.badHandleCode = jq::kPortNotOpen;
  b.badHandleText = "COM-порт не открыт";
  return b;
}

const dortex::link::LinkBackend kBackend = MakeBackend();
dortex::link::Link gLink(kBackend);

}  // namespace

DORTEX_CHANNEL_EXPORTS(gLink)
DORTEX_EXPORT void GetModemsList() {}
