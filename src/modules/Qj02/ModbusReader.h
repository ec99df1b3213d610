#pragma once

// The readers of the Modbus meters whose day and hour records come one
// record per request, or in parts of one record (Wz03, Nrv130, Nrv30, Nrv20,
// Nrv120, Nrv100): the settings block and the current block in 127-register
// pieces, the ring counts, then the day and hour rings walked from the newest
// record down, several requests in flight. A family whose record is too long
// for one reply names the parts it wants in the mask byte of each request:
// the parts of one record go out one after another at the same ring index
// and are joined in request order. The family's description (blocks, byte-order maps, ring words,
// archive layout) and its archive container are the family's own, linked.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"
#include "modules/Qj02/Device.h"

namespace qj02 {

struct ModbusFamily {
  const char* tag;
  int32_t selector;  // of the version table
  const nrv::Family& (*family)();
  // Makes the family's archive; `typed` receives the pointer the family's
  // plug-in takes with command 19.
  std::unique_ptr<nrv::ArchiveBase> (*make)(void** typed);
  const char* dayTable;  // of the last-stored-day query
};

// The families read one record per request, by tag.
const ModbusFamily* FindModbusFamily(const uint8_t* record);

// The archive record request: address, 0x41, kind (1 day, 0 hour), part
// mask (1: the whole record), ring index low byte first, 1, CRC.
std::vector<uint8_t> RecordRequest(uint8_t address, uint8_t kind, uint16_t index, uint8_t mask = 1);
// The newest stored day of the meter into the thread's lastStoredDay (a
// model missing from the version table reads the whole archive).
void LookUpLastDay(Qj02Thread* thread, int32_t selector, int32_t modelCode, const char* deviceType,
                   const char* dayTable, int32_t number);
// The ring index after `index` going down the ring (0 -> highest).
uint16_t NextDown(uint16_t index, uint16_t highest);

class ModbusReader : public Device {
 public:
  ModbusReader(Qj02Thread* thread, const ModbusFamily& family);
  ~ModbusReader() override;

  bool PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) override;
  void SetProgressRange(bool days) override;
  void Identify(int slot, const uint8_t* record) override;
  void ReadCurrentStep() override;
  void ReadCurrentAndLastDay() override;
  void ReadDayArchive() override;
  void ReadHourArchive() override;

  nrv::ArchiveBase& Archive() { return *archive_; }
  int32_t DayCount() const { return days_.count; }
  int32_t HourCount() const { return hours_.count; }
  uint16_t DayIndex() const { return dayIndex_; }

 private:
  struct Block {
    int32_t pieces = 0, sent = 0, read = 0;
  };
  // Sends the block's next piece and takes its answered pieces; true once
  // every piece is in receiveBuffer_.
  bool BlockStep(Block& b, const nrv::Block& spec, uint8_t phase, size_t flag);
  void RecordStep(bool days);
  // The parts of the record being joined.
  struct Held {
    std::vector<uint8_t> bytes;
    size_t parts = 0;
    bool ok = true;
    uint16_t next = 0;
  };
  // Takes one answered record request; true once a whole record is held
  // (`ok` false when its parts do not belong together).
  bool TakePart(Held& held, const std::vector<uint8_t>& masks, const uint8_t* answer);


  const ModbusFamily& mf_;
  const nrv::Family& family_;
  void* typed_ = nullptr;
  std::unique_ptr<nrv::ArchiveBase> archive_;
  std::vector<uint8_t> receiveBuffer_;
  std::vector<uint8_t> settings_, current_;
  Block settingsBlock_, currentBlock_;
  nrv::Ring days_, hours_;
  int32_t dayRequestsSent_ = 0, hourRequestsSent_ = 0;
  int32_t dayRecordsRead_ = 0, hourRecordsRead_ = 0;
  uint16_t dayIndex_ = 0, hourIndex_ = 0;
  size_t partsSent_ = 0;  // parts of the record at the ring index already sent
  Held dayHeld_, hourHeld_;  // a record's parts taken so far
  int32_t modelCode_ = 0;
};

}  // namespace qj02
