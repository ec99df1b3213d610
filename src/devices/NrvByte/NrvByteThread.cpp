#include "devices/NrvByte/NrvByteThread.h"

#include <string>

#include "plugin/store/StoreSteps.h"

namespace {

std::string Failed(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

}  // namespace

NrvByteThread::NrvByteThread(NrvAnswerSizes sizes) : sizes_(sizes) {
  Handle(kCmdVersionTime, &NrvByteThread::GetVersionTime_u);
  Handle(kCmdCurrentValues, &NrvByteThread::GetCurrentParam_u);
  Handle(kCmdWriteColdWater, &NrvByteThread::SetTCW_u);
}

NrvByteThread::~NrvByteThread() = default;

void NrvByteThread::Begin() {
  if (step == -1 && retryCount == 1) exchange_.reset();
}

NrvExchange& NrvByteThread::Exchange() {
  if (!exchange_) {
    NrvLinkSettings link;
    link.adapterMode = command.UseRs232485 != 0;
    link.useBif = command.UseBif != 0;
    link.address = static_cast<uint8_t>(command.ReadAllDevices & 0xFF);
    link.coldWater[0] = command.ColdWaterTemp[0];
    link.coldWater[1] = command.ColdWaterTemp[1];
    exchange_ = std::make_unique<NrvExchange>(KS(), Channel(), link, sizes_);
    bifPending_ = command.SerialLine != 0;
  }
  return *exchange_;
}

void NrvByteThread::Report(uint8_t state) {
  progressState = state;
  ReportProgress();
}

void NrvByteThread::WakeUp() {
  NrvExchange& x = Exchange();
  if (!bifPending_) return;
  bifPending_ = false;  // sent once, even when the command is repeated
  if (x.Link().useBif)
    x.UseBIF();
  else
    x.SetBIF();
}

NrvByteThread::Step NrvByteThread::GetVersionTime_u() {
  Begin();
  return dortex::plugin::AttemptStep(*this, [&] {
    Exchange().GetVersionTime(id_);
    result.ModelId = id_[11];
    return Step::Done;
  }, Failed("GetVersionTime_u"));
}

NrvByteThread::Step NrvByteThread::GetCurrentParam_u() {
  Begin();
  return dortex::plugin::AttemptStep(*this, [&] {
    Exchange().GetCurrentParam(block_);
    return Step::Done;
  }, Failed("GetCurrentParam_u"));
}

NrvByteThread::Step NrvByteThread::SetTCW_u() {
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
