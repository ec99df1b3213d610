/*
 * Simulates a heat meter that sleeps until woken, then answers nine-byte requests from a Memory
 * filled by the caller or by SampleMemory. AnswerFunction splits the incoming stream: bytes ahead
 * of a frame start go to Receive, where 0xFF wakes the device, and whole frames go to Respond.
 * Respond checks the frame, the sleep timer and the address, lets AnswerLocked build the answer,
 * then applies faults and any change of rate. The selected input, the rate and the waking state
 * carry over between requests. One mutex guards them, and the helpers called from Respond rely on
 * it being held.
 */
#include "SptSimulator.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sptsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t k941 = 10642;

uint8_t Sum(const uint8_t* b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i < to; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

// Writes the four bytes lowest first; d must already reach at + 4.
void PutFloat(std::vector<uint8_t>& d, size_t at, double v) {
  const uint32_t w = DoubleToSptFloat(v);
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

// Right-aligned with leading zeros: 98765 in width 8 gives 00098765. A longer number keeps its
// last digits, so 123 in width 2 gives 23, and the neighbouring fields of the page stay intact.
void PutText(std::vector<uint8_t>& page, size_t at, int width, long value) {
  char s[32];
  std::snprintf(s, sizeof s, "%0*ld", width, value);
  std::memcpy(page.data() + at, s + std::strlen(s) - width, static_cast<size_t>(width));
}

// 0 means an unknown code; the callers use it as the test for refusing the switch.
int RateOfCode(uint8_t code) {
  switch (code) {
    case 0: return 2400;
    case 1: return 4800;
    case 2: return 9600;
    case 3: return 19200;
    default: return 0;
  }
}

}  // namespace

// Layout: exponent in the top byte, sign in bit 23, a 22-bit fraction in bits 22 to 1, bit 0
// clear. For 1.5 the exponent is 127 and the fraction 0x200000, giving 0x7F400000; -1.5 gives
// 0x7FC00000.
uint32_t DoubleToSptFloat(double v) {
  if (v == 0) return 0;
  const bool negative = v < 0;
  int e = 0;
  double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
  m *= 2;
  --e;  // |v| = m * 2^e, m in [1, 2)
  uint32_t frac = static_cast<uint32_t>(std::llround((m - 1.0) * (1 << 22)));
  // Rounding can push a mantissa just below 2 up to 2; it then becomes 1 with the next exponent,
  // or the fraction would spill into the sign bit.
  if (frac >= (1u << 22)) {
    frac = 0;
    ++e;
  }
  const uint32_t exponent = static_cast<uint32_t>(e + 127) & 0xFF;
  return (exponent << 24) | (negative ? 1u << 23 : 0) | (frac << 1);
}

std::vector<uint8_t> AnswerFrame(uint8_t address, uint8_t function, std::span<const uint8_t> data) {
  std::vector<uint8_t> f(data.size() + 5, 0);
  f[0] = 0x10;
  f[1] = address;
  f[2] = function;
  std::copy(data.begin(), data.end(), f.begin() + 3);
  f.resize(data.size() + 3);
  // The sum starts at the address, leaving out the 0x10, and is inverted. Address 1, function 0x21
  // and data 3 add up to 0x25, so the check byte is 0xDA.
  f.push_back(static_cast<uint8_t>(~Sum(f.data(), 1, f.size())));
  f.push_back(0x16);
  return f;
}

// Values are computed from the position of a record, so a test can predict them. Days count back
// from the 10th without crossing into February, so days must not exceed 10; months do cross the
// year.
Memory SampleMemory(uint16_t model, int days, int months) {
  Memory m;
  m.model = model;
  m.version = model == k941 ? 0x16 : 0x41;
  m.qdim = 0;
  m.scheme[0] = 4;
  m.scheme[1] = model == k941 ? 0 : 7;
  m.devNum = 98765;
  // The year is 12 here but 112 in the archive keys below.
  m.clock = {12, 3, 10, 14, 20, 0};
  for (int n = 0; n < 2; ++n)
    for (int i = 0; i < 11; ++i) m.current[n][i] = 1.5 + 10 * n + i * 0.25;
  m.sysNs = 2;
  m.ns = {1, 4};
  auto record = [&](int seed) {
    Record r;
    for (int n = 0; n < (model == k941 ? 1 : 2); ++n) {
      InputRecord in;
      in.sysNs = static_cast<uint8_t>(seed & 3);
      in.ns = static_cast<uint16_t>(seed % 5 == 0 ? 0x0101 : 0);
      in.scheme = m.scheme[n];
      // The record one day back has seed 1001, so its second input holds 1102 at index 2: 1001 +
      // 100 + 1.
      for (int i = 0; i < 16; ++i) in.v[i] = seed + n * 100 + i * 0.5;
      r[n] = in;
    }
    return r;
  };
  // Days and hours back from 10.03.2012 14:20, the running hour's record
  // (what the meter holds of the hour so far) included.
  for (int d = 0; d < days; ++d) {
    const int day = 10 - d;
    m.days[{112, 3, static_cast<uint8_t>(day), 0}] = record(1000 + d);
    const int lastHour = d == 0 ? 14 : 23;
    for (int h = lastHour; h >= 0; --h) m.hours[{112, 3, static_cast<uint8_t>(day), static_cast<uint8_t>(h)}] = record(d * 24 + h);
  }
  // With four months the keys run 3, 2 and 1 of year 112, then 12 of year 111.
  int y = 112, mo = 3;
  for (int k = 0; k < months; ++k) {
    m.months[{static_cast<uint8_t>(y), static_cast<uint8_t>(mo), 0, 0}] = record(5000 + k);
    if (--mo == 0) mo = 12, --y;
  }
  return m;
}

Simulator::Simulator(Memory memory) : mem_(std::move(memory)) {}

void Simulator::AddFault(const Fault& f) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back({f});
}

