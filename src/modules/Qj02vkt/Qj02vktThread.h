#pragma once

// The transfer of the VKT-7 module: one VKT-7 heat calculator (address 0)
// on the meter port of a ЯЖ-02 modem adapter, read one request at a time
// through the adapter session (QjPoll<1>). Command 17 runs the steps below,
// one small part per turn; what is read goes into an archive_doz7 that
// device 0 of the item block hands to the host, for the VKT-7 plug-in to
// store (command 19).
//
//   1-13  open the exchange, version and number, element properties, heat
//         unit, clock, active elements, current values
//   14    archive depth; the meter's DEVICES row found and held busy; the
//         days missing from DOZ7_DAY
//   15    the 29 monthly records the meter keeps: those missing from
//         DOZ7_MONTH
//   16-21 daily, monthly and hourly records (select, then read each);
//         an answer with code 5 (element list lost) reads the list again
//         (11, 12) and the same record once more. Without a missing day
//         the read ends after step 16; the hours are every hour the meter
//         holds
//   22    end: the session closed, device 0 in state 9
//
// The DEVICES row stays held (marked busy in the transfer's uncommitted
// transaction) from step 14 to the end of the read: a read that ends well
// clears the mark and commits the row, any other end rolls it back, so no
// row is ever left busy.

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "devices/Doz7/Archive.h"
#include "devices/Doz7/Decoders.h"
#include "devices/Doz7/Protocol.h"
#include "modules/QjPoll/QjPollThread.h"

namespace qj02vkt {

using dortex::qj::RequestSlot;

// Rejected answers in a row that end the read.
inline constexpr int kFailedAnswersLimit = 4;
inline constexpr int kEndStep = 22;
// Selectors of the monthly records.
inline constexpr uint16_t kFirstMonthRecord = 0x0500;
inline constexpr uint16_t kLastMonthRecord = 0x051C;
// The interface mode whose answers are taken unchecked.
inline constexpr uint8_t kUncheckedMode = 2;

// The two requests of a record step, kept in the slot's value.
enum RequestKind : int32_t { kSelect = 0, kValueRead = 1 };

// The elements whose properties give the precision of the others.
Doz7ElementList PropertyElements();
// The hour moments of a read: the clock itself, then every whole hour
// before it down to the oldest hourly record (counted in whole hours).
std::deque<TDateTime> HourMoments(TDateTime clock, TDateTime oldest);
// The device number of the version block's eight characters; throws 1024
// "Некорректный номер прибора" when it is no number.
int32_t SerialNumber(const uint8_t serial[8]);

class Qj02vktThread : public dortex::qj::QjPoll<1> {
 public:
  Qj02vktThread();
  ~Qj02vktThread() override;

  void LostPacketEvent(uint32_t tag) override;

  const stArchiveDoz7& Relay() const { return relay_; }

 protected:
  // The module always opens the adapter session (the relay flag of the
  // transfer record is not looked at).
  bool UsesRelay() const override { return false; }
  void StartRead() override;
  void GetArchive_u() override;
  bool CheckAnswer(RequestSlot& slot, const uint8_t* data, uint16_t length) override;

 private:
  Doz7Frame RequestOf(int s) const;
  Doz7Frame RecordRequest(int s, RequestKind kind) const;
  // Before a step's request is sent; false: nothing to send (the step moved on).
  bool BeforeSend(int s);
  void AfterSend(int s);
  void SingleStep();
  void RecordStep();
  void OnAnswer(int s, const Doz7Reply& r);
  void OnValue(int s, const Doz7Reply& r);
  Doz7Reply TakeAnswer(int slot);

  void Identify(const Doz7Reply& r);
  void ArchiveDepth(const Doz7Reply& r);
  void FindDeviceRow();
  void CollectMissingDays();
  void CollectHours();
  void MonthRecordDate(const Doz7Reply& r);
  void ResolvePrecision();
  void ResumeStage();
  void EnterMonths();
  void AfterMonths();
  void EndRead();
  void ReleaseDeviceRow();

  void Status(const std::string& text);
  void Report(uint8_t state);
  void SetProgressRange(int32_t phase);
  std::deque<TDateTime>& StageList(int s);
  // Data bytes an answer of the slot must carry (-1: any answer will do).
  int NeededData(const RequestSlot& slot, const uint8_t* data, uint16_t length) const;

  std::array<bool, kEndStep + 1> send_{};       // a step's (first) request is still to be sent
  std::array<bool, kEndStep + 1> sendValue_{};  // a record step's value read is still to be sent
  int32_t attemptCount_ = 1;
  int32_t unitTextFormat_ = 0;
  uint8_t resumeStep_ = 0;
  uint8_t lastState_ = 4;
  Doz7Date clockBytes_;
  TDateTime clock_ = 0;
  TDateTime hourStart_ = 0, dayStart_ = 0;
  uint16_t monthIndex_ = kFirstMonthRecord;
  bool awaitingValue_ = false;
  bool noRecord_ = false;
  Doz7ElementList activeElements_, propertyElements_, unitElements_;
  std::deque<TDateTime> monthDates_, dayDates_, hourDates_, pendingDates_;
  int32_t dayCount_ = 0, hourCount_ = 0, monthCount_ = 0;
  bool rowHeld_ = false;
  stArchiveDoz7 relay_;
};

}  // namespace qj02vkt
