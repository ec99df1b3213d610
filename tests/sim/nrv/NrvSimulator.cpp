/*
 * Plays a meter's side of the serial exchange in memory. AnswerFunction cuts whole requests from
 * the pending bytes and hands each to Respond, which checks it, lets Answer build the frame from
 * the Memory tables and lets ApplyFault spoil the result. Answer and ApplyFault take no lock
 * themselves: they rely on the mutex Respond holds, which also guards the fault list and the
 * counters. The record and memory builders above the class supply sample contents whose ring words
 * must agree with the records stored.
 */
#include "NrvSimulator.h"

#include <algorithm>
#include <cstring>

#include "NrvLayouts.h"
#include "devices/NrvModbus/Columns.h"
#include "runtime/DateTime.h"
#include "runtime/Extfunctions.h"

namespace nrvsim {

using nrv::PutF32;
using nrv::PutU16;
using nrv::PutU32;

// Appends the CRC low byte first, the order Respond reads it back in. The frame must not carry a
// CRC yet, so faults that rebuild a reply cut its last two bytes before calling this.
Bytes WithCrc(Bytes frame) {
  const uint16_t crc = CalcCrc16(frame.data(), static_cast<int32_t>(frame.size()));
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

FamilyTable Nrv100Table() { return layout::Nrv100Layout().table; }

namespace {

// `word` is a register number, so register 3 lands in bytes 6 and 7. The block must already have
// its full size.
void PutBigWord(Bytes& b, size_t word, uint16_t v) {
  b[2 * word] = static_cast<uint8_t>(v >> 8);
  b[2 * word + 1] = static_cast<uint8_t>(v & 0xFF);
}
// A register outside the block reads as 0, so a memory without input registers gives a highest
// index of 0.
uint16_t BigWord(const Bytes& b, size_t word) {
  return 2 * word + 1 < b.size() ? static_cast<uint16_t>((b[2 * word] << 8) | b[2 * word + 1]) : 0;
}


}  // namespace

// Fills 12 bytes, one 16-bit word per part, with the year counted from 2000 (2024 gives 24).
void PutClock(uint8_t* p, int y, int mo, int d, int h, int mi, int s) {
  const int v[6] = {y - 2000, mo, d, h, mi, s};
  for (int i = 0; i < 6; ++i) PutU16(p + 2 * i, static_cast<uint16_t>(v[i]));
}

// Writes straight in the meter's byte order, so it must run after Reorder has converted the input
// block; run before it, the words could be swapped again.
void SetRing(Memory& m, const FamilyTable& t, bool days, uint16_t highest, uint16_t oldest, uint16_t next) {
  const uint16_t w = days ? t.dayWords : t.hourWords;
  PutBigWord(m.input, w, highest);
  PutBigWord(m.input, w + 1u, oldest);
  PutBigWord(m.input, w + 2u, next);
}

// The 478 bytes are a common part of 34 and four systems of 111. `seq` shifts many of the values
// so that records can be told apart.
Bytes Nrv100DayRecord(int year, int month, int day, int seq) {
  Bytes r(478, 0);
  r[0] = static_cast<uint8_t>(year - 2000), r[1] = static_cast<uint8_t>(month), r[2] = static_cast<uint8_t>(day);
  PutU16(&r[4], 1440);
  PutU16(&r[6], static_cast<uint16_t>(seq));
  PutU16(&r[8], static_cast<uint16_t>(1000 + seq));
  PutU16(&r[10], 1500);
  // The cast keeps the two's complement bits: seq 0 stores 65286, which reads back as -250 when
  // taken as signed.
  PutU16(&r[12], static_cast<uint16_t>(-250 - seq));
  PutU16(&r[14], static_cast<uint16_t>(1u << (seq % 16)));
  // Grows by 1440 per record, matching the day's own 1440 at byte 4, so seq 2 gives 102880.
  PutU32(&r[20], static_cast<uint32_t>(100000 + 1440 * seq));
  PutU32(&r[24], static_cast<uint32_t>(10 + seq));
  for (int n = 1; n <= 4; ++n) {
    // System 2 starts at byte 145; system 4 starts at 367 and ends exactly at 478.
    uint8_t* s = &r[34 + 111 * (n - 1)];
    PutF32(s + 0, 1.5f * n + static_cast<float>(seq));  // QO_PER
    PutF32(s + 4, 0.25f * n);                             // QGVS_PER
    PutF32(s + 8, 10.0f + n);                             // G1_PER
    PutU16(s + 32, static_cast<uint16_t>(7000 + n));      // T1
    PutU16(s + 38, 65535);                                // P1
    s[44] = 0x85;                                         // SHM with bit 7
    PutU32(s + 45, 0x80000000u);                          // NS_CHN
    PutU16(s + 57, 1440);                                 // WORKCONTIME_PER
    PutF32(s + 59, 1000.0f * n + static_cast<float>(seq));  // QO_TOTAL
    PutU32(s + 103, static_cast<uint32_t>(50000 + seq));    // WORKCONTIME_TOTAL
  }
  return r;
}

// The 256 bytes are a common part of 24 and four systems of 58, so system 3 starts at byte 140.
Bytes Nrv100HourRecord(int year, int month, int day, int hour, int seq) {
  Bytes r(256, 0);
  r[0] = static_cast<uint8_t>(year - 2000), r[1] = static_cast<uint8_t>(month), r[2] = static_cast<uint8_t>(day);
  r[3] = static_cast<uint8_t>(hour);
  r[4] = 60;
  PutU16(&r[6], static_cast<uint16_t>(1000 + hour));
  // Cycles through -250, -260 and -270 as seq advances.
  PutU16(&r[10], static_cast<uint16_t>(-250 - seq % 3 * 10));
  PutU16(&r[12], static_cast<uint16_t>(1u << (hour % 16)));
  for (int n = 1; n <= 4; ++n) {
    uint8_t* s = &r[24 + 58 * (n - 1)];
    // Multiples of 1/16 are exact in a float32, so sums over hours carry no rounding: 24 hours of
    // system 1 give 1.5.
    PutF32(s + 0, 0.0625f * n);  // QO_PER
    PutF32(s + 4, 0.5f);         // QGVS_PER
    PutU16(s + 32, static_cast<uint16_t>(7000 + hour));
    s[44] = static_cast<uint8_t>(0x80 | n);
    s[51] = 1;   // NSTIME1_PER
    s[54] = 60;  // WORKCONTIME_PER
  }
  return r;
}

// Each register block is filled in little-endian order, then turned by Reorder, and the ring words
// come last. A field added after Reorder would need the meter's order instead.
Memory SampleNrv100Memory() {
  const layout::FamilyLayout& l = layout::Nrv100Layout();
  const FamilyTable t = Nrv100Table();
  Memory m;
  m.ident = {'N', 'R', 'V', '1', '0', '0', 0x01, 0x01, 2, 5, 0, 0, 0, 0, 0, 0};

  m.holding.assign(l.settingsBytes, 0);
  uint8_t* s = m.holding.data();
  PutU32(s, 12345);
  PutClock(s + 4, 2024, 3, 15, 14, 5, 30);
  PutU16(s + 206, 1);  // heat unit: ГДж
  for (int n = 1; n <= 4; ++n) {
    PutU16(s + 238 + 236 * (n - 1) + 22, static_cast<uint16_t>(0x0F + n));
    PutU16(s + 238 + 236 * (n - 1) + 24, static_cast<uint16_t>(n));
    PutU16(s + 238 + 236 * (n - 1) + 26, static_cast<uint16_t>(10 + n));
  }
  // The text is exactly 32 characters, filling 16 registers; its terminating zero is not copied.
  std::memcpy(s + 20, "Nrv100 test meter    no. 12345  ", 32);  // registers 40011-40026
  layout::Reorder(m.holding, l.settingsMap);

  m.input.assign(l.inputBytes, 0);
  uint8_t* in = m.input.data();
  PutClock(in + 2, 2024, 3, 15, 14, 5, 0);
  PutU16(in + 14, 7);
  PutU32(in + 16, 123456);
  PutU32(in + 20, 12);
  PutU16(in + 24, 2345);
  PutU16(in + 26, 1500);
  PutU16(in + 28, static_cast<uint16_t>(-100));
  PutU16(in + 30, 1), PutU16(in + 32, 2), PutU16(in + 34, 4), PutU16(in + 36, 8);
  for (int n = 1; n <= 4; ++n) {
    uint8_t* b = in + 38 + 148 * (n - 1);
    PutU32(b, 1234u * static_cast<uint32_t>(n));
    PutF32(b + 4, 0.25f);
    PutU32(b + 8, 0xFFFFFFFFu);
    PutF32(b + 72, 1.5f);
    PutU32(b + 124, 0x80000001u);
    PutU16(b + 130, 2345);
    PutU16(b + 136, 1500);
    PutU16(b + 146, 0x1205);
  }
  layout::Reorder(m.input, l.inputMap);

  for (int i = 0; i < 5; ++i) m.days[static_cast<uint16_t>(i)] = Nrv100DayRecord(2024, 3, 10 + i, i);
  for (int i = 0; i < 38; ++i) {
    // Index 24 is 15 March 00:00 and index 37 is 13:00, the last hour completed before the clock's
    // 14:05.
    const int day = i < 24 ? 14 : 15, hour = i % 24;
    m.hours[static_cast<uint16_t>(i)] = Nrv100HourRecord(2024, 3, day, hour, i);
  }
  // The third word is the slot after the newest record: days fill 0-4, so 5; hours fill 0-37, so
  // 38.
  SetRing(m, t, true, 99, 0, 5);
  SetRing(m, t, false, 1151, 0, 38);
  return m;
}

Simulator::Simulator(FamilyTable table, Memory memory, uint8_t address)
    : table_(table), mem_(std::move(memory)), address_(address) {}

// Gives the full length with CRC, 0 when the function byte has not arrived yet, or -1 when the
// second byte is no known function. A positive result does not mean that many bytes are present.
int Simulator::RequestLength(std::span<const uint8_t> buf) {
  if (buf.size() < 2) return 0;
  switch (buf[1]) {
    case nrv::kFnIdentify: return 4;
    case nrv::kFnReadHolding:
    case nrv::kFnReadInput: return 8;
    case nrv::kFnArchive: return 9;
    default: return -1;
  }
}

// Reads the request by fixed offsets without checking its length, so it must get only requests
// that passed Respond's checks.
Bytes Simulator::Answer(std::span<const uint8_t> req) {
  const uint8_t fn = req[1];
  auto exception = [&](uint8_t code) { return WithCrc({address_, static_cast<uint8_t>(fn | 0x80), code}); };
  switch (fn) {
    case nrv::kFnIdentify: {
      Bytes f = {address_, fn, static_cast<uint8_t>(mem_.ident.size())};
      f.insert(f.end(), mem_.ident.begin(), mem_.ident.end());
      return WithCrc(f);
    }
    case nrv::kFnReadHolding:
    case nrv::kFnReadInput: {
      const size_t start = static_cast<size_t>((req[2] << 8) | req[3]);
      const size_t count = static_cast<size_t>((req[4] << 8) | req[5]);
      // The reply's byte count is a single byte: 127 registers give 254, while 128 would give 256
      // and wrap to 0.
      if (count == 0 || count > 127) return exception(3);
      const Bytes& block = fn == nrv::kFnReadHolding ? mem_.holding : mem_.input;
      // Only the start is checked; registers past the end are sent as zero. With a 10-byte block,
      // start 4 and count 3 send two stored bytes and four zeros, while start 5 is refused.
      if (2 * start >= block.size()) return exception(2);
      Bytes f = {address_, fn, static_cast<uint8_t>(2 * count)};
      for (size_t i = 0; i < 2 * count; ++i) f.push_back(2 * start + i < block.size() ? block[2 * start + i] : 0);
      return WithCrc(f);
    }
    case nrv::kFnArchive: {
      const uint8_t type = req[2], mask = req[3];
      // The archive index comes low byte first, unlike the register numbers above.
      const uint16_t index = static_cast<uint16_t>(req[4] | (req[5] << 8));
      // Logged before the checks, so refused types and empty slots show up in recordsAsked too.
      records_.emplace_back(type, index);
      if (type > 1) return exception(3);
      const auto& ring = type == nrv::kRecordDay ? mem_.days : mem_.hours;
      const uint16_t highest = BigWord(mem_.input, type == nrv::kRecordDay ? table_.dayWords : table_.hourWords);
      // The ring is walked backwards: after index 5 comes 4, and after 0 comes the highest, for
      // instance 99.
      const uint16_t next = index == 0 ? highest : static_cast<uint16_t>(index - 1);
      auto it = ring.find(index);
      const nrv::RecordParts& p = type == nrv::kRecordDay ? table_.shape.day : table_.shape.hour;
      if (it == ring.end() && table_.shape.byType) {
        // An empty slot: the page area still follows, the next index too.
        Bytes f = {address_, fn, type, mask, static_cast<uint8_t>(next & 0xFF), static_cast<uint8_t>(next >> 8), 0};
        f.resize(f.size() + p.whole, 0);
        return WithCrc(f);
      }
      if (it == ring.end()) {
        // No record: the head names the index asked for, the parts asked
        // for follow all the same (zero).
        Bytes f = {address_, fn, type, mask, req[4], req[5], 0};
        f.resize(f.size() + table_.shape.PartsLength(type, mask), 0);
        return WithCrc(f);
      }
      Bytes f = {address_, fn, type, mask, static_cast<uint8_t>(next & 0xFF), static_cast<uint8_t>(next >> 8), 1};
      const Bytes& rec = it->second;
      // Parts follow in a fixed order whatever the mask: whole record, common part, then systems
      // 1-4 on bits 0x10 to 0x80. Mask 0x28 sends the common part and system 2. Stored records
      // must be long enough for these ranges, which are not checked.
      if (mask & 0x01) f.insert(f.end(), rec.begin(), rec.begin() + p.whole);
      if (mask & 0x08) f.insert(f.end(), rec.begin(), rec.begin() + p.common);
      for (int n = 0; n < 4; ++n) {
        if (!(mask & (0x10 << n))) continue;
        auto from = rec.begin() + p.common + p.system * n;
        f.insert(f.end(), from, from + p.system);
      }
      return WithCrc(f);
    }
    default: return exception(1);
  }
}

// Applies at most one fault per reply: the first in the list that matches, has passed its skip and
// has count left. Faults after it do not count this reply as seen. With skip 1 and count 2, the
// second and third matching replies are hit.
bool Simulator::ApplyFault(uint8_t function, Response& r) {
  for (ActiveFault& a : faults_) {
    if (a.f.function != 0 && a.f.function != function) continue;
    if (++a.seen <= a.f.skip) continue;
    // A negative count never runs out.
    if (a.f.count >= 0 && a.applied >= a.f.count) continue;
    ++a.applied;
    Bytes& b = r.bytes;
    switch (a.f.kind) {
      case Fault::Silent: b.clear(); break;
      case Fault::BadCrc: b.back() ^= 0x01; break;
      case Fault::Exception: b = WithCrc({address_, static_cast<uint8_t>(function | 0x80), a.f.code}); break;
      case Fault::Short: b.resize(b.size() > 3 ? b.size() - 3 : 1); break;
      case Fault::Cut: b.resize(std::min(b.size(), a.f.at)); break;
      // Keeps a well-formed frame with less data: the count byte and CRC are redone. Ten registers
      // make 25 bytes; with `at` 8 the reply becomes 13. If `at` is not below the data length, the
      // reply stays as it is.
      case Fault::FewerData:
        if (b.size() > 5 && a.f.at < b.size() - 5) {
          b.resize(3 + a.f.at);
          b[2] = static_cast<uint8_t>(a.f.at);
          b = WithCrc(b);
        }
        break;
      // The CRC is made valid again, so only the address tells the frame apart.
      case Fault::Foreign:
        b.resize(b.size() - 2);
        b[0] = static_cast<uint8_t>(address_ + 1);
        b = WithCrc(b);
        break;
      // Record data starts at byte 7, so byte 8 is the month. That holds only when a record is
      // present and the mask asked for the whole record or the common part, as both begin with the
      // date.
      case Fault::BadDate:
        if (function == nrv::kFnArchive && b.size() > 12 && b[6] != 0 && (b[3] & 0x09)) {
          b.resize(b.size() - 2);
          b[8] = 13;  // month 13
          b = WithCrc(b);
        }
        break;
      // Bytes 4-5 keep the next index that Answer put there, and only the record count and,
      // without byType, the data are cleared.
      case Fault::CountZero:
        if (function == nrv::kFnArchive && table_.shape.byType && b.size() > 9) {
          b.resize(b.size() - 2);  // the page area stays
          b[6] = 0;
          b = WithCrc(b);
        } else if (function == nrv::kFnArchive && b.size() > 9) {
          b.resize(b.size() - 2);  // the parts stay, zero
          std::fill(b.begin() + 7, b.end(), 0);
          b[6] = 0;
          b = WithCrc(b);
        }
        break;
      case Fault::SecondByte:
        if (function == nrv::kFnArchive && b.size() > 9) {
          b.resize(b.size() - 2);
          b[3] = a.f.code;
          b = WithCrc(b);
        }
        break;
      case Fault::DropLink:
        b.clear();
        r.dropLink = true;
        break;
    }
    // The fault counts as applied even where its own conditions left the reply untouched.
    return true;
  }
  return false;
}

// A request of the wrong length, with a wrong CRC or for another address gets an empty response
// and is not counted in requests(), though its bytes are in bytesIn().
Simulator::Response Simulator::Respond(std::span<const uint8_t> request) {
  std::lock_guard<std::mutex> lock(mu_);
  Response r;
  bytesIn_ += static_cast<int64_t>(request.size());
  const int n = RequestLength(request);
  // Rules out the 0 and -1 results before `n - 2` is used as an index below.
  if (n <= 0 || static_cast<size_t>(n) != request.size()) return r;
  if (CalcCrc16(request.data(), n - 2) != static_cast<uint16_t>(request[n - 2] | (request[n - 1] << 8))) return r;
  if (request[0] != address_) return r;  // another meter's request
  functions_.push_back(request[1]);
  r.bytes = Answer(request);
  ApplyFault(request[1], r);
  // Counted after the fault, so a silenced reply adds nothing and a cut one adds only what is
  // left.
  bytesOut_ += static_cast<int64_t>(r.bytes.size());
  return r;
}

// Order matters: faults added earlier are tried first.
void Simulator::AddFault(const Fault& f) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back({f});
}
void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}
int Simulator::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(functions_.size());
}
int Simulator::requests(uint8_t function) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(std::count(functions_.begin(), functions_.end(), function));
}
// Returns a copy, because the list may grow as soon as the lock is released.
std::vector<std::pair<uint8_t, uint16_t>> Simulator::recordsAsked() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}
int64_t Simulator::bytesIn() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytesIn_;
}
int64_t Simulator::bytesOut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytesOut_;
}

