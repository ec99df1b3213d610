/*
 * Answers queries by their first byte, building each answer from the registered adapters and the
 * faults asked for. Nothing here locks, so adapters and faults are to be set before a client sends
 * its query.
 */
#include "sim/FakeRelayServer.h"

#include <cstring>

namespace sim {

FakeRelayServer::FakeRelayServer() {
  peer_.SetAnswer([this](Bytes& pending) { return OnBytes(pending); });
}

// The cut to 16 keeps the copy in Records() within bytes 10 to 25 of a record; a shorter
// identifier is followed by zeros.
void FakeRelayServer::AddAdapter(const std::string& id) { ids_.push_back(id.substr(0, 16)); }

Bytes FakeRelayServer::Records() const {
  Bytes out;
  for (size_t i = 0; i < ids_.size(); ++i) {
    uint8_t rec[27] = {};
    for (int b = 0; b < 10; ++b) rec[b] = static_cast<uint8_t>(0xA0 + i + b);  // channel data
    std::memcpy(rec + 10, ids_[i].data(), ids_[i].size());
    rec[26] = static_cast<uint8_t>(i);
    out.insert(out.end(), rec, rec + 27);
  }
  return out;
}

Reply FakeRelayServer::Split(Bytes bytes) const {
  Reply r;
  r.bytes = std::move(bytes);
  // One byte goes out, then the pause, then the rest.
  if (splitMs_ > 0 && r.bytes.size() > 1) {
    r.pauseAfter = 1;
    r.pauseMs = splitMs_;
  }
  return r;
}

std::optional<Reply> FakeRelayServer::OnBytes(Bytes& pending) {
  if (pending.empty()) return std::nullopt;
  const uint8_t code = pending[0];
  auto count = [](uint8_t c, int32_t n) {
    Bytes b = {c, 0x01};
    // Low byte first; a count of -1 goes out as FF FF FF FF.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i)));
    return b;
  };
  if (code == 0x00) {
    pending.erase(pending.begin());
    Bytes b = {0x00};
    std::string name = greetingName_;
    name.resize(7, ' ');
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), {1, 2, 0, 7});  // the server's version
    return Split(b);
  }
  // Every code but 0x00 is followed by a second byte, which is dropped unread.
  if (pending.size() < 2) return std::nullopt;
  pending.erase(pending.begin(), pending.begin() + 2);
  const int32_t n = static_cast<int32_t>(ids_.size());
  if (code == 0x01) return Split(count(0x01, hasFirstCount_ ? firstCount_ : hasAnnounced_ ? announced_ : n));
  if (code == 0x02) {
    Bytes b = count(0x02, hasAnnounced_ ? announced_ : n);
    Bytes recs = Records();
    // Stops at zero instead of wrapping: two adapters make 54 bytes, and 60 short leaves none. The
    // announced count does not change.
    recs.resize(recs.size() > shortBy_ ? recs.size() - shortBy_ : 0);
    b.insert(b.end(), recs.begin(), recs.end());
    Reply r = Split(b);
    r.baud = listBaud_;
    if (listBaud_ > 0) r.unpaced = 6;
    return r;
  }
  return Reply{};  // anything else: silence
}

}  // namespace sim
