#include "devices/Nrv2/plugin/Nrv2Thread.h"

#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/Nrv2Store.h"
#include "devices/NrvByte/Nrv23DeviceBlock.h"

namespace {

using dortex::plugin::EndWith;

// Days seven and hours ten to a converter request.
constexpr int kDaysPerRequest = 7;
constexpr int kHoursPerRequest = 10;

}  // namespace

Nrv2Thread::Nrv2Thread(const dortex::plugin::FamilySchemaIds* ids)
    : NrvArchiveThread(kNrv2Sizes, kDaysPerRequest, kHoursPerRequest), ids_(ids) {
  Handle(kCmdExportDevice, &Nrv2Thread::Export_u);
  Handle(kCmdImportDevice, &Nrv2Thread::Import_u);
}

Nrv2Thread::~Nrv2Thread() = default;

bool Nrv2Thread::ServesModel(uint8_t model) const { return model == kNrv2Model; }

NrvAnswerSizes Nrv2Thread::SizesFor(uint8_t) const { return kNrv2Sizes; }

NrvImageSizes Nrv2Thread::ImageFor(uint8_t model) const {
  if (!ServesModel(model)) return {};
  return {11, static_cast<size_t>(kNrv2Sizes.current), static_cast<size_t>(kNrv2Sizes.hour),
          static_cast<size_t>(kNrv2Sizes.day)};
}

int32_t Nrv2Thread::ModelIdOf(const archive& a) const { return Nrv2ModelId(*ids_, a.extra.version); }

std::string Nrv2Thread::MeterName(const archive&) const { return kNrv2Meter; }

std::string Nrv2Thread::NewestStoredSelect() const {
  // The unfinished day is no stored day: it is read again.
  return "select MAX(CurDay) as CurDay from NRV2_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = "
         ":Dev_Id)) and (UNFINISHED_DAY is null or UNFINISHED_DAY = 0)";
}

Nrv2Thread::archive* Nrv2Thread::Relayed(void* record) const {
  return record ? &static_cast<stArchiveNrv2*>(record)->Archive : nullptr;
}

void Nrv2Thread::Store() {
  Nrv2StoreInput in;
  StartStore(in);
  const archive_nrv2& a = Archive();
  in.archive = &a;
  if (DaysMissing()) in.readDays = false;
  // The meter's clock against the computer's as they stood at the
  // identification, not at the end of a long read.
  if (IdentifiedAt() != 0) in.now = IdentifiedAt();
  Nrv2StoreResult res;
  try {
    res = SaveNrv2Archive(Trn(), in);
  } catch (const JQException& e) {
    throw dortex::plugin::EndCommand{e};
  }
  if (!res.refused.empty()) {
    if (res.schemeChanged) AddJournalEvent(res.refused);
    EndWith(jq::kCommandFailed, res.refused);
  }
  command.DevId = devId;
  dortex::plugin::FinishStore(*this, res.newDevice, res.journal, res.first, res.last);
}

// ---- commands 23 and 24 -----------------------------------------------------------

Nrv2Thread::Step Nrv2Thread::Export_u() {
  return dortex::plugin::OnceStep([&] {
    auto* file = static_cast<std::FILE*>(command.Data);
    if (!file || !params.Database) throw std::runtime_error("no file");
    TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
    archive_nrv2 a;
    LoadNrv2Archive(t, command.DevId, a);
    if (!WriteNrv23DeviceBlock(file, a, kNrv2DllId)) EndWith(jq::kCommandFailed, NrvFailedText("Export_u"));
    if (t.InTransaction()) t.Commit();
    return Step::Done;
  }, NrvFailedText("Export_u"));
}

Nrv2Thread::Step Nrv2Thread::Import_u() {
  return dortex::plugin::OnceStep([&] {
    archive_nrv2 a;
    if (!ReadNrv23DeviceBlock(static_cast<std::FILE*>(command.Data), a))
      EndWith(jq::kCommandFailed, NrvFailedText("Import_u"));
    // A device that was never read has nothing to import: skipped, the
    // import goes on with the next block.
    if (a.device_time == 0 && a.days.empty() && a.hours.empty() && a.extra.version == 0) {
      LogWarning("[ExchangeThread::Import_u] Прибор №" + std::to_string(a.device_number) +
                 " не содержит данных и пропущен");
      return Step::Done;
    }
    if (Nrv2ModelIndex(a.extra.version) < 0) EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
    a.model_code = kNrv2Model;
    imported_ = std::move(a);
    UseArchive(imported_);
    result.ModelId = imported_.model_code;
    FindDevice("Import_u");
    Store();
    return Step::Done;
  }, NrvFailedText("Import_u"));
}
