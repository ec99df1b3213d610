#pragma once

// What every byte-protocol plug-in's transfer (Nrv1, Nrv13, the Jz
// families) does alike: its exchange made from the command record (with the
// family's answer sizes and busy-answer repeats), the BIF
// wake-up once per command, and the single requests of commands 13
// (identification), 14 (current block) and 18 (cold-water temperature).
//
//   class Nrv13Thread : public NrvByteThread {
//     Nrv13Thread() : NrvByteThread(kNrv13Sizes) { Handle(kCmdReadArchives, ...); }
//   };

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/NrvByte/ArchiveNrv.h"
#include "devices/NrvByte/NrvExchange.h"
#include "plugin/ExchangeThread.h"
#include "plugin/store/StoreSteps.h"

// The newest day stored for the device (parameter :Dev_Id) in a family's
// day table; a day still open at the last read counts as stored, so a read
// of what is new takes it again with the first older record.
inline std::string NrvNewestStoredSelect(const char* dayTable) {
  return std::string("select MAX(CurDay) as CurDay from ") + dayTable +
         " where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :Dev_Id))";
}

class NrvByteThread : public dortex::plugin::ExchangeThread {
 public:
  explicit NrvByteThread(NrvAnswerSizes sizes, int busyRepeats = kNrvBusyRepeatsDefault);
  ~NrvByteThread() override;

  // The exchange of the running command, made from its record.
  NrvExchange& Exchange();

 protected:
  using Step = dortex::plugin::Step;

  // At the start of a command: the next Exchange() is made anew (a repeated
  // attempt of the first step keeps it).
  void Begin();
  // The BIF wake-up (when the record asks for it), until one succeeds; a
  // command repeated after that does not send it again.
  void WakeUp();
  // A step of a command under the attempt rule; `handler` names it in the
  // 1003 text of a failure that is no JQException.
  Step Attempt(const std::function<Step()>& body, const char* handler);
  void Report(uint8_t state);
  // The progress of a phase (records held and expected, see NrvRecordsToRead),
  // reported with the state of the days or the hours.
  template <class Archive>
  void ReportRecords(const Archive& a, bool days, TDateTime newestStored) {
    int32_t total = 0, done = 0;
    NrvRecordsToRead(a, days, newestStored, total, done);
    progressTotal = total;
    progressDone = done;
    Report(days ? kStateReadDays : kStateReadHours);
  }

  // Command 17, one step per message under the attempt rule: -1 Activate,
  // 0 and 1 the first and the following day records, 2 the switch to hours
  // (none held: "Архив прибора не содержит записей"), 10 and 11 the hour
  // records, 12 Finish (store).
  Step GetArch_u();
  virtual Step Activate() = 0;
  virtual Step FirstRecords(bool day) = 0;
  virtual Step NextRecords(bool day) = 0;
  virtual Step Finish() = 0;
  virtual bool HoldsDays() const = 0;
  // Before the hours: false when there are none to read (straight to storing).
  virtual bool StartHours() { return true; }
  // The start of Activate: counters zeroed, "Активация прибора", state 4,
  // the BIF wake-up (natively).
  NrvExchange& StartActivation();
  // The newest CurDay the select (parameter :Dev_Id) finds for the device
  // when the record says READNECESSARYDATA; else, or without a row, 0.
  TDateTime NewestStoredDay(const std::string& select);

  // The device row of the archive's meter found or registered and marked
  // busy (1021 when another transfer holds it).
  void MarkDevice(int number, int32_t typeId, int32_t modelId, const std::string& busyLog);
  // How the running command ends when the device row cannot be found or
  // inserted (the calling step's own failure unless the family says so).
  virtual dortex::plugin::DeviceRowFailure DeviceRowFailureOf() const {
    return dortex::plugin::DeviceRowFailure::StepsOwn;
  }
  // The store request of the running command; the store progress shown.
  void StartStore(dortex::plugin::StoreRequest& in);

  uint8_t id_[14] = {};  // the identification answer
  // The name in the error lines of failed Modbus transactions (empty: none).
  std::string exchangeLog_;
  // The family's failure lines and drains (NrvLinkSettings).
  std::string failurePrefix_;
  bool drainOnModem_ = false;
  bool channelFailuresPass_ = false;

 private:
  Step GetVersionTime_u();
  Step GetCurrentParam_u();
  Step SetTCW_u();
  Step GetDayArch_u();
  Step GetHourArch_u();

  NrvAnswerSizes sizes_;
  int busyRepeats_;
  std::unique_ptr<NrvExchange> exchange_;
  bool bifPending_ = false;
  uint8_t block_[256] = {};  // command 14's answer
};
