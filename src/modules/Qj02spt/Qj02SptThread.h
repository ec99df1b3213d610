#pragma once

// The transfer of the SPT modem-adapter module: one SPT-941 or SPT-943
// heat calculator on the meter port of a ЯЖ-02 adapter. Its SPT frames
// travel as numbered UART packets of the adapter session through eight
// request slots, so that up to eight archive requests are in flight while
// the answers are used strictly in request order.
//
// Command 17 wakes the meter at 2400 baud, identifies it, switches meter
// and adapter port to the exchange speed, reads settings, clock, number,
// current values, registers the meter in DEVICES (marked busy), then the
// day, month and hour archives newest first until the meter says it has no
// record. A lost request rebuilds the session from the 2400-baud wake and
// resumes the archive at the first record not yet decoded. The archive goes
// back to the host in device 0 of the item block for the SPT plug-in to
// store (command 19).

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/SptProto/SptArchive.h"
#include "modules/QjPoll/QjPollThread.h"

namespace qj02spt {

inline constexpr int kSlotCount = 8;
// Rejected answers in a row that end the read.
inline constexpr int kFailedAnswersLimit = 4;
// The meter port speed the meter is woken at.
inline constexpr int32_t kWakeBaud = 2400;
// Speed code of the meter's exchange-speed switch (19200 baud).
inline constexpr uint8_t kExchangeSpeedCode = 3;

// The steps of command 17.
enum SptStep : uint8_t {
  kStepIdle = 0,
  kStepWakeSpeed = 1,   // adapter: meter port at 2400 baud
  kStepWakeSignals = 2, // adapter: port lines
  kStepWake = 3,        // wake block
  kStepIdentify = 4,
  kStepMeterSpeed = 5,  // the meter switches its speed
  kStepPortSpeed = 6,   // adapter: meter port at the transfer's speed
  kStepPortSignals = 7,
  kStepSettings = 8,
  kStepSettings943a = 9,
  kStepSettings943b = 10,
  kStepClock = 11,
  kStepNumber = 12,
  kStepCurrent = 13,
  kStepCurrent943 = 14,
  kStepNs943 = 15,
  kStepArchiveStart = 16,
  kStepDays = 17,
  kStepMonths = 18,
  kStepHours = 19,
  kStepFinish = 20,
};

// The request of a step (bytes 0..6 before checksum and end byte); the
// model picks the variants of the SPT-941 and SPT-943. Empty for the
// adapter's own steps (1, 2, 6, 7) and the archive steps.
std::array<uint8_t, 9> SptStepFrame(uint8_t stepNo, uint16_t model);
// Archive record request: function 'Y', 'M' or 'H' with the date bytes.
std::array<uint8_t, 9> SptRecordFrame(uint8_t function, int year, int month, int day, int hour);
// Heat-input selection (1 or 2) of the SPT-943's next record request.
std::array<uint8_t, 9> SptSelectFrame(uint8_t input);
// The 48-byte wake block: 0xFF, 0x00 repeated.
std::array<uint8_t, 48> SptWakeBlock();
// The answer length (whole frame) a step needs for every position it reads.
int SptAnswerNeeded(uint8_t stepNo, uint16_t model);
// The hour `back` hours before the hour of `clock` (whole hours, no
// drift): the date an hour request asks for (0: the running hour).
TDateTime HourBack(TDateTime clock, int back);

class Qj02SptThread : public dortex::qj::QjPoll<kSlotCount> {
 public:
  Qj02SptThread();
  ~Qj02SptThread() override;

  void LostPacketEvent(uint32_t tag) override;
  bool UsesRelay() const override { return false; }

  // ---- state of a read (worker thread; tests look at it) -----------------
  uint8_t resumeStep = kStepSettings;
  std::array<bool, 17> sendFlags{};  // request of step s still to be sent
  uint16_t meterModel = 0;
  uint8_t meterVersion = 0;
  uint8_t inputSettings[2] = {0, 0};
  int32_t qdim = -1;
  TDateTime deviceClock = 0;
  int32_t deviceNumber = 0;
  std::array<uint8_t, kSptValuesBuffer> currentRaw{};
  std::array<uint8_t, kSptNsAnswer> nsRaw{};
  int32_t daysStored = 0, daysRequested = 0;
  int32_t monthsStored = 0, monthsRequested = 0;
  int32_t hoursStored = 0, hoursRequested = 0;  // whole hours
  std::array<uint8_t, kSptRecordPair> pair{};
  bool input2Selected = false, input1HasData = false, input2HasData = false;
  int restarts = 0;
  // The relayed record of device 0: the archive and the units setting.
  stArchiveSpt94x relay;
  archive_spt& SptArchive() { return relay.Archive; }

  // All request flags set again, the archive phases rewound to the first
  // record not yet decoded.
  void RestartSession();

 protected:
  void CommandEnding() override;
  void StartRead() override;
  // The SPT is woken at 2400 baud: the session opens with its meter port there.
  uint32_t OpenBaud() const override { return kWakeBaud; }
  void GetArchive_u() override;
  bool CheckAnswer(dortex::qj::RequestSlot& slot, const uint8_t* data, uint16_t length) override;

 private:
  // Checksum, error answers, function and length of a meter's answer.
  void CheckMeterAnswer(const dortex::qj::RequestSlot& s, const uint8_t* data, uint16_t length);
  bool Is943() const { return meterModel == kSpt943Model; }
  bool SendStep(uint8_t stepNo);
  bool SendUart(uint8_t stepNo, bool speed, int32_t baud);
  // Uses an answered slot of steps 1..16; the step that follows.
  uint8_t UseAnswer(uint8_t stepNo, const dortex::qj::RequestSlot& s);
  void Identified(const dortex::qj::RequestSlot& s);
  void AddCurrent();
  void DeviceRow();
  void ArchiveStep();
  bool SendArchiveRequest();
  void UseRecordAnswer(const dortex::qj::RequestSlot& s);
  void DecodeRecord();
  void EndPhase();
  void Announce(const std::string& text);
  void SetPhaseProgress();
  void ReleaseBusy();
  void FinishRead();
  // Rebuilds the session after a lost, silent or rejected answer. Restarts
  // that bring the read no further are counted: the fourth after a
  // rejected answer ends the read with that answer's error, the twentieth
  // after lost ones with 1003.
  void Restart();
  void Reached(uint8_t stepNo) { reached_ = std::max<int>(reached_, stepNo); }

  int32_t meterBaud_ = 0;  // the transfer's meter port speed (step 6)
  bool baudTaken_ = false;
  int pairStage_ = 0;      // SPT-943: select 1, record, select 2, record
  uint64_t uartSequence_ = 0;
  int32_t busyDevId_ = 0;
  std::optional<JQException> lastReject_;
  bool rejecting_ = false;
  int reached_ = 0;
  int64_t lastMark_ = -1;
  int stalledRejects_ = 0, stalledLosses_ = 0;
};

}  // namespace qj02spt
