/*
 * Places calls over AT-command modems and turns the modem's answers into call events. The
 * configured lines are read from the settings, and a connection opens a line's serial port before
 * it can dial. Dialling and the watch over the connected call run in a worker thread. Its events
 * go through Notify, either posted to the sink or dispatched at once, and Dispatch finds the
 * connection by id and lets it update its state and call its owner back. pendingInput_ has no
 * lock, so hang-up stops the worker before it talks to the modem itself.
 */
#include "platform/tapi/Tapi.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "runtime/Extfunctions.h"
#include "runtime/Logging.h"
#include "runtime/TextUtil.h"
#include "runtime/settings/SettingsStore.h"

namespace dortex::tapi {

namespace {

using Clock = std::chrono::steady_clock;

// One counter serves the connections of all TTapi objects. A queued message names its connection
// by this id, so a late one cannot reach a newer connection that happens to occupy the same
// address.
std::atomic<uint64_t> gNextId{1};

// The speed the line layer sets on the modem's port.
constexpr uint32_t kModemBaud = 19200;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Result codes must match whole lines, apart from CONNECT, which may carry more text, as in
// "CONNECT 19200". An echoed "ATZ" is therefore no result.
bool IsResult(const std::string& line) {
  static const char* kResults[] = {"OK", "ERROR", "BUSY", "NO CARRIER", "NO DIALTONE", "NO DIAL TONE",
                                   "NO ANSWER", "RINGING", "DELAYED", "BLACKLISTED"};
  if (StartsWith(line, "CONNECT")) return true;
  for (const char* r : kResults)
    if (line == r) return true;
  return false;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // An empty or all-blank string ends here; the substr below needs a valid first position.
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool HasControl(const std::string& s) {
  // The cast matters where char is signed: bytes of UTF-8 Cyrillic text would be negative there
  // and count as below 0x20.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

// The texts are string literals, so the pointer stays valid. kCallUnknown and values outside the
// enum get the default text.
const char* CallEventText(int32_t event) {
  switch (event) {
    case kCallIdle: return "Линия в состоянии ожидания";
    case kCallOffering: return "Прием вызова";
    case kCallAccepted: return "Вызов принят";
    case kCallDialTone: return "Линия готова";
    case kCallDialing: return "Набор номера ";
    case kCallRingBack: return "Обратный звонок";
    case kCallBusy: return "Линия занята";
    case kCallSpecialInfo: return "Обмен служебной информацией";
    case kCallConnected: return "Соединение установлено";
    case kCallProceeding: return "Ожидание ответа";
    case kCallOnHold: return "Пауза";
    case kCallDisconnected: return "Соединение разорвано";
    case kCallRequestFailed: return "Ошибка вызова TAPI функции";
    default: return "Состояние линии не определено";
  }
}

// ---- the configured lines ------------------------------------------------------

std::vector<TapiLineEntry> ReadModemLines(SettingsStore& store) {
  std::vector<std::string> keys = store.SubKeys(kModemsKey);
  // Modems in the order of their numbers; other names after them.
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return std::strtol(a.c_str(), nullptr, 10) < std::strtol(b.c_str(), nullptr, 10);
  });
  std::vector<TapiLineEntry> lines;
  for (const std::string& k : keys) {
    const std::string key = std::string(kModemsKey) + "\\" + k;
    TapiLineEntry e;
    // A modem without a Name value goes by the name of its sub-key.
    e.name = store.ReadString(key, "Name", k).substr(0, 255);
    e.port = store.ReadString(key, "Port", "");
    e.init = store.ReadString(key, "Init", "");
    e.noAnswerMs = store.ReadInteger(key, "NoAnswerTimeout", kDefaultNoAnswerMs);
    // A skipped sub-key uses up no device id: with "1", "2" and "3" where "2" has no port, the ids
    // are 0 and 1. The limit of 255 lines keeps the ids within 0 to 254, which fits uint8_t.
    if (e.port.empty() || lines.size() >= kMaxLines) continue;
    // The id must equal the position in the list, because MakeCall passes it to TTapi::Line as an
    // index.
    e.deviceId = static_cast<uint8_t>(lines.size());
    lines.push_back(e);
  }
  return lines;
}

// The checks run in order and the first one that fails gives the text, so a line with several
// faults reports one at a time.
std::string CheckModemLine(const TapiLineEntry& line, const std::vector<TapiLineEntry>& lines, int self) {
  if (Trim(line.name).empty()) return "Укажите имя модема.";
  if (line.name != Trim(line.name) || HasControl(line.name))
    return "Имя модема не должно начинаться или кончаться пробелом и содержать управляющие символы.";
  if (line.name.size() > 255) return "Имя модема слишком длинное.";
  for (size_t i = 0; i < lines.size(); ++i)
    if (static_cast<int>(i) != self && EqualsNoCase(lines[i].name, line.name))
      return "Модем с именем \"" + line.name + "\" уже есть.";
  if (line.port.empty()) return "Укажите порт модема.";
  if (HasControl(line.port) || ResolveSerialPort(line.port).empty())
    return "Порт \"" + line.port + "\" недопустим: укажите имя порта, например ttyUSB0 или COM1.";
  if (HasControl(line.init)) return "Строка инициализации должна быть одной строкой без управляющих символов.";
  if (line.init.size() > 255) return "Строка инициализации слишком длинная.";
  // The limits are in seconds and the field in milliseconds: 1 to 600 s means 1000 to 600000, both
  // ends allowed.
  if (line.noAnswerMs < kMinNoAnswerSeconds * 1000 || line.noAnswerMs > kMaxNoAnswerSeconds * 1000)
    return "Время ожидания ответа должно быть от " + std::to_string(kMinNoAnswerSeconds) + " до " +
           std::to_string(kMaxNoAnswerSeconds) + " с.";
  return {};
}

bool WriteModemLines(SettingsStore& store, const std::vector<TapiLineEntry>& lines) {
  if (lines.size() > kMaxLines) return false;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!CheckModemLine(lines[i], lines, static_cast<int>(i)).empty()) return false;
  // The lines are written over the old ones first and the keys left over
  // removed after, so a failed write never leaves fewer lines than before.
  std::vector<std::string> numbers;
  for (size_t i = 0; i < lines.size(); ++i) {
    numbers.push_back(std::to_string(i + 1));
    const std::string key = std::string(kModemsKey) + "\\" + numbers.back();
    const TapiLineEntry& e = lines[i];
    if (!store.WriteString(key, "Name", e.name) || !store.WriteString(key, "Port", e.port) ||
        !store.WriteString(key, "Init", e.init) || !store.WriteInteger(key, "NoAnswerTimeout", e.noAnswerMs))
      return false;
  }
  // After three lines are replaced by two, numbers holds "1" and "2", and key "3" is deleted here.
  for (const std::string& k : store.SubKeys(kModemsKey))
    if (std::find(numbers.begin(), numbers.end(), k) == numbers.end() &&
        !store.DeleteKey(std::string(kModemsKey) + "\\" + k))
      return false;
  return true;
}

// ---- TTapi -------------------------------------------------------------------

TTapi::TTapi() : Lines(ReadModemLines(SettingsStore::Instance())) {}

// Connections still registered are owned and deleted here, so they must have been created with
// new. The list is copied because each deletion calls Unregister, which takes mutex_ and changes
// connections_; deleting under the lock would deadlock.
TTapi::~TTapi() {
  SetNotifySink(nullptr);
  std::vector<TTapiConnection*> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left = connections_;
  }
  for (TTapiConnection* c : left) delete c;
}

