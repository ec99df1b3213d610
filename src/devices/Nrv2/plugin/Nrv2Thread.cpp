/*
 * Runs the Nrv2 meter's commands on top of the shared NrvArchiveThread. The constructor passes in
 * the record sizes and request limits and registers the two device-file handlers. Store hands the
 * archive that was read to SaveNrv2Archive inside the thread's transaction, while export loads an
 * archive back from the database and writes it as a device block, and import reads such a block.
 */
#include "devices/Nrv2/plugin/Nrv2Thread.h"

#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/Nrv2Store.h"
#include "devices/NrvByte/Nrv23DeviceBlock.h"

namespace {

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
  // Another model gets empty image sizes, whereas SizesFor answers with the Nrv2 sizes whatever
  // the model.
  if (!ServesModel(model)) return {};
  return {11, static_cast<size_t>(kNrv2Sizes.current), static_cast<size_t>(kNrv2Sizes.hour),
          static_cast<size_t>(kNrv2Sizes.day)};
}

int32_t Nrv2Thread::ModelIdOf(const archive& a) const { return Nrv2ModelId(*ids_, a.version); }

std::string Nrv2Thread::MeterName(const archive&) const { return kNrv2Meter; }

std::string Nrv2Thread::NewestStoredSelect() const { return NrvNewestStoredSelect("NRV2_DAY"); }

void Nrv2Thread::Store() {
  Nrv2StoreInput in;
  StartStore(in);
  const archive_nrv2& a = Archive();
  in.archive = &a;
  // The meter's clock against the computer's as they stood at the
  // identification, not at the end of a long read.
  if (IdentifiedAt() != 0) in.now = IdentifiedAt();
  Nrv2StoreResult res;
  try {
    res = SaveNrv2Archive(Trn(), in);
  } catch (const JQException& e) {
    // The transaction is already rolled back when the exception arrives, so it is only rewrapped
    // to end the command; FinishTableStore is not reached.
    throw dortex::plugin::EndCommand{e};
  }
  FinishTableStore(res);
}

// ---- commands 23 and 24 -----------------------------------------------------------

Nrv2Thread::Step Nrv2Thread::Export_u() {
  return ExportBlock(LoadNrv2Archive, [](std::FILE* file, const archive_nrv2& a) {
    return WriteNrv23DeviceBlock(file, a, kNrv2DllId);
  });
}

Nrv2Thread::Step Nrv2Thread::Import_u() {
  // The second callback accepts a block's version only if Nrv2ModelIndex finds it, a negative
  // index meaning unknown.
  return ImportBlock([](std::FILE* file, archive_nrv2& a) { return ReadNrv23DeviceBlock(file, a); },
                     [](int version) { return Nrv2ModelIndex(version) >= 0; });
}
