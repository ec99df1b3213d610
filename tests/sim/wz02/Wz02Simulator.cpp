/*
 * Plays a meter that serves identification, settings, current values and two archive rings over a
 * CRC-protected request protocol. Device values are written into byte blocks by field name through
 * layout tables, and the same value lists produce both the low-byte-first images and the
 * high-byte-first blocks sent on the link. AnswerFunction() cuts requests from the stream,
 * Respond() checks them under the lock, Answer() builds the reply and ApplyFault() may alter it.
 * Answer() and ApplyFault() take no lock themselves and rely on the checks Respond() has made.
 */
#include "Wz02Simulator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "NrvSimulator.h"
#include "runtime/Extfunctions.h"

namespace wz02sim {

using nrvsim::WithCrc;

namespace {

// An unknown name aborts, so a misspelled field stops the run at once instead of reading a wrong
// offset. The result refers into `layout`.
const Field& Find(std::span<const Field> layout, const char* name) {
  for (const Field& f : layout)
    if (std::strcmp(f.name, name) == 0) return f;
  std::abort();
}

int Width(Type t) { return t == Type::U8 ? 1 : t == Type::U16 ? 2 : 4; }

}  // namespace

// Device order is high byte first: for a two-byte field holding 12 34, i = 0 takes the byte at
// offset 1, and the value becomes 0x1234. Integers are read as unsigned before scaling.
double FieldValue(std::span<const Field> layout, const char* name, std::span<const uint8_t> bytes, bool deviceOrder) {
  const Field& f = Find(layout, name);
  const int w = Width(f.type);
  uint32_t v = 0;
  for (int i = 0; i < w; ++i) {
    const int from = deviceOrder ? w - 1 - i : i;
    v |= static_cast<uint32_t>(bytes[static_cast<size_t>(f.at + from)]) << (8 * i);
  }
  if (f.type == Type::F32) {
    float x;
    std::memcpy(&x, &v, 4);
    return x * f.scale;
  }
  return v * f.scale;
}

// Takes the value before scaling, so FieldValue() returns `raw` times the field's scale, not
// `raw`.
void PutField(std::span<const Field> layout, const char* name, std::span<uint8_t> bytes, double raw, bool deviceOrder) {
  const Field& f = Find(layout, name);
  const int w = Width(f.type);
  uint32_t v = 0;
  if (f.type == Type::F32) {
    const float x = static_cast<float>(raw);
    std::memcpy(&v, &x, 4);
  } else {
    // Going through int64_t keeps negative values defined: -1 becomes 0xFFFFFFFF, while a direct
    // cast of a negative double to unsigned is undefined. Fractions are cut toward zero, and bytes
    // beyond the field's width are dropped.
    v = static_cast<uint32_t>(static_cast<int64_t>(raw));
  }
  for (int i = 0; i < w; ++i) {
    const int to = deviceOrder ? w - 1 - i : i;
    bytes[static_cast<size_t>(f.at + to)] = static_cast<uint8_t>(v >> (8 * i));
  }
}

namespace {

// `v` must follow the order of `names` below. Daily records pass hour -1, which is stored as 0.
Bytes LaidRecord(int year, int month, int day, int hour, const double (&v)[7]) {
  Bytes r(16, 0);
  const std::span<const Field> l = kRecordLayout;
  PutField(l, "YEAR", r, year - 2000);
  PutField(l, "MONTH", r, month);
  PutField(l, "DAY", r, day);
  PutField(l, "HOUR", r, hour < 0 ? 0 : hour);
  const char* names[] = {"V1", "P1", "TAU1", "TAU1_HC", "ERR1", "SYSERR1", "EXTRA"};
  for (int i = 0; i < 7; ++i) PutField(l, names[i], r, v[i]);
  return r;
}

// Bytes that no listed field covers stay zero.
Bytes Block(std::span<const Field> layout, size_t size, const std::vector<std::pair<const char*, double>>& values,
            bool deviceOrder) {
  Bytes b(size, 0);
  for (const auto& [name, v] : values) PutField(layout, name, b, v, deviceOrder);
  return b;
}

std::vector<std::pair<const char*, double>> SettingsValues(const Device& d) {
  return {{"NUMBER", d.number}, {"YEAR", d.clock[0]},   {"MONTH", d.clock[1]}, {"DAY", d.clock[2]},
          {"HOUR", d.clock[3]}, {"MINUTE", d.clock[4]}, {"SECOND", d.clock[5]}};
}

std::vector<std::pair<const char*, double>> CurrentValues(const Device& d) {
  return {{"WORD0", 3},
          {"YEAR", d.current[0]},
          {"MONTH", d.current[1]},
          {"DAY", d.current[2]},
          {"HOUR", d.current[3]},
          {"MINUTE", d.current[4]},
          {"SECOND", d.current[5]},
          {"WORD7", 7},
          {"V1_WHOLE", d.v1Whole},
          {"V1_FRACTION", d.v1Fraction},
          {"REV_WHOLE", d.reverseWhole},
          {"REV_FRACTION", d.reverseFraction},
          {"C1", d.c1},
          {"TAU1", d.tau1},
          {"TAU1_HC", d.tau1hc},
          {"P1", d.p1Tenths},
          {"ERR1", d.err1},
          {"SYSERR1", d.syserr1},
          {"DAY_TOP", d.dayTop},
          {"DAY_OLDEST", d.dayOldest},
          {"DAY_NEXT", d.dayNext},
          {"HOUR_TOP", d.hourTop},
          {"HOUR_OLDEST", d.hourOldest},
          {"HOUR_NEXT", d.hourNext}};
}

}  // namespace

// Values follow from `seq`, so a test can work them out: seq 5 gives V1 6.25, P1 45, TAU1 65,
// TAU1_HC 2, ERR1 0 and SYSERR1 8. ERR1 is set in every fourth record and SYSERR1 in every fifth.
Bytes Record(int year, int month, int day, int hour, int seq) {
  const double v[7] = {1.25 + seq, static_cast<double>(40 + seq % 10), static_cast<double>(60 + seq),
                       static_cast<double>(seq % 3), seq % 4 == 0 ? 48.0 : 0.0, seq % 5 == 0 ? 8.0 : 0.0, 165.0};
  return LaidRecord(year, month, day, hour, v);
}

// Both temperatures have two nonzero bytes, so a lost byte shows. Seed 1 gives V1 4.25, P1 10,
// TAU1 516 (0x0204), TAU1_HC 1286 (0x0506), ERR1 6, SYSERR1 13 and EXTRA 20. The moduli hold P1
// and the last three within 0 to 255.
Bytes DistinctRecord(int year, int month, int day, int hour, int seed) {
  const double v[7] = {0.75 + seed * 3.5,
                       static_cast<double>((seed * 7 + 3) % 251),
                       static_cast<double>(0x0100 * (seed % 50 + 1) + seed % 200 + 3),
                       static_cast<double>(0x0100 * ((seed * 3) % 50 + 2) + (seed * 5) % 200 + 1),
                       static_cast<double>((seed * 5 + 1) % 256),
                       static_cast<double>((seed * 11 + 2) % 256),
                       static_cast<double>((seed * 13 + 7) % 256)};
  return LaidRecord(year, month, day, hour, v);
}

Device SampleDevice() {
  Device d;
  // The 14 days cross the ring's end on purpose of the index formula: 1 to 6 March fill slots 360
  // to 365, and 7 to 14 March fill slots 0 to 7. Slot 8 is the next to be written.
  for (int i = 0; i < 14; ++i) d.days[static_cast<uint16_t>((360 + i) % 366)] = Record(2024, 3, 1 + i, -1, i);
  d.dayOldest = 360;
  d.dayNext = 8;
  // Slots 0 to 23 hold 14 March, slots 24 to 33 hold hours 0 to 9 of 15 March.
  for (int i = 0; i < 34; ++i) d.hours[static_cast<uint16_t>(i)] = Record(2024, 3, i < 24 ? 14 : 15, i % 24, i);
  d.hourOldest = 0;
  d.hourNext = 34;
  return d;
}

Bytes SettingsImage(const Device& d) { return Block(kSettingsLayout, kSettingsImageBytes, SettingsValues(d), false); }
Bytes CurrentImage(const Device& d) { return Block(kCurrentLayout, kCurrentImageBytes, CurrentValues(d), false); }
Bytes DeviceSettings(const Device& d) { return Block(kSettingsLayout, kSettingsImageBytes, SettingsValues(d), true); }
Bytes DeviceCurrent(const Device& d) { return Block(kCurrentLayout, kCurrentImageBytes, CurrentValues(d), true); }

// These eight bytes match the length that function 0x11 announces. The version goes low byte
// first, unlike the register blocks.
Bytes Ident(const Device& d) {
  return {static_cast<uint8_t>(d.tag[0]), static_cast<uint8_t>(d.tag[1]),   static_cast<uint8_t>(d.tag[2]),
          static_cast<uint8_t>(d.tag[3]), static_cast<uint8_t>(d.version), static_cast<uint8_t>(d.version >> 8),
          d.kind,                         d.second};
}

int Simulator::RequestLength(std::span<const uint8_t> buf) { return nrvsim::Simulator::RequestLength(buf); }

Bytes Simulator::Answer(std::span<const uint8_t> req) {
  const uint8_t a = dev_.address, fn = req[1];
  auto exception = [&](uint8_t code) { return WithCrc({a, static_cast<uint8_t>(fn | 0x80), code}); };
  switch (fn) {
    case 0x11: {
      Bytes f = {a, fn, 8};
      const Bytes id = Ident(dev_);
      f.insert(f.end(), id.begin(), id.end());
      return WithCrc(f);
    }
    case 3:
    case 4: {
      const Bytes block = fn == 3 ? DeviceSettings(dev_) : DeviceCurrent(dev_);
      // The limit is in bytes and a register has two, so function 3 offers 8 registers and
      // function 4 offers 34. Start 6 with count 2 reaches 16 and passes; count 3 gives 18 and is
      // refused.
      const size_t used = fn == 3 ? 16 : 68;
      const size_t start = static_cast<size_t>((req[2] << 8) | req[3]);
      const size_t count = static_cast<size_t>((req[4] << 8) | req[5]);
      if (count == 0 || 2 * (start + count) > used) return exception(2);
      Bytes f = {a, fn, static_cast<uint8_t>(2 * count)};
      f.insert(f.end(), block.begin() + 2 * start, block.begin() + 2 * (start + count));
      return WithCrc(f);
    }
    case 0x41: {
      const uint8_t kind = req[2], count = req[6];
      uint16_t index = static_cast<uint16_t>(req[4] | (req[5] << 8));
      // Logged before the check, so asked() also shows record requests that were refused.
      asked_.push_back({kind, index, count});
      if (kind > 1 || count == 0 || count > 16) return exception(3);
      const auto& ring = kind == 0 ? dev_.days : dev_.hours;
      const uint16_t top = kind == 0 ? dev_.dayTop : dev_.hourTop;
      Bytes recs;
      uint8_t n = 0;
      // Walks from the asked slot back in time and goes from slot 0 to `top`. It stops at the
      // first empty slot, so `n` may be less than asked, even 0, and `index` ends at the slot to
      // ask for next. From slot 10 with count 3, slots 10, 9 and 8 are sent and 7 is reported.
      for (; n < count; ++n) {
        auto it = ring.find(index);
        if (it == ring.end()) break;
        recs.insert(recs.end(), it->second.begin(), it->second.end());
        index = index == 0 ? top : static_cast<uint16_t>(index - 1);
      }
      Bytes f = {a, fn, kind, req[3], static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8), n};
      f.insert(f.end(), recs.begin(), recs.end());
      return WithCrc(f);
    }
    default: return exception(1);
  }
}

