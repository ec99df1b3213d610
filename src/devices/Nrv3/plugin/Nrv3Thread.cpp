#include "devices/Nrv3/plugin/Nrv3Thread.h"

#include "devices/Nrv3/Nrv3Family.h"
#include "devices/NrvTables/Nrv3TableStore.h"

namespace {

// Days four and hours five to a converter request.
constexpr int kDaysPerRequest = 4;
constexpr int kHoursPerRequest = 5;

}  // namespace

Nrv3Thread::Nrv3Thread(const dortex::plugin::FamilySchemaIds* ids)
    : NrvArchiveThread(Nrv23Sizes(kNrv3Model), kDaysPerRequest, kHoursPerRequest), ids_(ids) {}

Nrv3Thread::~Nrv3Thread() = default;

bool Nrv3Thread::ServesModel(uint8_t model) const { return model == kNrv3Model || model == kNrv5Model; }

NrvAnswerSizes Nrv3Thread::SizesFor(uint8_t model) const { return Nrv23Sizes(model); }

NrvImageSizes Nrv3Thread::ImageFor(uint8_t model) const {
  if (!ServesModel(model)) return {};
  const NrvAnswerSizes s = Nrv23Sizes(model);
  return {11, static_cast<size_t>(s.current), static_cast<size_t>(s.hour), static_cast<size_t>(s.day)};
}

int32_t Nrv3Thread::ModelIdOf(const archive& a) const { return Nrv3ModelId(*ids_, a.extra.version); }

std::string Nrv3Thread::MeterName(const archive& a) const { return Nrv3MeterName(a.extra.version); }

std::string Nrv3Thread::NewestStoredSelect() const {
  // The unfinished day is no stored day: it is read again.
  return "select MAX(CurDay) as CurDay from NRV3_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = "
         ":Dev_Id)) and (UNFINISHED_DAY is null or UNFINISHED_DAY = 0)";
}

Nrv3Thread::archive* Nrv3Thread::Relayed(void* record) const {
  return record ? &static_cast<stArchiveNrv3*>(record)->Archive : nullptr;
}

void Nrv3Thread::Store() {
  Nrv3TableStoreInput<archive_nrv3> in;
  StartStore(in);
  const archive_nrv3& a = Archive();
  in.archive = &a;
  in.meter = MeterName(a);
  if (DaysMissing()) in.readDays = false;
  // The meter's clock against the computer's as they stood at the
  // identification, not at the end of a long read.
  if (IdentifiedAt() != 0) in.now = IdentifiedAt();
  Nrv3TableStoreResult res;
  try {
    res = SaveNrv3TableArchive(Trn(), in);
  } catch (const JQException& e) {
    throw dortex::plugin::EndCommand{e};
  }
  if (!res.refused.empty()) {
    if (res.schemeChanged) AddJournalEvent(res.refused);
    dortex::plugin::EndWith(jq::kCommandFailed, res.refused);
  }
  command.DevId = devId;
  dortex::plugin::FinishStore(*this, res.newDevice, res.journal, res.first, res.last);
}
