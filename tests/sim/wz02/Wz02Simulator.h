#pragma once

// A Wz02 block device ("ЩЮ-02") on the far side of a link: identification
// (0x11: tag "WZ02", version word, kind byte, second byte), the settings and
// current registers (functions 3 and 4) big-endian as the device keeps them,
// and the archive request 0x41 answering up to the asked count of records
// from a day ring of 366 and an hour ring of 1081 slots, newest first, with
// the next index. Faults on demand, per function after `skip` requests.

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "sim/StreamPeer.h"

namespace wz02sim {

using Bytes = std::vector<uint8_t>;

// The device in host terms; the simulator answers from it in device order.
struct Device {
  uint8_t address = 1;
  char tag[4] = {'W', 'Z', '0', '2'};
  uint16_t version = 1;
  uint8_t kind = 1;
  uint8_t second = 0;
  uint32_t number = 4321;
  int clock[6] = {24, 3, 15, 10, 20, 0};    // year - 2000, month, day, hour, minute, second
  int current[6] = {24, 3, 15, 10, 19, 58};
  uint32_t v1Whole = 1234;
  float v1Fraction = 0.5f;
  uint32_t reverseWhole = 7;
  float reverseFraction = 0.25f;
  float c1 = 1.5f;
  uint32_t tau1 = 600, tau1hc = 30;
  uint16_t p1Tenths = 45;
  uint16_t err1 = 0x30, syserr1 = 0x08;
  // Rings: highest slot, oldest, next; slot -> 16-byte record.
  uint16_t dayTop = 365, dayOldest = 0, dayNext = 0;
  uint16_t hourTop = 1080, hourOldest = 0, hourNext = 0;
  std::map<uint16_t, Bytes> days, hours;
};

// A 16-byte record (day when hour < 0), fields from seq.
Bytes Record(int year, int month, int day, int hour, int seq);

// The sample: days 1-14 March 2024 in day slots 360-365 and 0-7 (wrapped,
// next 8), hours of 14 March 00:00 to 15 March 09:00 in hour slots 0-33
// (next 34); the clock at 15 March 10:20.
Device SampleDevice();

// The converted blocks of a device (host order) and the blocks as the
// device sends them.
Bytes SettingsImage(const Device& d);  // 158 bytes, host order
Bytes CurrentImage(const Device& d);   // 84 bytes, host order
Bytes Ident(const Device& d);          // 8 bytes

struct Fault {
  enum Kind { Silent, BadCrc, CrcZero, Exception, MoreRecords, FewerRecords, BadRecord, WrongKind };
  Kind kind = Silent;
  uint8_t function = 0;  // 0: any
  int skip = 0;
  int count = 1;         // -1: all
  uint8_t code = 0;      // exception code
};

class Simulator {
 public:
  explicit Simulator(Device d) : dev_(std::move(d)) {}
  Bytes Respond(std::span<const uint8_t> request);
  static int RequestLength(std::span<const uint8_t> buf);

  void AddFault(const Fault& f);
  void ClearFaults();
  Device& device() { return dev_; }
  // Archive requests seen: kind, index, count.
  struct Asked {
    uint8_t kind;
    uint16_t index;
    uint8_t count;
  };
  std::vector<Asked> asked() const;
  // Every whole request received, in order.
  std::vector<Bytes> requests() const;
  int64_t bytesIn() const;
  int64_t bytesOut() const;

 private:
  Bytes Answer(std::span<const uint8_t> req);
  void ApplyFault(uint8_t function, uint8_t asked, Bytes& b);

  mutable std::mutex mu_;
  Device dev_;
  struct Active {
    Fault f;
    int seen = 0, applied = 0;
  };
  std::vector<Active> faults_;
  std::vector<Asked> asked_;
  std::vector<Bytes> requests_;
  int64_t in_ = 0, out_ = 0;
};

sim::AnswerFn AnswerFunction(Simulator& s, int baud = 0, int turnaroundMs = 0);

}  // namespace wz02sim
