#pragma once

// The archive container of one meter behind an adapter, whatever its
// family: the family's relay record (what its plug-in stores with command
// 19) and the calls the read makes on its archive.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/QjXqCore/QjXqFamilies.h"
#include "runtime/DateTime.h"

namespace qjxq {

class SlotArchive {
 public:
  virtual ~SlotArchive() = default;
  // The container the module leaves in the device's item.
  virtual void* Relay() = 0;
  virtual int AddTimeVer(const uint8_t* record) = 0;
  virtual int AddCurrent(const uint8_t* record) = 0;
  virtual int AddRecord(bool days, const uint8_t* record) = 0;
  virtual void Reset(bool days) = 0;
  virtual bool Ended(bool days) const = 0;
  virtual size_t Records(bool days) const = 0;
  // Dates of the newest and the oldest day held (0 when none).
  virtual TDateTime NewestDay() const = 0;
  virtual TDateTime OldestDay() const = 0;
  virtual TDateTime Clock() const = 0;
  virtual TDateTime Start() const = 0;
  virtual uint16_t Number() const = 0;
  // The key of the meter's model variant: the model code for Nrv1, the
  // version code of the current values for the other byte families.
  virtual int VariantKey() const = 0;
};

// A fresh container of the family; null for a family this build does not
// read yet.
std::unique_ptr<SlotArchive> MakeSlotArchive(Family family);

}  // namespace qjxq
