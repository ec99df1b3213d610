#pragma once

// The Nrv13 transfer: identification (13), current block (14), reading the
// archives (17), the cold-water temperature (18), storing a relayed archive
// (19) or a collector image (20), device file export (23) and import (24).
// Commands 17, 19 and 20 are the byte family's archive steps; a day-less
// read stores nothing, a relayed archive is taken whatever its model code.

#include <string>

#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/NrvArchiveThread.h"
#include "plugin/store/SchemaSteps.h"

class Nrv13Thread : public NrvArchiveThread<nrv13_layout> {
 public:
  explicit Nrv13Thread(const dortex::plugin::FamilySchemaIds* ids);
  ~Nrv13Thread() override;

 private:
  bool ServesModel(uint8_t model) const override { return model == nrv13_layout::kModel; }
  NrvAnswerSizes SizesFor(uint8_t) const override { return kNrv13Sizes; }
  NrvImageSizes ImageFor(uint8_t model) const override;
  int32_t ModelIdOf(const archive& a) const override;
  int32_t TypeId() const override { return ids_->typeId; }
  std::string MeterName(const archive&) const override { return "НРВ-Н13"; }
  std::string NewestStoredSelect() const override;
  void Store() override;
  std::string DamageLimitText(const archive& a, bool day) const override { return NamedDamageLimitText(a, day); }

  // Commands 23 and 24: the device block of a device file.
  Step Export_u();
  Step Import_u();

  const dortex::plugin::FamilySchemaIds* ids_;
};
