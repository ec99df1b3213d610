/*
 * Cuts the command stream into whole commands, records them and keeps the line state they set. The
 * peer's thread writes that state and the test reads it, both under mutex_.
 */
#include "sim/FakeNPort.h"

namespace sim {

FakeNPort::FakeNPort(int portIndex) : portIndex_(portIndex) {
  command_.SetAnswer([this](Bytes& pending) { return OnCommand(pending); });
}

std::optional<Reply> FakeNPort::OnCommand(Bytes& pending) {
  // A command is its code, a length byte and that many parameter bytes.
  if (pending.size() < 2 || pending.size() < 2u + pending[1]) return std::nullopt;
  // Bytes beyond this command stay pending for the next call.
  Bytes command(pending.begin(), pending.begin() + 2 + pending[1]);
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(command.size()));
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(command);
  const uint8_t code = command[0];
  // A refused command is still recorded, but it changes no state and gets no answer.
  if (refused_.count(code)) return Reply{};
  // The rate comes low byte first: parameters 80 25 00 00 (hex) give 0x2580, which is 9600.
  if (code == 0x17 && command.size() == 6)
    baud_ = command[2] | (command[3] << 8) | (command[4] << 16) | (uint32_t(command[5]) << 24);
  if (code == 0x12 && command.size() == 4) {
    dtr_ = command[2];
    rts_ = command[3];
  }
  Reply r;
  r.bytes = {code, 'O', 'K'};
  return r;
}

std::vector<Bytes> FakeNPort::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void FakeNPort::ClearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
}

void FakeNPort::Refuse(uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_.insert(code);
}

void FakeNPort::Accept(uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_.erase(code);
}

uint32_t FakeNPort::BaudRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baud_;
}
uint8_t FakeNPort::Dtr() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dtr_;
}
uint8_t FakeNPort::Rts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rts_;
}

}  // namespace sim
