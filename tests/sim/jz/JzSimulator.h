#pragma once

// A Jz-family block device on the far side of a link, answering from a
// memory table: clock, archive start, model, the current block and the raw
// day, hour and journal records. Each family gives its table (record sizes
// and the builders of its records); the answers are the same for all.
//
// Byte mode: one command byte (6 identification, 8 current block, 12 / 7 /
// 17 the newest day / hour / journal record, then 10 and 11 alternating for
// each older one, the same byte again repeats the record; 13 end, 0x80
// wake-up, 9 cold water), answered with echo, data and a big-endian sum.
// Modbus mode at a network address: 0x50 identification, 0x51 current
// block, 0x52 / 0x53 / 0x54 {index low, index high, count} day / hour /
// journal records from the newest (index 0), 6 sleep mode, 0x60 cold water.
//
// Faults on demand per request byte (or function): silence, wrong echo,
// wrong sum or CRC, a zero CRC, an exception code, a bad BCD digit in the
// record, a repeated or a skipped (out of order) record, a dropped link, a
// record answer one record short.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/ByteMeter.h"
#include "sim/StreamPeer.h"

namespace jzsim {

using Bytes = std::vector<uint8_t>;

// A family's record sizes (whole records: echo, data, two sum bytes).
struct Table {
  int current = 80;
  int day = 38;
  int hour = 19;
  int journal = 15;
  int badDigitRecord = 4;    // a byte of a BCD field in each record ...
  int badDigitCurrent = 28;  // ... and in the current block
};

struct Memory {
  Table table;
  // Clock and archive start: minute, hour, day, month, year - 2000.
  std::array<int, 5> clock{5, 14, 15, 3, 24};
  std::array<int, 5> archiveStart{0, 0, 1, 3, 24};
  uint8_t model = 241;
  // Bits added to identification bytes 4 (bit 7: the clock flag) and 6
  // (bit 7 with model 240: the DO-01.0.1).
  uint8_t versionFlags4 = 0, versionFlags6 = 0;
  Bytes current;               // the whole current block (echo and sum places included)
  std::vector<Bytes> days;     // raw records, newest first
  std::vector<Bytes> hours;
  std::vector<Bytes> journal;
  // What the device sends past the end of each archive.
  Bytes dayEnd, hourEnd, journalEnd;
  uint8_t address = 1;         // Modbus mode: the device's network address
  std::vector<uint8_t> coldWater;
  std::vector<uint8_t> sleepModes;  // values of the sleep-mode writes
};

// ---- the Jz2 (ZA-01.1.1) table ------------------------------------------------

using sim::PutBcd;
// A day record of the given date; volumes in units of 0.00001.
Bytes Jz2Day(int day, int month, int year2, int64_t v1, int64_t v2, int64_t vf1, int64_t vf2, uint8_t err1 = 0,
             uint8_t err2 = 0);
// An hour record with hour number h (the hour ending at h) of day d.
Bytes Jz2Hour(int day, int h, int64_t v1, int64_t v2, uint8_t err1 = 0, uint8_t err2 = 0);
Bytes Jz2Journal(int minute, int hour, int day, int month, int year2, uint8_t code);
// The current block of a device with this number and network address.
Bytes Jz2Current(uint16_t number, uint8_t net);

// A ZA-01.1.1, number 12345, clock 15.03.2024 14:05, archive from
// 01.03.2024: `days` day records (the newest the 14th) and `hours` hour
// records (the newest ending at 14:00 of the 15th); day i has V1 = 100 + i,
// VF1 = 10000 - 100 i (units 0.00001), hour i V1 = 1 + i % 7.
Memory Jz2Memory(int days = 5, int hours = 38);

// ---- the Jz1 (ZA-R1, VA-Z, DO-01.0.1) table -------------------------------------

Table Jz1Table();
// The current block: flow-digit byte 2 and volume-digit selection byte 6
// (0x05: volumes in 0.001 on both channels), flows in device units,
// operating minutes and volume totals in 0.001.
Bytes Jz1Current(uint16_t number, uint8_t net, uint8_t status = 0, uint8_t err = 0, uint8_t flowDigits = 0,
                 uint8_t volumeDigits = 0x05);
// A day record stamped at the midnight of the given date (it closes the day
// before): volume totals in units of 0.001 (8 digits), operating-minute
// totals, flags; monthFlag sets bit 7 of the month byte.
Bytes Jz1Day(int day, int month, int year2, int64_t v1, int64_t v2, int32_t minutes1, int32_t minutes2,
             uint8_t err = 0, uint8_t cbyte = 0, bool monthFlag = false);
// An hour record with hour number h (the hour ending at h) of day d: counts
// in 0.001, operating minutes, flags.
Bytes Jz1Hour(int day, int h, int v1, int v2, uint8_t tau1 = 60, uint8_t tau2 = 60, uint8_t err = 0,
              uint8_t cbyte = 0);
// A Jz1 device (model 240), clock 15.03.2024 14:05, archive from
// 01.03.2024: `days` day records stamped 15, 14, ... March (V1 totals
// 500.000 - 1.5 i m3, V2 200.000 - 0.5 i, 1440 operating minutes a day) and
// `hours` hour records (the newest ending at 14:00 of the 15th, V1 = 0.001 x
// (1 + i % 7), V2 0.002).
Memory Jz1Memory(uint16_t number = 12345, int days = 5, int hours = 38);

struct Fault {
  // ShortAnswer (Modbus mode): the record answer carries one record fewer
  // than asked, its byte count and CRC right for what it carries.
  enum Kind { Silent, WrongEcho, BadSum, ZeroCrc, Exception, BadDigit, RepeatRecord, SkipRecord, DropLink, ShortAnswer };
  Kind kind = Silent;
  int request = -1;  // command byte (byte mode) or function (Modbus mode); -1 any
  int skip = 0;      // matching requests answered normally first
  int count = 1;     // how many get the fault; -1 all
  uint8_t code = 0;  // exception code
};

class Simulator {
 public:
  explicit Simulator(Memory memory = Jz2Memory(), bool modbus = false);

  // The answer to the request at the front of `pending` (taken off), or
  // nothing while it is incomplete.
  std::optional<sim::Reply> Take(Bytes& pending);

  void AddFault(const Fault& f);
  Memory& memory() { return mem_; }
  int requests(int byteOrFunction) const;
  int requests() const;
  int64_t bytesOut() const;

 private:
  Bytes ByteMode(uint8_t b, const Fault* fault);
  Bytes Modbus(std::span<const uint8_t> frame, const Fault* fault);
  Bytes Record(int kind, size_t index, const Fault* fault) const;

  mutable std::mutex mu_;
  Memory mem_;
  bool modbus_;
  int tcwStage_ = 0;
  int stream_ = 12;
  size_t index_ = 0;
  uint8_t lastByte_ = 0;
  sim::FaultBook<Fault> faults_;
  int64_t bytesOut_ = 0;
};

// The answer function for a sim::StreamPeer, paced at `baud` (0: the peer's
// rate) after `turnaroundMs`.
sim::AnswerFn AnswerFunction(Simulator& simulator, int baud = 0, int turnaroundMs = 0);

// A byte-mode answer: echo, data, big-endian sum.
Bytes ByteAnswer(uint8_t echo, std::span<const uint8_t> data);

}  // namespace jzsim
