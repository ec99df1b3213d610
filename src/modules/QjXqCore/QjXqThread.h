#pragma once

// The transfer of both adapter modules: the parameter block it fills, the
// adapter requests (each copies its answer data into the block field it
// belongs to), the adapter check that opens every command, and the
// commands on the adapter's own parameters, the address search and the
// cold-water write.
//
// Attempts: a failing step runs again while the command's counter is
// below kMaxRetries (five attempts in all); a lost channel (107-109, not
// retried by the ЯЖ-01 module), an adapter model this module does not
// serve and the transport's 107 end the command at once.

#include <cstdint>
#include <string>
#include <vector>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "modules/QjXqCore/QjXqArchives.h"
#include "modules/QjXqCore/QjXqFamilies.h"
#include "modules/QjXqCore/QjXqLink.h"
#include "modules/QjXqCore/QjXqParams.h"
#include "plugin/ExchangeThread.h"
#include "plugin/PluginLibrary.h"
#include "plugin/progress/MultiProgress.h"
#include "runtime/ModuleResults.h"

namespace qjxq {

inline constexpr int kMaxRetries = 4;
// Command 17: the adapter check gives up at this counter; the waits before
// the check and, on the ЯЖ-01, before a failure is judged.
inline constexpr int kAdapterCheckRetries = 2;
inline constexpr int kReadStartPauseMs = 1000;
inline constexpr int kQjFailurePauseMs = 500;

// Module command codes on the adapter's parameters.
enum AdapterCommand : int32_t {
  kCmdQjParams = 3,
  kCmdXqParams = 4,
  kCmdGeneral = 5,
  kCmdDeviceList = 6,
  kCmdModem = 7,
  kCmdSearch = 8,
  kCmdSetClock = 9,
  kCmdSetGeneral = 10,
  kCmdSetDeviceList = 11,
  kCmdSetModem = 12,
};

// Error codes of the modules.
inline constexpr int32_t kErrAdapterModel = 5;  // "Не найдена библиотека обслуживающая подключенный прибор"
inline constexpr int32_t kErrBroadcast = 8;     // a command that needs an answer went to address 255

// States of a meter behind the adapter during a read.
enum MeterState : int8_t {
  kMeterNew = 0,
  kMeterWaiting = 1,
  kMeterActivating = 4,
  kMeterCurrent = 5,
  kMeterDays = 7,
  kMeterHours = 8,
  kMeterRead = 9,
  kMeterSkipped = 10,
  kMeterSilent = 11,
};

// One row of the meters' progress (slot i has row i).
using MeterRow = dortex::plugin::TMultiProgress;

// The commands each module serves (break and finish included).
std::vector<int32_t> ServedCommands(Adapter adapter);
// The library description of a module (DLL_ID 6 ЯЖ-01, 7 ЦЯ-01);
// `library` gives the module's library object (its live transfers).
dortex::plugin::PluginDescriptor ModuleDescriptor(Adapter adapter, dortex::plugin::PluginLibrary& (*library)());

// The block field an answer of a role lands in, as bytes; and back.
Bytes FieldBytes(const stQJXQparams& b, Role role);
void PutFieldBytes(stQJXQparams& b, Role role, const Bytes& bytes);
// Copies n answer data bytes over the start of the role's field (no more
// than the field holds); the bytes behind them keep their value.
void MergeAnswerData(stQJXQparams& b, Role role, const uint8_t* data, size_t n);
// The data a write of a role sends, from the command record.
Bytes WriteData(const stFunctionParams& cmd, Role role);
// Appends a carriage return to a text field where it leaves room for the
// terminating zero.
void AppendCarriageReturn(char (&text)[kCommandTextSize]);

class QjXqThread : public dortex::plugin::ExchangeThread {
 public:
  explicit QjXqThread(Adapter adapter);
  stQJXQparams& Block() { return block_; }
  Adapter Kind() const { return adapter_; }
  const uint8_t* Answer() const { return answer_; }
  int Retries() const { return retries_; }
  // How often command 17 waited before judging a failure (ЯЖ-01).
  int FailurePauses() const { return failurePauses_.load(); }
  int64_t BytesOnWire() const { return link_.BytesOnWire(); }
  // The meters' progress rows (slot i has row i); written by the thread.
  const std::vector<MeterRow>& Rows() const { return rows_; }
  // The multi-device window and the rows it shows (GUI thread).
  const dortex::plugin::ModuleRows& Shown() const { return shown_; }
  // SyncroFunc 1128.
  void RefreshRows() { shown_.Refresh(this); }

 protected:
  // ---- requests (the thread's command record gives address and data) ----
  // One transaction; false when it went out as broadcast (no answer).
  bool Execute(const Bytes& frame);
  bool Request(Role role, uint8_t function, const Bytes& data = {});
  void ReqConnect();
  void ReqGeneralParams();
  // Reads (write false) or writes a parameter; the answer goes to its field.
  void ReqParam(Role role, bool write);
  // Activates the meter behind the adapter; the identification answer data.
  Bytes ReqActivateMeter(uint8_t meterAddress, uint8_t speedFlag);
  Bytes ReqMeterScript(const Bytes& script);
  void ReqMeterTcw();
  // The adapter check of every command: its general parameters, and a model
  // the module serves.
  // Asks the adapter's general parameters; a model the module does not
  // serve is error 5, by default the end of the command (final).
  void CheckAdapter(bool final = true);
  bool Broadcast() const { return adapter_ == Adapter::Xq && command.AdapterAddress == kBroadcast; }
  // The commands that need an answer refuse the broadcast address.
  void RefuseBroadcast();

