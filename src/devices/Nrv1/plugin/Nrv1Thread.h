#pragma once

// The Nrv1 transfer: identification (13), current block (14), reading the
// archives (17), the cold-water temperature (18), storing a relayed archive
// (19) or a collector image (20), device file export (23) and import (24),
// and the temperature-pressure deviation (25).

#include <memory>

#include "devices/NrvByte/Nrv1Layout.h"
#include "devices/NrvByte/NrvByteThread.h"
#include "devices/NrvByte/NrvExchange.h"
#include "plugin/store/SchemaSteps.h"

class Nrv1Thread : public NrvByteThread {
 public:
  // ids: the type and model ids the schema check found (owned by the library).
  explicit Nrv1Thread(const dortex::plugin::FamilySchemaIds* ids);
  ~Nrv1Thread() override;

 private:
  Step SaveVector_u();
  Step SaveDecodeArch_u();
  Step Export_u();
  Step Import_u();
  Step TP_Deviation_u();

  Step Activate() override;
  Step FirstRecords(bool day) override;
  Step NextRecords(bool day) override;
  Step Finish() override;
  bool HoldsDays() const override { return !archive_->days.empty(); }
  // A scheduled read's store posts its progress block at its start and
  // after every day.
  bool PostsScheduledStoreProgress() const override { return true; }
  void FindDevice(int modelIndex);
  void Store();

  const dortex::plugin::FamilySchemaIds* ids_;

  archive_nrv1 own_;
  archive_nrv1* archive_ = &own_;
  uint8_t current_[84] = {};
  uint8_t dayPages_[nrv1_layout::kRawDay] = {};
  uint8_t hourPages_[nrv1_layout::kRawHour] = {};
  int pageIndex_ = 0;
  uint8_t nextByte_ = kNrvPageB;
  int failureRun_ = 1;
  TDateTime newestStored_ = 0;
};
