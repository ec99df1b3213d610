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
//    2  hand-over to the hours (straight to 12 without hours; days asked
//       and none brought: "Архив прибора не содержит записей")
//   10  the newest hour record          11  the next hour records
//   12  storing
// The device's event journal is not read, and no command writes its table.
// A phase ends at the archive's end, at its limit, at the first day older
// than the newest stored one, or one record after two rejected ones in a row.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <stdexcept>

#include "devices/Jz/JzFamily.h"
#include "devices/NrvByte/NrvByteThread.h"
#include "plugin/store/DeviceFile.h"
#include "plugin/store/SchemaSteps.h"
#include "runtime/Logging.h"

template <class Layout>
class JzThread : public NrvByteThread {
 public:
  using archive = archive_nrv<Layout>;

  JzThread(const JzFamily<Layout>* family, const dortex::plugin::FamilySchemaIds* ids)
      : NrvByteThread(family->sizes, family->busyRepeats), family_(family), ids_(ids) {
    exchangeLog_ = family->exchangeLog;
    Handle(kCmdCurrentValues, &JzThread::GetCurrentParam_u);
    Handle(kCmdStoreArchive, &JzThread::SaveVector_u);
    if (family->decodeImage) Handle(kCmdStoreImage, &JzThread::SaveDecodeArch_u);
    if (family->writeBlock) Handle(kCmdExportDevice, &JzThread::Export_u);
    if (family->readBlock) Handle(kCmdImportDevice, &JzThread::Import_u);
  }

  archive& Archive() { return own_; }

 protected:
  int ModelIndex(int32_t code) const {
    for (size_t i = 0; i < family_->models.size(); ++i)
      if (family_->models[i] == code) return static_cast<int>(i);
    return -1;
  }

  // The model index of a read: the family's model decision, else the
  // position of the model code; -1 for none.
  int ModelOf(const archive& a) const {
    if (ModelIndex(a.model_code) < 0) return -1;
    return family_->modelOf ? family_->modelOf(a) : ModelIndex(a.model_code);
  }
  // The DEVTYPES row of a model (one type for the whole family unless the
  // family says otherwise).
  virtual int32_t TypeId(int /*modelIndex*/) const { return ids_->typeId; }

  void FindDevice(int modelIndex, const std::string& busyLog) {
    MarkDevice(static_cast<int>(archive_->device_number), TypeId(modelIndex),
               ids_->modelIds.at(static_cast<size_t>(modelIndex)), busyLog);
    modelIndex_ = modelIndex;
  }

  // SaveInDB: the archive into the family's tables, then the analyser and
  // the journal line.
  void Store() {
    const JzStoreRows rows = family_->rows(*archive_);
    // Days asked of an image or a device block that holds none: nothing is
    // stored, and the command says so (a relayed archive is stored as it
    // comes).
    const bool noDays = rows.daysHeld < 0 ? rows.days.empty() : rows.daysHeld == 0;
    if (noDays && command.ReadDays && command.CommandCode != kCmdStoreArchive) {
      if (Trn().InTransaction()) Trn().Rollback();
      dortex::plugin::EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");
    }
    dortex::plugin::ShowStoreProgress(*this);
    JzStoreInput in;
    in.devId = devId;
    in.number = std::to_string(archive_->device_number);
    in.askNumber = std::to_string(archive_->device_number & family_->shownNumberMask);
    if (static_cast<size_t>(modelIndex_) < family_->modelNames.size())
      in.deviceName = family_->modelNames[static_cast<size_t>(modelIndex_)];
    in.rows = &rows;
    in.command = command.CommandCode;
    in.scheduled = Scheduled();
    in.readDays = command.ReadDays != 0;
    in.progress = [this](int done, int total) { dortex::plugin::StepStoreProgress(*this, done, total); };
    in.window = dortex::plugin::StoreWindow(*this);
    JzStoreResult res;
    try {
      res = SaveJzRows(Trn(), family_->tables, in);
    } catch (const JQException& e) {
      // A failed closing leaves the transaction open, the busy mark with it:
      // the step is tried again. A store rolled back (busy mark and new
      // device row included) could only store half: the command ends.
      if (Trn().InTransaction()) throw;
      throw dortex::plugin::EndCommand{e};
    }
    if (res.stored) dortex::plugin::FinishStore(*this, res.newDevice, res.journal, res.first, res.last);
  }

  // ---- command 14 --------------------------------------------------