// The first fault that fires ends the search, so later ones do not count this request. Kinds that
// change the content recompute the CRC, so that the receiver has to notice the content itself.
void Simulator::ApplyFault(uint8_t function, uint8_t askedCount, Bytes& b) {
  for (Active& x : faults_) {
    if (x.f.function != 0 && x.f.function != function) continue;
    if (++x.seen <= x.f.skip) continue;
    if (x.f.count >= 0 && x.applied >= x.f.count) continue;
    ++x.applied;
    auto body = [&] { b.resize(b.size() - 2); };
    switch (x.f.kind) {
      case Fault::Silent: b.clear(); break;
      case Fault::BadCrc: b.back() ^= 0x01; break;
      case Fault::CrcZero: b[b.size() - 2] = 0, b.back() = 0; break;
      case Fault::Exception: b = WithCrc({b[0], static_cast<uint8_t>(function | 0x80), x.f.code}); break;
      case Fault::MoreRecords:
        // One record more than asked, announced and sent.
        body();
        b[6] = static_cast<uint8_t>(askedCount + 1);
        // Asked for 3, it announces 4 and grows to 7 + 16 * 4 = 71 bytes before the CRC. Records
        // already there stay, and the rest is filled with 0x11.
        b.resize(7 + 16 * static_cast<size_t>(b[6]), 0x11);
        b = WithCrc(b);
        break;
      case Fault::FewerRecords:
        // Seven header bytes, one record and the CRC make 25, so an answer with a single record
        // stays as it is. The next-slot index is not adjusted for the record removed.
        if (b.size() > 9 + 16 && b[6] > 1) {
          body();
          b[6] = static_cast<uint8_t>(b[6] - 1);
          b.resize(b.size() - 16);
          b = WithCrc(b);
        }
        break;
      case Fault::BadRecord:
        if (b.size() > 9 + 16) {
          body();
          b[8] = 13;  // month 13 in the first record
          b = WithCrc(b);
        }
        break;
      case Fault::WrongKind:
        body();
        b[2] = static_cast<uint8_t>(b[2] ^ 1);
        b = WithCrc(b);
        break;
    }
    return;
  }
}

