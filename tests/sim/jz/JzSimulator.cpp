/*
 * Builds the byte images of two device families' archives and plays the device that serves them.
 * The Jz1 and Jz2 builders fill a Memory with framed records, newest first, plus the records sent
 * past each archive's end. Simulator::Take cuts one request off the incoming bytes, consults the
 * fault book, and lets ByteMode or Modbus build the answer from that memory. Byte mode keeps a
 * reading position between requests, so the order of commands matters there, while Modbus requests
 * carry their own index. Take, AddFault and the counters share one mutex, because a peer calls
 * Take from its own thread.
 */
#include "JzSimulator.h"

#include <algorithm>

#include "runtime/DateTime.h"
#include "runtime/Extfunctions.h"

namespace jzsim {

namespace {

using sim::Bcd2;
using sim::WithCrc;

void Le16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A stored record as the device sends it: echo and sum made for `echo`.
Bytes Framed(const Bytes& record, uint8_t echo) {
  // Place 0 and the last two bytes of the record are only placeholders: a 38-byte record passes on
  // its 35 bytes from index 1. The record must hold at least those three bytes, or the unsigned
  // size wraps.
  return ByteAnswer(echo, std::span<const uint8_t>(record.data() + 1, record.size() - 3));
}

}  // namespace

Bytes ByteAnswer(uint8_t echo, std::span<const uint8_t> data) { return sim::SumAnswer(echo, data); }

Bytes Jz2Day(int day, int month, int year2, int64_t v1, int64_t v2, int64_t vf1, int64_t vf2, uint8_t err1,
             uint8_t err2) {
  Bytes r(38, 0);
  r[1] = Bcd2(day);
  r[2] = Bcd2(month);
  r[3] = Bcd2(year2);
  PutBcd(&r[4], v1, 10);
  PutBcd(&r[9], v2, 10);
  // Binary counts go low byte first here: 1440, the minutes of a full day, is stored as A0 05.
  Le16(&r[14], 1440);
  Le16(&r[16], 1430);
  Le16(&r[18], 10);
  Le16(&r[20], 0);
  r[22] = err1;
  r[23] = err2;
  PutBcd(&r[24], vf1, 12);
  PutBcd(&r[30], vf2, 12);
  return Framed(r, 12);
}

Bytes Jz2Hour(int day, int h, int64_t v1, int64_t v2, uint8_t err1, uint8_t err2) {
  Bytes r(19, 0);
  // Hour and day are plain binary in this record, unlike the BCD date of the day record, so the
  // end record can carry 0x1F in both.
  r[1] = static_cast<uint8_t>(h);
  r[2] = static_cast<uint8_t>(day);
  PutBcd(&r[3], v1, 8);
  PutBcd(&r[7], v2, 8);
  r[11] = 60;
  r[12] = 59;
  r[13] = 0;
  r[14] = 1;
  r[15] = err1;
  r[16] = err2;
  return Framed(r, 7);
}

Bytes Jz2Journal(int minute, int hour, int day, int month, int year2, uint8_t code) {
  Bytes r(15, 0);
  r[1] = Bcd2(minute);
  r[2] = Bcd2(hour);
  r[3] = Bcd2(day);
  r[4] = Bcd2(month);
  r[5] = Bcd2(year2);
  r[6] = code;
  for (int k = 0; k < 6; ++k) r[7 + k] = static_cast<uint8_t>(k + 1);
  return Framed(r, 17);
}

Bytes Jz2Current(uint16_t number, uint8_t net) {
  Bytes b(80, 0);
  b[1] = 0x39, b[2] = 0x30, b[3] = 0;  // C1 = 12345 / 10^2
  b[4] = 0x10, b[5] = 0x27, b[6] = 0;  // C2 = 10000 / 10^3
  b[7] = 0x32;
  PutBcd(&b[8], 30, 2);
  PutBcd(&b[9], 1234, 5);  // TAU_WORK = 1234 h 30 min
  PutBcd(&b[12], 15, 2);
  PutBcd(&b[13], 1000, 5);
  PutBcd(&b[16], 0, 2);
  PutBcd(&b[17], 999, 5);
  PutBcd(&b[20], 5, 2);
  PutBcd(&b[24], 0, 2);
  PutBcd(&b[28], 12345678901, 11);
  // Eleven digits fill five and a half bytes, so the upper half of the last one is free for the
  // version digit. It is ORed in to keep the digit below it.
  b[33] |= 0x30;  // VER_FLASH 3
  PutBcd(&b[34], 2345678, 11);
  b[39] |= 0x20;  // VER_LOADER 2
  b[44] = net;
  Le16(&b[45], number);
  Le16(&b[55], 1500);
  PutBcd(&b[63], 123456, 6);
  b[75] = 0x45;  // -5
  b[76] = 0x05;
  b[77] = 0x10;
  return Framed(b, 8);
}

Memory Jz2Memory(int days, int hours) {
  Memory m;
  m.current = Jz2Current(12345, 1);
  // The clock of this device stands at 14:05 on the 15th, so the 14th is the last whole day.
  const TDateTime newest = EncodeDateTime(2024, 3, 14, 0, 0, 0);
  for (int i = 0; i < days; ++i) {
    const DateParts d = DecodeDateTime(newest - i);
    // The VF values fall with age and reach 0 at i = 100, so more than 101 days would ask for
    // negative BCD numbers.
    m.days.push_back(Jz2Day(d.day, d.month, d.year - 2000, 100 + i, 50 + i, 10000 - 100 * i, 5000 - 50 * i));
  }
  // The newest hour ends at 14:00 of the 15th; hour number 0 belongs to the
  // day whose midnight ends it.
  const TDateTime end = EncodeDateTime(2024, 3, 15, 14, 0, 0);
  for (int i = 0; i < hours; ++i) {
    // The added second keeps rounding in the 1/24 steps from landing just before the hour and
    // decoding as the previous one. With i = 14 the time is 00:00:01 of the 15th, giving hour 0 of
    // day 15.
    const DateParts h = DecodeDateTime(end - i / 24.0 + 1.0 / 86400);
    m.hours.push_back(Jz2Hour(h.day, h.hour, 1 + i % 7, 2));
  }
  m.journal.push_back(Jz2Journal(30, 12, 14, 3, 24, 5));
  m.dayEnd = Jz2Day(1, 1, 0, 0, 0, 0, 0);
  m.hourEnd = Jz2Hour(0x1F, 0x1F, 0, 0);
  m.journalEnd = Jz2Journal(0, 0, 1, 1, 0, 0);
  return m;
}

Table Jz1Table() {
  Table t;
  t.current = 32;
  t.day = 24;
  t.hour = 13;
  t.journal = 0;
  // Index 1 is the BCD day in both the day and the hour record; index 15 of the current block lies
  // in the hours of the first operating-time field.
  t.badDigitRecord = 1;
  t.badDigitCurrent = 15;
  return t;
}

namespace {

void Be16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Operating minutes as the device counts them: minutes (2 digits), hours (5).
void PutMinutes(uint8_t* p, int32_t minutes) {
  // 60015 minutes become 15 and 1000. The two fields take four bytes, and the five digits limit
  // the hours to 99999.
  PutBcd(p, minutes % 60, 2);
  PutBcd(p + 1, minutes / 60, 5);
}

}  // namespace

Bytes Jz1Current(uint16_t number, uint8_t net, uint8_t status, uint8_t err, uint8_t flowDigits,
                 uint8_t volumeDigits) {
  Bytes b(32, 0);
  b[1] = status;
  b[2] = flowDigits;
  // The number goes high byte first, while the two flows below are stored low byte first.
  Be16(&b[3], number);
  b[5] = net;
  b[6] = volumeDigits;
  b[7] = err;
  b[8] = 0x39, b[9] = 0x30, b[10] = 0;   // 12345
  b[11] = 0x10, b[12] = 0x27, b[13] = 0;  // 10000
  PutMinutes(&b[14], 1000 * 60 + 15);
  PutMinutes(&b[18], 999 * 60);
  PutBcd(&b[22], 12345678, 8);
  PutBcd(&b[26], 2345678, 8);
  return Framed(b, 8);
}

Bytes Jz1Day(int day, int month, int year2, int64_t v1, int64_t v2, int32_t minutes1, int32_t minutes2, uint8_t err,
             uint8_t cbyte, bool monthFlag) {
  Bytes r(24, 0);
  r[1] = Bcd2(day);
  // A BCD month is at most 0x12, so bit 7 is free for the flag: March becomes 0x83.
  r[2] = static_cast<uint8_t>(Bcd2(month) | (monthFlag ? 0x80 : 0));
  r[3] = Bcd2(year2);
  r[4] = err;
  PutMinutes(&r[5], minutes1);
  PutMinutes(&r[9], minutes2);
  PutBcd(&r[13], v1, 8);
  PutBcd(&r[17], v2, 8);
  r[21] = cbyte;
  return Framed(r, 12);
}

Bytes Jz1Hour(int day, int h, int v1, int v2, uint8_t tau1, uint8_t tau2, uint8_t err, uint8_t cbyte) {
  Bytes r(13, 0);
  // Day and hour are BCD here and the volumes are 16-bit counts, so neither volume can exceed
  // 65535.
  r[1] = Bcd2(day);
  r[2] = Bcd2(h);
  r[3] = err;
  Be16(&r[4], v1);
  Be16(&r[6], v2);
  r[8] = tau1;
  r[9] = tau2;
  r[10] = cbyte;
  return Framed(r, 7);
}

Memory Jz1Memory(uint16_t number, int days, int hours) {
  Memory m;
  m.table = Jz1Table();
  m.model = 240;
  m.current = Jz1Current(number, 1);
  const TDateTime newest = EncodeDateTime(2024, 3, 15, 0, 0, 0);
  for (int i = 0; i < days; ++i) {
    const DateParts d = DecodeDateTime(newest - i);
    // These are running totals, so older records hold smaller values. The second minute total is
    // 720 at i = 62 and would turn negative at the next step, which limits days to 63.
    m.days.push_back(Jz1Day(d.day, d.month, d.year - 2000, 500000 - 1500 * i, 200000 - 500 * i, 100000 - 1440 * i,
                            90000 - 1440 * i));
  }
  const TDateTime end = EncodeDateTime(2024, 3, 15, 14, 0, 0);
  for (int i = 0; i < hours; ++i) {
    const DateParts h = DecodeDateTime(end - i / 24.0 + 1.0 / 86400);
    m.hours.push_back(Jz1Hour(h.day, h.hour, 1 + i % 7, 2));
  }
  m.dayEnd = Jz1Day(1, 1, 0, 0, 0, 0, 0);
  m.hourEnd = Jz1Hour(0, 0, 0, 0);
  return m;
}

Simulator::Simulator(Memory memory, bool modbus) : mem_(std::move(memory)), modbus_(modbus) {}

void Simulator::AddFault(const Fault& f) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.Add(f);
}

