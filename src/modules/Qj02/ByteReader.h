#pragma once

// The readers of the byte-protocol meters behind the adapter. On the
// adapter's A/B line (interface mode 2) the reader hands the adapter lists
// of operations (pairs of operation and argument) and gets back the data
// bytes the adapter collected; each reply is rebuilt in the layout of the
// meter's direct reply (echo, data, sum) and handed to the decoders of the
// family's archive, the same ones its own plug-in uses.
//
// A family is a table (sizes, batches, request style, names) and its relay
// record, whose `Archive` member is the family's archive_nrv; the procedure
// is one for all.

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/NrvByte/ArchiveNrv.h"
#include "modules/Qj02/Device.h"
#include "runtime/DateTime.h"

namespace qj02 {

struct ByteFamilyTable {
  int currentBytes;   // N
  int dayBytes;       // R of a day record
  int hourBytes;      // R of an hour record
  int dayBatch, hourBatch;  // records per request
  bool repeatLostAfterCurrent;
  const char* deviceType;   // of the last-stored-day lookup
  const char* modelName;
  const char* dayTable;
};

// Operation lists of interface mode 2.
using OpList = std::vector<uint8_t>;
OpList CurrentList(int currentBytes);
// n records by index from `first` on: days (command 4 after index command
// 5) or hours (2 after 3, header (2, 1)).
OpList IndexedList(bool days, int first, int n, int recordBytes);

// What the byte readers share, whatever the archive's layout.
class ByteReaderBase : public Device {
 public:
  ByteReaderBase(Qj02Thread* thread, const ByteFamilyTable& table) : Device(thread), t_(table) {}

  bool PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) override;
  void ReadCurrentStep() override;
  void ReadCurrentAndLastDay() override;
  void ReadDayArchive() override { ArchiveStep(true); }
  void ReadHourArchive() override { ArchiveStep(false); }

 protected:
  // The archive's side, by layout.
  virtual void ResetArchive() = 0;
  virtual int AddTimeVer(const uint8_t* image) = 0;
  virtual int AddCurrent(const uint8_t* image) = 0;
  virtual int AddRecord(bool days, const uint8_t* image) = 0;
  virtual bool ArchiveEnded(bool days) const = 0;
  virtual size_t Records(bool days) const = 0;
  virtual TDateTime LastDayDate() const = 0;
  virtual TDateTime Clock() const = 0;
  virtual TDateTime Start() const = 0;
  virtual int32_t DeviceNumber() const = 0;
  virtual uint8_t ModelCode() const = 0;

  // Identification common part; the answer is in the slot.
  void IdentifyFrom(int slot, void* relay);
  void SetProgressRangeFrom(bool days);
  // The data bytes of an answer of interface mode 2 and their count.
  const uint8_t* Data(int slot, int& count) const;

  const ByteFamilyTable& t_;
  int32_t dayRecordsLeft_ = 365, hourRecordsLeft_ = 1080;

 private:
  void ArchiveStep(bool days);
};

template <class Relay>
class ByteReader : public ByteReaderBase {
 public:
  using Archive = decltype(Relay::Archive);
  ByteReader(Qj02Thread* thread, const ByteFamilyTable& table) : ByteReaderBase(thread, table), relay_(std::make_unique<Relay>()) {}

  void Identify(int slot, const uint8_t*) override { IdentifyFrom(slot, relay_.get()); }
  void SetProgressRange(bool days) override { SetProgressRangeFrom(days); }
  Archive& archive() { return relay_->Archive; }

 protected:
  void ResetArchive() override {
    Archive& a = relay_->Archive;
    a.reset_days();
    a.reset_hours();
  }
  int AddTimeVer(const uint8_t* image) override { return relay_->Archive.add_time_ver(image); }
  int AddCurrent(const uint8_t* image) override { return relay_->Archive.add_current(image); }
  int AddRecord(bool days, const uint8_t* image) override {
    return days ? relay_->Archive.add_day_record(image) : relay_->Archive.add_hour_record(image);
  }
  bool ArchiveEnded(bool days) const override { return days ? relay_->Archive.day_end : relay_->Archive.hour_end; }
  size_t Records(bool days) const override { return days ? relay_->Archive.days.size() : relay_->Archive.hours.size(); }
  TDateTime LastDayDate() const override { return relay_->Archive.days.empty() ? 0 : relay_->Archive.days.back().date; }
  TDateTime Clock() const override { return relay_->Archive.device_time; }
  TDateTime Start() const override { return relay_->Archive.archive_start; }
  int32_t DeviceNumber() const override { return relay_->Archive.device_number; }
  uint8_t ModelCode() const override { return relay_->Archive.model_code; }

 private:
  std::unique_ptr<Relay> relay_;
};

}  // namespace qj02
