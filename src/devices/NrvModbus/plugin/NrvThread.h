#pragma once

// The transfer of every Nrv Modbus plug-in: reading a meter (command 17)
// with the core's reader under the shared attempt rule, and storing an
// archive with the shared store steps and the family's column tables. A
// family plug-in gives its Family, its archive and the ids its schema check
// found.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"
#include "devices/NrvModbus/Link.h"
#include "devices/NrvModbus/Reader.h"
#include "plugin/ExchangeThread.h"
#include "plugin/store/DeviceFile.h"
#include "plugin/store/SchemaSteps.h"
#include "plugin/store/StoreSteps.h"

namespace nrv {

// The family's tables, type and models as the shared schema check takes
// them.
dortex::plugin::FamilySchema SchemaOf(const Family& family);

// The newest stored day of a device (parameter DEV_ID), in the family's
// wording.
std::string LastStoredDaySql(const Family& family);

// The statements an export reads a device with, in the family's wording:
// the device row (its text ends where the DEV_ID is written in decimal), its
// header row (parameter DEV_ID), the current and day rows of the header
// (parameter HDR_ID, newest first) and the hour rows of a day (parameter
// DAY_ID, latest hour first).
using ExportSql = dortex::plugin::DeviceFileSql;
ExportSql ExportSqlOf(const Family& family);

class NrvThread : public dortex::plugin::ExchangeThread {
 public:
  // relayed: the archive a command 19 record points at, as the core sees it.
  NrvThread(const Family& family, const dortex::plugin::FamilySchemaIds* ids, std::unique_ptr<ArchiveBase> own,
            ArchiveBase* (*relayed)(void*));
  ~NrvThread() override;

 private:
  using Step = dortex::plugin::Step;

  Step GetArch_u();
  Step DayPart();
  Step HourPart();
  // The newest stored hour's day is where the hours stop.
  void ResumeHoursFromStore();
  Step Start();
  Step SaveVector_u();
  Step SaveDecodeArch_u();
  Step Export_u();
  Step Import_u();
  // A single-step command: verdicts end it, other failures are 1003.
  Step Once(const char* operation, const std::function<Step()>& body);
  // The device row of the archive and the identification, marked busy.
  void MarkBusy(const char* operation);
  void Progress(bool days);
  // What a store asks the operator about a new device.
  dortex::plugin::NewDeviceAsk AskForStore();
  // The device's header row, found or made (asking as AskForStore says).
  dortex::plugin::HeaderRow HeaderOf(dortex::plugin::DeviceStore& s);
  void StoreCurrent(dortex::plugin::DeviceStore& s, int32_t hdrId);
  void SaveInDB();
  int32_t PagesInArchive(int32_t phase) override;
  std::vector<std::string> StoreTexts() override;

  const Family& family_;
  const dortex::plugin::FamilySchemaIds* ids_;
  std::unique_ptr<ArchiveBase> own_;
  ArchiveBase* (*relayed_)(void*);
  ArchiveBase* archive_ = nullptr;
  std::unique_ptr<Link> link_;
  std::unique_ptr<Reader> reader_;
  std::array<uint8_t, 20> ident_{};
};

}  // namespace nrv
