#pragma once

// The reader of the Wz02 block device ("ЩЮ-02"): the settings and the
// current registers in one read each, then the day and hour rings in
// requests of up to 16 records, one request in flight, each at the ring
// index the meter handed back with the previous reply. The blocks'
// conversion, the ring words and the record decoding are the family's own
// (devices/Wz02), linked.

#include <array>
#include <cstdint>

#include "devices/Wz02/ArchiveWz.h"
#include "devices/Wz02/Wz02Protocol.h"
#include "modules/Qj02/Device.h"

namespace qj02 {

// The archive request of the Wz02: address, 0x41, kind (0 day, 1 hour), 1,
// ring index low byte first, record count (1-16), CRC.
std::vector<uint8_t> Wz02RecordsRequest(uint8_t address, uint8_t kind, uint16_t index, uint8_t count);

class Wz02Reader : public Device {
 public:
  explicit Wz02Reader(Qj02Thread* thread) : Device(thread) {}

  bool PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) override;
  void SetProgressRange(bool days) override;
  void Identify(int slot, const uint8_t* record) override;
  void ReadCurrentStep() override;
  void ReadCurrentAndLastDay() override;
  void ReadDayArchive() override { BatchStep(true); }
  void ReadHourArchive() override { BatchStep(false); }

  archive_wz& Archive() { return relay_.Archive; }

 private:
  // Sends one register read (while `flag` is pending) and takes its answer
  // into `to`; true once taken.
  bool ReadOnce(uint16_t firstRegister, uint16_t count, uint8_t phase, size_t flag, uint8_t* to);
  void BatchStep(bool days);

  stArchiveWz02 relay_;
  std::array<uint8_t, wz02::kSettingsImage> settings_{};
  std::array<uint8_t, wz02::kCurrentImage> current_{};
  wz02::Rings rings_;
  int32_t modelCode_ = 0;
  int32_t dayRequestsSent_ = 0, hourRequestsSent_ = 0;
  int32_t dayRecordsRead_ = 0, hourRecordsRead_ = 0;
  uint16_t dayIndex_ = 0, hourIndex_ = 0;
};

}  // namespace qj02
