#pragma once

// A QJ02 modem adapter on the far side of a link, with the meter behind it.
// Its core (Handle) takes one command packet and gives the answer packets;
// FramedAnswer and StreamAnswer plug it into the pseudo-terminal, the fake
// modem (framed after CONNECT) and TCP peers of sim/StreamPeer.h; UdpAdapterPeer
// serves it over UDP; RelayServer puts a relay server in front of it.
//
// It answers the set-up commands (connection request with its type and ID,
// UDP redirection, activation, repeat, password, port configuration,
// signals) and carries Modbus packets (0x50), UART packets (0x11, 0x21) and
// Nrv operation lists (0x40) to the meter, answering under the packet id.
// Faults on demand: silence, lost answers (kept for a repeat), error
// answers, a bad CRC; a wrong type, ID or password are its settings; split
// and joined answers are asked of the answer functions.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/StreamPeer.h"

namespace qj02sim {

using sim::Bytes;

// The meter behind the adapter: the reply bytes to one request (empty:
// silence).
using Meter = std::function<Bytes(const Bytes& request)>;

Bytes WithCrc(Bytes packet);
Bytes Frame(const Bytes& packet);
// The length of the command at the front of bytes; 0 while unknown, -1 for
// no command.
int32_t CommandLength(const Bytes& bytes);

// Runs an Nrv operation list against the meter: (3, b) queues a byte for
// the meter, (7, n) sends the queued bytes and takes n data bytes of the
// reply (after its echo byte), (8, k) reads k more pages, the page command
// turning 11, 10, 11, ... (11 after a newest-page 12 or 7).
Bytes RunNrvList(const Meter& meter, const uint8_t* pairs, size_t count);

struct Fault {
  enum Kind { Silence, Lose, Error, BadCrc };
  Kind kind = Silence;
  int command = -1;  // command type to match; -1 any
  int skip = 0;      // matching commands answered normally first
  int count = 1;     // how many get the fault; -1 all
  uint8_t code = 1;  // error code
  Bytes match;       // when set, only packets holding these bytes match
};

// What the meter behind the adapter sees of its port: the speed and times
// of the last 0x10/0x20 and the lines of the last 0x12 (1 set, 2 clear).
struct MeterPort {
  uint32_t baud = 0;  // 0 until a speed was set
  uint16_t answerMs = 0;
  uint16_t interByteMs = 0;
  uint8_t dtr = 0, rts = 0;
  int speedChanges = 0;
};

// A meter that also sees its port (for meters that answer only at the
// speed they were switched to).
using PortMeter = std::function<Bytes(const Bytes& request, const MeterPort& port)>;

// The baud rate of the adapter's code (the code of an unknown rate reads as
// 19200).
uint32_t BaudOfCode(uint8_t code);

class Qj02Adapter {
 public:
  Qj02Adapter();

  // Settings (a wrong type, ID or password is just another setting).
  void SetType(const std::string& type);
  void SetId(const std::string& id);
  void SetPassword(const std::string& password);
  void SetMeter(Meter meter);
  void SetPortMeter(PortMeter meter);
  MeterPort Port() const;
  void AddFault(const Fault& f);
  void ClearFaults();
  // Answers are written in two pieces with a pause between (TCP, serial).
  void SetSplitPause(int ms);
  int SplitPause() const;
  // Two answers in a row go out together in one write.
  void SetJoin(bool join);
  bool Join() const;
  std::string Id() const;

  // The answers to one command packet (CRC included; a bad CRC gets none).
  std::vector<Bytes> Handle(const Bytes& packet);

  // What came: command types in order, and the last 0x10/0x20 parameters,
  // signals, password and activation.
  std::vector<uint8_t> Commands() const;
  int Count(uint8_t type) const;
  Bytes LastPacket(uint8_t type) const;

 private:
  Bytes Answer(const Bytes& packet);
  bool TakeFault(const Bytes& packet, Fault& out);

