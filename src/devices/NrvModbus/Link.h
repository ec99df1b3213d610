#pragma once

// One Nrv Modbus meter on a transport channel: the transaction with every
// check of a reply in one place, and the four requests the families read a
// meter with (identification 0x11, holding and input register blocks,
// archive record 0x41).
//
// A transaction writes one request and reads exactly one reply, whose length
// it works out from the reply's own head. The reply must come from the
// addressed meter (a request to address 0 is answered by whichever meter
// is on the line, under its own address), answer the function asked for, carry a correct CRC and,
// for the requests below, as many bytes as they need; a reply that fails any
// of this is a bad frame. An exception reply becomes the meter's error
// (jq::ModbusError: 1100-1108); one with a code without an entry (5, 8
// and up) is read on as a plain reply, so that a meter which sent only the
// five bytes ends in the transport's no-answer failure. Every
// failure is a JQException and is written to the exchange log as
// "[ExecuteCmd] <meter> : <reply bytes in hex> <text>" (where the family
// logs them: LinkProfile::logsFailures); the transaction
// never repeats a request (the reading procedure counts attempts per step).
//
// After a failed request over a MOXA NPort the rest of the reply is drained
// from the channel into a buffer of its own before the error passes on.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "devices/NrvModbus/Frames.h"
#include "runtime/Channel.h"
#include "runtime/JQException.h"

namespace nrv {

// What the link needs to know of a family.
struct LinkProfile {
  const char* meterName = "";      // "НРВ-Н100": in the log lines
  const char* afterName = " : ";   // between the name and the rest of a log line
  ArchiveShape shape;              // sizes of the record parts
  std::vector<uint8_t> dayMasks;   // requests of one day record, in order
  std::vector<uint8_t> hourMasks;  // requests of one hour record
  uint8_t identBytes = 10;         // identification data the family needs
  // An exception reply whose code has no entry is read on with that code as
  // its byte count (else the byte after the five is the byte count).
  bool exceptionCodeIsCount = false;
  // Attempts of one register block request, and the pause before each
  // further attempt.
  int blockAttempts = 1;
  int blockPauseMs = 0;
  // A failed transaction writes its line to the exchange log (above).
  bool logsFailures = true;
};

// Waits `ms` between block attempts; false when the wait was broken off
// (the command is being broken).
using PauseFn = std::function<bool(int ms)>;

// A reply that is no answer to the request.
JQException BadFrame();
// Whether an exception code is one of the meter's errors (1100-1108);
// codes 5 and above 7 have none.
bool HasModbusError(uint8_t code);

// The head of an archive record reply and the record it brought.
struct RecordReply {
  uint8_t type = 0;
  uint8_t mask = 0;
  uint16_t next = 0;   // the index the meter names for the next request
  uint8_t count = 0;   // 0: the meter has no such record
  std::vector<uint8_t> payload;  // the parts of all requests, in order
};

// One batch of whole records (ArchiveShape::batchRecord bytes each).
struct RecordBatch {
  uint16_t next = 0;  // the index the meter names for the next request
  uint8_t count = 0;  // records in the reply (never more than asked)
  std::vector<uint8_t> records;
};

class Link {
 public:
  Link(stKS* ks, ChannelHandle channel, uint8_t address, const LinkProfile& profile);

  // One transaction; the reply (at least kReplyCapacity bytes) receives the
  // whole checked frame. Returns its length.
  // A reply its head announces longer than maxLength is refused as a bad
  // frame before the rest of it is read.
  int32_t ExecuteCmd(const uint8_t* request, int32_t requestLength, uint8_t* reply,
                     int32_t maxLength = kReplyCapacity);

  // The identification data (at least identBytes: tag, model code, version).
  std::vector<uint8_t> GetVersionTime();
  // `bytes` bytes of the register block from `firstRegister` on (five-digit
  // numbering), in requests of 127 registers, in the meter's byte order.
  // Each request is tried up to the profile's blockAttempts times; a broken
  // pause ends the attempts at once with the last failure.
  std::vector<uint8_t> ReadBlock(uint16_t firstRegister, int32_t bytes, const char* operation);
  // One record of the type (kRecordDay, kRecordHour) at the index.
  RecordReply GetDayRecord(uint8_t type, uint16_t index);
  // `count` registers (1-127) from `firstRegister` (five-digit numbering) in
  // one request, in the meter's byte order.
  std::vector<uint8_t> ReadRegisters(uint16_t firstRegister, uint16_t count, const char* operation);
  // A batch of up to `count` (1-255) whole records of a ring from `index` on:
  // the archive request with the data kind, second, index (low byte first)
  // and count. The kind byte and the second byte are the family's. A reply
  // of another kind, or announcing more records than asked, is a bad frame
  // (refused before its records are read).
  RecordBatch GetRecords(uint8_t kind, uint8_t second, uint16_t index, uint8_t count);

  // The wait between block attempts (default: sleep the whole pause).
  void SetPause(PauseFn pause) { pause_ = std::move(pause); }
  // Work of the caller's own, short and never on the channel, done after
  // each request went out and before its answer is read.
  void SetWhileAnswering(std::function<void()> f) { whileAnswering_ = std::move(f); }

  uint8_t Address() const { return address_; }
  // The address of the requests from now on.
  void SetAddress(uint8_t address) { address_ = address; }
  // Bytes written and read so far.
  int64_t BytesOnWire() const { return bytesOnWire_; }

 private:
  template <class Fn>
  auto Request(const char* operation, Fn&& fn);
  void ReadExact(uint8_t* to, int32_t count);
  void Drain();
  bool Pause(int ms);

  stKS* ks_;
  ChannelHandle channel_;
  uint8_t address_;
  const LinkProfile& profile_;
  int64_t bytesOnWire_ = 0;
  PauseFn pause_;
  std::function<void()> whileAnswering_;
};

}  // namespace nrv
