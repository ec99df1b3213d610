#pragma once

// The Nrv13 transfer: identification (13), current block (14), reading the
// archives (17), the cold-water temperature (18), storing a relayed archive
// (19) or a collector image (20), device file export (23) and import (24).

#include <memory>

#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/NrvByteThread.h"
#include "plugin/store/SchemaSteps.h"

class Nrv13Thread : public NrvByteThread {
 public:
  explicit Nrv13Thread(const dortex::plugin::FamilySchemaIds* ids);
  ~Nrv13Thread() override;

 private:
  Step SaveVector_u();
  Step SaveDecodeArch_u();
  Step Export_u();
  Step Import_u();

  Step Activate() override;
  Step FirstRecords(bool day) override;
  Step NextRecords(bool day) override;
  Step Finish() override;
  bool HoldsDays() const override { return !archive_->days.empty(); }
  bool StartHours() override {
    remaining_ = 1080;
    return true;
  }
  // Counts a record's result; true when the reading of its kind ends.
  bool Judge(bool day, DCDResult r, const char* where);
  void FindDevice(const std::string& busyLog);
  void Store();

  const dortex::plugin::FamilySchemaIds* ids_;

  archive_nrv13 own_;
  archive_nrv13* archive_ = &own_;
  uint8_t current_[nrv13_layout::kCurrentSize] = {};
  uint8_t page_[512] = {};
  int remaining_ = 0;
  uint8_t pageByte_ = kNrvPageB;
  int damaged_ = 1;
  TDateTime newestStored_ = 0;
};