Bytes Simulator::Respond(std::span<const uint8_t> request) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counts every byte handed in, including requests refused below.
  in_ += static_cast<int64_t>(request.size());
  const int n = RequestLength(request);
  if (n <= 0 || static_cast<size_t>(n) != request.size()) return {};
  if (CalcCrc16(request.data(), n - 2) != static_cast<uint16_t>(request[n - 2] | (request[n - 1] << 8))) return {};
  // Kept before the address check, so requests() also lists valid frames meant for other meters.
  requests_.emplace_back(request.begin(), request.end());
  // Its own address, and address 0 on a line of one meter.
  if (request[0] != dev_.address && request[0] != 0) return {};
  Bytes b = Answer(request);
  ApplyFault(request[1], request[1] == 0x41 ? request[6] : 0, b);
  // Counted after the fault, so this is what really goes out: nothing for a silent answer.
  out_ += static_cast<int64_t>(b.size());
  return b;
}

void Simulator::AddFault(const Fault& f) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back({f});
}
void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}
std::vector<Simulator::Asked> Simulator::asked() const {
  std::lock_guard<std::mutex> lock(mu_);
  return asked_;
}
std::vector<Bytes> Simulator::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}
int64_t Simulator::bytesIn() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_;
}
int64_t Simulator::bytesOut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

// The simulator is held by reference and must outlive the returned function. An incomplete request
// stays in `pending` for the next call, and one call answers at most one request.
sim::AnswerFn AnswerFunction(Simulator& s, int baud, int turnaroundMs) {
  return [&s, baud, turnaroundMs](sim::Bytes& pending) -> std::optional<sim::Reply> {
    // Bytes that begin no request are line noise.
    while (!pending.empty() && Simulator::RequestLength(pending) < 0) pending.erase(pending.begin());
    const int n = pending.empty() ? 0 : Simulator::RequestLength(pending);
    if (n <= 0 || pending.size() < static_cast<size_t>(n)) return std::nullopt;
    const sim::Bytes request(pending.begin(), pending.begin() + n);
    pending.erase(pending.begin(), pending.begin() + n);
    return sim::Reply{s.Respond(request), turnaroundMs, baud};
  };
}

}  // namespace wz02sim