  mutable std::mutex mu_;
  std::string type_ = "QJ02";
  std::string id_ = "QJ02000000000001";
  std::string password_;
  Meter meter_;
  PortMeter portMeter_;
  MeterPort port_;
  struct Active {
    Fault f;
    int seen = 0;
    int applied = 0;
  };
  std::vector<Active> faults_;
  std::vector<uint8_t> commands_;
  std::map<uint8_t, Bytes> last_;
  std::map<uint16_t, Bytes> answers_;  // packet id -> answer, for repeats
  int splitMs_ = 0;
  bool join_ = false;
};

// Answer functions for the stream peers: framed (serial line, modem) and
// raw (TCP, cut by command type and length).
sim::AnswerFn FramedAnswer(Qj02Adapter& adapter);
sim::AnswerFn StreamAnswer(Qj02Adapter& adapter);

// A loopback UDP peer serving the adapter: each datagram is one command;
// answers go back to the sender, one datagram each (one for all when the
// adapter joins).
class UdpAdapterPeer {
 public:
  explicit UdpAdapterPeer(Qj02Adapter& adapter);
  ~UdpAdapterPeer();
  int Port() const { return port_; }
  // Sends bytes to the last client from another port of this host.
  void SendForeign(const Bytes& bytes);
  // Sends bytes to the last client from the peer's own port.
  void Send(const Bytes& bytes);
  int Datagrams() const { return datagrams_.load(); }

 private:
  void Run();
  Qj02Adapter& adapter_;
  int fd_ = -1;
  int foreignFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> datagrams_{0};
  std::mutex mu_;
  sockaddr_storage client_{};
  socklen_t clientLen_ = 0;
  std::thread thread_;
};

// A relay server on a loopback TCP port: greeting 0x00 "DODUVIZ" and its
// version, client information, association by adapter ID, then the
// client's packets go to the associated adapter.
class RelayServer {
 public:
  RelayServer();
  int Port() const { return peer_.Port(); }
  sim::TcpPeer& Peer() { return peer_; }
  void AddAdapter(Qj02Adapter& adapter);
  // Faults: another name in the greeting, a greeting a byte short, a
  // refused client information, an association answered with another ID.
  void SetGreetingName(const std::string& name);
  void SetShortGreeting(bool shortGreeting);
  void SetRefuseClient(bool refuse);
  void SetAssociateAs(const std::string& id);
  Bytes ClientInfo() const;
  // How the associated adapter answers (default: StreamAnswer).
  void SetDataAnswer(std::function<sim::AnswerFn(Qj02Adapter&)> make);

 private:
  std::optional<sim::Reply> OnBytes(Bytes& pending);
  std::function<sim::AnswerFn(Qj02Adapter&)> makeAnswer_;

  mutable std::mutex mu_;
  enum { kGreeting, kClient, kAssociate, kData } state_ = kGreeting;
  std::map<std::string, Qj02Adapter*> adapters_;
  Qj02Adapter* bound_ = nullptr;
  sim::AnswerFn boundAnswer_;
  std::string name_ = "DODUVIZ";
  bool short_ = false;
  bool refuse_ = false;
  std::string associateAs_;
  Bytes clientInfo_;
  sim::TcpPeer peer_;  // last: its thread stops before the state it uses goes
};

// The adapter's answers sent later by a thread of their own through the
// peer, as over a slow mobile link: each one `delayMs` after its command
// (the delays of commands in flight overlap), and on demand the answer of
// one meter-port packet held back until the next one went out (answers out
// of order).
class DeferredAnswers {
 public:
  DeferredAnswers(sim::StreamPeer& peer, int delayMs);
  ~DeferredAnswers();
  // Wraps an answer function: its replies go out later.
  sim::AnswerFn Wrap(sim::AnswerFn inner);
  // The answer to the n-th meter-port packet (0x11, 0x21; counted from 1)
  // goes out right after the answer to the packet behind it.
  void HoldBack(int n);
  int MeterAnswers() const;
  // Nothing more goes out (before the peer goes).
  void Stop();

 private:
  void Run();
  struct Due {
    std::chrono::steady_clock::time_point at;
    sim::Reply reply;
  };
  sim::StreamPeer& peer_;
  int delayMs_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Due> due_;
  std::optional<sim::Reply> held_;
  int holdBack_ = 0;
  int meterAnswers_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// A meter answering Modbus RTU reads of holding registers (function 3) and
// single writes (function 6) at its address; a register reads as its
// number unless written. Frames with a bad CRC or another address are not
// answered.
class ModbusMeter {
 public:
  explicit ModbusMeter(uint8_t address = 1) : address_(address) {}
  Bytes Answer(const Bytes& request);
  Meter AsMeter() {
    return [this](const Bytes& r) { return Answer(r); };
  }
  int Requests() const { return requests_.load(); }

 private:
  uint8_t address_;
  std::mutex mu_;
  std::map<uint16_t, uint16_t> registers_;
  std::atomic<int> requests_{0};
};

}  // namespace qj02sim
