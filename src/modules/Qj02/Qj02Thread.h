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
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/Qj02/Device.h"
#include "plugin/progress/MultiProgress.h"
#include "modules/QjPoll/QjPollThread.h"

namespace qj02 {

inline constexpr int kSlotCount = 8;
using dortex::plugin::TFormMultiProgress;
using dortex::plugin::TMultiProgress;
using dortex::qj::kAnswerWaitLimit;
using dortex::qj::kLostAnswersLimit;
using dortex::qj::kSlotBytes;
using dortex::qj::kSlotAnswered;
using dortex::qj::kSlotFree;
using dortex::qj::kSlotSent;
using dortex::qj::ModbusAnswerError;
using dortex::qj::RequestSlot;
using dortex::qj::SlotStatus;
inline constexpr int kFailedAnswersLimit = 8;
inline constexpr int kBusyResendLimit = 5;
inline constexpr int kRelayActivationLimit = 5;

// The byte-protocol identification as an operation list for the meter at
// a network address (interface mode 2).
std::vector<uint8_t> NrvIdentificationList(uint8_t address);

// Transfer record bits this module reads.
inline constexpr uint8_t kInterfaceNrv = 2;

class Qj02Thread : public dortex::qj::QjPoll<kSlotCount> {
 public:
  Qj02Thread();
  ~Qj02Thread() override;

  void LostPacketEvent(uint32_t tag) override;
  void ErrorPacketEvent(uint32_t tag) override;

  // The newest stored day of a meter (0 when none or on any failure).
  void LookupLastStoredDay(const std::string& typeName, const std::string& modelName, const std::string& select,
                           int32_t number);

  uint8_t Address() const { return MeterNetAddress(command); }
  bool UsesRelay() const override;

  // ---- state of a read -----------------------------------------------------
  Device* reader() const { return reader_.get(); }
  TDateTime lastStoredDay = 0;
  int32_t badDayRecords = 0, badHourRecords = 0;
  bool repeatLostAnswers = false;
  int32_t dayRecordsGivenUp = 0, hourRecordsGivenUp = 0;
  std::array<bool, 8> stepRequestPending{};
  int32_t mode = 1;
  // Rows of the multi-device window (this module reads one meter and adds
  // none) and the window, made in the GUI thread by RefreshMultiProgress.
  std::vector<TMultiProgress> deviceRows;
  std::unique_ptr<TFormMultiProgress> multiProgressForm;
  // SyncroFunc 1128, in the GUI thread.
  void RefreshMultiProgress();

 protected:
  void StartRead() override;
  void GetArchive_u() override;
  bool CheckAnswer(RequestSlot& slot, const uint8_t* data, uint16_t length) override;
  // The readers' answers are waited for in half-second sleeps.
  bool WaitsForAnswers() const override { return true; }
  void KeepAnswer(RequestSlot& slot, const uint8_t* data, uint16_t length) override;
  uint16_t MaxAnswer() const override;

 private:
  void ActivationStep();
  void Identified(int slot);
  void FinishRead();

  std::unique_ptr<Device> reader_;
  int relayActivations_ = 0;
};

}  // namespace qj02
