// Socket: the channel interface over a plain TCP connection to a network
// converter; the device protocol's bytes travel unchanged.

#include <cstdint>

#include "runtime/Channel.h"
#include "runtime/JQException.h"
#include "runtime/net/Socketcore.h"
#include "transports/common/Link.h"

namespace {

using dortex::TSyncSocket;

// Sockets need no start-up on this platform; the flag stays for the
// failure the interface defines.
bool gSocketsStarted = true;

// The wait for further bytes once an answer has begun.
constexpr int32_t kInterByteMs = 10;

TSyncSocket* Sock(void* link) { return static_cast<TSyncSocket*>(link); }

[[noreturn]] void Fail(int32_t code, const char* text) { throw JQException(code, text); }

void* Open(const void* params) {
  const auto* p = static_cast<const stSocketOpenParams*>(params);
  if (!gSocketsStarted) Fail(jq::kSocketError, "Ошибка инициализации SOCKET");
  auto* s = new TSyncSocket(p ? p->FirstByteTimeout : 0, kInterByteMs);
  if (!s->Create(0, "0")) {
    delete s;
    Fail(jq::kSocketError, "Ошибка SOCKET");
  }
  // The connection waits at most the first-byte time-out; a peer that
  // refuses it ends the same way, when that time has passed.
  if (!p || !p->Host || !s->Connect(p->Host, p->PortNumber)) {
    delete s;
    Fail(jq::kSocketError, "Ошибка соединения с адаптером");
  }
  return s;
}

void Close(void* link) { delete Sock(link); }

int32_t Write(void* link, const void* data, int32_t n) {
  TSyncSocket* s = Sock(link);
  if (s->Cancelled()) return 0;  // cancelled by the operator: nothing sent
  int32_t sent = s->Send(data, n);
  if (sent != n) {
    if (dortex::SocketLastError() == dortex::kSockInterrupted) return 0;
    Fail(jq::kSocketError, "Ошибка записи в SOCKET");
  }
  return n;
}

int32_t Read(void* link, void* buffer, int32_t n) {
  TSyncSocket* s = Sock(link);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  int32_t error = dortex::kSockOk;
  bool failed = false;
  // Pieces of an answer are collected: after each piece the library
  // sleeps as many ms as bytes are missing, plus 100, and then waits for
  // the next piece as for the first byte.
  while (got < n) {
    int32_t r = s->Receive(out + got, n - got);
    if (r <= 0) {
      failed = true;
      error = dortex::SocketLastError();
      break;
    }
    got += r;
    if (got < n && !s->Pause(n - got + 100)) {
      failed = true;
      error = dortex::kSockInterrupted;
      break;
    }
  }
  if (n > 0 && got >= n) return got;
  if (got == 0) {
    // A receive that failed, a meter silent for the first-byte time-out
    // included, is a fault of the socket; a wait the operator cancelled
    // ends as on a serial line; a request of nothing is no answer.
    if (failed && error != dortex::kSockInterrupted) Fail(jq::kSocketError, "Ошибка SOCKET");
    Fail(jq::kNoAnswer, "Прибор не отвечает");
  }
  Fail(jq::kNoAnswer, "Данные считаны не полностью");
}

// Bytes of an earlier answer that still wait are dropped before a request.
int32_t ClearInput(void* link) {
  TSyncSocket* s = Sock(link);
  uint8_t scrap[512];
  for (int32_t waiting = s->BytesWaiting(); waiting > 0; waiting = s->BytesWaiting()) {
    if (s->TAsyncSocket::Receive(scrap, waiting < 512 ? waiting : 512, MSG_DONTWAIT) <= 0) break;
  }
  return 0;
}
int32_t ClearOutput(void*) { return 0; }
int32_t CancelOnFn(void* link) { return Sock(link)->CancelOn() ? 1 : 0; }
int32_t CancelOffFn(void* link) { return Sock(link)->CancelOff() ? 1 : 0; }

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
  return b;
}

const dortex::link::LinkBackend kBackend = MakeBackend();
dortex::link::Link gLink(kBackend);

}  // namespace

DORTEX_CHANNEL_EXPORTS(gLink)
DORTEX_EXPORT void GetModemsList() {}