// The returned function holds a reference, so the simulator must outlive it. Each call gives at
// most one reply and leaves later requests in `pending`; no value means more bytes are needed.
sim::AnswerFn AnswerFunction(Simulator& simulator, int baud, int turnaroundMs) {
  return [&simulator, baud, turnaroundMs](sim::Bytes& pending) -> std::optional<sim::Reply> {
    while (!pending.empty()) {
      const int n = Simulator::RequestLength(pending);
      if (n == 0) return std::nullopt;
      if (n < 0) {
        // Drops one byte and tries again, so stray bytes ahead of a request are shed until a known
        // function stands in second place.
        pending.erase(pending.begin());
        continue;
      }
      if (pending.size() < static_cast<size_t>(n)) return std::nullopt;
      sim::Bytes request(pending.begin(), pending.begin() + n);
      pending.erase(pending.begin(), pending.begin() + n);
      // A rejected request still produces a Reply, one with no bytes, and its bytes are already
      // gone from `pending`.
      Simulator::Response r = simulator.Respond(request);
      sim::Reply reply;
      reply.bytes = std::move(r.bytes);
      reply.baud = baud;
      reply.delayMs = turnaroundMs;
      reply.dropLink = r.dropLink;
      return reply;
    }
    return std::nullopt;
  };
}

}  // namespace nrvsim
