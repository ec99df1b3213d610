/*
 * Runs a byte-protocol meter's commands over one lazily built exchange: identification, current
 * block, cold water write and archive read. Handlers drop a stale exchange through Begin and do
 * their work inside Attempt, so a failure can be tried again. The archive read is a state machine
 * on step: this class picks the phase, while the derived class reads the records, moves step on
 * and stores the result.
 */
#include "devices/NrvByte/NrvByteThread.h"

#include <string>

#include "plugin/store/StoreSteps.h"

namespace {

std::string Failed(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

}  // namespace

NrvByteThread::NrvByteThread(NrvAnswerSizes sizes, int busyRepeats) : sizes_(sizes), busyRepeats_(busyRepeats) {
  Handle(kCmdVersionTime, &NrvByteThread::GetVersionTime_u);
  Handle(kCmdCurrentValues, &NrvByteThread::GetCurrentParam_u);
  Handle(kCmdWriteColdWater, &NrvByteThread::SetTCW_u);
  Handle(kCmdReadArchives, &NrvByteThread::GetArch_u);
}

NrvByteThread::~NrvByteThread() = default;

// Only the first attempt of a command's first step drops the exchange. Retries and later steps
// keep it, and with it the link state and the sizes set after identification.
void NrvByteThread::Begin() {
  if (step == -1 && retryCount == 1) exchange_.reset();
}

// Command fields are copied into the link settings only when the exchange is built, so a later
// change to them has no effect until Begin has dropped it.
NrvExchange& NrvByteThread::Exchange() {
  if (!exchange_) {
    NrvLinkSettings link;
    link.adapterMode = command.UseRs232485 != 0;
    link.useBif = command.UseBif != 0;
    link.address = MeterNetAddress(command);
    link.coldWater[0] = command.ColdWaterTemp[0];
    link.coldWater[1] = command.ColdWaterTemp[1];
    link.busyRepeats = busyRepeats_;
    link.exchangeLog = exchangeLog_;
    link.failurePrefix = failurePrefix_;
    link.drainOnModem = drainOnModem_;
    link.channelFailuresPass = channelFailuresPass_;
    exchange_ = std::make_unique<NrvExchange>(KS(), Channel(), link, sizes_);
    exchange_->SetBreakableWait([this](int ms) { return PauseUnlessBroken(ms); });
    // Owed once per exchange; WakeUp clears it.
    bifPending_ = command.SerialLine != 0;
  }
  return *exchange_;
}

void NrvByteThread::Report(uint8_t state) {
  progressState = state;
  ReportProgress();
}

void NrvByteThread::WakeUp() {
  // Must come before the test: building the exchange is what sets bifPending_.
  NrvExchange& x = Exchange();
  if (!bifPending_) return;
  // A wake-up that failed is sent again with the next attempt, whatever
  // failed in it (a line that refused the pulse: its bytes without the
  // pulse, see SendSpeed); it is done once its bytes went out.
  if (x.Link().useBif)
    x.UseBIF();
  else
    x.SetBIF();
  bifPending_ = false;
}

NrvByteThread::Step NrvByteThread::Attempt(const std::function<Step()>& body, const char* handler) {
  // The last attempt's failure ends the command with its own code and text.
  return dortex::plugin::AttemptStep(*this, body, Failed(handler));
}

NrvByteThread::Step NrvByteThread::GetVersionTime_u() {
  Begin();
  return Attempt([&] {
    Exchange().GetVersionTime(id_);
    // Byte 0 is the answer's echo, so index 11 is data byte 10, the model code.
    result.ModelId = id_[11];
    return Step::Done;
  }, "GetVersionTime_u");
}

NrvByteThread::Step NrvByteThread::GetCurrentParam_u() {
  Begin();
  return Attempt([&] {
    Exchange().GetCurrentParam(block_);
    return Step::Done;
  }, "GetCurrentParam_u");
}

NrvByteThread::Step NrvByteThread::SetTCW_u() {
  Begin();
  return Attempt([&] {
    NrvExchange& x = Exchange();
    showProgress = 1;
    cancelEnabled = 1;
    SetProgressText("Запись Тхв в прибор");
    ReportProgress();
    WakeUp();
    // Takes no values here: the temperatures went into the link settings when Exchange() built
    // them.
    x.SetTCW();
    showProgress = 0;
    ReportProgress();
    return Step::Done;
  }, "SetTCW_u");
}

// ---- command 17 ---------------------------------------------------------------

NrvByteThread::Step NrvByteThread::GetArch_u() {
  Begin();
  // Steps -1 to 2 belong to days, 10 to 12 to hours. Taken before the attempt because the body
  // changes step, and the failure text must name the phase that began.
  const bool hours = step >= 10;
  return Attempt([&] { return hours ? GetHourArch_u() : GetDayArch_u(); }, hours ? "GetHourArch_u" : "GetDayArch_u");
}

NrvByteThread::Step NrvByteThread::GetDayArch_u() {
  switch (step) {
    case -1: return Activate();
    case 0: return FirstRecords(true);
    case 1: return NextRecords(true);
    default:
      // Days were asked for: a meter that gave none has nothing to store.
      if (!HoldsDays()) dortex::plugin::EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");
      if (command.ReadHours && StartHours()) {
        progressTotal = 0;
        progressDone = 0;
        SetProgressText("Чтение часового архива");
        step = 10;
      } else {
        // No hour phase: 12 is still routed to GetHourArch_u, whose default branch calls Finish,
        // so a days-only read is stored too.
        step = 12;
      }
      return Step::Next;
  }
}

NrvByteThread::Step NrvByteThread::GetHourArch_u() {
  switch (step) {
    case 10: return FirstRecords(false);
    case 11: return NextRecords(false);
    default: return Finish();
  }
}

NrvExchange& NrvByteThread::StartActivation() {
  NrvExchange& x = Exchange();
  progressTotal = 0;
  progressDone = 0;
  showProgress = 1;
  cancelEnabled = 1;
  SetProgressText("Активация прибора");
  Report(kStateActivating);
  if (!x.Link().adapterMode) WakeUp();
  return x;
}

// Returns 0 when the command does not ask for necessary data only, or when no day is stored;
// NrvArchiveThread::Judge then applies no stored-day stop. The select needs a Dev_Id parameter and
// the date in its first column.
TDateTime NrvByteThread::NewestStoredDay(const std::string& select) {
  if (!command.ReadNecessaryData) return 0;
  TIBSQL q(Trn());
  q.SetSQL(select);
  q.ParamByName("Dev_Id") = devId;
  q.ExecQuery();
  const TDateTime newest = !q.Eof() && !q.Field(0).IsNull() ? q.Field(0).AsDateTime() : 0;
  q.Close();
  return newest;
}

void NrvByteThread::MarkDevice(int number, int32_t typeId, int32_t modelId, const std::string& busyLog) {
  dortex::plugin::DeviceKey key;
  key.number = number;
  key.typeId = typeId;
  key.modelId = modelId;
  key.busyLog = busyLog;
  key.rowFailure = DeviceRowFailureOf();
  dortex::plugin::FindDeviceAndMarkBusy(*this, key);
}

void NrvByteThread::StartStore(dortex::plugin::StoreRequest& in) {
  dortex::plugin::ShowStoreProgress(*this);
  in.devId = devId;
  in.command = command.CommandCode;
  in.scheduled = Scheduled();
  in.readDays = command.ReadDays != 0;
  // Captures this, so the request must not outlive the thread object.
  in.progress = [this](int done, int total) { dortex::plugin::StepStoreProgress(*this, done, total); };
  in.window = dortex::plugin::StoreWindow(*this);
}
