#pragma once

// An SPT-941 or SPT-943 heat calculator on the far side of a link. Its core
// answers one request frame from a small table of device memory (version,
// parameter pages, clock, number, current values, NS words, records per
// heat input); AnswerFunction() plugs it into the pseudo-terminal and TCP
// peers of sim/StreamPeer.h, which pace its bytes at its current rate.
//
// The device sleeps until 0xFF bytes wake it (and again after a chosen
// idle time), follows a speed switch, and on demand answers a request with
// a bad checksum, an error code, a short or a foreign frame, or not at all.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "sim/StreamPeer.h"

namespace sptsim {

// One record of one heat input. The values are in the order of the
// device's record answer: SPT-941 t1, t2, V1, V2, V3, M1, M2, M3, Qo, Tи
// (10 values); SPT-943 P1, P2, t1, t2, t3, tхв, tв, V1, V2, V3, M1, M2, M3,
// Qo, Tи, Qгвс (16 values).
struct InputRecord {
  uint8_t sysNs = 0;
  uint16_t ns = 0;
  uint8_t scheme = 0;
  std::array<double, 16> v{};
  // When not empty: the answer's data bytes as they stand (64 SPT-941, 68
  // SPT-943), laid out by the test; the fields above are then not used.
  std::vector<uint8_t> raw;
};
// Both inputs of a record; an input without a record answers "no data".
using Record = std::array<std::optional<InputRecord>, 2>;
// year - 1900, month, day (0 for months), hour (0 for days and months)
using DateKey = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;

struct Memory {
  uint16_t model = 11092;
  uint8_t version = 0x41;
  uint8_t address = 0;  // requests to this address or to 0xFF are answered
  int qdim = 0;                    // energy unit setting (one character of page 08)
  uint8_t scheme[2] = {1, 2};      // schemes of the heat inputs (parameter pages)
  int32_t devNum = 1234;           // eight characters of the number page
  std::array<uint8_t, 6> clock{};  // year - 2000, month, day, hour, minute, second
  // Current values per input, in the order of the current answer: G1, G2,
  // G3, P1, P2, t1, t2, dt, t3, tхв, tв (the SPT-941 has G1, G2, G3, t1, t2,
  // dt in its first six).
  std::array<std::array<double, 11>, 2> current{};
  uint8_t sysNs = 0;                 // NS words (SPT-943 NS answer; SPT-941 values answer)
  std::array<uint16_t, 2> ns{0, 0};
  // When not empty: the data bytes of the current-value answers (first and,
  // SPT-943, second) and of the NS answer as they stand, laid out by the
  // test; `current`, `sysNs` and `ns` are then not used for that answer.
  std::array<std::vector<uint8_t>, 2> currentRaw;
  std::vector<uint8_t> nsRaw;
  std::map<DateKey, Record> hours, days, months;
};

// SPT-941 or SPT-943 memory with a clock of 10.03.2012 14:20:00, current
// values, and `days` days of records back from the clock's day (the running
// day included), their hours (the running hour included), and `months`
// months (the running one included).
Memory SampleMemory(uint16_t model, int days = 3, int months = 2);

// The device's 4-byte value of a double (22 mantissa bits, rounded).
uint32_t DoubleToSptFloat(double v);

struct Fault {
  enum Kind { BadChecksum, ErrorCode, Short, Foreign, Silent, DropLink };
  Kind kind = Silent;
  uint8_t function = 0;  // function to match; 0: any
  int skip = 0;          // matching requests answered normally first
  int count = 1;         // how many matching requests get the fault; -1: all
  uint8_t code = 0;      // error code of an error answer
};

class Simulator {
 public:
  explicit Simulator(Memory memory = SampleMemory(11092));

  // The answer to one whole request frame; empty: silence.
  struct Response {
    std::vector<uint8_t> bytes;
    bool dropLink = false;
    int baud = 0;  // the rate the answer goes out at
  };
  Response Respond(std::span<const uint8_t> request);
  // Bytes the device receives outside a request (0xFF wakes it).
  void Receive(uint8_t byte);

  void AddFault(const Fault& f);
  void ClearFaults();

  // The device falls asleep after this much quiet (0: stays awake).
  void SetSleepAfter(int ms) { sleepAfterMs_ = ms; }
  bool Awake() const;
  // The rate the device talks at now (follows the speed switch).
  int Baud() const;
  void SetBaud(int baud);

  // The memory, for setting it up before the simulator serves a link.
  Memory& memory() { return mem_; }
  // Changes the memory while a link may be served: under the lock the
  // answering thread holds.
  template <class F>
  void EditMemory(F&& change) {
    std::lock_guard<std::mutex> lock(mu_);
    change(mem_);
  }
  int requests() const;
  int requests(uint8_t function) const;
  // Function codes of the requests answered or refused, in order.
  std::vector<uint8_t> functionsSeen() const;
  // Parameter bytes 3..6 of every request, in order.
  std::vector<std::array<uint8_t, 4>> paramsSeen() const;
  int64_t bytesIn() const;
  int64_t bytesOut() const;
  // Answer bytes of every request taken, in order (0: no answer).
  std::vector<size_t> answerSizes() const;

 private:
  std::vector<uint8_t> AnswerLocked(const uint8_t* req);
  std::vector<uint8_t> RecordAnswer(const std::map<DateKey, Record>& table, DateKey key);
  bool ApplyFault(uint8_t function, Response& r);

  mutable std::mutex mu_;
  Memory mem_;
  int input_ = 1;  // heat input selected by the last version request
  int baud_ = 9600;
  bool awake_ = false;
  int sleepAfterMs_ = 0;
  std::chrono::steady_clock::time_point last_{};
  struct ActiveFault {
    Fault f;
    int seen = 0;
    int applied = 0;
  };
  std::vector<ActiveFault> faults_;
  std::vector<uint8_t> seen_;
  std::vector<std::array<uint8_t, 4>> params_;
  std::vector<size_t> answers_;
  int64_t bytesIn_ = 0, bytesOut_ = 0;
};

// The answer function for a sim::StreamPeer: 0xFF bytes go to the device's
// wake-up, other bytes up to a start byte are dropped, and each whole
// 9-byte request is answered after `turnaroundMs`, paced at the device's
// rate when `pace` is set.
sim::AnswerFn AnswerFunction(Simulator& simulator, bool pace = false, int turnaroundMs = 0);

// A frame as the device sends it: start, address, function, data, checksum, end.
std::vector<uint8_t> AnswerFrame(uint8_t address, uint8_t function, std::span<const uint8_t> data);

}  // namespace sptsim