  Step GetCurrentParam_u() {
    Begin();
    return Attempt([&] {
      Exchange().ReadRecords(family_->records.current, current_);
      return Step::Done;
    }, "GetCurrentParam_u");
  }

  static std::string Failed(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

  // ---- command 17 -------------------------------------------------------------

  // Days asked and none brought: nothing to store, and the read says so.
  bool HoldsDays() const override { return !archive_->days.empty(); }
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
    // A current block that does not decode ends the read as any failure of
    // the day handler does, without another attempt.
    if (own_.add_current(current_) != kDcdOk) dortex::plugin::EndWith(jq::kCommandFailed, Failed("GetDayArch_u"));

    FindDevice(ModelOf(own_), "");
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
    if (day) {
      if (!command.Resume && !command.KeepHours) a.reset_days();
      a.add_day_record(raw_);
    } else {
      if (!command.KeepHours) a.reset_hours();
      // The newest hour record must be taken: the step is tried again.
      if (a.add_hour_record(raw_) != kDcdOk) throw JQException(jq::kCommandFailed, Failed("add_hour_record"));
    }
    failureRun_ = 1;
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
      auto* relay = static_cast<archive*>(command.Archive);
      if (!relay) throw std::runtime_error("no archive");
      const int modelIndex = KnownModel(*relay);
      archive_ = relay;
      result.ModelId = archive_->model_code;
      FindDevice(modelIndex, "");
      Store();
      archive_ = &own_;
      return Step::Done;
    }, Failed("SaveVector_u"));
  }

  // ---- commands 20, 23, 24 -------------------------------------------------------

  int KnownModel(const archive& a) {
    const int modelIndex = ModelOf(a);
    if (modelIndex < 0) dortex::plugin::EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
    return modelIndex;
  }

  Step SaveDecodeArch_u() {
    return dortex::plugin::OnceStep([&] {
      // The image: the pointer in the record's data field, its length in
      // Values[2]; day and hour counts in Values[0] and Values[1]; the two
      // prefix words in Values[3] and Values[4].
      const size_t prefix = (command.Values[3] != 0 || command.Values[4] != 0) ? 256 : 0;
      const auto* start = static_cast<const uint8_t*>(command.Data);
      const size_t length = static_cast<uint32_t>(command.Values[2]);
      if (!start || length < prefix) throw std::runtime_error("no image");
      JzImage image;
      image.data = start + prefix;
      image.length = length - prefix;
      image.dayCount = static_cast<uint32_t>(command.Values[0]) & 0xFFFF;
      image.hourCount = static_cast<uint32_t>(command.Values[1]) & 0xFFFF;

      archive_ = &own_;
      own_ = archive{};
      if (!family_->imageHead(image, id_, current_) || own_.add_time_ver(id_) != kDcdOk)
        dortex::plugin::EndWith(jq::kCommandFailed, Failed("add_time_ver"));
      if (own_.add_current(current_) != kDcdOk) dortex::plugin::EndWith(jq::kCommandFailed, Failed("SaveDecodeArch_u"));
      const int modelIndex = KnownModel(own_);
      result.ModelId = own_.model_code;
      own_.reset_days();
      own_.reset_hours();
      own_.reset_journal();
      archive decoded = own_;
      if (!family_->decodeImage(image, decoded))
        dortex::plugin::EndWith(jq::kCommandFailed, Failed("SaveDecodeArch_u"));
      own_ = std::move(decoded);
      FindDevice(modelIndex, "");
      Store();
      return Step::Done;
    }, Failed("SaveDecodeArch_u"));
  }

  Step Export_u() {
    return dortex::plugin::OnceStep([&] {
      auto* file = static_cast<std::FILE*>(command.Data);
      if (!file || !params.Database) throw std::runtime_error("no file");
      TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
      own_ = archive{};
      archive_ = &own_;
      family_->loadStored(t, command.DevId, own_);
      if (!family_->writeBlock(file, own_)) dortex::plugin::EndWith(jq::kCommandFailed, Failed("Export_u"));
      if (t.InTransaction()) t.Commit();
      return Step::Done;
    }, Failed("Export_u"));
  }

  Step Import_u() {
    return dortex::plugin::OnceStep([&] {
      archive a;
      if (!family_->readBlock(static_cast<std::FILE*>(command.Data), a)) throw dortex::plugin::DeviceFileDamaged();
      const int modelIndex = KnownModel(a);
      own_ = std::move(a);
      archive_ = &own_;
      result.ModelId = own_.model_code;
      FindDevice(modelIndex, "");
      Store();
      return Step::Done;
    }, Failed("Import_u"));
  }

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
