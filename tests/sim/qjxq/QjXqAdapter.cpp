/*
 * Plays the adapters at the far end of a line: a request frame comes in, and the value table, the
 * adapter's own fields or a meter script fills the answer frame. LineAnswer cuts frames from the
 * byte stream and offers each to its adapters; Answer takes the lock and works out the meter time,
 * Respond checks the address and applies faults, Data finds the content and RunScript talks to the
 * meter. A script runs against the last activated meter, so activation has to come first. The
 * mutex is not recursive: the private methods run under Answer's lock and must not take it.
 */
#include "QjXqAdapter.h"

namespace qjxqsim {
namespace {

// Parameter numbers: ЯЖ-01, ЦЯ-01.
struct Params {
  int connect, general, activate, end, script, newAddress, clock;
};
// A -1 marks a parameter this kind of adapter lacks: request numbers are bytes, 0 to 255, so the
// comparison in Data cannot match and the number is handled like a plain table value.
constexpr Params kQj{2, 3, 5, 6, 7, -1, 16};
constexpr Params kXq{1, 2, 4, 5, 6, 10, -1};

}  // namespace

Bytes ErrorAnswer(uint8_t address, uint8_t function, uint8_t param, uint8_t code) {
  return sim::WithCrc({address, static_cast<uint8_t>(function | 0x80), param, code});
}

Adapter::Adapter(bool lineAdapter, uint8_t address) : line_(lineAdapter), address_(address) {
  if (lineAdapter) letters[0] = 0xD6, letters[1] = 0xDF;  // "ЦЯ"
}

void Adapter::SetValue(int param, Bytes value) {
  std::lock_guard<std::mutex> lock(mu_);
  values_[param] = std::move(value);
}

Bytes Adapter::Value(int param) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = values_.find(param);
  return it == values_.end() ? Bytes{} : it->second;
}

void Adapter::AttachMeter(uint8_t address, MeterFn meter) {
  std::lock_guard<std::mutex> lock(mu_);
  meters_[address] = std::move(meter);
}

void Adapter::AddFault(const Fault& f) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.Add(f);
}

std::vector<Bytes> Adapter::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Asks the fault book, which Respond consults after its address check; frames for other addresses,
// which the list of requests also holds, do not get there.
int Adapter::Requests(int param) const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_.Seen(param);
}

int Adapter::LastMeterMs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastMeterMs_;
}

double Adapter::MeterSeconds() const {
  std::lock_guard<std::mutex> lock(mu_);
  return meterSeconds_;
}

int64_t Adapter::LinkBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return linkBytes_;
}

Bytes Adapter::Normal(const Bytes& req, const Bytes& data) const {
  Bytes a{address_, req[1], req[2], req[3], static_cast<uint8_t>(data.size())};
  a.insert(a.end(), data.begin(), data.end());
  return sim::WithCrc(a);
}

// Answers to successive 3-pairs pile up in one queue and 6-pairs draw from its front; once it runs
// dry they give zeros. After a lost answer the remaining pairs do nothing, and the caller must
// look at meterLost_ before using the result.
Bytes Adapter::RunScript(uint8_t meter, const Bytes& script) {
  auto it = meters_.find(meter);
  Bytes out, sent;
  size_t taken = 0;
  int sends = 0;
  meterLost_ = false;
  auto pair = [&](uint8_t op, uint8_t arg) {
    if (meterLost_) return;
    if (op == 3 && it != meters_.end()) {
      // The adapter keeps the meter's data bytes, without echo and sum.
      const Bytes a = it->second(arg);
      meterBytes_ += 1 + static_cast<int64_t>(a.size());
      if (sends++ == loseMeterAnswer_) {
        meterLost_ = true;
        return;
      }
      if (a.size() >= 3) sent.insert(sent.end(), a.begin() + 1, a.end() - 2);
    } else if (op == 6) {
      for (int i = 0; i < arg; ++i) out.push_back(taken < sent.size() ? sent[taken++] : 0);
    }
  };
  // The record command sent last: a repetition asks the next older record
  // (7, 10 and 12 are followed by 11, the others by 10), as the meters'
  // byte protocol wants.
  uint8_t last = 0;
  for (size_t i = 0; i + 1 < script.size(); i += 2) {
    const uint8_t op = script[i], arg = script[i + 1];
    if (op == 8) break;
    if (op == 10) {
      // Repeat the 3/6 pairs before this one.
      size_t from = i;
      while (from >= 2 && (script[from - 2] == 3 || script[from - 2] == 6)) from -= 2;
      // For the script 3,7 6,2 10,2 the meter gets 7, then 11, then 10, and two bytes are taken
      // after each.
      for (int r = 0; r < arg; ++r)
        for (size_t k = from; k < i; k += 2) {
          if (script[k] == 3) last = (last == 7 || last == 10 || last == 12) ? 11 : 10;
          pair(script[k], script[k] == 3 ? last : script[k + 1]);
        }
      continue;
    }
    if (op == 3) last = arg;
    pair(op, arg);
  }
  return out;
}

