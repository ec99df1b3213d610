#pragma once

// The reader of one meter family behind the modem adapter. The exchange
// thread knows a reader only through this interface: once the activation
// step has identified the meter it makes the family's reader and from then
// on calls one operation per step of command 17, over and over, until the
// reader moves the step on or ends the command.
//
// A step operation never waits for its own reply: it sends at most one new
// request through the thread's request slots (phase = the step), takes the
// answers of its phase that have come, oldest request first, and frees
// their slots. A fatal error goes to Qj02Thread::PostResult.

#include <cstdint>
#include <functional>
#include <string>

namespace qj02 {

class Qj02Thread;

class Device {
 public:
  explicit Device(Qj02Thread* thread) : thread_(thread) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Checks an answer before it is stored: true for a whole answer with a
  // good checksum, JQException 1002 (and lastFailureWasCrc) for a bad one.
  // The base checks the write echo (function 6) and the exception answer;
  // for any other function it returns false.
  virtual bool PrepareDataAfterReadMB(const uint8_t* answer, int32_t length);
  virtual void SetProgressRange(bool days) = 0;
  // The identification answer is in `slot`; `record` is the Modbus
  // identification record (null for the byte-protocol readers).
  virtual void Identify(int slot, const uint8_t* record) = 0;
  virtual void ReadCurrentStep() = 0;
  virtual void ExtraStep() {}
  virtual void ReadCurrentAndLastDay() = 0;
  virtual void ReadDayArchive() = 0;
  virtual void ReadHourArchive() {}

 protected:
  // The checksum of answer[0 .. covered) against the 16-bit value stored low
  // byte first behind it; a zero stored value or an answer too short to
  // hold it fails too (1002, lastFailureWasCrc).
  bool CheckCrcAt(const uint8_t* answer, int32_t length, int32_t covered);
  // The Modbus readers' check of an answer: the base check; an archive reply
  // (0x41) of archiveBytes(answer) record bytes behind its 7-byte head (< 0:
  // no answer to a request); a register read (3, 4) of exactly
  // readBytes(function) data bytes; any other answer of the byte count it
  // carries. Whatever else goes wrong fails the answer too.
  bool CheckModbusAnswer(const uint8_t* answer, int32_t length,
                         const std::function<int32_t(const uint8_t*)>& archiveBytes,
                         const std::function<int32_t(uint8_t)>& readBytes);

  Qj02Thread* thread_;
};

// The newest stored day of the meter of that model into the thread's
// lastStoredDay, by the family's day table. A model the version table does
// not name ("") reads the whole archive.
void LookUpLastDay(Qj02Thread* thread, const std::string& model, const char* deviceType, const char* dayTable,
                   int32_t number);

// The check of the answers that arrive before a meter is identified: the
// base check, then a frame with a byte count (address, function, count,
// data, CRC).
class ActivationChecker : public Device {
 public:
  using Device::Device;
  bool PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) override;
  void SetProgressRange(bool) override {}
  void Identify(int, const uint8_t*) override {}
  void ReadCurrentStep() override {}
  void ReadCurrentAndLastDay() override {}
  void ReadDayArchive() override {}
};

}  // namespace qj02
