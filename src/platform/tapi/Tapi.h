#pragma once

// The telephone line layer over AT-command modems. The modems are those
// configured in the settings, one sub-key per modem under kModemsKey
// ("1", "2", ...) with the values "Name" (the line name shown and chosen),
// "Port" (the serial port the modem sits on, as a port name: "ttyUSB0" or
// "COMn"), "Init" (the initialisation string sent after ATZ, may be empty)
// and "NoAnswerTimeout" (ms a dialled call may take to answer, 120000).
//
// A call: ATZ, the init string, ATD with the number; the modem's result
// (CONNECT, BUSY, NO CARRIER, NO DIALTONE, NO ANSWER, ERROR or silence)
// becomes call states with their status texts. Hang-up drops DTR, and
// "+++" and ATH where the driver cannot drop it; carrier loss during the
// call is the remote hang-up.
//
// The call runs in a thread of its own. Its notifications are handled by
// TTapi::Dispatch: in the thread given by SetNotifySink (the GUI thread,
// whose dialogs show the state), or, without a sink, at once in the call's
// thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Export.h"
#include "runtime/net/CancelEvent.h"
#include "runtime/events/MessageQueue.h"
#include "platform/serial/SerialPort.h"

namespace dortex {
class SettingsStore;
}

namespace dortex::tapi {

inline constexpr const char* kModemsKey = "Software\\ОРТАКОН\\Дортекс 4\\modems";

// The message that carries a call notification: wparam the connection's id,
// lparam the CallEvent.
inline constexpr uint32_t kCallMessage = 0x0400 + 301;

enum CallEvent : int32_t {
  kCallIdle = 0,
  kCallOffering,
  kCallAccepted,
  kCallDialTone,
  kCallDialing,
  kCallRingBack,
  kCallBusy,
  kCallSpecialInfo,
  kCallConnected,
  kCallProceeding,
  kCallOnHold,
  kCallDisconnected,
  kCallUnknown,
  kCallRequestFailed,  // the modem refused or ignored a command
};

// The status text of a call event ("Набор номера " is followed by the
// number by the caller).
DORTEX_API const char* CallEventText(int32_t event);

struct TapiLineEntry {
  std::string name;
  uint8_t deviceId = 0;
  std::string port;
  std::string init;
  int32_t noAnswerMs = 120000;
  bool operator==(const TapiLineEntry&) const = default;
};

// The no-answer time-out a line may be given, in seconds.
inline constexpr int32_t kMinNoAnswerSeconds = 1;
inline constexpr int32_t kMaxNoAnswerSeconds = 600;
inline constexpr int32_t kDefaultNoAnswerMs = 120000;
// The most lines the layer serves.
inline constexpr size_t kMaxLines = 255;

// The configured modem lines in the order of their numbers (sub-keys that
// are no numbers after them); a sub-key without a port is no line. The
// device ids are the positions in the list.
DORTEX_API std::vector<TapiLineEntry> ReadModemLines(SettingsStore& store);

// Why a line cannot be configured, in the operator's words; empty when it
// can. lines is the whole list and self the line's place in it (-1 for a
// line not in it yet): names are unique regardless of case. The port must
// be a port name (no path), the init string one line, the time-out within
// kMinNoAnswerSeconds..kMaxNoAnswerSeconds.
DORTEX_API std::string CheckModemLine(const TapiLineEntry& line, const std::vector<TapiLineEntry>& lines, int self);

// Replaces the configured lines by lines, numbered "1", "2", ... in their
// order. A list with a line CheckModemLine refuses, or with more than
// kMaxLines lines, is not written at all; false then or when the settings
// file cannot be written.
DORTEX_API bool WriteModemLines(SettingsStore& store, const std::vector<TapiLineEntry>& lines);

class TTapiConnection;

class DORTEX_API TTapi {
 public:
  // Reads the modem list from the settings.
  TTapi();
  ~TTapi();
  TTapi(const TTapi&) = delete;
  TTapi& operator=(const TTapi&) = delete;

  std::vector<TapiLineEntry> Lines;
  size_t LineCount() const { return Lines.size(); }
  std::string LineName(int index) const;
  int LineDeviceId(int index) const;
  const TapiLineEntry* Line(int index) const;

  bool IsConnection(const void* handle);
  void SetNotifySink(IMessageSink* sink);
  // Handles one call notification (in the sink's thread).
  void Dispatch(const Message& m);

  // Time limits of the modem dialogue.
  int commandMs = 3000;  // answer to ATZ, the init string, ATH
  int guardMs = 1000;    // silence around "+++"

 private:
  friend class TTapiConnection;
  void Register(TTapiConnection* c);
  void Unregister(TTapiConnection* c);
  void Notify(TTapiConnection* c, int32_t event);

  std::mutex mutex_;
  std::vector<TTapiConnection*> connections_;
  std::atomic<IMessageSink*> sink_{nullptr};
};

class DORTEX_API TTapiConnection {
 public:
  explicit TTapiConnection(TTapi* owner);
  ~TTapiConnection();
  TTapiConnection(const TTapiConnection&) = delete;
  TTapiConnection& operator=(const TTapiConnection&) = delete;

  std::string PhoneNumber;
  int32_t Timeout = 0;
  std::string ModemName;
  uint8_t OnlyThisModem = 0;
  std::function<void(const std::string&)> OnText;
  std::function<void(int)> OnState;

  // Opens the serial port of the line (hanging up a line opened before).
  bool OpenLine(int index);
  // Starts the call; false without an open line.
  bool MakeCall(const std::string& number);
  // Ends the call and closes the line; false when a connected call could
  // not be dropped.
  bool HangUp();
  // Applies one notification: status text, state, comm handle.
  void CallbackFunc(int32_t event);

  // The port of the connected call; null when there is none.
  SerialPort* CommHandle() const { return comm_.load(); }
  int State() const { return state_.load(); }
  int DeviceId() const { return deviceId_; }
  uint64_t Id() const { return id_; }

 private:
  void Dial(std::string number, TapiLineEntry line);
  void Monitor();
  bool Command(const std::string& text, std::string* result, int ms);
  bool WaitResult(std::string* result, int ms);
  void Send(const std::string& text);
  void StopWorker();

  TTapi* owner_;
  const uint64_t id_;
  SerialPort port_;
  std::atomic<SerialPort*> comm_{nullptr};
  std::atomic<int> state_{0};
  int deviceId_ = -1;
  std::thread worker_;
  CancelEvent stop_;
  std::string pendingInput_;
};

}  // namespace dortex::tapi