// On failure ok turns false and the single byte returned is the error code, which Respond reads as
// data[0], so a failure must not return nothing. The general, activation, end and script numbers
// are tested before function 16, so a write to one of them does not land in values_.
Bytes Adapter::Data(const Bytes& req, bool& ok) {
  const Params& p = line_ ? kXq : kQj;
  const int param = req[3];
  const Bytes data(req.begin() + 5, req.begin() + 5 + req[4]);
  ok = true;
  if (req[1] == 0 && param == p.connect) return {};
  if (param == p.general) {
    Bytes d{letters[0], letters[1], model, version};
    d.insert(d.end(), clock, clock + 7);
    return d;
  }
  if (param == p.activate) {
    auto it = data.empty() ? meters_.end() : meters_.find(data[0] & 0x7F);
    if (it == meters_.end()) {
      ok = false;
      return {11};
    }
    activeMeter_ = data[0] & 0x7F;
    const Bytes id = it->second(6);
    meterBytes_ += 1 + static_cast<int64_t>(id.size());
    // One leading byte, 11 data bytes and two trailing ones make 14. The meter stays the active
    // one even when its identification is too short.
    if (id.size() < 14) {
      ok = false;
      return {11};
    }
    return Bytes(id.begin() + 1, id.begin() + 12);
  }
  if (param == p.end) return {};
  if (param == p.script) {
    Bytes out = RunScript(activeMeter_, data);
    if (!meterLost_) return out;
    ok = false;
    return {11};
  }
  if (req[1] == 16) {
    if (param == p.newAddress && !data.empty()) {
      // Respond builds the answer after this, so it already carries the new address.
      address_ = data[0];
      return data;
    }
    if (param == p.clock) {
      std::copy_n(data.begin(), std::min<size_t>(7, data.size()), clock);
      return data;
    }
    values_[param] = data;
    return data;
  }
  auto it = values_.find(param);
  if (it == values_.end()) {
    ok = false;
    return {2};
  }
  return it->second;
}

std::optional<Bytes> Adapter::Answer(const Bytes& req) {
  std::lock_guard<std::mutex> lock(mu_);
  lastMeterMs_ = 0;
  auto answer = Respond(req);
  if (answer) linkBytes_ += static_cast<int64_t>(answer->size());
  if (meterBaud > 0 && meterBytes_ > 0) {
    const double seconds = static_cast<double>(meterBytes_) * 10.0 / meterBaud;
    // Ten bits a byte, rounded up to whole milliseconds: 10 bytes at 9600 baud take 10.42 ms, so
    // the wait is 11.
    lastMeterMs_ = static_cast<int>(seconds * 1000.0 + 0.999);
    meterSeconds_ += lastMeterMs_ / 1000.0;
  }
  return answer;
}

std::optional<Bytes> Adapter::Respond(const Bytes& req) {
  requests_.push_back(req);
  meterBytes_ = 0;
  if (req[0] == address_ || (line_ && req[0] == 255)) linkBytes_ += static_cast<int64_t>(req.size());
  const bool broadcast = line_ && req[0] == 255;
  if (req[0] != address_ && !broadcast) return std::nullopt;
  Fault f;
  const bool faulty = faults_.Take(req[3], &f);
  bool ok = true;
  loseMeterAnswer_ = faulty && f.kind == Fault::MeterLost ? f.code : -1;
  // Runs before silence is decided, so a broadcast or a silenced request still has its effect,
  // such as a stored value or a newly active meter.
  const Bytes data = Data(req, ok);
  loseMeterAnswer_ = -1;
  if (broadcast) return std::nullopt;
  if (faulty && f.kind == Fault::Silent) return std::nullopt;
  if (faulty && f.kind == Fault::Error) return ErrorAnswer(address_, req[1], req[3], f.code);
  Bytes a = ok ? Normal(req, data) : ErrorAnswer(address_, req[1], req[3], data[0]);
  if (!faulty || f.kind == Fault::MeterLost) return a;
  Bytes other = req;
  other.resize(5 + req[4]);
  other[3] = static_cast<uint8_t>(req[3] + 1);
  // A well-formed answer with its own CRC, but for the next parameter number, so a reader has to
  // compare the number to reject it.
  const Bytes foreign = Normal(other, {1, 2, 3});
  switch (f.kind) {
    case Fault::BadCrc: a.back() ^= 0x55; break;
    case Fault::Short: a.resize(a.size() - 3); break;
    case Fault::OtherFirst: a.insert(a.begin(), foreign.begin(), foreign.end()); break;
    case Fault::Chatty: {
      a.clear();
      for (int i = 0; i < 20; ++i) a.insert(a.end(), foreign.begin(), foreign.end());
      break;
    }
    default: break;
  }
  return a;
}

// Needs five bytes to read n, then waits for 7 + n in all: with n = 1 a frame is 8 bytes. A whole
// frame is consumed even when no adapter answers. Answers of several adapters follow each other
// and their meter waits add up. The adapters are held by pointer and must outlive the function.
sim::AnswerFn LineAnswer(std::vector<Adapter*> adapters, bool echo, int baud) {
  return [adapters, echo, baud](Bytes& pending) -> std::optional<sim::Reply> {
    if (pending.size() < 5 || pending.size() < 7u + pending[4]) return std::nullopt;
    const Bytes req(pending.begin(), pending.begin() + 7 + pending[4]);
    pending.erase(pending.begin(), pending.begin() + 7 + pending[4]);
    sim::Reply r;
    r.baud = baud;
    if (echo) r.bytes = req;
    for (Adapter* a : adapters)
      if (auto answer = a->Answer(req)) {
        r.bytes.insert(r.bytes.end(), answer->begin(), answer->end());
        r.delayMs += a->LastMeterMs();
      }
    return r;
  };
}

}  // namespace qjxqsim