int Simulator::requests(int r) const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_.Seen(r);
}

int Simulator::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_.Seen();
}

int64_t Simulator::bytesOut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytesOut_;
}

Bytes Simulator::Record(int kind, size_t index, const Fault* fault) const {
  const std::vector<Bytes>& list = kind == 12 ? mem_.days : kind == 7 ? mem_.hours : mem_.journal;
  const Bytes& end = kind == 12 ? mem_.dayEnd : kind == 7 ? mem_.hourEnd : mem_.journalEnd;
  // An index past the list yields the end record, however far past it is. The result is a copy, so
  // a fault never alters the stored memory.
  Bytes r = index < list.size() ? list[index] : end;
  // 0xFF holds no decimal digit. It is set before the caller frames the record, so the sum matches
  // and only the digit is wrong.
  if (fault && fault->kind == Fault::BadDigit) r[static_cast<size_t>(mem_.table.badDigitRecord)] = 0xFF;
  return r;
}

Bytes Simulator::ByteMode(uint8_t b, const Fault* fault) {
  // This check comes before the switch because a value byte may equal a command: after 9, an 8 is
  // stored as data and echoed and does not fetch the current block.
  if (tcwStage_ > 0) {  // the value bytes of a cold-water write
    mem_.coldWater.push_back(b);
    --tcwStage_;
    return {b};
  }
  Bytes r;
  switch (b) {
    case 6: {
      const auto& c = mem_.clock;
      const auto& s = mem_.archiveStart;
      // The echo takes answer byte 0, so data[3] is answer byte 4 and data[5] is byte 6. A BCD
      // month or minute leaves bit 7 clear for the version flags.
      const uint8_t data[11] = {Bcd2(c[0]),
                                Bcd2(c[1]),
                                Bcd2(c[2]),
                                static_cast<uint8_t>(Bcd2(c[3]) | mem_.versionFlags4),
                                Bcd2(c[4]),
                                static_cast<uint8_t>(Bcd2(s[0]) | mem_.versionFlags6),
                                Bcd2(s[1]),
                                Bcd2(s[2]),
                                Bcd2(s[3]),
                                Bcd2(s[4]),
                                mem_.model};
      return ByteAnswer(6, data);
    }
    case 8:
      r = mem_.current;
      if (fault && fault->kind == Fault::BadDigit) r[static_cast<size_t>(mem_.table.badDigitCurrent)] = 0xFF;
      // Framing again makes the sum fit the block as it is now, including a bad digit or an edit
      // made through memory().
      return Framed(r, 8);
    case 12:
    case 7:
    case 17:
      // Any of these three commands restarts its archive at the newest record, even in the middle
      // of another one.
      stream_ = b;
      index_ = 0;
      lastByte_ = b;
      return Framed(Record(stream_, index_, fault), b);
    case 10:
    case 11:
      // Only a change of byte moves on to an older record: 12, 10, 11, 11, 10 read indexes 0, 1,
      // 2, 2, 3. Commands such as 6 or 8 leave lastByte_ alone, so they do not disturb the
      // sequence.
      if (b != lastByte_) ++index_;
      lastByte_ = b;
      return Framed(Record(stream_, index_, fault), b);
    case 9:
      mem_.coldWater.clear();
      tcwStage_ = 2;
      return {9};
    case 13: return {13};
    case 0x80: return {0x80};
    default: return {};
  }
}

