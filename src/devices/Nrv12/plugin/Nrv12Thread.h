#pragma once

// The Nrv12 transfer (НРВ-Н12): identification (13), current block (14),
// reading the archives (17), the cold-water temperature (18), storing a
// relayed archive (19) or a collector image (20), the device file's block
// (23 export, 24 import). Its link marks every
// failure with the meter's name in the exchange log, drains modem links
// too, and lets the channel's own failure of a time-out change or a wake-up
// pulse through as raised.

#include <string>

#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/NrvArchiveThread.h"
#include "plugin/store/SchemaSteps.h"

class Nrv12Thread : public NrvArchiveThread<nrv12_layout> {
 public:
  explicit Nrv12Thread(const dortex::plugin::FamilySchemaIds* ids);
  ~Nrv12Thread() override;

 private:
  bool ServesModel(uint8_t model) const override { return model == kNrv12Model; }
  NrvAnswerSizes SizesFor(uint8_t) const override { return kNrv12Sizes; }
  NrvImageSizes ImageFor(uint8_t model) const override;
  int32_t ModelIdOf(const archive& a) const override;
  int32_t TypeId() const override { return ids_->typeId; }
  std::string MeterName(const archive&) const override;
  std::string NewestStoredSelect() const override;
  std::string BusyText(const archive& a) const override;
  // A read's device row that fails ends as a busy device; an import's as a
  // failed store (1022).
  dortex::plugin::DeviceRowFailure DeviceRowFailureOf() const override {
    if (command.CommandCode == kCmdImportDevice) return dortex::plugin::DeviceRowFailure::Store1022;
    if (command.CommandCode == kCmdReadArchives) return dortex::plugin::DeviceRowFailure::Busy1021;
    return dortex::plugin::DeviceRowFailure::StepsOwn;
  }
  std::string DamagedText(const archive& a, bool day, DCDResult r) const override;
  std::string DamageLimitText(const archive& a, bool day) const override;
  // An image pass ends at the archive's end before its damage limit counts.
  bool ImageEndBeforeDamageLimit() const override { return true; }
  // The mark of the exchange-log lines: "[НРВ-Н12] ", in a full collector
  // image "[НРВ-Н12_] ".
  std::string LogMark() const;
  bool LogsNewestDayDamage() const override { return true; }
  std::string RefusedText(bool current, DCDResult r) const override;
  void Store() override;

  // Commands 23 and 24: the device block of a device file.
  Step Export_u();
  Step Import_u();

  const dortex::plugin::FamilySchemaIds* ids_;
};