std::string TTapi::LineName(int index) const {
  const TapiLineEntry* e = Line(index);
  return e ? e->name : std::string();
}

int TTapi::LineDeviceId(int index) const {
  const TapiLineEntry* e = Line(index);
  return e ? e->deviceId : -1;
}

const TapiLineEntry* TTapi::Line(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= Lines.size()) return nullptr;
  return &Lines[static_cast<size_t>(index)];
}

// The handle is only compared with the registered addresses, never dereferenced, so a pointer to a
// deleted connection may be asked about.
bool TTapi::IsConnection(const void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle && std::find(connections_.begin(), connections_.end(), handle) != connections_.end();
}

void TTapi::SetNotifySink(IMessageSink* sink) { sink_.store(sink); }

void TTapi::Register(TTapiConnection* c) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(connections_.begin(), connections_.end(), c) == connections_.end()) connections_.push_back(c);
}

void TTapi::Unregister(TTapiConnection* c) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
}

// With a sink the event is only queued, and the worker goes on before it is handled. Without one,
// CallbackFunc and the owner's callbacks run right here in the calling thread.
void TTapi::Notify(TTapiConnection* c, int32_t event) {
  IMessageSink* sink = sink_.load();
  if (sink) {
    sink->Post(kCallMessage, static_cast<uintptr_t>(c->Id()), event);
    return;
  }
  Dispatch(Message{kCallMessage, static_cast<uintptr_t>(c->Id()), event});
}

void TTapi::Dispatch(const Message& m) {
  if (m.msg != kCallMessage) return;
  TTapiConnection* target = nullptr;
  {
    // The lock covers the search only. An owner's callback may create, delete or look up
    // connections, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    for (TTapiConnection* c : connections_)
      if (c->Id() == m.wparam) target = c;
  }
  // A notification of a connection that is gone is dropped.
  if (target) target->CallbackFunc(static_cast<int32_t>(m.lparam));
}

// ---- TTapiConnection -----------------------------------------------------------