Bytes Simulator::Modbus(std::span<const uint8_t> f, const Fault* fault) {
  const uint8_t fn = f[1];
  // The third byte is a place for the byte count, filled in once the payload is complete.
  Bytes a{f[0], fn, 0};
  auto add = [&](const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); };
  switch (fn) {
    // The payload is the whole byte-mode answer with its echo and sum: 1 + 11 + 2 = 14 bytes for
    // the identification.
    case 0x50: add(ByteMode(6, nullptr)); break;
    case 0x51: add(ByteMode(8, fault)); break;
    case 0x52:
    case 0x53:
    case 0x54: {
      const int kind = fn == 0x52 ? 12 : fn == 0x53 ? 7 : 17;
      const size_t index = static_cast<size_t>(f[2] | f[3] << 8);
      const size_t n = fault && fault->kind == Fault::ShortAnswer && f[4] > 0 ? f[4] - 1u : f[4];
      // Each record is framed with echo 0, and a bad digit goes into the first one only.
      for (size_t i = 0; i < n; ++i) add(Framed(Record(kind, index + i, i == 0 ? fault : nullptr), 0));
      break;
    }
    case 6:
      mem_.sleepModes.push_back(f[5]);
      // The answer repeats the request with its CRC, which Take has already checked, so no new one
      // is made.
      return Bytes(f.begin(), f.begin() + 8);
    case 0x60: add({f[2]}); break;
    // Exception 1 is Modbus's illegal function; the set high bit marks the error, so 0x41 is
    // answered as 0xC1.
    default: return WithCrc({f[0], static_cast<uint8_t>(fn | 0x80), 1});
  }
  // The count is a single byte, so the payload must stay within 255 bytes: six 38-byte day records
  // make 228.
  a[2] = static_cast<uint8_t>(a.size() - 3);
  return WithCrc(a, fault && fault->kind == Fault::ZeroCrc);
}

