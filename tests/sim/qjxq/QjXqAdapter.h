#pragma once

// The adapters on the far side of a line: one ЯЖ-01 (address 21) or one or
// more ЦЯ-01 line adapters, answering from a parameter table and running the
// meter scripts against byte-protocol meters behind them.
//
// Frames: address, function, index, parameter number, n, data, CRC. A
// ЦЯ-01 takes its own address and the broadcast address 255 (no answer).
// A meter behind an adapter is a function from one byte sent to the bytes
// the meter answers (MeterOf wraps the Nrv meter simulators): activation
// asks the meter's identification (command 6) and answers its 11 data
// bytes; a script sends the bytes of its 3-pairs, takes the bytes of its
// 6-pairs from what the meter sent and repeats the pairs for a 10-pair.
//
// Faults per parameter number: silence, bad CRC, short answer, an error
// code, an answer for another parameter first, a chatty line (answers for
// other parameters only), and a meter answer lost inside a script (the
// meter took the byte of the `code`-th 3-pair, counted from 0, and answered,
// but the answer never reached the adapter, which ends the script with its
// error 11 "the meter did not answer").

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "sim/ByteMeter.h"
#include "sim/StreamPeer.h"

namespace qjxqsim {

using Bytes = std::vector<uint8_t>;
using MeterFn = std::function<Bytes(uint8_t byte)>;

// A meter simulator with Take(Bytes&) giving the answer's bytes or a
// sim::Reply (nrv1sim::Simulator, jzsim::Simulator and the like).
template <class M>
MeterFn MeterOf(M& meter) {
  return [&meter](uint8_t b) -> Bytes {
    Bytes pending{b};
    auto a = meter.Take(pending);
    if (!a) return {};
    if constexpr (std::is_same_v<std::decay_t<decltype(*a)>, Bytes>)
      return *a;
    else
      return a->bytes;
  };
}

struct Fault {
  enum Kind { Silent, BadCrc, Short, Error, OtherFirst, Chatty, MeterLost };
  Kind kind = Silent;
  int request = -1;  // parameter number; -1 any
  int skip = 0;
  int count = 1;  // -1: all
  uint8_t code = 0;
};

class Adapter {
 public:
  // lineAdapter: a ЦЯ-01 (its parameter numbers), else a ЯЖ-01.
  Adapter(bool lineAdapter, uint8_t address);

  // The parameters the adapter answers: type letters, model, version, clock.
  uint8_t model = 1, version = 1;
  // The meter side's rate: when set, each answer waits for the bytes the
  // adapter exchanged with the meter (10 bit times each) before it goes out.
  int meterBaud = 0;
  uint8_t letters[2] = {0xDF, 0xC6};  // "ЯЖ" in Windows-1251
  uint8_t clock[7] = {0x05, 0x30, 0x14, 0x31, 0x12, 0x02, 0x12};

  void SetValue(int param, Bytes value);
  Bytes Value(int param) const;
  void AttachMeter(uint8_t address, MeterFn meter);
  void AddFault(const Fault& f);

  // The bytes sent back for a whole request frame addressed to this
  // adapter (or to everyone); nothing when it keeps silent.
  std::optional<Bytes> Answer(const Bytes& frame);
  uint8_t Address() const { return address_; }
  std::vector<Bytes> Requests() const;
  int Requests(int param) const;
  // The wait before the last answer, and the meter-side time of all of them.
  int LastMeterMs() const;
  double MeterSeconds() const;
  // Bytes of the requests to this adapter and of its answers.
  int64_t LinkBytes() const;

 private:
  std::optional<Bytes> Respond(const Bytes& req);
  Bytes Normal(const Bytes& req, const Bytes& data) const;
  Bytes RunScript(uint8_t meter, const Bytes& script);
  Bytes Data(const Bytes& req, bool& ok);

  mutable std::mutex mu_;
  bool line_;
  uint8_t address_;
  uint8_t activeMeter_ = 0;
  int loseMeterAnswer_ = -1;  // 3-pair of the current script whose answer is lost
  bool meterLost_ = false;
  std::map<int, Bytes> values_;
  std::map<uint8_t, MeterFn> meters_;
  sim::FaultBook<Fault> faults_;
  std::vector<Bytes> requests_;
  int64_t meterBytes_ = 0;  // of the current request
  int lastMeterMs_ = 0;
  double meterSeconds_ = 0;
  int64_t linkBytes_ = 0;
};

// The adapters of one line as a peer's answer function. echo: the line
// sends every request back before the answer (a two-wire line without
// direction switching).
sim::AnswerFn LineAnswer(std::vector<Adapter*> adapters, bool echo = false, int baud = 0);

// The error answer of a parameter.
Bytes ErrorAnswer(uint8_t address, uint8_t function, uint8_t param, uint8_t code);

}  // namespace qjxqsim
