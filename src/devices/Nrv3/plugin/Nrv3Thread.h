#pragma once

// The Nrv3 transfer (НРВ-Н3 and НРВ-Н5): identification (13), current block
// (14), reading the archives (17), the cold-water temperature (18), storing
// a relayed archive (19) or a collector image (20), the device file's block
// (23 export, 24 import).

#include <string>

#include "devices/NrvByte/Nrv23Layout.h"
#include "devices/NrvByte/NrvArchiveThread.h"
#include "plugin/store/SchemaSteps.h"

class Nrv3Thread : public NrvArchiveThread<nrv3_layout> {
 public:
  explicit Nrv3Thread(const dortex::plugin::FamilySchemaIds* ids);
  ~Nrv3Thread() override;

 private:
  bool ServesModel(uint8_t model) const override;
  NrvAnswerSizes SizesFor(uint8_t model) const override;
  NrvImageSizes ImageFor(uint8_t model) const override;
  int32_t ModelIdOf(const archive& a) const override;
  int32_t TypeId() const override { return ids_->typeId; }
  std::string MeterName(const archive& a) const override;
  // A damaged record is skipped without a log line.
  std::string DamagedText(const archive&, bool, DCDResult) const override { return {}; }
  std::string NewestStoredSelect() const override;
  void Store() override;

  // Commands 23 and 24: the device block of a device file.
  Step Export_u();
  Step Import_u();

  const dortex::plugin::FamilySchemaIds* ids_;
};
