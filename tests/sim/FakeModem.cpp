/*
 * Plays the modem as a state machine run by the line's thread, which passes unread bytes to
 * OnBytes. dataMode_ decides whether they are commands or data for the device. The setters share
 * mutex_ with OnBytes, so a change applies from its next call.
 */
#include "sim/FakeModem.h"

#include <algorithm>

namespace sim {

namespace {
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
}  // namespace

FakeModem::FakeModem() {
  // The peer calls this with its own mutex held, so OnBytes must not call back into line_, for
  // example to push a reply.
  line_.SetAnswer([this](Bytes& pending) { return OnBytes(pending); });
}

void FakeModem::SetDialResult(DialResult result, int delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
  delayMs_ = delayMs;
}

void FakeModem::SetDevice(AnswerFn device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = std::move(device);
}

void FakeModem::SetDeaf(bool deaf) {
  std::lock_guard<std::mutex> lock(mutex_);
  deaf_ = deaf;
}

void FakeModem::SetHangUpRefused(bool refused) {
  std::lock_guard<std::mutex> lock(mutex_);
  hangUpRefused_ = refused;
}

void FakeModem::SetHangUpResult(const std::string& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  hangUpResult_ = result;
}

std::vector<std::string> FakeModem::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

int FakeModem::DialCount() const {
  int n = 0;
  // Commands() takes the lock and returns a copy; locking here as well would deadlock.
  for (const std::string& c : Commands())
    if (c.rfind("ATD", 0) == 0) ++n;
  return n;
}

void FakeModem::CarrierLost() {
  dataMode_ = false;
  Reply r;
  r.bytes = Text("\r\nNO CARRIER\r\n");
  // The peer closes its end after sending the text. A pseudo-terminal peer accepts no new
  // connection, so this modem is finished afterwards.
  r.dropLink = true;
  line_.Push(r);
}

std::optional<Reply> FakeModem::OnBytes(Bytes& pending) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dataMode_) {
    if (pending.size() >= 3 && std::string(pending.begin(), pending.begin() + 3) == "+++") {
      pending.erase(pending.begin(), pending.begin() + 3);
      // An empty reply means the bytes were used and the peer should ask again; nullopt means more
      // bytes are needed.
      if (hangUpRefused_) return Reply{};
      dataMode_ = false;
      Reply r;
      r.bytes = Text("\r\nOK\r\n");
      return r;
    }
    if (!device_) {
      pending.clear();
      return std::nullopt;
    }
    return device_(pending);
  }
  auto end = std::find(pending.begin(), pending.end(), '\r');
  if (end == pending.end()) return std::nullopt;
  std::string line(pending.begin(), end);
  // Only one line is taken per call. From "ATZ\r\nATDT1\r" the first call takes "ATZ", and the
  // next one strips the leftover line feed before "ATDT1".
  pending.erase(pending.begin(), end + 1);
  while (!line.empty() && (line.front() == '\n' || line.front() == ' ')) line.erase(line.begin());
  if (line.empty()) return Reply{};
  // Noted before the deaf check, so a test can still see what an unanswering modem was sent.
  commands_.push_back(line);
  if (deaf_) return Reply{};
  Reply r;
  std::string answer = line + "\r";  // echo
  if (line.rfind("ATD", 0) == 0) {
    r.delayMs = delayMs_;
    switch (result_) {
      case DialResult::kConnect:
        answer += "\r\nCONNECT 9600\r\n";
        // Set while the answer is being built, so InDataMode() can be true before the delayed
        // CONNECT goes out.
        dataMode_ = true;
        break;
      case DialResult::kBusy: answer += "\r\nBUSY\r\n"; break;
      case DialResult::kNoCarrier: answer += "\r\nNO CARRIER\r\n"; break;
      case DialResult::kNoDialtone: answer += "\r\nNO DIALTONE\r\n"; break;
      case DialResult::kNoAnswer: answer += "\r\nNO ANSWER\r\n"; break;
      case DialResult::kError: answer += "\r\nERROR\r\n"; break;
      case DialResult::kSilence: break;
    }
  } else if (line == "ATH" && !hangUpResult_.empty()) {
    answer += "\r\n" + hangUpResult_ + "\r\n";
  } else if (line.rfind("AT", 0) == 0) {
    answer += "\r\nOK\r\n";
  } else {
    return Reply{};
  }
  r.bytes = Text(answer);
  return r;
}

}  // namespace sim
