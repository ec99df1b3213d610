#pragma once

// An Nrv Modbus heat meter on the far side of a link. It answers the
// identification (0x11), holding and input register reads (3, 4) and the
// archive record request (0x41) from a small memory table: the
// identification bytes, both register blocks in the meter's byte order and
// the two rings of records. What differs between the families (record part
// sizes, block sizes, ring-word positions) is a FamilyTable: Nrv130 and
// Nrv30 add a table and a sample memory, not a simulator.
//
// Faults are set per request (by function, after `skip` matching requests,
// for `count` of them): silence, bad CRC, an exception reply, a short or a
// foreign frame, a record with a bad date, a record count 0, a dropped
// link.

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "devices/NrvModbus/Frames.h"
#include "sim/StreamPeer.h"

namespace nrvsim {

using Bytes = std::vector<uint8_t>;

struct FamilyTable {
  const char* name;
  nrv::ArchiveShape shape;
  uint16_t dayRecord, hourRecord;  // payload bytes
  // Input words of the rings: highest index, oldest, next (hour, then day).
  uint16_t hourWords, dayWords;
};
FamilyTable Nrv100Table();

struct Memory {
  Bytes ident;    // identification data (tag, model code, version, ...)
  Bytes holding;  // from register 40001, meter byte order
  Bytes input;    // from register 30001, meter byte order
  std::map<uint16_t, Bytes> days, hours;  // ring index -> record payload
};

// Six words of a clock: year - 2000, month, day, hour, minute, second.
void PutClock(uint8_t* p, int y, int mo, int d, int h, int mi, int s);

// Writes the ring words (meter byte order) into the memory's input block.
void SetRing(Memory& m, const FamilyTable& t, bool days, uint16_t highest, uint16_t oldest, uint16_t next);

// A plausible Nrv100: tag "NRV100", model 257, version 2.5, device number
// 12345, clock 15.03.2024 14:05:30, day records of 10-14 March at ring
// indexes 0-4 (ring 0..99), hour records from 14.03 00:00 to 15.03 13:00 at
// indexes 0-37 (ring 0..1151).
Memory SampleNrv100Memory();
// The record payloads the sample holds (date bytes set, fields filled).
Bytes Nrv100DayRecord(int year, int month, int day, int seq);
Bytes Nrv100HourRecord(int year, int month, int day, int hour, int seq);

struct Fault {
  // SecondByte: an archive reply's byte after the record type becomes `code`.
  // Cut: the reply ends after its first `at` bytes. FewerData: a plain
  // reply carries only its first `at` data bytes, under a byte count of `at`.
  enum Kind { Silent, BadCrc, Exception, Short, Foreign, BadDate, CountZero, DropLink, SecondByte, Cut, FewerData };
  Kind kind = Silent;
  uint8_t function = 0;  // 0: any
  int skip = 0;          // matching requests answered normally first
  int count = 1;         // matching requests that get the fault; -1: all
  uint8_t code = 0;      // exception code
  size_t at = 0;         // Cut, FewerData: bytes of the reply that are sent
};

class Simulator {
 public:
  Simulator(FamilyTable table, Memory memory, uint8_t address = 1);

  struct Response {
    Bytes bytes;
    bool dropLink = false;
  };
  Response Respond(std::span<const uint8_t> request);

  // Length of the request at the start of buf: > 0 whole, 0 more bytes
  // needed, -1 the first byte starts no request.
  static int RequestLength(std::span<const uint8_t> buf);

  void AddFault(const Fault& f);
  void ClearFaults();

  Memory& memory() { return mem_; }
  int requests() const;
  int requests(uint8_t function) const;
  // Record indexes asked for (type, index), in order.
  std::vector<std::pair<uint8_t, uint16_t>> recordsAsked() const;
  int64_t bytesIn() const;
  int64_t bytesOut() const;

 private:
  Bytes Answer(std::span<const uint8_t> request);
  bool ApplyFault(uint8_t function, Response& r);

  mutable std::mutex mu_;
  FamilyTable table_;
  Memory mem_;
  uint8_t address_;
  struct ActiveFault {
    Fault f;
    int seen = 0;
    int applied = 0;
  };
  std::vector<ActiveFault> faults_;
  std::vector<uint8_t> functions_;
  std::vector<std::pair<uint8_t, uint16_t>> records_;
  int64_t bytesIn_ = 0, bytesOut_ = 0;
};

// The answer function for a sim::StreamPeer, paced at `baud` (0: the
// peer's rate) after `turnaroundMs`.
sim::AnswerFn AnswerFunction(Simulator& simulator, int baud = 0, int turnaroundMs = 0);

// A frame with its CRC appended.
Bytes WithCrc(Bytes frame);

}  // namespace nrvsim
