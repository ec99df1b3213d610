#include "devices/Spt/plugin/SptThread.h"

#include <cmath>
#include <cstring>
#include <string>

#include "devices/Spt/SptFamily.h"
#include "devices/Spt/SptStore.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/JQException.h"

namespace {

using dortex::plugin::Step;
namespace store = dortex::plugin;

// A moment's calendar parts, robust against the last bit of a day count.
DateParts Parts(TDateTime t) { return DecodeDateTime(t + 0.5 / 86400); }

}  // namespace

SptThread::SptThread(const SptSchemaIds* ids) : ids_(ids) {
  Handle(kCmdReadArchives, &SptThread::GetArch_u);
  Handle(kCmdStoreArchive, &SptThread::SaveVector_u);
  Handle(kCmdExportDevice, &SptThread::Export_u);
  Handle(kCmdImportDevice, &SptThread::Import_u);
}

SptThread::~SptThread() = default;

spt::SptProtocol& SptThread::Proto() {
  if (!proto_) {
    // The meter talks at the rate it is switched to; before the switch the
    // channel's own rate paces it.
    const int32_t baud = command.Baud ? static_cast<int32_t>(command.Baud) : 2400;
    proto_ = std::make_unique<spt::SptProtocol>(KS(), Channel(), MeterNetAddress(command), baud);
  }
  return *proto_;
}

uint16_t SptThread::Model() const { return proto_ ? proto_->device().Model() : 0; }

void SptThread::Report(uint8_t state) {
  progressState = state;
  ReportProgress();
}

void SptThread::Announce(const char* text) {
  SetProgressText(text);
  if (!Scheduled()) ReportProgress();
}

// ---- command 17 --------------------------------------------------------------

Step SptThread::GetArch_u() {
  const bool hours = step > 9;
  return store::AttemptStep(
      *this, [&] { return hours ? GetHourArch_u() : GetDayArch_u(); },
      std::string("Невозможно выполнить команду ") + (hours ? "GetHourArch_u()" : "GetDayArch_u()"));
}

Step SptThread::GetDayArch_u() {
  switch (step) {
    case -1: return StartStep();
    case 0: return DayStep();
    case 1: return MonthStep();
    case 2: return HourStart();
    default: return Step::Done;
  }
}

Step SptThread::GetHourArch_u() {
  switch (step) {
    case 10: return HourStep();
    case 11:
      Store();
      step = -2;
      return Step::Done;
    default: return Step::Done;
  }
}

