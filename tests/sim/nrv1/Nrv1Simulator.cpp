/*
 * Plays a meter that is driven by single command bytes, or by CRC-framed requests when it sits
 * behind an adapter. The answer function hands the pending input to Take, which removes one byte
 * or one whole frame, applies a matching fault and passes the request to Native or Adapter. Native
 * keeps the dialogue state between bytes: the page stream, a record index being entered, a
 * cold-water write and sleep. Adapter builds its replies from the same memory and wraps them in a
 * frame. Take holds the lock throughout, so the helpers it calls do not lock.
 */
#include "Nrv1Simulator.h"

#include <algorithm>

#include "runtime/DateTime.h"
#include "runtime/Extfunctions.h"

namespace nrv1sim {

namespace {

using sim::Bcd2;
using sim::WithCrc;

// High byte first, unlike the little-endian counts elsewhere in the same records.
void Be16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

Bytes NativeAnswer(uint8_t echo, std::span<const uint8_t> data) { return sim::SumAnswer(echo, data); }

// The totals are different multiples of `counter`, so each field can be told from the others while
// one number drives the whole record.
Bytes DayRecord(int day, int month, int year2, int64_t counter, int t1Tenths) {
  Bytes r(78);
  uint8_t* p = r.data();
  PutBcd(p + 1, 0, 3);  // G3 high digits
  p[3] = 4;              // P4
  PutBcd(p + 4, counter * 4, 9);
  Be16(p + 9, t1Tenths);
  Be16(p + 11, 450);
  Be16(p + 13, 100);
  Be16(p + 15, 50);
  p[21] = Bcd2(day);
  p[22] = Bcd2(month);
  p[23] = Bcd2(year2);
  PutBcd(p + 28, counter * 3, 11);
  p[34] = 6;  // P1
  PutBcd(p + 35, counter * 10, 9);
  p[40] = 5;  // P2
  PutBcd(p + 41, counter * 9, 9);
  p[46] = 3;  // P3
  PutBcd(p + 47, counter * 2, 6);
  for (int k = 0; k < 4; ++k) {
    const int64_t minutes = counter * 144;  // 1440 minutes per 10 counts
    PutBcd(p + 53 + 4 * k, minutes % 60, 2);
    PutBcd(p + 54 + 4 * k, minutes / 60, 5);
  }
  PutBcd(p + 70, counter * 7, 11);
  return r;
}

// The day's BCD is split: bit 5 moves to bit 6 of the hour byte, the low five bits go to byte 37.
// Day 23 at 14:00 gives 0x54 and 0x03. An invalid record has the two top bits of byte 37 set.
Bytes HourRecord(int day, int hour, uint32_t q1Count, bool valid) {
  Bytes r(42);
  uint8_t* p = r.data();
  for (int k = 0; k < 4; ++k) {
    p[1 + 4 * k] = 60;     // TAU
    p[2 + 4 * k] = 6;      // P
  }
  p[3] = 20;  // G2 count
  p[7] = 30;
  p[11] = 40;
  for (int k = 0; k < 4; ++k) Be16(p + 22 + 2 * k, 600 + 10 * k + hour);
  p[30] = static_cast<uint8_t>(q1Count);
  p[31] = static_cast<uint8_t>(q1Count >> 8);
  p[32] = static_cast<uint8_t>(q1Count >> 16);
  const uint8_t bcdDay = Bcd2(day);
  p[33] = static_cast<uint8_t>(Bcd2(hour) | ((bcdDay & 0x20) << 1));
  p[34] = 7;
  p[37] = static_cast<uint8_t>((bcdDay & 0x1F) | (valid ? 0 : 0xC0));
  p[38] = 10;
  return r;
}

Bytes CurrentBlock(uint16_t number, uint8_t schemeIndex) {
  std::array<uint8_t, 84> b{};
  b[1] = 55;     // 5.5 °C
  b[2] = 0x13;   // P_CW 4, Gerk 1
  for (int k = 0; k < 4; ++k) b[3 + k] = static_cast<uint8_t>(5 + k);
  b[7] = 0;      // digit settings
  b[8] = static_cast<uint8_t>(number >> 8);
  // The serial number is high byte first (12345 is 30 39), while the values from byte 13 on are
  // low byte first (6000 is 70 17).
  b[9] = static_cast<uint8_t>(number);
  b[10] = 7;
  b[11] = schemeIndex;
  b[12] = 1;
  for (int k = 0; k < 4; ++k) {
    b[13 + 2 * k] = static_cast<uint8_t>(6000 & 0xFF);
    b[14 + 2 * k] = static_cast<uint8_t>(6000 >> 8);
  }
  b[23] = 0;
  PutBcd(&b[28], 30, 2);
  PutBcd(&b[29], 1234, 5);
  PutBcd(&b[44], 123456789, 13);
  PutBcd(&b[51], 23456789, 13);
  for (int k = 0; k < 4; ++k) PutBcd(&b[58 + 6 * k], 1000000 + k, 11);
  // Leaves out the echo at 0 and the last two bytes of the buffer; NativeAnswer supplies the echo
  // and the sum when the block is sent.
  return Bytes(b.begin() + 1, b.begin() + 82);
}

Memory SampleMemory(int days, int hours) {
  Memory m;
  m.current = CurrentBlock(12345, 0);
  m.dayEnd = DayRecord(1, 1, 0, 0);  // before the archive start
  m.hourEnd = HourRecord(1, 0, 0, false);
  m.hourEnd[33] = 0x3F;  // no such hour
  // Day records stamped 15.03.2024 (covering the 14th) and back.
  const TDateTime newest = EncodeDateTime(2024, 3, 15, 0, 0, 0);
  for (int i = 0; i < days; ++i) {
    DateParts d = DecodeDateTime(newest - i);
    m.days.push_back(DayRecord(d.day, d.month, d.year - 2000, 100000 - 10 * i));
  }
  const DateParts oldest = DecodeDateTime(newest - days);
  // A long archive moves the start back to the day its oldest record covers: 20 days have their
  // oldest stamp on 25 February and start on the 24th. Shorter ones keep the default start.
  if (days > 14) m.archiveStart = {0, 0, oldest.day, oldest.month, oldest.year - 2000};
  // Hours ending at 14:00 of the 15th, back hour by hour.
  for (int i = 0; i < hours; ++i) {
    // The extra second guards against rounding down into the previous hour; i = 15 gives 23:00 of
    // the 14th.
    DateParts h = DecodeDateTime(newest + (14 - i) / 24.0 + 1.0 / 86400);
    m.hours.push_back(HourRecord(h.day, h.hour, 100 + static_cast<uint32_t>(i)));
  }
  return m;
}

Simulator::Simulator(Memory memory, bool adapterMode) : mem_(std::move(memory)), adapter_(adapterMode) {}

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

// Any index past the stored records yields the end record, so a stream never runs dry. The result
// refers into the memory and lasts only while that vector is unchanged.
const Bytes& Simulator::Record(bool day, size_t i) const {
  const std::vector<Bytes>& v = day ? mem_.days : mem_.hours;
  return i < v.size() ? v[i] : (day ? mem_.dayEnd : mem_.hourEnd);
}

// Turns the running page number into a record and a page within it: with two pages per record,
// page 3 is the second page of record 1. Each page's slice has its own echo position and two
// trailing bytes, which are skipped here because NativeAnswer makes new ones. The page length must
// therefore be above 3.
Bytes Simulator::Page(bool day, uint8_t b) {
  const size_t pageSize = static_cast<size_t>(day ? mem_.dayPage : mem_.hourPage);
  const Bytes& record = Record(day, 0);
  const size_t perRecord = std::max<size_t>(1, record.size() / pageSize);
  const size_t i = pageIndex_ / perRecord, j = pageIndex_ % perRecord;
  const Bytes& r = Record(day, i);
  std::span<const uint8_t> data(r.data() + j * pageSize + 1, pageSize - 3);
  return NativeAnswer(b, data);
}

Bytes Simulator::Records(bool day, size_t start, size_t count) {
  Bytes out;
  for (size_t i = start; i < start + count; ++i) {
    const Bytes& r = Record(day, i);
    // Each record as its native answer, with its own echo and sum.
    Bytes a = NativeAnswer(day ? 12 : 7, std::span<const uint8_t>(r.data() + 1, r.size() - 3));
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

Bytes Simulator::Native(uint8_t b) {
  // Comes before every other check because a value byte may equal a command: an 8 here is data,
  // not a request for the current block.
  if (tcwStage_ > 0) {  // the value bytes of a cold-water write
    mem_.coldWater.push_back(b);
    --tcwStage_;
    return {b};
  }
  // A sleeping meter ignores everything except 0x80, which wakes it and is then echoed by the
  // switch.
  if (mem_.asleep) {
    if (b != 0x80) return {};
    mem_.asleep = false;
  }
  if (TakeIndexByte(b)) return {b};
  switch (b) {
    case 6: {
      const auto& c = mem_.clock;
      const auto& s = mem_.archiveStart;
      const uint8_t data[11] = {Bcd2(c[0]), Bcd2(c[1]), Bcd2(c[2]), Bcd2(c[3]), Bcd2(c[4]), Bcd2(s[0]),
                                Bcd2(s[1]), Bcd2(s[2]), Bcd2(s[3]), Bcd2(s[4]), mem_.model};
      return NativeAnswer(6, data);
    }
    case 8: return NativeAnswer(8, mem_.current);
    case 12:
    case 7:
      dayStream_ = b == 12;
      indexed_ = false;
      pageIndex_ = 0;
      lastPageByte_ = b;
      return Page(dayStream_, b);
    case 10:
    case 11:
      // The reader alternates 10 and 11 to move on; repeating the same byte asks for the same page
      // again. After the opening 12 or 7 either one advances.
      if (b != lastPageByte_) ++pageIndex_;
      lastPageByte_ = b;
      return Page(dayStream_, b);
    case 9:
      mem_.coldWater.clear();
      tcwStage_ = 2;
      return {9};
    case 5:
    case 3:
      // Starts an indexed read: two index characters follow, then 4 (day) or 2 (hour) fetches the
      // record whole, not by pages. The indexed mode lasts until 12 or 7 opens a stream.
      indexDay_ = b == 5;
      indexed_ = true;
      (indexDay_ ? dayIndex_ : hourIndex_) = 0;
      indexStage_ = 2;
      return {b};
    case 4:
    case 2: {
      if (!indexed_) {
        // A broken-off day (4) or hour (2) stream goes on: the page after
        // the last one given.
        dayStream_ = b == 4;
        ++pageIndex_;
        lastPageByte_ = b;
        return Page(dayStream_, b);
      }
      const Bytes& r = Record(b == 4, b == 4 ? dayIndex_ : hourIndex_);
      return NativeAnswer(b, std::span<const uint8_t>(r.data() + 1, r.size() - 3));
    }
    case 13: return {13};
    case 0x80: return {0x80};
    default: return {};
  }
}

// Each character from 0x40 to 0x7F carries six bits, the low six first: 0x64 then 0x41 is 36 + 64
// = 100, and the highest index is 4095. A byte outside the range ends the entry and returns false,
// so the caller handles that same byte as a command.
bool Simulator::TakeIndexByte(uint8_t b) {
  if (indexStage_ == 0) return false;
  if (b < 0x40 || b > 0x7F) {  // not an index character: the entry is dropped
    indexStage_ = 0;
    return false;
  }
  size_t& index = indexDay_ ? dayIndex_ : hourIndex_;
  index |= static_cast<size_t>(b - 0x40) << (indexStage_ == 2 ? 0 : 6);
  --indexStage_;
  return true;
}

Bytes Simulator::Adapter(std::span<const uint8_t> f) {
  const uint8_t fn = f[1];
  if (fn == 0x50) {
    // Goes through Native, so a sleeping meter yields an empty block with length 0.
    Bytes id = Native(6);
    Bytes a{f[0], 0x50, static_cast<uint8_t>(id.size())};
    a.insert(a.end(), id.begin(), id.end());
    return WithCrc(a);
  }
  if (fn == 0x51 || fn == 0x52 || fn == 0x53) {
    // The start index is low byte first. The length byte below holds 8 bits, so the joined records
    // must fit in 255 bytes.
    const Bytes data = fn == 0x51 ? NativeAnswer(8, mem_.current) : Records(fn == 0x52, f[2] | f[3] << 8, f[4]);
    Bytes a{f[0], fn, static_cast<uint8_t>(data.size())};
    a.insert(a.end(), data.begin(), data.end());
    return WithCrc(a);
  }
  if (fn == 0x60) {
    // The converter hands the meter the temperature byte.
    mem_.coldWater = {f[2]};
    return WithCrc({f[0], 0x60, 1, f[2]});
  }
  // The whole request is echoed, its CRC included, so none is added.
  if (fn == 6) return Bytes(f.begin(), f.begin() + 8);
  return WithCrc({f[0], static_cast<uint8_t>(fn | 0x80), 1});
}

// Returns nullopt while more bytes are needed and an empty answer when the request was consumed
// but the meter stays silent. Without the adapter each call uses up exactly one byte.
std::optional<Bytes> Simulator::Take(Bytes& pending) {
  std::lock_guard<std::mutex> lock(mu_);
  if (pending.empty()) return std::nullopt;
  int request = pending[0];
  Bytes answer;
  if (!adapter_ || tcwStage_ > 0) {
    const uint8_t b = pending[0];
    pending.erase(pending.begin());
    Fault fault;
    if (faults_.Take(b, &fault)) {
      switch (fault.kind) {
        case Fault::Silent: return Bytes{};
        case Fault::Garbled: return Bytes{0};
        // Making this byte the last page byte stops Native from advancing on 10 or 11, so the old
        // page comes again.
        case Fault::RepeatPage: lastPageByte_ = b; break;
        // Native advances once more on a changed 10 or 11: after page 3 it sends page 5, and page
        // 4 is lost.
        case Fault::SkipPage: ++pageIndex_; break;
        default: break;
      }
      answer = Native(b);
      // An unanswered byte leaves nothing to damage, and back() needs at least one element.
      if (!answer.empty()) {
        if (fault.kind == Fault::WrongEcho) answer[0] ^= 0x01;
        if (fault.kind == Fault::BadSum) answer.back() ^= 0x01;
        if (fault.kind == Fault::Short) answer.pop_back();
      }
    } else {
      answer = Native(b);
    }
  } else {
    if (pending.size() < 2) return std::nullopt;
    const uint8_t fn = pending[1];
    // Request lengths with address and CRC; an unknown function takes all that is pending.
    const size_t len = fn == 0x50 || fn == 0x51 ? 4 : fn == 0x60 ? 5 : fn == 0x52 || fn == 0x53 ? 7 : fn == 6 ? 8
                                                                                                     : pending.size();
    if (pending.size() < len) return std::nullopt;
    Bytes frame(pending.begin(), pending.begin() + static_cast<long>(len));
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(len));
    request = fn;
    // Noted before the address and CRC check, so rejected frames are recorded too.
    faults_.Note(fn);
    if (frame[0] != mem_.address || CalcCrc16(frame.data(), static_cast<int32_t>(len - 2)) !=
                                         static_cast<uint16_t>(frame[len - 2] | frame[len - 1] << 8))
      return Bytes{};
    Fault fault;
    if (faults_.Match(fn, &fault)) {
      switch (fault.kind) {
        case Fault::Silent: return Bytes{};
        case Fault::Exception: answer = WithCrc({frame[0], static_cast<uint8_t>(fn | 0x80), fault.code}); break;
        case Fault::ForeignAddress:
          answer = Adapter(frame);
          answer[0] ^= 0x01;
          // The CRC is made anew after the address changes, so the address is the only thing wrong
          // with the frame.
          answer = WithCrc(Bytes(answer.begin(), answer.end() - 2));
          break;
        case Fault::BadSum: answer = Adapter(frame), answer.back() ^= 0x01; break;
        case Fault::WrongEcho:
        case Fault::RelayedBadSum:
          answer = Adapter(frame);
          if (answer.size() > 7) {
            // The first record's echo (offset 3), or the last data byte:
            // the low byte of the last record's sum.
            const size_t at = fault.kind == Fault::WrongEcho ? 3 : 3 + answer[2] - 1;
            answer[at] ^= 0x01;
            // A fresh CRC keeps the outer frame valid; only the relayed meter data is damaged.
            answer = WithCrc(Bytes(answer.begin(), answer.end() - 2));
          }
          break;
        case Fault::Short: answer = Adapter(frame), answer.pop_back(); break;
        default: answer = Adapter(frame); break;
      }
    } else {
      answer = Adapter(frame);
    }
  }
  (void)request;
  bytesOut_ += static_cast<int64_t>(answer.size());
  return answer;
}

// The simulator is captured by reference and must outlive the returned function. A silent answer
// gets no turnaround delay.
sim::AnswerFn AnswerFunction(Simulator& simulator, int baud, int turnaroundMs) {
  return [&simulator, baud, turnaroundMs](Bytes& pending) -> std::optional<sim::Reply> {
    std::optional<Bytes> a = simulator.Take(pending);
    if (!a) return std::nullopt;
    sim::Reply r;
    r.bytes = std::move(*a);
    r.baud = baud;
    r.delayMs = r.bytes.empty() ? 0 : turnaroundMs;
    return r;
  };
}

}  // namespace nrv1sim
