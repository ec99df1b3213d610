// Modem: the channel interface over a data call placed through an
// AT-command modem of the line layer.

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ModemDialogs.h"
#include "runtime/Channel.h"
#include "runtime/JQException.h"
#include "platform/gui/GuiEvents.h"
#include "platform/tapi/Tapi.h"
#include "transports/common/Link.h"

namespace {

using dortex::SerialIo;
using dortex::SerialPort;
using dortex::SerialStatus;
using dortex::tapi::TTapi;
using dortex::tapi::TTapiConnection;

// The library's line layer, made at load and freed at unload, and the
// delivery of call notifications into the GUI thread.
struct ModemLibrary {
  ModemLibrary() : tapi(std::make_unique<TTapi>()) {}
  ~ModemLibrary() {
    if (tapi) tapi->SetNotifySink(nullptr);
    if (sink && QCoreApplication::instance()) delete sink;
    tapi.reset();
  }
  std::unique_ptr<TTapi> tapi;
  dortex::QtMessageSink* sink = nullptr;
};
ModemLibrary gLib;

[[noreturn]] void Fail(int32_t code, const char* text) { throw JQException(code, text); }
[[noreturn]] void NotInitialised() { Fail(jq::kSocketError, "Модуль работы с модемом не инициализирован"); }

TTapi& Tapi() {
  if (!gLib.tapi) NotInitialised();
  return *gLib.tapi;
}

TTapiConnection* Conn(void* link) { return static_cast<TTapiConnection*>(link); }

// With a GUI, the call's notifications are handled in its thread (the
// thread that opens channels).
bool EnsureGuiDelivery() {
  if (!QCoreApplication::instance()) return false;
  if (!gLib.sink) {
    gLib.sink = new dortex::QtMessageSink([](const Message& m) {
      if (gLib.tapi) gLib.tapi->Dispatch(m);
    });
    gLib.tapi->SetNotifySink(gLib.sink);
  }
  return true;
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Dials and waits without a window (no GUI in the process): the
// notifications are handled in the call's thread.
bool DialWithoutWindow(TTapiConnection* c, int index) {
  if (!c->OpenLine(index) || !c->MakeCall(c->PhoneNumber)) return false;
  while (c->State() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return c->State() == 2;
}

bool DialModem(TTapiConnection* c) {
  TTapi& tapi = Tapi();
  if (tapi.LineCount() == 0) Fail(jq::kNoModems, "В системе отсутствуют установленные модемы");
  const bool gui = EnsureGuiDelivery();
  int index = 0;
  if (!Trimmed(c->ModemName).empty()) {
    int found = -1;
    for (size_t i = 0; i < tapi.LineCount(); ++i) {
      if (tapi.LineName(static_cast<int>(i)) != c->ModemName) continue;
      if (c->OnlyThisModem && c->OpenLine(static_cast<int>(i))) {
        // Placed without a dialog: the first transfer waits for the call.
        c->MakeCall(c->PhoneNumber);
        return true;
      }
      found = static_cast<int>(i);
    }
    if (c->OnlyThisModem || found < 0) return false;
    index = found;
  } else if (tapi.LineCount() >= 2 && gui) {
    dortex::modem::TSelectModem chooser;
    chooser.Execute(&tapi);
    index = chooser.SelectedIndex;
    if (index < 0) return false;
  }
  if (!gui) return DialWithoutWindow(c, index);
  dortex::modem::TDialingProcess dialog(nullptr, index, c);
  int result = dialog.exec();
  dialog.Detach();
  return result == dortex::modem::kResultOk;
}

void HangUpAndFree(TTapiConnection* c) {
  c->OnText = nullptr;
  c->OnState = nullptr;
  delete c;  // hangs up and leaves the line layer's connections
}

void* Open(const void* params) {
  const auto* p = static_cast<const stModemOpenParams*>(params);
  TTapi& tapi = Tapi();
  auto* c = new TTapiConnection(&tapi);
  bool connected = false;
  try {
    if (p) {
      c->PhoneNumber = p->PhoneNumber ? p->PhoneNumber : "";
      c->Timeout = p->Timeout;
      c->ModemName = p->ModemName ? p->ModemName : "";
      c->OnlyThisModem = p->OnlyThisModem;
    }
    connected = DialModem(c);
  } catch (const JQException&) {
    HangUpAndFree(c);
    throw;
  } catch (...) {
    HangUpAndFree(c);
    NotInitialised();
  }
  if (!connected) {
    HangUpAndFree(c);
    Fail(jq::kNotConnected, "Соединение не установлено");
  }
  return c;
}

// A call that would not drop is reported and its connection stays live:
// a later CloseChannel hangs up again and frees it.
void Close(void* link) {
  if (!gLib.tapi) NotInitialised();
  TTapiConnection* c = Conn(link);
  if (!c->HangUp()) Fail(jq::kHangUpFailed, "Невозможно прервать соединение");
  HangUpAndFree(c);
}

// A transfer needs a connected call: a call being placed is waited for.
void CheckLive(void* link) {
  TTapi& tapi = Tapi();
  TTapiConnection* c = Conn(link);
  while (c->State() == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!tapi.IsConnection(c)) Fail(jq::kNoChannel, "Соединение разорвано");
  }
  if (c->State() != 2) Fail(jq::kNoChannel, "Соединение разорвано");
}

SerialPort* Comm(void* link) {
  if (!gLib.tapi) NotInitialised();
  SerialPort* port = Conn(link)->CommHandle();
  if (!port) Fail(jq::kNotConnected, "Соединение не установлено");
  return port;
}

int32_t Write(void* link, const void* data, int32_t n) {
  SerialPort* port = Comm(link);
  COMMTIMEOUTS t = port->Timeouts();
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = static_cast<uint32_t>(Conn(link)->Timeout > 0 ? Conn(link)->Timeout : 1);
  port->SetTimeouts(t);
  SerialIo io = port->Write(data, n);
  // A write still running when the time is up is given up, not an error.
  if (io.status == SerialStatus::kFailed || io.status == SerialStatus::kCancelled)
    Fail(jq::kModemWrite, "Ошибка записи в порт");
  return 1;
}

int32_t Read(void* link, void* buffer, int32_t n) {
  SerialPort* port = Comm(link);
  COMMTIMEOUTS t{};
  const int32_t timeout = Conn(link)->Timeout;
  if (timeout > 0)
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(timeout);
  else
    t.ReadIntervalTimeout = SerialPort::kMaxDword;  // only what is there
  SerialIo io = port->ReadWith(buffer, n, t);
  // A read the line broke off (the call dropped) failed, whatever had come
  // before; one the time ended is judged by what came.
  if (io.status == SerialStatus::kFailed || io.status == SerialStatus::kCancelled)
    Fail(jq::kModemRead, "Ошибка чтения из порта");
  if (io.count <= 0) Fail(jq::kModemRead, "Данные не приняты");
  if (io.count < n) Fail(jq::kModemRead, "Данные приняты не полностью");
  return 1;
}

int32_t ClearInput(void* link) { return Comm(link)->PurgeInput() ? 1 : 0; }
int32_t ClearOutput(void* link) { return Comm(link)->PurgeOutput() ? 1 : 0; }

dortex::link::LinkBackend MakeBackend() {
  dortex::link::LinkBackend b;
  b.open = Open;
  b.close = Close;
  b.write = Write;
  b.read = Read;
  b.clearInput = ClearInput;
  b.clearOutput = ClearOutput;
  b.checkLive = CheckLive;
  b.badHandleCode = jq::kNoChannel;
  b.badHandleText = "Соединение разорвано";
  b.closeUnknownIsNoop = true;
  return b;
}

const dortex::link::LinkBackend kBackend = MakeBackend();
dortex::link::Link gLink(kBackend);

}  // namespace

DORTEX_CHANNEL_EXPORTS(gLink)

DORTEX_EXPORT void GetModemsList(std::vector<std::string>* names) {
  TTapi& tapi = Tapi();
  if (!names) return;
  for (size_t i = 0; i < tapi.LineCount(); ++i) names->push_back(tapi.LineName(static_cast<int>(i)));
}
