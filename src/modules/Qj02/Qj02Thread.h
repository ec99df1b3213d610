#pragma once

// The transfer of the modem-adapter module: one meter behind a modem
// adapter (ЯЖ-02), reached over the adapter session or, for the adapters
// registered on the relay server, the relay session. The worker runs the
// channel loop of its thread between the steps of command 17, so the
// session's timers, descriptors and packet events all run in this thread
// and the request slots need no lock.
//
// Requests travel as numbered packets through eight request slots; the
// activation step identifies the meter (Modbus identification, then the
// byte-protocol one) and makes the reader of its family; the reader's steps
// fill the family's archive, which goes back to the host in device 0 of
// the item block, for the family's plug-in to store (command 19).

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/Qj02/Device.h"
#include "modules/Qj02/MultiProgress.h"
#include "plugin/ExchangeThread.h"
#include "runtime/JQException.h"
#include "runtime/ModuleResults.h"

namespace dortex::qj {
class TAdapterSession;
}

namespace qj02 {

inline constexpr int kSlotCount = 8;
inline constexpr int kSlotBytes = 1024;
// An answer that keeps the oldest request of a phase waiting this long ends
// the read (wall time, not counted in loop turns).
inline constexpr std::chrono::seconds kAnswerWaitLimit{90};
inline constexpr int kLostAnswersLimit = 20;
inline constexpr int kFailedAnswersLimit = 8;
inline constexpr int kBusyResendLimit = 5;
inline constexpr int kRelayActivationLimit = 5;

enum SlotStatus : uint8_t { kSlotFree = 0, kSlotSent = 1, kSlotAnswered = 2 };

struct RequestSlot {
  uint8_t status = kSlotFree;
  int32_t packetId = 0;
  uint8_t phase = 0;
  std::array<uint8_t, kSlotBytes> request{};
  // Interface mode 2: two bytes, the length (uint16), the answer bytes;
  // the other modes: the answer bytes from the start.
  std::array<uint8_t, kSlotBytes> answer{};
  int32_t requestLength = 0;
  bool repeatAsked = false;
  int32_t recordCount = 0;
  uint16_t answerLength = 0;
  int32_t busyResends = 0;
  uint64_t sequence = 0;  // order of sending (packet ids wrap)
};

// The byte-protocol identification as an operation list for the meter at
// a network address (interface mode 2).
std::vector<uint8_t> NrvIdentificationList(uint8_t address);

// The module's table of Modbus exception codes.
JQException ModbusAnswerError(uint8_t code);

// Transfer record bits this module reads.
inline constexpr uint8_t kInterfaceNrv = 2;

class Qj02Thread : public dortex::plugin::ExchangeThread {
 public:
  Qj02Thread();
  ~Qj02Thread() override;

  // ---- request slots (worker thread) ---------------------------------------
  bool SendRequest(const uint8_t* data, int32_t length, uint8_t phase, int32_t recordCount);
  // The slot of the oldest request of the phase once it is answered; -1
  // while it is not (or the phase has no request). Raises 1003 "Оконечное
  // устройство не отвечает" when that request waited kAnswerWaitLimit.
  int FindAnsweredSlot(uint8_t phase);
  bool FreeRequestSlot(bool all, int32_t packetId);
  // True while a request of the phase holds a slot.
  bool PhaseInUse(uint8_t phase) const;

  // The session's events.
  void RecvPacketEvent(const uint8_t* data, uint16_t length, uint32_t tag);
  void LostPacketEvent(uint32_t tag);
  void ErrorPacketEvent(uint32_t tag);

  // Ends the command with an error (taken at the end of the current turn).
  void PostResult(const JQException& error);
  bool Ending() const { return ending_.has_value(); }

  // The newest stored day of a meter (0 when none or on any failure).
  void LookupLastStoredDay(const std::string& typeName, const std::string& modelName, const std::string& select,
                           int32_t number);
  // 1127, or 1131 with the state code for a scheduled read.
  void ReportReadProgress(uint8_t state);

  uint8_t Address() const { return static_cast<uint8_t>(command.ReadAllDevices & 0xFF); }
  uint8_t InterfaceMode() const { return params.Link.AdapterInterface; }
  bool UsesRelay() const;
  stDeviceParams& Meter() { return items.DeviceParams[0]; }

  // ---- state of a read -----------------------------------------------------
  Device* reader() const { return reader_.get(); }
  TDateTime lastStoredDay = 0;
  int32_t badDayRecords = 0, badHourRecords = 0;
  bool repeatLostAnswers = false;
  int32_t dayRecordsGivenUp = 0, hourRecordsGivenUp = 0;
  int32_t lostAnswers = 0;
  int32_t failedAnswers = 0;
  int32_t packetCounter = 0;
  bool lastFailureWasCrc = false;
  std::array<RequestSlot, kSlotCount> requestSlots;
  std::array<bool, 8> stepRequestPending{};
  int32_t mode = 1;
  int32_t progressMax = 0, progressPos = 0;
  stQJXQparams items;
  // The console texts of the session (the last one goes into a link error).
  std::string lastConsoleText;
  // Rows of the multi-device window (this module reads one meter and adds
  // none) and the window, made in the GUI thread by RefreshMultiProgress.
  std::vector<TMultiProgress> deviceRows;
  std::unique_ptr<TFormMultiProgress> multiProgressForm;
  // SyncroFunc 1128, in the GUI thread.
  void RefreshMultiProgress();

 protected:
  // The session opened for this transfer (tests may look at it).
  dortex::qj::TAdapterSession* Session() const;

 private:
  dortex::plugin::Step Read_u();
  void StartRead();
  void OpenSession();
  void GetArchive_u();
  void ActivationStep();
  void Identified(int slot);
  void FinishRead();
  void Resend(RequestSlot& s);
  RequestSlot* SlotOf(uint32_t tag);
  [[noreturn]] void LinkFailed();

  std::unique_ptr<Device> reader_;
  std::optional<JQException> ending_;
  bool sessionOpened_ = false;
  bool finished_ = false;
  int relayActivations_ = 0;
  uint64_t sequence_ = 0;
  uint64_t waitingFor_ = 0;
  std::chrono::steady_clock::time_point waitSince_{};
};

}  // namespace qj02
