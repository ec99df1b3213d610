#pragma once

// A relay server on a loopback TCP port that answers the adapter-list
// query: the greeting, the channel count and the list of registered
// adapter channels. Faults: a wrong greeting, an answer split by a pause,
// records cut short, a negative or huge announced count.

#include <string>
#include <vector>

#include "sim/StreamPeer.h"

namespace sim {

class FakeRelayServer {
 public:
  FakeRelayServer();
  int Port() const { return peer_.Port(); }
  TcpPeer& Peer() { return peer_; }

  // Registers an adapter channel with this identifier (at most 16 characters).
  void AddAdapter(const std::string& id);
  // The seven characters after the greeting's first byte ("DODUVIZ").
  void SetGreetingName(const std::string& name) { greetingName_ = name; }
  // A count the list answer announces instead of the real one.
  void SetAnnouncedCount(int32_t count) { announced_ = count; hasAnnounced_ = true; }
  // A count the count answer gives instead of the real one.
  void SetFirstCount(int32_t count) { firstCount_ = count; hasFirstCount_ = true; }
  // Leaves this many bytes off the end of the records.
  void SetRecordsShortBy(size_t bytes) { shortBy_ = bytes; }
  // Pauses each answer after its first bytes for this long.
  void SetSplitPause(int ms) { splitMs_ = ms; }
  // Sends the records of the list answer byte by byte at this line rate
  // (10 bit times a byte), its first six bytes at once; 0: all at once.
  void SetListBaud(int baud) { listBaud_ = baud; }
  // The records as sent (27 bytes each).
  Bytes Records() const;

 private:
  std::optional<Reply> OnBytes(Bytes& pending);
  Reply Split(Bytes bytes) const;

  std::vector<std::string> ids_;
  std::string greetingName_ = "DODUVIZ";
  int32_t announced_ = 0;
  bool hasAnnounced_ = false;
  int32_t firstCount_ = 0;
  bool hasFirstCount_ = false;
  size_t shortBy_ = 0;
  int splitMs_ = 0;
  int listBaud_ = 0;
  TcpPeer peer_;  // last: its thread stops before the state it uses goes
};

}  // namespace sim
