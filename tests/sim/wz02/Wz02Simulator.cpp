#include "Wz02Simulator.h"

#include <algorithm>
#include <cstring>

#include "NrvSimulator.h"
#include "devices/NrvModbus/Columns.h"
#include "devices/Wz02/Wz02Protocol.h"
#include "runtime/Extfunctions.h"

namespace wz02sim {

using nrv::PutF32;
using nrv::PutU16;
using nrv::PutU32;
using nrvsim::WithCrc;

Bytes Record(int year, int month, int day, int hour, int seq) {
  Bytes r(16, 0);
  r[0] = static_cast<uint8_t>(year - 2000);
  r[1] = static_cast<uint8_t>(month);
  r[2] = static_cast<uint8_t>(day);
  r[3] = static_cast<uint8_t>(hour < 0 ? 0 : hour);
  PutF32(&r[4], 1.25f + static_cast<float>(seq));
  r[8] = static_cast<uint8_t>(40 + seq % 10);
  PutU16(&r[9], static_cast<uint16_t>(60 + seq));
  PutU16(&r[11], static_cast<uint16_t>(seq % 3));
  r[13] = static_cast<uint8_t>(seq % 4 == 0 ? 0x30 : 0);
  r[14] = static_cast<uint8_t>(seq % 5 == 0 ? 0x08 : 0);
  r[15] = 0xA5;
  return r;
}

Device SampleDevice() {
  Device d;
  for (int i = 0; i < 14; ++i) d.days[static_cast<uint16_t>((360 + i) % 366)] = Record(2024, 3, 1 + i, -1, i);
  d.dayOldest = 360;
  d.dayNext = 8;
  for (int i = 0; i < 34; ++i) d.hours[static_cast<uint16_t>(i)] = Record(2024, 3, i < 24 ? 14 : 15, i % 24, i);
  d.hourOldest = 0;
  d.hourNext = 34;
  return d;
}

Bytes SettingsImage(const Device& d) {
  Bytes s(wz02::kSettingsImage, 0);
  PutU32(&s[0], d.number);
  for (int i = 0; i < 6; ++i) PutU16(&s[4 + 2 * i], static_cast<uint16_t>(d.clock[i]));
  return s;
}

Bytes CurrentImage(const Device& d) {
  Bytes c(wz02::kCurrentImage, 0);
  PutU16(&c[0], 3);
  for (int i = 0; i < 6; ++i) PutU16(&c[2 + 2 * i], static_cast<uint16_t>(d.current[i]));
  PutU16(&c[14], 7);
  PutU32(&c[16], d.v1Whole);
  PutF32(&c[20], d.v1Fraction);
  PutU32(&c[24], d.reverseWhole);
  PutF32(&c[28], d.reverseFraction);
  PutF32(&c[32], d.c1);
  PutU32(&c[36], d.tau1);
  PutU32(&c[40], d.tau1hc);
  PutU16(&c[44], d.p1Tenths);
  PutU16(&c[46], d.err1);
  PutU16(&c[48], d.syserr1);
  const uint16_t ring[6] = {d.dayTop, d.dayOldest, d.dayNext, d.hourTop, d.hourOldest, d.hourNext};
  for (int i = 0; i < 6; ++i) PutU16(&c[50 + 2 * i], ring[i]);
  return c;
}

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
      Bytes block = fn == 3 ? SettingsImage(dev_) : CurrentImage(dev_);
      if (fn == 3)
        wz02::ConvertSettingsBlock(block.data());
      else
        wz02::ConvertCurrentBlock(block.data());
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
      asked_.push_back({kind, index, count});
      if (kind > 1 || count == 0 || count > 16) return exception(3);
      const auto& ring = kind == 0 ? dev_.days : dev_.hours;
      const uint16_t top = kind == 0 ? dev_.dayTop : dev_.hourTop;
      Bytes recs;
      uint8_t n = 0;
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
        b.resize(7 + 16 * static_cast<size_t>(b[6]), 0x11);
        b = WithCrc(b);
        break;
      case Fault::FewerRecords:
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
  in_ += static_cast<int64_t>(request.size());
  const int n = RequestLength(request);
  if (n <= 0 || static_cast<size_t>(n) != request.size()) return {};
  if (CalcCrc16(request.data(), n - 2) != static_cast<uint16_t>(request[n - 2] | (request[n - 1] << 8))) return {};
  requests_.emplace_back(request.begin(), request.end());
  if (request[0] != dev_.address) return {};
  Bytes b = Answer(request);
  ApplyFault(request[1], request[1] == 0x41 ? request[6] : 0, b);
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
