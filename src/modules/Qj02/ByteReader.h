#pragma once

// The readers of the byte-protocol meters behind the adapter (the Nrv
// controllers and the Jz devices). On the adapter's A/B line (interface
// mode 2) the reader hands the adapter lists of operations (pairs of
// operation and argument) and gets back the data bytes the adapter
// collected; on its other ports (the Modbus modes) the meter is asked in the
// Modbus form of its protocol and the reply data are its direct replies.
// Either way each reply is rebuilt in the layout of the meter's direct reply
// (echo, data, sum) and handed to the decoders of the family's archive, the
// same ones its own plug-in uses.
//
// A family is a table (sizes, batches, request style, names) and its relay
// record, whose `Archive` member is the family's archive_nrv; the procedure
// is one for all.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/NrvByte/ArchiveNrv.h"
#include "modules/Qj02/Device.h"
#include "runtime/DateTime.h"

namespace qj02 {

// How archive records are asked for on the A/B line.
enum class RecordAccess : uint8_t {
  kPage,          // page commands walked from the newest record
  kIndexed,       // by record index
  kByIndexValue,  // indexed when the meter's index-access value is 2
};

// What becomes of the repeat of lost answers.
enum class LostRepeat : uint8_t {
  kFromCurrentRequest,  // on from the current-values request
  kOn,                  // on after the current values
  kOff,                 // off after the current values
  kByIndexValue,        // on after the current values while the index-access value is below 2
};

// What a meter's last-stored-day lookup is told.
struct MeterFacts {
  int32_t modelCode = 0;
  int32_t versionCode = 0;
  uint16_t deviceNumber = 0;
  bool modelFlag = false;  // the archive's start flag (a Jz1 block device)
};
struct LookupKey {
  std::string deviceType;
  std::string modelName;  // "" when the version table has none
};

struct ByteFamilyTable {
  int currentBytes;        // N
  int dayBytes, hourBytes;  // R of a record (of one page where records come in pages)
  int dayPages, hourPages;  // pages of a record on the A/B line (1: whole records)
  int dayBatch, hourBatch;  // units (records or pages) per request on the A/B line
  int busDayBatch, busHourBatch;  // records per request in the Modbus modes; 0: A/B line only
  int dayUnits, hourUnits;  // units to ask for in all
  RecordAccess access;
  int indexValueAt;  // the current image's byte holding the index-access value in its high four bits
  LostRepeat repeat;
  const char* dayTable;  // of the last-stored-day query
  LookupKey (*lookup)(const MeterFacts&);
};

// The families read as byte-protocol meters.
extern const ByteFamilyTable kNrv1Table, kNrv2Table, kNrv3Table, kNrv12Table, kNrv5Table, kNrv13Table, kJz1Table, kJz2Table;

// Operation lists of interface mode 2.
using OpList = std::vector<uint8_t>;
OpList CurrentList(int currentBytes);
// n records by index from `first` on: days (command 4 after index command
// 5) or hours (2 after 3, header (2, 1)).
OpList IndexedList(bool days, int first, int n, int recordBytes);
// n pages from the page command on.
OpList PageList(uint8_t command, int n, int pageBytes);
// The page command after a page request of n pages that began with
// `command` (`first`: 12 for days, 7 for hours).
uint8_t NextPageCommand(uint8_t command, int n);
// Modbus-form requests: the step writes, the current values (0x51), day
// (0x52) and hour (0x53) records.
std::vector<uint8_t> BusRequest(uint8_t address, uint8_t function, const std::vector<uint8_t>& data);

// What the byte readers share, whatever the archive's layout.
class ByteReaderBase : public Device {
 public:
  ByteReaderBase(Qj02Thread* thread, const ByteFamilyTable& table) : Device(thread), t_(table) {}

  bool PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) override;
  void ReadCurrentStep() override;
  void ExtraStep() override;
  void ReadCurrentAndLastDay() override;
  void ReadDayArchive() override { ArchiveStep(true); }
  void ReadHourArchive() override { ArchiveStep(false); }

  // Whether archive requests on the A/B line go by index (known after the
  // current values).
  bool Indexed() const { return indexed_; }
  uint8_t PageCommand(bool days) const { return (days ? day_ : hour_).command; }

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
  virtual MeterFacts Facts() const = 0;
  // Sizes of the images (the layout's raw sizes) and the distance between
  // the pages of a record in its image.
  virtual size_t ImageSize(int kind) const = 0;  // 0 current, 1 day, 2 hour
  virtual int ImagePage(bool days) const = 0;

  // Identification common part; the answer is in the slot, the container
  // goes into the meter's item.
  void IdentifyFrom(int slot, void* container);
  void SetProgressRangeFrom(bool days);
  // The data of an answer (mode 2: the data bytes; Modbus modes: what
  // follows the byte count) and their count.
  const uint8_t* Data(int slot, int& count) const;

  const ByteFamilyTable& t_;

 private:
  // A request of an archive step in flight: its packet, first unit and
  // units.
  struct Ask {
    int32_t packet = 0;
    int32_t first = 0, units = 0;
    int tries = 0;
  };
  // The walk of one archive: units still to ask for, the requests in
  // flight, given-up ranges to ask once more, and the answers held until
  // every newer one is decoded (keyed by first unit; none: a range never
  // read, a gap).
  struct Walk {
    int32_t left = 0;
    int32_t next = 0;     // first unit of the next new request
    int32_t decoded = 0;  // units decoded or passed over
    uint8_t command = 0;  // page command of the next page request
    std::vector<Ask> inFlight;
    std::vector<Ask> again;
    std::map<int32_t, std::pair<int32_t, std::vector<uint8_t>>> held;
    bool afterGap = false;  // the next record follows a gap
  };

  bool Bus() const;
  void SendWrite(size_t flag, uint8_t phase, uint8_t reg, uint8_t value, int nextStep);
  void ArchiveStep(bool days);
  bool SendArchiveRequest(bool days, Walk& w);
  void NoteGivenUp(bool days, Walk& w);
  // Decodes the held answers that are next in line; false when the command ended.
  void Decode(bool days, Walk& w);
  int StepAfterDays() const;

  Walk day_, hour_;
  bool indexed_ = false;
  std::vector<uint8_t> rawCurrent_, rawDay_, rawHour_;
};

template <class Relay>
class ByteReader : public ByteReaderBase {
 public:
  using Archive = decltype(Relay::Archive);
  ByteReader(Qj02Thread* thread, const ByteFamilyTable& table) : ByteReaderBase(thread, table), relay_(std::make_unique<Relay>()) {}

  void Identify(int slot, const uint8_t*) override { IdentifyFrom(slot, &relay_->Archive); }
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
  MeterFacts Facts() const override {
    const Archive& a = relay_->Archive;
    MeterFacts f;
    f.modelCode = a.model_code;
    if constexpr (requires { a.version; }) f.versionCode = a.version;
    f.deviceNumber = a.device_number;
    f.modelFlag = a.start_flag != 0;
    return f;
  }
  size_t ImageSize(int kind) const override {
    // The current image has room for the longest current block.
    return kind == 0 ? 256 : kind == 1 ? relay_->Archive.last_raw_day.size() : relay_->Archive.last_raw_hour.size();
  }
  int ImagePage(bool days) const override {
    // Records of several pages: the pages lie at the layout's page size.
    return static_cast<int>(days ? relay_->Archive.last_raw_day.size() : relay_->Archive.last_raw_hour.size()) /
           (days ? t_.dayPages : t_.hourPages);
  }

 private:
  std::unique_ptr<Relay> relay_;
};

}  // namespace qj02
