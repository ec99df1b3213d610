// The Wz02 plug-in ("ЩЮ-02"): reading the block device over Modbus
// (command 17), storing a relayed archive (19) or a device memory image
// (20), and the device file (23, 24), on the shared store steps.

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "devices/Jz/JzStore.h"
#include "devices/NrvModbus/Link.h"
#include "devices/Wz02/Wz02File.h"
#include "devices/Wz02/Wz02Protocol.h"
#include "devices/Wz02/Wz02Store.h"
#include "devices/Wz02/window/Wz02Window.h"
#include "plugin/ExchangeThread.h"
#include "plugin/store/DeviceFile.h"
#include "plugin/PluginLibrary.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Export.h"

namespace {

namespace dp = dortex::plugin;

// The type and model ids of the open database, set by the schema check.
dp::FamilySchemaIds g_ids;

class Wz02Thread : public dp::ExchangeThread {
 public:
  Wz02Thread() {
    Handle(kCmdReadArchives, &Wz02Thread::GetArch_u);
    Handle(kCmdStoreArchive, &Wz02Thread::SaveVector_u);
    Handle(kCmdStoreImage, &Wz02Thread::SaveDecodeArch_u);
    Handle(kCmdExportDevice, &Wz02Thread::Export_u);
    Handle(kCmdImportDevice, &Wz02Thread::Import_u);
    resultBlock = &status_;
  }

 private:
  using Step = dp::Step;

  // Verdicts of the protocol end the command at once.
  template <class Fn>
  static Step Verdicts(Fn&& body) {
    try {
      return body();
    } catch (const nrv::EndCommand& e) {
      throw dp::EndCommand{e.error};
    }
  }

  void ResultFilled() override {
    status_.DevId = storedDevice.DevId;
    status_.NewDevice = storedDevice.NewDevice;
  }

  int32_t PagesInArchive(int32_t phase) override {
    return static_cast<int32_t>(phase == dp::kPhaseDays ? archive_->days.size() : archive_->hours.size());
  }

  // ---- command 17 ------------------------------------------------------------

  Step GetArch_u() {
    const bool hours = step >= 10;
    return dp::AttemptStep(
        *this, [&] { return Verdicts([&] { return hours ? HourPart() : DayPart(); }); },
        dp::CommandFailedText(hours ? "GetHourArch_u" : "GetDayArch_u"));
  }

  void Progress(bool days) {
    SetProgressRange(days ? dp::kPhaseDays : dp::kPhaseHours);
    progressState = days ? kStateReadDays : kStateReadHours;
    ReportProgress();
  }

  Step DayPart() {
    switch (step) {
      case -1: return Activate();
      case 0:
        if (!reader_->DayBatch()) {
          step = 1;
          status_.Phase = 1;
          status_.DayPhase = 1;
        }
        Progress(true);
        return Step::Next;
      case 1:
        status_.DayPhase = 0;
        step = reader_->StartHours(command.ReadHours != 0, keepHours == 0) ? 10 : 11;
        progressTotal = 0;
        progressDone = 0;
        if (step == 10) SetProgressText("Чтение часового архива");
        return Step::Next;
      default: return Step::Done;
    }
  }

  Step HourPart() {
    if (step == 10) {
      if (!reader_->HourBatch()) {
        step = 11;
        status_.Phase = 11;
      }
      Progress(false);
      return Step::Next;
    }
    status_.HourPhase = 0;
    // A store tried again takes the device row first: the failed attempt
    // was rolled back with its busy mark.
    if (retryCount > 1) MarkBusy();
    Store();
    step = -2;
    return Step::Done;
  }

  Step Activate() {
    archive_ = &own_;
    progressTotal = 0;
    progressDone = 0;
    showProgress = Scheduled() ? 0 : 1;
    cancelEnabled = 1;
    SetProgressText("Активация прибора");
    progressState = kStateActivating;
    if (!Scheduled()) ReportProgress();
    if (!link_)
      link_ = std::make_unique<nrv::Link>(KS(), Channel(), MeterNetAddress(command),
                                          wz02::LinkProfile());
    // The address of this command's record: address 0 after a failed
    // identification lasts for the rest of that command only.
    link_->SetAddress(MeterNetAddress(command));
    reader_ = std::make_unique<wz02::Reader>(*link_, own_);
    // Identified: the scheduler learns that the device answers, the
    // operator that its library is being looked for.
    auto identified = [this] {
      result.ModelId = reader_->Version();
      if (Scheduled()) {
        progressState = kStateReadCurrent;
        ReportProgress();
      }
      SetProgressText("Поиск библиотеки прибора");
      if (!Scheduled()) ReportProgress();
    };
    try {
      reader_->Activate(command.ReadDays != 0, resume != 0 || keepHours != 0, identified);
    } catch (...) {
      result.ModelId = reader_->Version();
      // A failed identification on a serial line: the next attempt asks
      // the meter on the line at address 0, whatever its own.
      if (!reader_->Identified() && KS() && KS()->Kind == kTransportSerial) {
        command.ReadAllDevices = 0;
        link_->SetAddress(0);
      }
      throw;
    }
    MarkBusy();
    if (!command.ReadDays) {
      Store();
      step = -2;
      return Step::Done;
    }
    TDateTime lastStored = 0;
    if (command.ReadNecessaryData) {
      TIBSQL q(Trn());
      q.SetSQL("select MAX(CurDay) as CurDay from Wz02_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id "
               "= :Dev_Id))");
      q.ParamByName("Dev_Id") = devId;
      q.ExecQuery();
      if (!q.Eof() && !q.Field(0).IsNull()) lastStored = q.Field(0).AsDateTime();
      q.Close();
    }
    reader_->SetLastStored(lastStored);
    phaseTotalDays = reader_->RingCounts().days.count;
    phaseTotalHours = reader_->RingCounts().hours.count;
    step = keepHours ? 1 : 0;
    SetProgressText("Чтение суточного архива");
    return Step::Next;
  }