TTapiConnection::TTapiConnection(TTapi* owner) : owner_(owner), id_(gNextId++) { owner_->Register(this); }

// The hang-up comes first because the worker uses this object's members.
TTapiConnection::~TTapiConnection() {
  HangUp();
  owner_->Unregister(this);
}

bool TTapiConnection::OpenLine(int index) {
  HangUp();
  const TapiLineEntry* line = owner_->Line(index);
  if (!line) return false;
  deviceId_ = line->deviceId;
  std::string path = ResolveSerialPort(line->port);
  if (path.empty() || !port_.Open(path)) return false;
  DCB dcb;
  // A port whose settings cannot be read keeps them as they are, and the line still counts as
  // open.
  if (port_.GetState(&dcb)) {
    dcb.BaudRate = kModemBaud;
    dcb.DtrControl = 1;
    dcb.RtsControl = 1;
    port_.SetState(dcb);
  }
  // Bytes received earlier must not be taken for the answer to the first command.
  port_.PurgeInput();
  return true;
}

bool TTapiConnection::MakeCall(const std::string& number) {
  if (!port_.IsOpen() || deviceId_ < 0) return false;
  // Assigning to a std::thread that is still joinable would terminate the program, so an earlier
  // worker is ended first.
  StopWorker();
  const TapiLineEntry* line = owner_->Line(deviceId_);
  if (!line) return false;
  // Reported before the thread starts, so the owner hears state 1 ahead of any event of the call.
  if (OnState) OnState(1);
  state_ = 1;
  // The number and the line entry are copied, so the thread depends on neither the caller's string
  // nor the list in Lines.
  worker_ = std::thread([this, number, entry = *line] { Dial(number, entry); });
  return true;
}

void TTapiConnection::StopWorker() {
  // A worker that has finished but was not joined is still joinable and goes through the steps
  // below too.
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();  // the call's own thread ends by itself
    return;
  }
  // Two waits have to be broken: stop_ wakes the poll in Monitor, and CancelOn ends a read in
  // WaitResult. Both are taken back after the join, or the commands HangUp sends next could not
  // read their answers.
  stop_.Set();
  port_.CancelOn();
  worker_.join();
  stop_.Reset();
  port_.CancelOff();
}

bool TTapiConnection::HangUp() {
  // 1 is dialling, 2 connected, 0 idle. After the remote side's hang-up has been handled the state
  // is 0, so neither exchange below takes place and only the port is closed.
  const bool connected = state_.load() == 2;
  const bool dialling = state_.load() == 1;
  StopWorker();
  comm_ = nullptr;
  bool ok = true;
  if (port_.IsOpen()) {
    if (dialling) Send("\r");  // any character ends the dialling
    if (connected) {
      // Dropping DTR ends the call; where the driver has no DTR, the modem
      // goes back to its commands and is told to hang up.
      // The modem answers "+++" once it is back at its commands, and ATH
      // with a result of its own: each is judged by its own answer.
      if (!port_.SetDtr(false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(owner_->guardMs));
        // Leftover call data must not be read as the modem's answer to "+++".
        pendingInput_.clear();
        Send("+++");
        std::this_thread::sleep_for(std::chrono::milliseconds(owner_->guardMs));
        std::string result;
        // ATH is sent only after "+++" was answered with OK. Any other outcome makes the result
        // false, but the port is closed all the same.
        ok = WaitResult(&result, owner_->commandMs) && result == "OK" &&
             Command("ATH", &result, owner_->commandMs) && result == "OK";
      }
    }
    port_.Close();
  }
  state_ = 0;
  return ok;
}

void TTapiConnection::CallbackFunc(int32_t event) {
  std::string text = CallEventText(event);
  switch (event) {
    // The state goes first, then its text: an owner that ends the call on
    // the state (and clears OnText) hears no text of it.
    case kCallDialing:
      text += PhoneNumber;
      if (OnState) OnState(1);
      state_ = 1;
      if (OnText) OnText(text);
      return;
    case kCallConnected:
      // Set before OnState, so that the owner can fetch CommHandle inside the callback.
      comm_ = &port_;
      if (OnState) OnState(2);
      state_ = 2;
      if (OnText) OnText(text);
      return;
    case kCallDisconnected:
      // The transfers lose the line at once; the port itself is closed by
      // the hang-up of the owner.
      comm_ = nullptr;
      // Ends a transfer's read that is still waiting on the dead line. StopWorker takes the cancel
      // back at the next hang-up.
      if (state_.load() == 2) port_.CancelOn();
      if (OnState) OnState(0);
      state_ = 0;
      if (OnText) OnText(text);
      return;
    case kCallRequestFailed:
      if (state_.load() == 1) state_ = 0;
      if (OnText) OnText(text);
      LogError(std::string("[") + "TTapiConnection::CallbackFunc" + "] " + "TAPI : " + text);
      return;
    default:
      if (OnText) OnText(text);
      return;
  }
}

