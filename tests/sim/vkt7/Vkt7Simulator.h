#pragma once

// A VKT-7 heat calculator on the far side of a link. Its core is a pure
// function from a request frame to the answer bytes (Answer), driven by a
// small table of device memory; AnswerFunction() plugs it into the
// pseudo-terminal and TCP peers of sim/StreamPeer.h, which pace its bytes
// at a baud rate.
//
// Faults can be set per request: a bad checksum, an exception answer, a
// short answer, silence or a dropped link, at the n-th request of a
// register or of any.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "sim/StreamPeer.h"

namespace vkt7sim {

// Register numbers of the requests.
enum Register : uint16_t {
  kRegCurrentDb = 0x3FE9,
  kRegDateInterval = 0x3FF6,
  kRegFlashSector = 0x3FF7,
  kRegFlashRead = 0x3FF8,
  kRegVersion = 0x3FF9,
  kRegCurrentDate = 0x3FFB,
  kRegActiveList = 0x3FFC,
  kRegDataType = 0x3FFD,
  kRegData = 0x3FFE,
  kRegServer = 0x3FFF,  // GetVersionServer and SetActiveElements
};

// One element value of a record: the value bytes (as long as the element's
// listed length; shorter is padded with zeros), the quality byte and the
// abnormal-situation byte.
struct Value {
  std::vector<uint8_t> bytes;
  uint8_t quality = 0;
  uint8_t ns = 0;
};
Value U16(uint16_t v, uint8_t quality = 0, uint8_t ns = 0);
Value I32(int32_t v, uint8_t quality = 0, uint8_t ns = 0);
Value F32(float v, uint8_t quality = 0, uint8_t ns = 0);
Value NsTime(std::array<uint16_t, 5> v);

using Record = std::map<uint32_t, Value>;  // element number (without bit 30) -> value

// day, month, year - 2000, hour
using DateKey = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;

struct ListedElement {
  uint32_t number;  // without bit 30
  uint16_t length;
  bool flagged = true;  // listed with bit 30 set, as the device lists its elements
};

// The device memory the answers come from.
struct Memory {
  std::array<uint8_t, 16> version{};  // GetVersion data: [0] firmware, [5..12] serial, [14] report day, [15] model
  uint8_t textFormat = 0;             // data byte 61 of the server information
  std::string unitOem;                // heat-unit text in CP866
  std::array<uint8_t, 20> properties{};  // decimals of property elements 57..76
  std::vector<ListedElement> activeList;  // what GetActiveElements answers
  std::array<uint8_t, 6> clock{};         // day, month, year - 2000, hour, minute, second
  int clockLength = 0;                    // data bytes of the clock answer; 0: 6 from firmware 0x27, else 4
  uint8_t currentDb = 0;
  std::array<uint8_t, 4> hourStart{};  // oldest hourly record
  std::array<uint8_t, 4> dayStart{};   // oldest daily record
  bool archiveEmpty = false;           // GetDateInterval answers exception 3
  std::vector<uint8_t> refusedTypes;   // SetDataType answers exception 3 and keeps the type it had
  std::map<uint16_t, std::vector<uint8_t>> flash;  // sector -> content
  Record current, currentTotals;
  std::map<DateKey, Record> hours, days, months, totals;  // daily, monthly, totals keyed at hour 23
};

// A memory with plausible contents: firmware 0x27, model 1, serial
// "00012345", unit "Гкал", clock 15.03.2024 14:05:30, a few days, hours and
// months of archive, and a device list of common elements.
Memory SampleMemory();

// The first sector of the directory of monthly records.
inline constexpr uint16_t kMonthDirectory = 0x0500;
// Fills that directory with the dates of the memory's monthly records, one
// sector each, last key first (data bytes 0..3: day, month, year - 2000,
// hour).
void AddMonthDirectory(Memory& memory);

struct Fault {
  enum Kind { BadCrc, Exception, Short, Silent, DropLink };
  Kind kind = Silent;
  uint16_t reg = 0;       // register to match; 0: any request
  uint8_t function = 0;   // function to match; 0: any
  int skip = 0;           // matching requests to answer normally first
  int count = 1;          // how many matching requests get the fault; -1: all
  uint8_t code = 0;       // exception code
  int shortBy = 1;        // bytes left off a short answer
};

class Simulator {
 public:
  explicit Simulator(Memory memory = SampleMemory());

  // The answer to one request frame (preamble included). Empty: silence
  // (also for a request with a bad checksum or that makes no sense).
  std::vector<uint8_t> Answer(std::span<const uint8_t> request);
  // The same, with whether the link is to drop instead of answering.
  struct Response {
    std::vector<uint8_t> bytes;
    bool dropLink = false;
  };
  Response Respond(std::span<const uint8_t> request);

  // Length of the request frame at the start of `buf`: > 0 a whole frame,
  // 0 more bytes needed, -1 the first byte starts no frame.
  static int FrameLength(std::span<const uint8_t> buf);

  void AddFault(const Fault& f);
  void ClearFaults();
  // Loses the element list set by SetActiveElements: the next data
  // request answers exception 5.
  void LoseActiveList();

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
  // Requests of one register seen so far.
  int requests(uint16_t reg) const;
  std::vector<uint16_t> registersSeen() const;
  // Bytes of the requests taken and of the answers given.
  int64_t bytesIn() const;
  int64_t bytesOut() const;

 private:
  std::vector<uint8_t> AnswerLocked(uint8_t function, uint16_t reg, std::span<const uint8_t> data);
  std::vector<uint8_t> DataAnswer();
  bool ApplyFault(uint8_t function, uint16_t reg, Response& answer);

  mutable std::mutex mu_;
  Memory mem_;
  std::vector<ListedElement> selected_;
  bool listLost_ = false;
  uint8_t dataType_ = 1;
  DateKey date_{};
  uint16_t sector_ = 0;
  bool serverInfoNext_ = false;
  struct ActiveFault {
    Fault f;
    int seen = 0;
    int applied = 0;
  };
  std::vector<ActiveFault> faults_;
  std::vector<uint16_t> seen_;
  int64_t bytesIn_ = 0, bytesOut_ = 0;
};

// The answer function for a sim::StreamPeer: takes one request frame off
// the front of the pending bytes (dropping bytes that start no frame) and
// answers it, paced at `baud` (0: the peer's rate) after `turnaroundMs`.
sim::AnswerFn AnswerFunction(Simulator& simulator, int baud = 0, int turnaroundMs = 0);

// Frames as the device sends them (CRC appended).
std::vector<uint8_t> ReadAnswer(std::span<const uint8_t> data);
std::vector<uint8_t> WriteAnswer(uint16_t reg);
std::vector<uint8_t> ExceptionAnswer(uint8_t function, uint8_t code);

}  // namespace vkt7sim