  void Caption(const std::string& text);
  // The four transfer fields of the block.
  void FillTransferFields();

 private:
  using Step = dortex::plugin::Step;
  // Runs a step: a failure may run it again (counter below kMaxRetries), or
  // passes on; a failure of another kind becomes 1003 naming `name`.
  template <class F>
  Step Attempt(const char* name, bool retryLostLink, F&& f);
  bool Starting();

  Step GetQJparams_u();
  Step GetXQparams_u();
  Step GetQJGeneralParam_u();
  Step GetDeviceArray_u();
  Step GetQJModemParam_u();
  Step GetXQNetAddr_u();
  Step SetQJCurrentTime_u();
  Step SetGeneralParam_u();
  Step SetDeviceArray_u();
  Step SetQJModemParam_u();
  Step SetTCW_u();

  // ---- command 17: the meters behind the adapter ----
  Step GetArch_u();
  Step ReadStep();
  // False when a break or a skip ended the wait before the adapter check.
  bool CheckAdapterForRead();
  void SelectMeters();
  void IdentifyNextMeter();
  void ReadCurrentValues();
  void ReadArchiveBatch(bool days);
  void EndMeterPhase();
  void SetMeterState(int slot, int8_t state);
  void UpdateDeviceProgress(int slot, bool days);
  void PostMeterProgress(int slot);
  // Interactive reads: the rows to the multi-device window (1128).
  void ReportRows();
  // The window's "Пропустить" (GUI thread): the skip is marked and the wait
  // in the channel cancelled in one step, so that the worker never takes
  // the mark back (with the cancel) between the two and leaves the channel
  // cancelled for every request after it.
  void AskSkip();
  // A skip asked from the window: the current meter is given up (state 10)
  // and the cancel raised on the channel is taken back.
  bool SkipMeter();
  // A skip left over from an earlier command only lowers the cancel.
  void ForgetSkip();
  std::string ReadText(bool reading) const;

  int device_ = -1;
  // Where a phase stands for the meter's own record pointer. A script that
  // failed may have moved that pointer past records this read never got,
  // so the next script walks the phase again from its newest record and the
  // records already handed over are dropped until the last of them comes
  // again; then the phase goes on where it stood.
  struct PhaseWalk {
    int handed = 0;        // records handed to the container in this phase
    Bytes last;            // the data of the last of them
    bool restart = false;  // the next script starts the phase's stream anew
    bool dropping = false; // records of the new walk are still held ones
    int seen = 0;          // whole records of the new walk so far
  };
  // One archive phase (days or hours) of a meter.
  struct PhaseRead {
    int pagesLeft = 0;
    uint8_t command = 0;   // the meter command of the next record or page
    bool end = false;      // the phase is over
    int failures = 0;      // records the container refused in a row
    int page = 0;          // page of a multi-page record next
    PhaseWalk walk;
  };
  // Where the read of one meter stands. Each slot keeps its own: a meter
  // broken off and handed back after other meters were read goes on from
  // where it stopped.
  struct MeterRead {
    PhaseRead days, hours;
    Bytes record;  // the record being assembled
    TDateTime lastStoredDay = 0;
  };
  std::array<MeterRead, 5> meters_;
  PhaseRead& Phase(bool days) { return days ? meters_[device_].days : meters_[device_].hours; }
  // A failed script: the phase is walked again from its start.
  void WalkAgain(bool days);
  // A whole record of a phase walked again (its data): true when it is held
  // already. Throws when the walk does not come back to the last record held.
  bool DropWalked(PhaseWalk& walk, const Bytes& data);
  bool meterEnds_ = false;  // the current failure ends the meter, not the read
  // Sends a meter script (send() returns its answer data) until it is
  // answered or its attempts are used up; failed() follows every failure.
  template <class Send, class Failed>
  Bytes SendScript(Send&& send, Failed&& failed);
  std::atomic<int> failurePauses_{0};  // waits before a failure was judged
  bool extended_ = false;
  uint8_t lastPhase_ = kMeterActivating;
  std::vector<MeterRow> rows_;
  std::mutex skipLock_;  // the mark with its cancel, and their taking back
  std::atomic<bool> skipAsked_{false};  // set by the window in the GUI thread
  dortex::plugin::ModuleRows shown_{[this] { AskSkip(); }};
  std::array<std::unique_ptr<SlotArchive>, 5> archives_;
  std::array<const FamilyTable*, 5> families_{};

  Adapter adapter_;
  AdapterLink link_;
  stQJXQparams block_;
  uint8_t answer_[kAnswerSize] = {};
  int retries_ = 0;
  bool noRetry_ = false;  // the current failure ends the command
  std::vector<int16_t> models_;
};

}  // namespace qjxq
