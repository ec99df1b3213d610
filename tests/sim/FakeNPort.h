#pragma once

// A MOXA NPort serial device server for tests: one serial port reached
// through a data connection (a StreamPeer that plays the device behind the
// port) and a command connection that records every command and answers
// it with the command code, "O", "K".

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sim/StreamPeer.h"

namespace sim {

class FakeNPort {
 public:
  // The simulated server's port number (1 to 16) whose connections the
  // peers stand for; the port bases follow from it.
  explicit FakeNPort(int portIndex = 1);

  TcpPeer& Data() { return data_; }
  TcpPeer& Command() { return command_; }
  int PortIndex() const { return portIndex_; }
  uint16_t DataPortBase() const { return static_cast<uint16_t>(data_.Port() - (portIndex_ - 1)); }
  uint16_t CommandPortBase() const { return static_cast<uint16_t>(command_.Port() - (portIndex_ - 1)); }

  // Every whole command received on the command connection, in order.
  std::vector<Bytes> Commands() const;
  void ClearCommands();
  // Commands with this code get no confirmation (silence).
  void Refuse(uint8_t code);
  void Accept(uint8_t code);

  // The state the commands set.
  uint32_t BaudRate() const;
  uint8_t Dtr() const;
  uint8_t Rts() const;

 private:
  std::optional<Reply> OnCommand(Bytes& pending);

  int portIndex_;
  mutable std::mutex mutex_;
  std::vector<Bytes> commands_;
  std::set<uint8_t> refused_;
  uint32_t baud_ = 0;
  uint8_t dtr_ = 0, rts_ = 0;
  // Last: the peers' threads stop before the state they use goes.
  TcpPeer data_;
  TcpPeer command_;
};

}  // namespace sim
