#pragma once

// What every transfer of a byte-protocol family (Nrv1, the Jz families)
// does alike: the exchange made from the running command's record, the
// one-shot wake-up, the identification (13) and cold-water (18) commands,
// the progress report of a phase, the device row, and the counting of the
// records a read may still get.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "devices/NrvByte/ArchiveNrv.h"
#include "devices/NrvByte/NrvExchange.h"
#include "plugin/ExchangeThread.h"
#include "plugin/store/SchemaSteps.h"
#include "plugin/store/StoreSteps.h"

class NrvByteThread : public dortex::plugin::ExchangeThread {
 public:
  using Step = dortex::plugin::Step;

  // The exchange of the running command, made from its record.
  NrvExchange& Exchange() {
    if (!exchange_) {
      NrvLinkSettings link;
      link.adapterMode = command.UseRs232485 != 0;
      link.useBif = command.UseBif != 0;
      link.address = static_cast<uint8_t>(command.ReadAllDevices & 0xFF);
      link.coldWater[0] = command.ColdWaterTemp[0];
      link.coldWater[1] = command.ColdWaterTemp[1];
      link.busyRepeats = busyRepeats_;
      exchange_ = std::make_unique<NrvExchange>(KS(), Channel(), link, sizes_);
      bifPending_ = command.SerialLine != 0;
    }
    return *exchange_;
  }

 protected:
  NrvByteThread(const dortex::plugin::FamilySchemaIds* ids, NrvAnswerSizes sizes, int busyRepeats)
      : ids_(ids), sizes_(sizes), busyRepeats_(busyRepeats) {
    Handle(kCmdVersionTime, &NrvByteThread::GetVersionTime_u);
    Handle(kCmdWriteColdWater, &NrvByteThread::SetTCW_u);
  }

  static std::string Failed(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

  // At the start of a command: the next Exchange() is made anew; a repeated
  // attempt of the first step keeps it.
  void Begin() {
    if (step == -1 && retryCount == 1) exchange_.reset();
  }

  void Report(uint8_t state) {
    progressState = state;
    ReportProgress();
  }

  // The wake-up through the contactless adapter, sent once per command
  // (native mode only), even when the step is repeated.
  void WakeUp() {
    NrvExchange& x = Exchange();
    if (!bifPending_ || x.Link().adapterMode) return;
    bifPending_ = false;
    if (x.Link().useBif)
      x.UseBIF();
    else
      x.SetBIF();
  }

  // The DEVICES row of the device number with the model of the index, marked busy.
  void FindDevice(int32_t number, int modelIndex, const std::string& busyLog) {
    dortex::plugin::DeviceKey key;
    key.number = static_cast<int>(number);
    key.typeId = ids_->typeId;
    key.modelId = ids_->modelIds.at(static_cast<size_t>(modelIndex));
    key.busyLog = busyLog;
    dortex::plugin::FindDeviceAndMarkBusy(*this, key);
  }

  // Progress of a phase: days (or hours) from the start date (the newest
  // stored day, else the archive start) to the device clock, and those held.
  template <class Layout>
  void CountRecordsToRead(const archive_nrv<Layout>& a, TDateTime newestStored, bool days) {
    try {
      const TDateTime start = newestStored > 0 ? newestStored : a.archive_start;
      if (days) {
        progressTotal = static_cast<int32_t>(std::min(365.0, std::trunc(a.device_time - start)));
        progressDone = static_cast<int32_t>(a.days.size());
      } else {
        progressTotal = static_cast<int32_t>(std::min(1080.0, std::trunc((a.device_time - start + 1) * 24)));
        progressDone = static_cast<int32_t>(a.hours.size());
      }
    } catch (...) {
      progressTotal = 0;
      progressDone = 0;
    }
  }

  Step GetVersionTime_u() {
    Begin();
    return dortex::plugin::AttemptStep(*this, [&] {
      Exchange().GetVersionTime(id_);
      result.ModelId = id_[11];
      return Step::Done;
    }, Failed("GetVersionTime_u"));
  }

  Step SetTCW_u() {
    Begin();
    return dortex::plugin::AttemptStep(*this, [&] {
      NrvExchange& x = Exchange();
      showProgress = 1;
      cancelEnabled = 1;
      SetProgressText("Запись Тхв в прибор");
      ReportProgress();
      WakeUp();
      x.SetTCW();
      showProgress = 0;
      ReportProgress();
      return Step::Done;
    }, Failed("SetTCW_u"));
  }

  const dortex::plugin::FamilySchemaIds* ids_;
  uint8_t id_[14] = {};

 private:
  NrvAnswerSizes sizes_;
  int busyRepeats_;
  std::unique_ptr<NrvExchange> exchange_;
  bool bifPending_ = false;
};
