#pragma once

// A byte-protocol Nrv meter on the far side of a link, answering from a
// small memory table: clock, archive start, model, the current block and the
// raw day and hour records, with the family's page sizes (Nrv1: a record in
// three day or two hour pages; Nrv13: one page per record). Answer() is a pure function from
// the request bytes to the answer bytes; AnswerFunction() plugs it into the
// pseudo-terminal and TCP peers of sim/StreamPeer.h, paced at a baud rate.
//
// Native mode: one command byte, answered with echo, data and a big-endian
// sum. Archive pages come one at a time: 12 (day) or 7 (hour) gives the
// newest page, each following 10 or 11 the next one; the same byte again
// repeats the page; 4 (day) or 2 (hour) takes a broken-off stream up with
// the page after the last one given. Records by index: 5 (day) or 3 (hour),
// the two index characters (0x40 + the low and the high six bits of the
// index counted from the newest record) and 13 set the index; from then on
// (until 12 or 7) 4 gives that day record, 2 that hour record, whole.
// Adapter mode: Modbus frames of the converter (0x50
// identification, 0x51 current block, 0x52 day and 0x53 hour records from a
// start index counted from the newest, 0x60 cold water, 6 sleep mode).
//
// Faults are set per request byte (or Modbus function): silence, wrong echo,
// bad sum or CRC, short answer, foreign address, exception, busy, a repeated
// or a skipped (disordered) page, a garbled request.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "sim/ByteMeter.h"
#include "sim/StreamPeer.h"

namespace nrv1sim {

using Bytes = std::vector<uint8_t>;

struct Memory {
  // Clock and archive start: minute, hour, day, month, year - 2000.
  std::array<int, 5> clock{5, 14, 15, 3, 24};
  std::array<int, 5> archiveStart{0, 0, 1, 3, 24};
  uint8_t model = 0;
  Bytes current;             // data bytes of the current block
  std::vector<Bytes> days;   // raw day records (echo at 0), newest first
  std::vector<Bytes> hours;  // raw hour records, newest first
  // Answered past the oldest record (the archive's end).
  Bytes dayEnd, hourEnd;
  // Native page sizes (echo, data, sum) of the family's records.
  int dayPage = 26, hourPage = 21;
  uint8_t address = 1;                          // adapter mode: the meter's Modbus address
  std::vector<uint8_t> coldWater;               // bytes written with command 9 (after it)
  // Natively, a meter asleep behind its contactless adapter answers nothing
  // until the wake-up byte 0x80 comes through.
  bool asleep = false;
};

// Builders of raw records (byte positions as the meter sends them, echo at 0).
using sim::PutBcd;
// A day record stamped with the given date (the end of the covered day); the
// counters grow with `counter`.
Bytes DayRecord(int day, int month, int year2, int64_t counter, int t1Tenths = 650);
// An hour record ending at `hour` of `day`.
Bytes HourRecord(int day, int hour, uint32_t q1Count = 100, bool valid = true);
// The current block of a meter with this number and scheme index.
Bytes CurrentBlock(uint16_t number, uint8_t schemeIndex);

// A meter of model 0, number 12345, clock 15.03.2024 14:05, archive from
// 01.03.2024: `days` day records (the newest covering 14.03) and `hours` hour
// records (the newest ending at 14:00 of the 15th).
Memory SampleMemory(int days = 5, int hours = 38);

struct Fault {
  // Garbled: one zero byte comes back and the request does not reach the meter.
  // Adapter mode: WrongEcho and RelayedBadSum spoil the first relayed record's
  // echo or the last one's sum under a sound frame CRC; BadSum spoils the CRC.
  enum Kind { Silent, WrongEcho, BadSum, Short, ForeignAddress, Exception, RepeatPage, SkipPage, Garbled, RelayedBadSum };
  Kind kind = Silent;
  int request = -1;  // command byte (native) or Modbus function (adapter); -1 any
  int skip = 0;      // matching requests answered normally first
  int count = 1;     // how many get the fault; -1 all
  uint8_t code = 0;  // exception code
};

class Simulator {
 public:
  explicit Simulator(Memory memory = SampleMemory(), bool adapterMode = false);

  // The answer to the request at the front of `pending`; the request is
  // taken off. Empty optional: more bytes needed.
  std::optional<Bytes> Take(Bytes& pending);

  void AddFault(const Fault& f);
  Memory& memory() { return mem_; }
  int requests(int byteOrFunction) const;
  int requests() const;
  int64_t bytesOut() const;

 private:
  Bytes Native(uint8_t b);
  Bytes Adapter(std::span<const uint8_t> frame);
  Bytes Records(bool day, size_t start, size_t count);
  Bytes Page(bool day, uint8_t b);
  // The index bytes after 5 or 3; false when b is not one.
  bool TakeIndexByte(uint8_t b);
  const Bytes& Record(bool day, size_t i) const;

  mutable std::mutex mu_;
  Memory mem_;
  bool adapter_;
  int tcwStage_ = 0;
  bool dayStream_ = true;
  size_t pageIndex_ = 0;
  uint8_t lastPageByte_ = 0;
  int indexStage_ = 0;  // index characters still to come
  bool indexDay_ = true;
  bool indexed_ = false;  // 4 and 2 give records by index, not pages
  size_t dayIndex_ = 0, hourIndex_ = 0;
  sim::FaultBook<Fault> faults_;
  int64_t bytesOut_ = 0;
};

// The answer function for a sim::StreamPeer, paced at `baud` (0: the peer's
// rate) after `turnaroundMs`.
sim::AnswerFn AnswerFunction(Simulator& simulator, int baud = 0, int turnaroundMs = 0);

// A native answer: echo, data, big-endian sum.
Bytes NativeAnswer(uint8_t echo, std::span<const uint8_t> data);

}  // namespace nrv1sim
