/*
 * Adapts the archive types of seven meter families to one virtual interface, so the read can work
 * without knowing the family. The factory picks the relay record, and the wrapper forwards calls
 * to the archive inside it. Adding, resetting and querying all act on that one archive.
 */
#include "modules/QjXqCore/QjXqArchives.h"

#include "devices/Jz/Jz1Layout.h"
#include "devices/Jz/Jz2Layout.h"
#include "devices/Nrv2/plugin/Nrv2Thread.h"
#include "devices/Nrv3/plugin/Nrv3Thread.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/Nrv1Layout.h"

namespace qjxq {

namespace {

// RelayRecord needs an Archive member with the names used below; a mismatch stops the build.
template <class RelayRecord>
class ArchiveOf : public SlotArchive {
 public:
  // Points into this object, so the pointer must not outlive it.
  void* Relay() override { return &relay_.Archive; }
  int AddTimeVer(const uint8_t* r) override { return a().add_time_ver(r); }
  int AddCurrent(const uint8_t* r) override { return a().add_current(r); }
  int AddRecord(bool days, const uint8_t* r) override { return days ? a().add_day_record(r) : a().add_hour_record(r); }
  void Reset(bool days) override { days ? a().reset_days() : a().reset_hours(); }
  bool Ended(bool days) const override { return (days ? a().day_end : a().hour_end) != 0; }
  size_t Records(bool days) const override { return days ? a().days.size() : a().hours.size(); }
  // The empty check comes first because front() on an empty container is undefined.
  TDateTime NewestDay() const override { return a().days.empty() ? 0 : a().days.front().date; }
  TDateTime OldestDay() const override { return a().days.empty() ? 0 : a().days.back().date; }
  TDateTime Clock() const override { return a().device_time; }
  TDateTime Start() const override { return a().archive_start; }
  uint16_t Number() const override { return a().device_number; }
  int VariantKey() const override {
    // Decided at compile time: an archive without a version member must have model_code.
    if constexpr (requires { a().version; })
      return a().version;
    else
      return a().model_code;
  }

 private:
  auto& a() { return relay_.Archive; }
  const auto& a() const { return relay_.Archive; }
  RelayRecord relay_;
};

}  // namespace

std::unique_ptr<SlotArchive> MakeSlotArchive(Family family) {
  switch (family) {
    case Family::Nrv1: return std::make_unique<ArchiveOf<stArchiveNrv1>>();
    case Family::Nrv2: return std::make_unique<ArchiveOf<stArchiveNrv2>>();
    case Family::Nrv3: return std::make_unique<ArchiveOf<stArchiveNrv3>>();
    case Family::Nrv13: return std::make_unique<ArchiveOf<stArchiveNrv13>>();
    case Family::Nrv12: return std::make_unique<ArchiveOf<stArchiveNrv12>>();
    case Family::Jz1: return std::make_unique<ArchiveOf<stArchiveJz1>>();
    case Family::Jz2: return std::make_unique<ArchiveOf<stArchiveJz2>>();
  }
  // Reached by a family with no case above, so callers must check for null.
  return nullptr;
}

}  // namespace qjxq