std::optional<sim::Reply> Simulator::Take(Bytes& pending) {
  std::lock_guard<std::mutex> lock(mu_);
  if (pending.empty()) return std::nullopt;
  sim::Reply reply;
  Fault fault;
  bool faulty = false;
  if (!modbus_) {
    const uint8_t b = pending[0];
    pending.erase(pending.begin());
    // Cold-water value bytes pass through here too, so a fault set for a byte value can also hit
    // them.
    faulty = faults_.Take(b, &fault);
    if (faulty) {
      switch (fault.kind) {
        // Silence and a dropped link return before ByteMode runs, so the reading position stays:
        // after an unanswered 10, another 10 still fetches the next record.
        case Fault::Silent: return reply;
        case Fault::DropLink: reply.dropLink = true; return reply;
        // Making the byte look like the last one stops a 10 or 11 from advancing, so the previous
        // record comes again.
        case Fault::RepeatRecord: lastByte_ = b; break;
        // ByteMode adds its own step to this one: a 10 right after 12 reads index 2 instead of 1.
        // A 12, 7 or 17 resets the index, so the skip has no effect there.
        case Fault::SkipRecord: ++index_; break;
        default: break;
      }
    }
    reply.bytes = ByteMode(b, faulty ? &fault : nullptr);
    if (faulty && !reply.bytes.empty()) {
      if (fault.kind == Fault::WrongEcho) reply.bytes[0] ^= 0x01;
      if (fault.kind == Fault::BadSum) reply.bytes.back() ^= 0x01;
    }
  } else {
    if (pending.size() < 2) return std::nullopt;
    const uint8_t fn = pending[1];
    // Address, function and CRC make 4 bytes; 0x60 adds one byte and function 6 adds four. The
    // rest, unknown functions included, are taken as 7, with a two-byte index and a count.
    const size_t len = (fn == 0x50 || fn == 0x51) ? 4 : fn == 0x60 ? 5 : fn == 6 ? 8 : 7;
    if (pending.size() < len) return std::nullopt;
    Bytes frame(pending.begin(), pending.begin() + static_cast<long>(len));
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(len));
    // The frame is noted before its address and CRC are checked, but a fault is matched only
    // afterwards, so a rejected frame is met with silence and does not reach Match.
    faults_.Note(fn);
    if (frame[0] != mem_.address ||
        CalcCrc16(frame.data(), static_cast<int32_t>(len - 2)) !=
            static_cast<uint16_t>(frame[len - 2] | frame[len - 1] << 8))
      return reply;
    faulty = faults_.Match(fn, &fault);
    if (faulty) {
      switch (fault.kind) {
        case Fault::Silent: return reply;
        case Fault::DropLink: reply.dropLink = true; return reply;
        case Fault::Exception:
          reply.bytes = WithCrc({frame[0], static_cast<uint8_t>(fn | 0x80), fault.code});
          // This path returns early, so it has to add its bytes to the total itself.
          bytesOut_ += static_cast<int64_t>(reply.bytes.size());
          return reply;
        default: break;
      }
    }
    reply.bytes = Modbus(frame, faulty ? &fault : nullptr);
    if (faulty && fault.kind == Fault::BadSum) reply.bytes.back() ^= 0x01;
    // The address is changed after the CRC was made, so the CRC no longer fits the frame either.
    if (faulty && fault.kind == Fault::WrongEcho) reply.bytes[0] ^= 0x01;
  }
  bytesOut_ += static_cast<int64_t>(reply.bytes.size());
  return reply;
}

sim::AnswerFn AnswerFunction(Simulator& simulator, int baud, int turnaroundMs) {
  // The simulator is held by reference and must outlive the peer that uses this function.
  return [&simulator, baud, turnaroundMs](Bytes& pending) -> std::optional<sim::Reply> {
    std::optional<sim::Reply> r = simulator.Take(pending);
    if (!r) return std::nullopt;
    r->baud = baud;
    // An empty reply means silence, so there is no turnaround to wait for.
    r->delayMs = r->bytes.empty() ? 0 : turnaroundMs;
    return r;
  };
}

}  // namespace jzsim