void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}

bool Simulator::Awake() const {
  std::lock_guard<std::mutex> l(mu_);
  return awake_;
}

int Simulator::Baud() const {
  std::lock_guard<std::mutex> l(mu_);
  return baud_;
}

void Simulator::SetBaud(int baud) {
  std::lock_guard<std::mutex> l(mu_);
  baud_ = baud;
}

int Simulator::requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(seen_.size());
}

int Simulator::requests(uint8_t function) const {
  std::lock_guard<std::mutex> l(mu_);
  int n = 0;
  for (uint8_t f : seen_) n += f == function;
  return n;
}

std::vector<uint8_t> Simulator::functionsSeen() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

std::vector<std::array<uint8_t, 4>> Simulator::paramsSeen() const {
  std::lock_guard<std::mutex> l(mu_);
  return params_;
}

std::vector<size_t> Simulator::answerSizes() const {
  std::lock_guard<std::mutex> l(mu_);
  return answers_;
}

int64_t Simulator::bytesIn() const {
  std::lock_guard<std::mutex> l(mu_);
  return bytesIn_;
}

int64_t Simulator::bytesOut() const {
  std::lock_guard<std::mutex> l(mu_);
  return bytesOut_;
}

// Any byte is counted, but 0xFF alone wakes the device and restarts its idle time.
void Simulator::Receive(uint8_t byte) {
  std::lock_guard<std::mutex> l(mu_);
  ++bytesIn_;
  if (byte == 0xFF) {
    awake_ = true;
    last_ = Clock::now();
  }
}

// Faults are tried in the order they were added and can pile up on one answer. Each keeps its own
// counters: with skip 1 and count 2 the first matching request is answered normally, the second
// and third get the fault, and later ones are normal again. Function 0 matches any request, a
// negative count never runs out.
bool Simulator::ApplyFault(uint8_t function, Response& r) {
  bool applied = false;
  for (ActiveFault& a : faults_) {
    if (a.f.function != 0 && a.f.function != function) continue;
    if (a.seen++ < a.f.skip) continue;
    if (a.f.count >= 0 && a.applied >= a.f.count) continue;
    ++a.applied;
    switch (a.f.kind) {
      case Fault::BadChecksum:
        if (r.bytes.size() >= 2) r.bytes[r.bytes.size() - 2] ^= 0x5A;
        break;
      case Fault::ErrorCode: {
        const uint8_t code[] = {a.f.code};
        r.bytes = AnswerFrame(mem_.address, 0x21, code);
        break;
      }
      case Fault::Short:
        if (r.bytes.size() > 4) r.bytes.resize(r.bytes.size() - 3);
        break;
      case Fault::Foreign:
        if (r.bytes.size() > 1) {
          r.bytes[1] = static_cast<uint8_t>(mem_.address + 1);
          // The address grew by one, so the inverted sum drops by one; the frame still checks out
          // and differs by its address alone.
          r.bytes[r.bytes.size() - 2] = static_cast<uint8_t>(r.bytes[r.bytes.size() - 2] - 1);
        }
        break;
      case Fault::Silent: r.bytes.clear(); break;
      case Fault::DropLink:
        r.bytes.clear();
        r.dropLink = true;
        break;
    }
    applied = true;
  }
  return applied;
}

