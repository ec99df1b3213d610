// MoxaChannel: the channel interface over one serial port of a MOXA NPort
// serial device server.

#include <chrono>
#include <cstdlib>
#include <thread>

#include "MoxaPort.h"
#include "runtime/Channel.h"
#include "runtime/JQException.h"
#include "transports/common/Link.h"

namespace {

using dortex::nport::RaiseNPortError;
using dortex::nport::TMoxaPort;

// The server's port settles this long after its speed and lines were set.
// DORTEX_NPORT_SETTLE_MS shortens it for the simulator-driven tests.
int SettleMs() {
  if (const char* v = std::getenv("DORTEX_NPORT_SETTLE_MS")) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    // The whole text must be a number from 0 to 2000. "50" gives 50; "50ms" stops at the m and an
    // empty text has no digits, so both fall back to 2000.
    if (end != v && *end == '\0' && ms >= 0 && ms <= 2000) return static_cast<int>(ms);
  }
  return 2000;
}

TMoxaPort* Port(void* link) { return static_cast<TMoxaPort*>(link); }

[[noreturn]] void Fail(int32_t code, const char* text) { throw JQException(code, text); }

// Connects, sets the speed, then the lines. Each step runs only if those before it gave 0, so r
// keeps the first error; null parameters count as a bad parameter.
void* Open(const void* params) {
  const auto* p = static_cast<const stNPortOpenParams*>(params);
  auto* port = new (std::nothrow) TMoxaPort;
  if (!port) RaiseNPortError(dortex::nport::kNoMemory);
  int32_t r = p ? port->Open(p->Host ? p->Host : "", p->PortIndex, p->FirstByteTimeout, p->InterByteTimeout,
                             p->DataPortBase, p->CommandPortBase)
                : dortex::nport::kBadParameter;
  if (r == 0) r = port->SetBaudRate(p->BaudRate);
  if (r == 0) r = port->SetLines(p->Dtr, p->Rts);
  if (r != 0) {
    // RaiseNPortError throws and the caller gets no handle, so the port must be freed first.
    delete port;
    RaiseNPortError(r);
  }
  // Only a port that was fully set up waits here; a failure is raised without the delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs()));
  return port;
}

// The port owns its two sockets, so they go with it.
void Close(void* link) { delete Port(link); }

int32_t Write(void* link, const void* data, int32_t n) {
  TMoxaPort* port = Port(link);
  if (port->Cancelled()) return 0;  // cancelled by the operator: nothing sent
  int32_t r = port->Write(data, n);
  // The socket error is read straight after the failed write, before another call can change it.
  // An interrupted send then ends like a cancelled one, with 0 and no exception.
  if (r < 0 && dortex::SocketLastError() == dortex::kSockInterrupted) return 0;
  RaiseNPortError(r);
  return r;
}

int32_t Read(void* link, void* buffer, int32_t n) {
  int32_t r = Port(link)->Read(buffer, n);
  if (r < 0) {
    // A failed receive, a meter silent for the first-byte time-out
    // included, raises the result's text; a wait the operator cancelled
    // ends as on a serial line.
    if (r == -1 && dortex::SocketLastError() == dortex::kSockInterrupted) Fail(jq::kNoAnswer, "Прибор не отвечает");
    RaiseNPortError(r);
  }
  // A normal return means the full n bytes came. With n = 10, a result of 0 raises the
  // silent-meter text and 7 the incomplete one.
  if (r == 0) Fail(jq::kNoAnswer, "Прибор не отвечает");
  if (r < n) Fail(jq::kNoAnswer, "Данные считаны не полностью");
  return r;
}

int32_t ClearInput(void* link) { return Port(link)->Flush(true, false); }
int32_t ClearOutput(void* link) { return Port(link)->Flush(false, true); }
int32_t CancelOnFn(void* link) {
  Port(link)->CancelOn();
  return 1;
}
int32_t CancelOffFn(void* link) {
  Port(link)->CancelOff();
  return 1;
}
int32_t SetRts(void* link) { return Port(link)->SetRTS(); }
int32_t ClrRts(void* link) { return Port(link)->ClrRTS(); }
int32_t SetDtr(void* link) { return Port(link)->SetDTR(); }
int32_t ClrDtr(void* link) { return Port(link)->ClrDTR(); }

int32_t GetState(void* link, DCB* dcb) {
  if (!dcb) return 0;
  *dcb = DCB{};
  dcb->DCBlength = 28;
  // Only the speed comes from the port. These zeros say nothing about its real DTR, RTS or
  // character format.
  dcb->DtrControl = dcb->RtsControl = dcb->ByteSize = dcb->Parity = dcb->StopBits = 0;
  const int32_t baud = Port(link)->BaudRate;
  dcb->BaudRate = static_cast<uint32_t>(baud);
  return baud;
}

// Only BaudRate is taken from the structure; the other fields are ignored.
int32_t SetState(void* link, const DCB* dcb) {
  if (!dcb) RaiseNPortError(dortex::nport::kBadParameter);
  // A speed the server refused is raised; the port keeps its old speed.
  int32_t r = Port(link)->SetBaudRate(static_cast<int32_t>(dcb->BaudRate));
  RaiseNPortError(r);
  return r;
}

int32_t GetTimeouts(void* link, COMMTIMEOUTS* t) {
  if (!t) return 0;
  *t = COMMTIMEOUTS{};
  // The zeros stand if the port has no data socket, since TMoxaPort::GetTimeouts then leaves both
  // values untouched.
  int32_t first = 0, inter = 0;
  Port(link)->GetTimeouts(&first, &inter);
  // The gap between bytes travels as the interval and the first-byte time as the total constant:
  // 50 and 1000 are reported as ReadIntervalTimeout 50 and ReadTotalTimeoutConstant 1000.
  // SetTimeouts must keep the same mapping.
  t->ReadIntervalTimeout = static_cast<uint32_t>(inter);
  t->ReadTotalTimeoutConstant = static_cast<uint32_t>(first);
  return 0;
}

// Takes only the two read times; the multiplier and the write times are ignored.
int32_t SetTimeouts(void* link, const COMMTIMEOUTS* t) {
  if (!t) return 0;
  return Port(link)->SetTimeouts(static_cast<int32_t>(t->ReadTotalTimeoutConstant),
                                 static_cast<int32_t>(t->ReadIntervalTimeout));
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
  return b;
}

// Must stay above gLink, which is built from it: objects in one source file are initialised in the
// order of their definitions.
const dortex::link::LinkBackend kBackend = MakeBackend();
dortex::link::Link gLink(kBackend);

}  // namespace

DORTEX_CHANNEL_EXPORTS(gLink)
DORTEX_EXPORT void GetModemsList() {}