Step SptThread::StartStep() {
  // Each command (and each repeat of this step) talks with the address and
  // rate of its own command record.
  proto_.reset();
  spt::SptProtocol& p = Proto();
  spt::SptDevice& d = p.device();
  own_ = archive_spt{};
  archive_ = &own_;
  daysRead_ = monthsRead_ = hoursRead_ = 0;
  progressTotal = 50;
  progressDone = 0;
  showProgress = Scheduled() ? 0 : 1;
  cancelEnabled = 1;
  Announce("Чтение версии прибора");

  p.WakeUpSpt();
  p.GetVersion(buf_, 0, 0);
  StepProgress();

  Announce("Поиск библиотеки прибора");
  const uint16_t model = d.Model();
  // The model code (not the version byte) tells the host whose meter it is.
  result.ModelId = model;
  const int modelIndex = SptModelIndex(model);
  if (modelIndex < 0) store::EndWith(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор");
  own_.ReadIdentity(d.DeviceIdentity);
  if (Scheduled()) {
    progressDone = 0;
    Report(kStateReadCurrent);
  }

  // The speed switch is the serial line's: a modem or a TCP link keeps its
  // rate (a socket's channel cannot follow the meter), and only the rates
  // with a speed code of their own are asked for (38400 and up would end in
  // the code of 2400).
  const int32_t baud = static_cast<int32_t>(command.Baud);
  const int32_t kind = KS() ? KS()->Kind : kTransportSerial;
  if (kind != kTransportModem && kind != kTransportTcp && spt::SptSpeedCode(baud) >= 0) {
    SetProgressText("Установка скорости обмена");
    StepProgress();
    p.SetExchangeSpeed(buf_, baud);
    p.SendSpeed(baud);
  }

  p.GetParam08(buf_, model);
  p.GetParam14(buf_, model);
  p.GetCurrentDate(buf_, model);
  p.GetDevNumber(buf_, model);

  SetProgressText("Чтение текущих параметров");
  StepProgress();
  std::memset(values_, 0, sizeof values_);
  std::memset(buf_, 0, sizeof buf_);
  p.GetCurrentValues(values_, model);
  p.GetCurrentNS(buf_, model);
  if (own_.add_current(values_, buf_, d.DeviceDate, d.DevNum, d.SchemeByte) != 0)
    store::EndWith(jq::kCommandFailed, "Некорректные текущие параметры");
  qdim_ = d.Qdim;

  store::DeviceKey key;
  key.number = d.DevNum;
  key.typeId = ids_->typeId;
  key.modelId = ids_->modelIds[static_cast<size_t>(modelIndex)];
  store::FindDeviceAndMarkBusy(*this, key);

  if (!command.ReadDays) {
    Store();
    step = -2;
    return Step::Done;
  }
  step = 0;
  SetProgressText("Чтение суточного архива");
  return Step::Next;
}

bool SptThread::ReadPair(Kind kind, TDateTime date) {
  spt::SptProtocol& p = Proto();
  const uint16_t model = Model();
  const DateParts t = Parts(date);
  std::memset(pair_, 0, sizeof pair_);
  auto read = [&]() {
    switch (kind) {
      case Kind::Hour: return p.ReadHourRecord(buf_, t.year - 1900, t.month, t.day, t.hour, model);
      case Kind::Day: return p.ReadDayRecord(buf_, t.year - 1900, t.month, t.day, model);
      default: return p.ReadMonthRecord(buf_, t.year - 1900, t.month, model);
    }
  };
  bool answered = false;
  p.GetVersion(buf_, 1, model);
  if (read()) {
    std::memcpy(pair_, buf_, kSptRecordAnswer);
    answered = true;
  } else {
    pair_[6] = kSptNoRecord;
  }
  if (model == kSpt943Model) {
    p.GetVersion(buf_, 2, model);
    if (read()) {
      std::memcpy(pair_ + kSptRecordAnswer, buf_, kSptRecordAnswer);
      answered = true;
    } else {
      pair_[kSptRecordAnswer + 6] = kSptNoRecord;
    }
  } else {
    pair_[kSptRecordAnswer + 6] = kSptNoRecord;
  }
  return answered;
}

Step SptThread::DayStep() {
  // Every day the meter holds, back from its date, whatever is stored.
  const TDateTime deviceDate = Proto().device().DeviceDate;
  const TDateTime d = deviceDate - daysRead_;
  if (!ReadPair(Kind::Day, d)) {
    // The first day the meter refuses ends the phase (the running day too).
    step = 1;
    SetProgressText("Чтение месячного архива");
    return Step::Next;
  }
  if (own_.add_day_record(pair_, d) != 0) throw JQException(jq::kCommandFailed, "Невозможно выполнить команду add_day_record()");
  ++daysRead_;
  progressTotal = kDaysScale;
  progressDone = static_cast<int32_t>(own_.Days.size());
  Report(kStateReadDays);
  return Step::Next;
}

Step SptThread::MonthStep() {
  const TDateTime d = spt::StepMonthsBack(monthsRead_, Proto().device().DeviceDate);
  if (!ReadPair(Kind::Month, d)) return EndOfMonths();
  if (own_.add_month_record(pair_, d) != 0)
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду add_month_record()");
  ++monthsRead_;
  progressTotal = kMonthsScale;
  progressDone = static_cast<int32_t>(own_.Months.size());
  Report(kStateReadMonths);
  return Step::Next;
}

Step SptThread::EndOfMonths() {
  if (command.ReadHours) {
    step = 2;
    return Step::Next;
  }
  Store();
  step = -2;
  return Step::Done;
}

Step SptThread::HourStart() {
  step = -1;
  if (!keepHours) own_.Hours.clear();
  if (!own_.Days.empty() && command.ReadHours) {
    progressTotal = 0;
    progressDone = 0;
    SetProgressText("Чтение часового архива");
    step = 10;
    // The first hour asked for is the running one, as for days and months.
    hoursRead_ = 0;
  } else {
    step = 11;
  }
  return Step::Next;
}

Step SptThread::HourStep() {
  const TDateTime deviceDate = Proto().device().DeviceDate;
  const TDateTime t = deviceDate - hoursRead_ / 24.0;
  if (!ReadPair(Kind::Hour, t)) {
    step = 11;
    return Step::Next;
  }
  // The page keeps the moment it was asked for: the meter's time of day,
  // whole hours back.
  if (own_.add_hour_record(pair_, t) != 0)
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду add_hour_record()");
  ++hoursRead_;
  progressTotal = static_cast<int32_t>(own_.Days.size()) * 24;
  progressDone = static_cast<int32_t>(own_.Hours.size());
  Report(kStateReadHours);
  return Step::Next;
}

// ---- the store shared by 17 and 19 -------------------------------------------

void SptThread::Store() {
  const archive_spt& a = *archive_;
  // A read that asked for days and got none stores nothing: the device's
  // DEVICES work of the read is undone with it, and the read ends as failed
  // (as in every family: a read that stored nothing is no success). A
  // relayed archive is stored as it comes.
  if (a.Days.empty() && command.ReadDays && command.CommandCode != kCmdStoreArchive) {
    if (Trn().InTransaction()) Trn().Rollback();
    store::EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");
  }
  store::ShowStoreProgress(*this);
  SptStoreInput in;
  in.devId = devId;
  in.archive = archive_;
  in.model = a.Model;
  in.version = a.Version;
  in.qdim = qdim_;
  in.runningDay = a.CurDate;
  in.ask.family = kSptDeviceName;
  in.ask.number = std::to_string(a.DevNum);
  in.ask.command = command.CommandCode;
  in.ask.scheduled = Scheduled();
  in.ask.deviceTime = a.CurDate;
  in.progress = [this](int done, int total) { store::StepStoreProgress(*this, done, total); };
  in.ask.window = store::StoreWindow(*this);
  store::StoreOutcome out;
  try {
    out = SaveSptArchive(Trn(), in);
  } catch (const JQException& e) {
    // Rolled back (busy mark and new device row included): repeating it
    // could only store half. The command ends.
    throw store::EndCommand{e};
  }
  if (!out.stored) return;
  const TDateTime first = a.Days.empty() ? a.CurDate : a.Days.back().CurDay;
  store::FinishStore(*this, out.newDevice, "Считан прибор СПТ-94х №" + std::to_string(a.DevNum), first, a.CurDate);
}

// ---- command 19 --------------------------------------------------------------

Step SptThread::SaveVector_u() {
  return store::OnceStep(
      [&] {
        auto* relay = static_cast<stArchiveSpt94x*>(command.Archive);
        if (!relay) throw std::runtime_error("no archive");
        archive_spt& a = relay->Archive;
        const int modelIndex = SptModelIndex(a.Model);
        if (modelIndex < 0) store::EndWith(jq::kForeignDevice, "Неизвестная версия прибора");
        archive_ = &a;
        result.ModelId = a.Model;
        qdim_ = relay->Qdim >= 0 ? DbValue(relay->Qdim) : DbValue::Null();
        store::DeviceKey key;
        key.number = a.DevNum;
        key.typeId = ids_->typeId;
        key.modelId = ids_->modelIds[static_cast<size_t>(modelIndex)];
        store::FindDeviceAndMarkBusy(*this, key);
        Store();
        return Step::Done;
      },
      "Невозможно выполнить команду SaveVector_u()");
}

// ---- commands 23 and 24 ------------------------------------------------------

// The family keeps no device-file block: both commands finish as done at
// once, the file untouched. The main program takes an export that wrote
// nothing as an empty entry.
Step SptThread::Export_u() { return Step::Done; }
Step SptThread::Import_u() { return Step::Done; }