// A malformed frame, a sleeping device or another address gives an empty response, and the request
// is left out of the seen lists, though its bytes are counted.
Simulator::Response Simulator::Respond(std::span<const uint8_t> req) {
  std::lock_guard<std::mutex> l(mu_);
  Response r;
  bytesIn_ += static_cast<int64_t>(req.size());
  if (req.size() != 9 || req[0] != 0x10 || req[8] != 0x16 || req[7] != static_cast<uint8_t>(~Sum(req.data(), 1, 7)))
    return r;
  const auto now = Clock::now();
  // Sleep is noticed when a request arrives, so Awake() can still report true after the idle time
  // has run out. Only a request accepted below, or a 0xFF byte, restarts that time.
  if (awake_ && sleepAfterMs_ > 0 && now - last_ > std::chrono::milliseconds(sleepAfterMs_)) awake_ = false;
  // 0xFF reaches the device whatever its address (a device alone on its line).
  if (!awake_ || (req[1] != mem_.address && req[1] != 0xFF)) return r;
  last_ = now;
  seen_.push_back(req[2]);
  params_.push_back({req[3], req[4], req[5], req[6]});
  r.baud = baud_;
  r.bytes = AnswerLocked(req.data());
  // Has to come before the rate switch: an answer silenced or turned into an error fails the test
  // below and leaves the rate as it was.
  ApplyFault(req[2], r);
  // The switch takes effect after its answer went out at the old rate.
  if (req[2] == 0x42 && !r.bytes.empty() && r.bytes[2] == 0x42 && RateOfCode(req[3])) baud_ = RateOfCode(req[3]);
  bytesOut_ += static_cast<int64_t>(r.bytes.size());
  answers_.push_back(r.bytes.size());
  return r;
}

// Empty when the date or the selected input has no record, which the caller turns into error 3.
// Raw bytes set in a record replace the encoded form entirely.
std::vector<uint8_t> Simulator::RecordAnswer(const std::map<DateKey, Record>& table, DateKey key) {
  const bool one = mem_.model == k941;
  auto it = table.find(key);
  const int n = one ? 0 : input_ - 1;
  if (it == table.end() || !it->second[n]) return {};
  const InputRecord& in = *it->second[n];
  if (!in.raw.empty()) return in.raw;
  // Four header bytes and 16 values fill 68 bytes. The k941 form has ten values, ending at byte
  // 43, and the rest of its 64 stays zero.
  std::vector<uint8_t> d(one ? 64 : 68, 0);
  d[0] = in.sysNs;
  d[1] = static_cast<uint8_t>(in.ns);
  d[2] = static_cast<uint8_t>(in.ns >> 8);
  d[3] = in.scheme;
  for (int i = 0; i < (one ? 10 : 16); ++i) PutFloat(d, 4 + 4 * i, in.v[i]);
  return d;
}

