#pragma once

// The transfer of every Nrv Modbus plug-in: reading a meter (command 17)
// with the core's reader under the shared attempt rule, and storing an
// archive with the shared store steps and the family's column tables. A
// family plug-in gives its Family, its archive and the ids its schema check
// found.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"
#include "devices/NrvModbus/Link.h"
#include "devices/NrvModbus/Reader.h"
#include "plugin/ExchangeThread.h"
#include "plugin/store/SchemaSteps.h"

namespace nrv {

// The family's tables, type and models as the shared schema check takes
// them.
dortex::plugin::FamilySchema SchemaOf(const Family& family);

class NrvThread : public dortex::plugin::ExchangeThread {
 public:
  NrvThread(const Family& family, const dortex::plugin::FamilySchemaIds* ids, std::unique_ptr<ArchiveBase> own);
  ~NrvThread() override;

 private:
  using Step = dortex::plugin::Step;

  Step GetArch_u();
  Step DayPart();
  Step HourPart();
  Step Start();
  void Progress(bool days);
  void SaveInDB();
  int32_t PagesInArchive(int32_t phase) override;

  const Family& family_;
  const dortex::plugin::FamilySchemaIds* ids_;
  std::unique_ptr<ArchiveBase> own_;
  ArchiveBase* archive_ = nullptr;
  std::unique_ptr<Link> link_;
  std::unique_ptr<Reader> reader_;
  std::array<uint8_t, 20> ident_{};
};

}  // namespace nrv
