#pragma once

// The transfer of a Jz-family plug-in: identification (13), current block
// (14), reading the archives (17), the cold-water temperature (18) and
// storing a relayed archive (19), one step machine for every such family,
// driven by its JzFamily.
//
// Reading (17), one step per message, each step under the attempt rule of
// plugin/store (a failed request is sent again, with the same page byte and
// index, at most five times per step):
//   -1  activation: wake-up, identification, model, clock, current block,
//       the device row marked busy, the newest stored day
//    0  the newest day record            1  the next day records
//    2  hand-over to the hours (straight to 12 without hours or days)
//   10  the newest hour record          11  the next hour records
//   12  storing
// A phase ends at the archive's end, at its limit, at the first day older
// than the newest stored one, or one record after two rejected ones in a row.

#include <cmath>
#include <memory>
#include <string>

#include <stdexcept>

#include "devices/Jz/JzFamily.h"
#include "devices/NrvByte/NrvByteThread.h"
#include "plugin/store/SchemaSteps.h"
#include "runtime/Logging.h"

template <class Layout>
class JzThread : public NrvByteThread {
 public:
  using archive = archive_nrv<Layout>;

  JzThread(const JzFamily<Layout>* family, const dortex::plugin::FamilySchemaIds* ids)
      : NrvByteThread(family->sizes, family->busyRepeats), family_(family), ids_(ids) {
    Handle(kCmdCurrentValues, &JzThread::GetCurrentParam_u);
    Handle(kCmdStoreArchive, &JzThread::SaveVector_u);
  }

  archive& Archive() { return own_; }

 protected:
  int ModelIndex(int32_t code) const {
    for (size_t i = 0; i < family_->models.size(); ++i)
      if (family_->models[i] == code) return static_cast<int>(i);
    return -1;
  }

  void FindDevice(int modelIndex, const std::string& busyLog) {
    MarkDevice(static_cast<int>(archive_->device_number), ids_->typeId,
               ids_->modelIds.at(static_cast<size_t>(modelIndex)), busyLog);
    modelIndex_ = modelIndex;
  }

  // SaveInDB: the archive into the family's tables, then the analyser and
  // the journal line.
  void Store() {
    dortex::plugin::ShowStoreProgress(*this);
    const JzStoreRows rows = family_->rows(*archive_);
    JzStoreInput in;
    in.devId = devId;
    in.number = std::to_string(archive_->device_number);
    in.rows = &rows;
    in.command = command.CommandCode;
    in.scheduled = Scheduled();
    in.readDays = command.ReadDays != 0;
    in.progress = [this](int done, int total) { dortex::plugin::StepStoreProgress(*this, done, total); };
    const JzStoreResult res = SaveJzRows(Trn(), family_->tables, in);
    if (res.stored) dortex::plugin::FinishStore(*this, res.newDevice, res.journal, res.first, res.last);
  }

  // ---- command 14 --------------------------------------------------

  Step GetCurrentParam_u() {
    Begin();
    return dortex::plugin::AttemptStep(*this, [&] {
      Exchange().ReadRecords(family_->records.current, current_);
      return Step::Done;
    }, Failed("GetCurrentParam_u"));
  }