  // ---- the device row and the store ---------------------------------------------

  void MarkBusy() {
    const int index = wz02::ModelIndex(archive_->Version());
    if (index < 0 || static_cast<size_t>(index) >= g_ids.modelIds.size())
      dp::EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
    result.ModelId = archive_->Version();
    const uint32_t number = archive_->device_number;
    // A device held by another transfer ends the command with 1021 and
    // writes no exchange-log line.
    dp::FindDeviceAndMarkBusy(*this, {DbValue(static_cast<long long>(number)), g_ids.typeId,
                                      g_ids.modelIds[static_cast<size_t>(index)], ""});
  }

  void Store() {
    // Days were asked for and none came (every record refused, or an image
    // without day records): nothing is stored, and the command says so
    // rather than finishing as a read.
    if (archive_->days.empty() && command.ReadDays && command.CommandCode != kCmdStoreArchive)
      dp::EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");
    dp::ShowStoreProgress(*this);
    const JzStoreRows rows = wz02::Rows(*archive_);
    JzStoreInput in;
    in.devId = devId;
    in.number = std::to_string(archive_->device_number);
    in.rows = &rows;
    in.command = command.CommandCode;
    in.scheduled = Scheduled();
    in.readDays = command.ReadDays != 0;
    // The clocks as they were when the device's clock was read.
    if (command.CommandCode == kCmdReadArchives && reader_) in.now = reader_->SettingsReadAt();
    in.progress = [this](int done, int total) { dp::StepStoreProgress(*this, done, total); };
    in.window = dp::StoreWindow(*this);
    const JzStoreResult res = SaveJzRows(Trn(), wz02::StoreTables(), in);
    if (res.stored) dp::FinishStore(*this, res.newDevice, res.journal, res.first, res.last);
  }

  Step Once(const char* operation, const std::function<Step()>& body) {
    return dp::OnceStep([&] { return Verdicts(body); }, dp::CommandFailedText(operation));
  }

  // ---- commands 19, 20, 23, 24 ----------------------------------------------------

  Step SaveVector_u() {
    return Once("SaveVector_u", [&] {
      auto* relayed = static_cast<archive_wz*>(command.Archive);
      if (!relayed) throw std::runtime_error("no archive");
      archive_ = relayed;
      reader_.reset();
      MarkBusy();
      Store();
      archive_ = &own_;
      return Step::Done;
    });
  }

  Step SaveDecodeArch_u() {
    return Once("SaveDecodeArch_u", [&] {
      wz02::Image im;
      im.data = static_cast<const uint8_t*>(command.Data);
      im.size = command.Values[2] > 0 ? static_cast<size_t>(command.Values[2]) : 0;
      im.days = static_cast<uint32_t>(command.Values[0]);
      im.hours = static_cast<uint32_t>(command.Values[1]);
      im.settingsPages = static_cast<uint32_t>(command.Values[3]);
      im.currentPages = static_cast<uint32_t>(command.Values[4]);
      archive_ = &own_;
      reader_.reset();
      wz02::DecodeImage(im, own_);
      MarkBusy();
      Store();
      return Step::Done;
    });
  }

  Step Export_u() {
    return Once("Export_u", [&] {
      auto* file = static_cast<std::FILE*>(command.Data);
      if (!file || !params.Database) throw std::runtime_error("no file");
      TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
      archive_ = &own_;
      wz02::LoadStored(t, command.DevId, own_);
      if (!wz02::WriteDeviceBlock(file, own_)) dp::EndWith(jq::kCommandFailed, dp::CommandFailedText("Export_u"));
      if (t.InTransaction()) t.Commit();
      return Step::Done;
    });
  }

  Step Import_u() {
    return Once("Import_u", [&] {
      archive_wz a;
      if (!wz02::ReadDeviceBlock(static_cast<std::FILE*>(command.Data), a)) throw dp::DeviceFileDamaged();
      if (wz02::ModelIndex(a.Version()) < 0) dp::EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
      own_ = std::move(a);
      archive_ = &own_;
      reader_.reset();
      MarkBusy();
      Store();
      return Step::Done;
    });
  }

  archive_wz own_;
  archive_wz* archive_ = &own_;
  std::unique_ptr<nrv::Link> link_;
  std::unique_ptr<wz02::Reader> reader_;
  wz02::Status status_;
};

dp::PluginDescriptor Wz02Descriptor() {
  dp::PluginDescriptor d;
  d.typeId = wz02::kDllId;
  d.familyName = wz02::kFamilyName;
  d.deviceName = wz02::kFamilyName;
  for (const wz02::Model& m : wz02::kModels) d.models.push_back(m.version);
  d.methods = kLinkComPort | kLinkModem | kLinkEthernet;
  d.baudWord = 0x0D006B40;
  d.adapters = kAdapterDirect;
  d.commands = dp::kDevicePluginCommands;
  d.checkSchema = [](TIBDatabase* db) { g_ids = dp::CheckFamilySchema(*db, wz02::Schema()); };
  d.release = [] { g_ids = dp::FamilySchemaIds{}; };
  d.makeTransfer = [] { return std::make_unique<Wz02Thread>(); };
  d.dataWindow = {"Wz02_", [] { return new Td_Wz02(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Wz02Descriptor);