void TTapiConnection::Send(const std::string& text) { port_.Write(text.data(), static_cast<int32_t>(text.size())); }

bool TTapiConnection::Command(const std::string& text, std::string* result, int ms) {
  Send(text + "\r");
  return WaitResult(result, ms);
}

// Reads lines until a result code of the modem; echoed commands and other
// lines are skipped.
bool TTapiConnection::WaitResult(std::string* result, int ms) {
  // One deadline covers the whole wait, so skipped lines do not lengthen it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t eol;
    // CR and LF each end a line. "\r\nOK\r\n" gives two empty lines, which are no result, then
    // "OK"; the last "\n" stays buffered, as does any unfinished line, until more input comes.
    while ((eol = pendingInput_.find_first_of("\r\n")) != std::string::npos) {
      std::string line = Trim(pendingInput_.substr(0, eol));
      pendingInput_.erase(0, eol + 1);
      if (IsResult(line)) {
        *result = line;
        return true;
      }
    }
    // Tested after the buffered lines, so a result already received counts even when the time is
    // up.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 20;
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(left);
    char buf[64];
    SerialIo io = port_.ReadWith(buf, sizeof buf, t);
    pendingInput_.append(buf, static_cast<size_t>(io.count));
    // A read that merely timed out goes round again and ends by the deadline.
    if (io.status == SerialStatus::kCancelled || io.status == SerialStatus::kFailed) return false;
  }
}

void TTapiConnection::Dial(std::string number, TapiLineEntry line) {
  pendingInput_.clear();
  std::string result;
  const int commandMs = owner_->commandMs;
  // The modem must answer OK to ATZ and then to the init string, if there is one, each within
  // commandMs. A failure caused by a hang-up is not reported, since the owner asked for it.
  if (!Command("ATZ", &result, commandMs) || result != "OK" ||
      (!line.init.empty() && (!Command(line.init, &result, commandMs) || result != "OK"))) {
    if (!stop_.IsSet()) owner_->Notify(this, kCallRequestFailed);
    return;
  }
  // This says only that the modem took its set-up commands; the number has not been sent yet.
  owner_->Notify(this, kCallDialTone);
  Send("ATD" + number + "\r");
  owner_->Notify(this, kCallDialing);
  owner_->Notify(this, kCallProceeding);
  // The time runs from the sending of the number, and RINGING does not restart it: with 120000 ms,
  // a RINGING after 8 s leaves 112000 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(line.noAnswerMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !WaitResult(&result, static_cast<int>(left))) {
      // WaitResult also returns false when cancelled, so stop_ tells a hang-up from a modem that
      // stayed silent.
      if (stop_.IsSet()) return;
      Send("\r");  // no answer in time: the dialling is given up
      owner_->Notify(this, kCallDisconnected);
      return;
    }
    if (result == "RINGING") {
      owner_->Notify(this, kCallRingBack);
      continue;
    }
    break;
  }
  if (StartsWith(result, "CONNECT")) {
    pendingInput_.clear();
    // Notified before the watch begins, so the loss of the call is never reported ahead of its
    // connection.
    owner_->Notify(this, kCallConnected);
    Monitor();
    return;
  }
  // A busy line gives two events: this one changes only the text, and the kCallDisconnected that
  // follows sets the state to 0.
  if (result == "BUSY") owner_->Notify(this, kCallBusy);
  if (result == "ERROR")
    owner_->Notify(this, kCallRequestFailed);
  else
    owner_->Notify(this, kCallDisconnected);
}

// Watches the connected call for the loss of carrier: the carrier-detect
// line falling, or the port hanging up.
void TTapiConnection::Monitor() {
  bool known = false;
  // A fall of carrier counts only once carrier has been seen. On a cable or driver that never
  // shows it, the call would otherwise end at the first check.
  bool carrierSeen = port_.CarrierDetect(&known) && known;
  for (;;) {
    // No events are requested for the port, as poll reports hang-up and errors regardless.
    // Incoming data is left to the transfer and does not wake the loop.
    pollfd p[2] = {{port_.fd(), 0, 0}, {stop_.fd(), POLLIN, 0}};
    // poll does not signal a change of carrier, so the wait is cut to 100 ms and the carrier line
    // is sampled after each one.
    int r = ::poll(p, 2, 100);
    if (r < 0) continue;
    // Checked before the port, so that a local hang-up ends the watch without a disconnect event.
    if (p[1].revents & POLLIN) return;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    bool dcdKnown = false;
    bool dcd = port_.CarrierDetect(&dcdKnown);
    if (dcdKnown && dcd) carrierSeen = true;
    if (dcdKnown && carrierSeen && !dcd) break;
  }
  owner_->Notify(this, kCallDisconnected);
}

}  // namespace dortex::tapi