  static std::string Failed(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

  // ---- command 17 -------------------------------------------------------------

  bool HoldsDays() const override { return true; }  // an empty day archive is stored as it is
  bool StartHours() override {
    if (archive_->days.empty()) return false;
    remaining_ = archive::kMaxHours;
    return true;
  }

  Step Finish() override {
    NrvExchange& x = Exchange();
    if (x.Link().adapterMode) {
      x.SetSleepMode(1);
      x.ReadRecords(family_->records.current, current_);
    }
    // A repeated store (1022) starts from the device row again: the
    // failed one was rolled back with its busy mark.
    if (retryCount > 1) FindDevice(modelIndex_, "");
    Store();
    step = -2;
    return Step::Done;
  }

  Step Activate() override {
    NrvExchange& x = StartActivation();
    archive_ = &own_;

    x.GetVersionTime(id_);
    result.ModelId = id_[11];
    SetProgressText("Поиск библиотеки прибора");
    if (!Scheduled()) ReportProgress();
    const int modelIndex = ModelIndex(id_[11]);
    if (modelIndex < 0) dortex::plugin::EndWith(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор");
    if (own_.add_time_ver(id_) != kDcdOk) dortex::plugin::EndWith(jq::kCommandFailed, Failed("add_time_ver"));
    if (x.Link().adapterMode && !family_->adapterReads)
      dortex::plugin::EndWith(jq::kCommandFailed, "Прибор не поддерживает чтение через адаптер RS-232(RS-485)");
    if (command.ReadDays && std::floor(own_.device_time) - std::floor(own_.archive_start) < 1)
      dortex::plugin::EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");

    if (Scheduled()) Report(kStateReadCurrent);
    x.SetSleepMode(command.ReadDays ? 0 : 1);
    x.ReadRecords(family_->records.current, current_);
    if (own_.add_current(current_) != kDcdOk) dortex::plugin::EndWith(jq::kCommandFailed, Failed("add_current"));

    FindDevice(modelIndex, "[ExchangeThread::GetDayArch_u] " + family_->logTag + " Прибор №" +
                               std::to_string(own_.device_number) + " обрабатывается другим потоком обмена");
    if (!command.ReadDays) {
      Store();
      step = -2;
      return Step::Done;
    }
    newestStored_ = NewestStoredDay("select MAX(CurDay) as CurDay from " + family_->tables.day +
                                    " where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :Dev_Id))");
    remaining_ = archive::kMaxDays;
    step = 0;
    SetProgressText("Чтение суточного архива");
    return Step::Next;
  }

  Step FirstRecords(bool day) override {
    NrvExchange& x = Exchange();
    archive& a = *archive_;
    if (day && command.KeepHours) {  // hours only
      step = 2;
      return Step::Next;
    }
    const NrvRecordKind& kind = day ? family_->records.day : family_->records.hour;
    x.ReadRecords(kind, raw_, 1, 0);
    ReportRecords(*archive_, day, newestStored_);
    DCDResult r = kDcdOk;
    if (day) {
      if (!command.Resume && !command.KeepHours) a.reset_days();
      a.add_day_record(raw_);
    } else {
      if (!command.KeepHours) a.reset_hours();
      r = a.add_hour_record(raw_);
      if (r != kDcdOk)
        LogWarning("[ExchangeThread::GetHourArch_u] " + family_->logTag + " Прибор №" +
                   std::to_string(a.device_number) + ": первая часовая запись не принята, ошибка " +
                   std::to_string(r));
    }
    // A rejected first hour record counts as the first failure of the run.
    failureRun_ = r == kDcdOk ? 1 : 2;
    remaining_ -= 1;
    pageByte_ = kNrvPageB;
    step = day ? 1 : 11;
    return Step::Next;
  }

  Step NextRecords(bool day) override {
    NrvExchange& x = Exchange();
    archive& a = *archive_;
    const NrvRecordKind& kind = day ? family_->records.day : family_->records.hour;
    const int batch = day ? 3 : 5;
    const int limit = day ? archive::kMaxDays : archive::kMaxHours;
    const int count = x.Link().adapterMode && remaining_ > batch - 1 ? batch : 1;
    x.ReadNextRecords(kind, pageByte_, raw_, count, limit - remaining_);
    bool ended = false;
    for (int i = 0; i < count && !ended; ++i) {
      const uint8_t* rec = raw_ + i * kind.size;
      const DCDResult r = day ? a.add_day_record(rec) : a.add_hour_record(rec);
      ended = (day ? a.day_end : a.hour_end) || failureRun_ >= 3 ||
              (day && newestStored_ > 0 && !a.days.empty() && newestStored_ > a.days.back().date);
      if (!ended) failureRun_ = r == kDcdOk ? 1 : failureRun_ + 1;
    }
    ReportRecords(*archive_, day, newestStored_);
    remaining_ -= count;
    if (remaining_ <= 0) ended = true;
    pageByte_ = pageByte_ == kNrvPageA ? kNrvPageB : kNrvPageA;
    if (ended) step = day ? 2 : 12;
    return Step::Next;
  }

  // ---- command 19 ---------------------------------------------------------------

  Step SaveVector_u() {
    return dortex::plugin::OnceStep([&] {
      auto* relay = static_cast<archive*>(RelayedArchive());
      if (!relay) throw std::runtime_error("no archive");
      const int modelIndex = ModelIndex(relay->model_code);
      if (modelIndex < 0) dortex::plugin::EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
      archive_ = relay;
      result.ModelId = archive_->model_code;
      FindDevice(modelIndex, "");
      Store();
      archive_ = &own_;
      return Step::Done;
    }, Failed("SaveVector_u"));
  }

  // The container of a relayed archive (command 19); the family's relay
  // record wraps it.
  virtual void* RelayedArchive() = 0;

  const JzFamily<Layout>* family_;
  const dortex::plugin::FamilySchemaIds* ids_;
  archive own_;
  archive* archive_ = &own_;
  uint8_t current_[256] = {};
  uint8_t raw_[256] = {};
  int remaining_ = 0;
  int failureRun_ = 1;
  int modelIndex_ = 0;
  uint8_t pageByte_ = kNrvPageB;
  TDateTime newestStored_ = 0;
};
