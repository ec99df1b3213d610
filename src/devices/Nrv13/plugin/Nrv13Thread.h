#pragma once

// The Nrv13 transfer: identification (13), current block (14), reading the
// archives (17), the cold-water temperature (18), storing a relayed archive
// (19) or a collector image (20).

#include <memory>

#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/NrvExchange.h"
#include "plugin/ExchangeThread.h"
#include "plugin/store/SchemaSteps.h"

class Nrv13Thread : public dortex::plugin::ExchangeThread {
 public:
  explicit Nrv13Thread(const dortex::plugin::FamilySchemaIds* ids);
  ~Nrv13Thread() override;

  NrvExchange& Exchange();

 private:
  using Step = dortex::plugin::Step;

  Step GetVersionTime_u();
  Step GetCurrentParam_u();
  Step GetArch_u();
  Step GetDayArch_u();
  Step GetHourArch_u();
  Step SetTCW_u();
  Step SaveVector_u();
  Step SaveDecodeArch_u();

  void Begin();
  Step Activate();
  Step FirstRecord(bool day);
  Step NextRecords(bool day);
  Step Finish();
  void WakeUp();
  void Report(uint8_t state);
  // Counts a record's result; true when the reading of its kind ends.
  bool Judge(bool day, DCDResult r, const char* where);
  void FindDevice(const std::string& busyLog);
  void Store();

  const dortex::plugin::FamilySchemaIds* ids_;
  std::unique_ptr<NrvExchange> exchange_;

  archive_nrv13 own_;
  archive_nrv13* archive_ = &own_;
  uint8_t id_[14] = {};
  uint8_t current_[nrv13_layout::kCurrentSize] = {};
  uint8_t page_[512] = {};
  int remaining_ = 0;
  uint8_t pageByte_ = kNrvPageB;
  int damaged_ = 1;
  bool bifPending_ = false;
  TDateTime newestStored_ = 0;
};