// Expects a frame Respond has already checked. The function is in q[2] and its parameters in q[3]
// to q[6]; whatever matches no case gets error 0.
std::vector<uint8_t> Simulator::AnswerLocked(const uint8_t* q) {
  const bool one = mem_.model == k941;
  const uint8_t fn = q[2];
  std::vector<uint8_t> data;
  bool known = true;
  switch (fn) {
    case 0x3F:
      // The choice stays in force for later archive requests; any other value keeps the previous
      // input.
      if (q[3] == 1 || q[3] == 2) input_ = q[3];
      data = {static_cast<uint8_t>(mem_.model), static_cast<uint8_t>(mem_.model >> 8), mem_.version};
      break;
    case 0x45: {
      std::vector<uint8_t> page(64, ' ');
      if (q[3] == 0x08) {
        PutText(page, 4, 1, mem_.qdim);
        if (one) PutText(page, 20, 1, mem_.scheme[0]);
      } else if (q[3] == 0x14 && !one) {
        PutText(page, 36, 2, mem_.scheme[0]);
      } else if (q[3] == 0x21 && !one) {
        PutText(page, 4, 2, mem_.scheme[1]);
      } else if ((q[3] == 0x11 && one) || (q[3] == 0x09 && !one)) {
        PutText(page, one ? 4 : 52, 8, mem_.devNum);
      } else {
        known = false;
      }
      data = page;
      break;
    }
    case 0x52:
      if (q[3] == 0xF3 && q[5] == 6) {
        data.assign(mem_.clock.begin(), mem_.clock.end());
      } else if (q[3] == 0xBB && q[5] == 5 && !one && !mem_.nsRaw.empty()) {
        data = mem_.nsRaw;
      } else if (q[3] == 0xBB && q[5] == 5 && !one) {
        data = {mem_.sysNs, static_cast<uint8_t>(mem_.ns[0]), static_cast<uint8_t>(mem_.ns[0] >> 8),
                static_cast<uint8_t>(mem_.ns[1]), static_cast<uint8_t>(mem_.ns[1] >> 8)};
      } else if (q[3] == 0x00 && q[4] == 0x02 && q[5] == (one ? 28 : 48) && !mem_.currentRaw[0].empty()) {
        data = mem_.currentRaw[0];
      } else if (q[3] == 0x00 && q[4] == 0x30 && q[5] == 48 && !one && !mem_.currentRaw[1].empty()) {
        data = mem_.currentRaw[1];
      } else if (q[3] == 0x00 && q[4] == 0x02 && q[5] == (one ? 28 : 48)) {
        data.assign(q[5], 0);
        if (one) {
          data[0] = mem_.sysNs;
          data[1] = static_cast<uint8_t>(mem_.ns[0]);
          data[2] = static_cast<uint8_t>(mem_.ns[0] >> 8);
          for (int i = 0; i < 6; ++i) PutFloat(data, 4 + 4 * i, mem_.current[0][i]);
        } else {
          // Eleven values after four zero bytes fill the 48 bytes; the second input's block starts
          // its values at byte 0 and leaves the last four zero.
          for (int i = 0; i < 11; ++i) PutFloat(data, 4 + 4 * i, mem_.current[0][i]);
        }
      } else if (q[3] == 0x00 && q[4] == 0x30 && q[5] == 48 && !one) {
        data.assign(48, 0);
        for (int i = 0; i < 11; ++i) PutFloat(data, 4 * i, mem_.current[1][i]);
      } else {
        known = false;
      }
      break;
    case 0x42:
      // This just accepts or refuses the code; Respond changes the rate once the answer is built.
      known = RateOfCode(q[3]) != 0;
      break;
    case 0x48:
    case 0x59:
    case 0x4D: {
      const auto& table = fn == 0x48 ? mem_.hours : fn == 0x59 ? mem_.days : mem_.months;
      // Parts the archive does not use are zeroed to match the stored keys, so a stray hour in a
      // day request does no harm.
      const DateKey key{q[3], q[4], fn == 0x4D ? 0 : q[5], fn == 0x48 ? q[6] : 0};
      data = RecordAnswer(table, key);
      if (data.empty()) {
        const uint8_t code[] = {3};
        return AnswerFrame(mem_.address, 0x21, code);
      }
      break;
    }
    default: known = false;
  }
  if (!known) {
    const uint8_t code[] = {0};
    return AnswerFrame(mem_.address, 0x21, code);
  }
  return AnswerFrame(mem_.address, fn, data);
}

// Leading bytes are handed over before the frame, so a wake-up and a request arriving in one chunk
// work in that order. A frame that gets no answer is still consumed and yields an empty reply
// without delay. The simulator is captured by reference and must outlive the function.
sim::AnswerFn AnswerFunction(Simulator& s, bool pace, int turnaroundMs) {
  return [&s, pace, turnaroundMs](sim::Bytes& pending) -> std::optional<sim::Reply> {
    while (!pending.empty() && pending.front() != 0x10) {
      s.Receive(pending.front());
      pending.erase(pending.begin());
    }
    if (pending.size() < 9) return std::nullopt;
    std::vector<uint8_t> req(pending.begin(), pending.begin() + 9);
    pending.erase(pending.begin(), pending.begin() + 9);
    Simulator::Response r = s.Respond(req);
    sim::Reply reply;
    reply.bytes = std::move(r.bytes);
    reply.dropLink = r.dropLink;
    reply.delayMs = reply.bytes.empty() ? 0 : turnaroundMs;
    reply.baud = pace ? r.baud : 0;
    return reply;
  };
}

}  // namespace sptsim
