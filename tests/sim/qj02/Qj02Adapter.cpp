/*
 * Simulates a Qj02 adapter between a client and a meter, along with the links that lead to it.
 * Handle is the centre: it checks a packet's CRC, logs it, applies a planned fault and lets Answer
 * build the reply, asking the installed meter callback where needed. FramedAnswer and StreamAnswer
 * cut packets out of a byte stream for it, UdpAdapterPeer takes one packet per datagram, and
 * RelayServer runs a handshake before handing the stream to an adapter. DeferredAnswers delays or
 * reorders replies from a thread of its own, and ModbusMeter is a meter to put behind the adapter.
 * Each class guards its state with its own mutex, as tests and link threads use them together.
 */
#include "Qj02Adapter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "runtime/Extfunctions.h"

namespace qj02sim {

namespace {

// Packet fields and the CRC are little-endian: bytes 0x34 0x12 give 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Add16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Three bytes are the least that can hold a command and its CRC; the size test also keeps the
// subtraction from wrapping.
bool GoodCrc(const Bytes& p) {
  return p.size() >= 3 && CalcCrc16(p.data(), static_cast<int32_t>(p.size() - 2)) == Word(p.data() + p.size() - 2);
}

}  // namespace

Bytes WithCrc(Bytes packet) {
  Add16(packet, CalcCrc16(packet.data(), static_cast<int32_t>(packet.size())));
  return packet;
}

// Flags and escapes inside the packet must not look like frame marks, so they and the control
// bytes go out as 0x7D and the byte with bit 5 flipped: 0x7E becomes 7D 5E, 0x03 becomes 7D 23.
// The CRC is part of the packet and is escaped too.
Bytes Frame(const Bytes& packet) {
  Bytes out{0x7E};
  for (uint8_t b : packet) {
    if (b < 0x20 || b == 0x7D || b == 0x7E) {
      out.push_back(0x7D);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

// Gives the full packet length with the CRC, 0 while too few bytes have come to tell, and -1 for
// an unknown command.
int32_t CommandLength(const Bytes& b) {
  if (b.empty()) return 0;
  switch (b[0]) {
    case 0x00: return 3;
    case 0x02: return 4;
    case 0x01:
    case 0x03:
    case 0x12: return 6;
    case 0x05: return 11;
    case 0x10:
    case 0x20: return 13;
    case 0x11:
    // Nine bytes surround the data: command, id, two more bytes, length and CRC. A length of 8
    // gives 17.
    case 0x21: return b.size() < 7 ? 0 : Word(&b[5]) + 9;
    // The field counts operation pairs of two bytes, so 3 pairs make 2 * 3 + 7 = 13 bytes.
    case 0x40: return b.size() < 5 ? 0 : 2 * Word(&b[3]) + 7;
    case 0x50: return b.size() < 5 ? 0 : Word(&b[3]) + 7;
    default: return -1;
  }
}

// ---- the adapter ----------------------------------------------------------------

Qj02Adapter::Qj02Adapter() = default;

void Qj02Adapter::SetType(const std::string& type) {
  std::lock_guard<std::mutex> l(mu_);
  type_ = type;
}
void Qj02Adapter::SetId(const std::string& id) {
  std::lock_guard<std::mutex> l(mu_);
  id_ = id;
}
std::string Qj02Adapter::Id() const {
  std::lock_guard<std::mutex> l(mu_);
  return id_;
}
void Qj02Adapter::SetPassword(const std::string& password) {
  std::lock_guard<std::mutex> l(mu_);
  password_ = password;
}
void Qj02Adapter::SetMeter(Meter meter) {
  std::lock_guard<std::mutex> l(mu_);
  meter_ = std::move(meter);
}
void Qj02Adapter::SetPortMeter(PortMeter meter) {
  std::lock_guard<std::mutex> l(mu_);
  portMeter_ = std::move(meter);
}
MeterPort Qj02Adapter::Port() const {
  std::lock_guard<std::mutex> l(mu_);
  return port_;
}
void Qj02Adapter::AddFault(const Fault& f) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back({f});
}
void Qj02Adapter::ClearFaults() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}
void Qj02Adapter::SetSplitPause(int ms) {
  std::lock_guard<std::mutex> l(mu_);
  splitMs_ = ms;
}
int Qj02Adapter::SplitPause() const {
  std::lock_guard<std::mutex> l(mu_);
  return splitMs_;
}
void Qj02Adapter::SetJoin(bool join) {
  std::lock_guard<std::mutex> l(mu_);
  join_ = join;
}
bool Qj02Adapter::Join() const {
  std::lock_guard<std::mutex> l(mu_);
  return join_;
}

std::vector<uint8_t> Qj02Adapter::Commands() const {
  std::lock_guard<std::mutex> l(mu_);
  return commands_;
}

int Qj02Adapter::Count(uint8_t type) const {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(std::count(commands_.begin(), commands_.end(), type));
}

Bytes Qj02Adapter::LastPacket(uint8_t type) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = last_.find(type);
  return it == last_.end() ? Bytes{} : it->second;
}

// The first fault in order of adding that fits wins, and later ones do not count that packet. The
// caller holds mu_ and passes a packet that is not empty.
bool Qj02Adapter::TakeFault(const Bytes& packet, Fault& out) {
  for (Active& a : faults_) {
    if (a.f.command >= 0 && a.f.command != packet[0]) continue;
    if (!a.f.match.empty() &&
        std::search(packet.begin(), packet.end(), a.f.match.begin(), a.f.match.end()) == packet.end())
      continue;
    // A used-up fault is passed over before its counter moves, so a later fault for the same
    // command can take effect.
    if (a.f.count >= 0 && a.applied >= a.f.count) continue;
    // Only packets that fit are counted. With skip 2 and count 1 the first two pass and the third
    // gets the fault.
    if (a.seen++ < a.f.skip) continue;
    ++a.applied;
    out = a.f;
    return true;
  }
  return false;
}

// Gives at most one answer; an empty list means silence. The lock is held while the meter callback
// runs, so a callback must not call back into this adapter's locking methods: the mutex is not
// recursive.
std::vector<Bytes> Qj02Adapter::Handle(const Bytes& packet) {
  std::lock_guard<std::mutex> l(mu_);
  // A spoiled packet is dropped before logging, so Commands and Count show only packets with a
  // good CRC.
  if (packet.empty() || !GoodCrc(packet)) return {};
  const uint8_t type = packet[0];
  commands_.push_back(type);
  last_[type] = packet;
  Fault f;
  const bool faulty = TakeFault(packet, f);
  // Silence and Error end here, before Answer, so the meter is not asked and nothing is stored for
  // command 0x03.
  if (faulty && f.kind == Fault::Silence) return {};
  if (faulty && f.kind == Fault::Error) {
    Bytes e{static_cast<uint8_t>(type | 0x80)};
    Add16(e, packet.size() >= 3 ? Word(&packet[1]) : 0);
    e.push_back(f.code);
    return {WithCrc(e)};
  }
  Bytes answer = Answer(packet);
  if (answer.empty()) return {};
  // Lose comes after Answer: the meter has been asked and its reply stored, so the client can
  // still fetch it with 0x03.
  if (faulty && f.kind == Fault::Lose) return {};
  // Spoils this copy only; the one kept in answers_ stays good for a repeat.
  if (faulty && f.kind == Fault::BadCrc) answer.back() ^= 0xFF;
  return {answer};
}

uint32_t BaudOfCode(uint8_t code) {
  static constexpr uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  // Code 3 gives 9600; codes from 8 up fall back to 19200.
  return code < 8 ? kBauds[code] : 19200;
}

// Runs under the lock taken in Handle. Fields are read by fixed offset, so the packet must have
// the length CommandLength gives for its command. An empty result means no answer.
Bytes Qj02Adapter::Answer(const Bytes& p) {
  const uint8_t type = p[0];
  Bytes a{type};
  switch (type) {
    case 0x00: {
      std::string t = type_;
      // resize cuts as well as pads, which keeps the answer at 28 bytes: command, 4 of type, 5
      // fixed, 16 of id and the CRC.
      t.resize(4, ' ');
      a.insert(a.end(), t.begin(), t.end());
      a.insert(a.end(), {1, 0, 0, 0, 0});  // version and reserve, not read
      std::string id = id_;
      id.resize(16, '\0');
      a.insert(a.end(), id.begin(), id.end());
      return WithCrc(a);
    }
    case 0x12:
      // Two bits for each line: 0x06 gives dtr 2 and rts 1.
      port_.dtr = p[3] & 3;
      port_.rts = (p[3] >> 2) & 3;
      a.insert(a.end(), p.begin() + 1, p.end() - 2);
      return WithCrc(a);
    case 0x01:
    case 0x02:
      a.insert(a.end(), p.begin() + 1, p.end() - 2);
      return WithCrc(a);
    case 0x03: {
      // Repeats the stored answer byte for byte without asking the meter again. An id with nothing
      // stored gets error 0x83 with code 2.
      auto it = answers_.find(Word(&p[2]));
      if (it != answers_.end()) return it->second;
      Bytes e{0x83};
      Add16(e, Word(&p[2]));
      e.push_back(2);
      return WithCrc(e);
    }
    case 0x05: {
      std::string pw = password_;
      // Both sides are compared as eight bytes filled up with zeros, so a longer password counts
      // only by its first eight.
      pw.resize(8, '\0');
      a.push_back(std::equal(pw.begin(), pw.end(), p.begin() + 1) ? 1 : 0);
      return WithCrc(a);
    }
    case 0x10:
    case 0x20:
      port_.baud = BaudOfCode(p[3]);
      port_.answerMs = Word(&p[4]);
      port_.interByteMs = Word(&p[6]);
      // Counts each such command, even one that sets the same speed again.
      ++port_.speedChanges;
      a.insert(a.end(), p.begin() + 1, p.end() - 2);  // id and the eight parameter bytes
      return WithCrc(a);
    case 0x11:
    case 0x21:
    case 0x50:
    case 0x40: {
      const uint16_t id = Word(&p[1]);
      Bytes data;
      if (type == 0x40) {
        // An operation list goes to the plain meter only; the port meter is not used for it.
        data = RunNrvList(meter_, &p[5], static_cast<size_t>(Word(&p[3])) * 2);
      } else {
        // The request starts after the length field, which 0x11 and 0x21 have two bytes further on
        // than 0x50.
        const size_t at = type == 0x50 ? 5 : 7;
        Bytes request(p.begin() + static_cast<long>(at), p.end() - 2);
        // The port meter goes first and sees the current line settings, so its reply can depend on
        // them.
        if (portMeter_)
          data = portMeter_(request, port_);
        else if (meter_)
          data = meter_(request);
      }
      Add16(a, id);
      // Commands 0x11 and 0x21 return the request length ahead of the reply length. A request of 8
      // bytes with 9 in reply gives 1 + 2 + 2 + 2 + 9 + 2 = 18 bytes.
      if (type != 0x40 && type != 0x50) Add16(a, static_cast<uint16_t>(Word(&p[5])));
      Add16(a, static_cast<uint16_t>(data.size()));
      a.insert(a.end(), data.begin(), data.end());
      a = WithCrc(a);
      // Stored even when the meter gave nothing (length 0); a later request with the same id
      // replaces it.
      answers_[id] = a;
      return a;
    }
    default: return {};
  }
}

// Runs a list of operation and argument bytes: 3 queues a request byte, 7 sends the queue and
// takes that many reply bytes, 8 repeats the last request. Other operations are ignored. count is
// in bytes, not pairs, and an odd last byte is left out.
Bytes RunNrvList(const Meter& meter, const uint8_t* pairs, size_t count) {
  Bytes out, queued, lastRequest;
  size_t lastTake = 0;
  auto ask = [&](const Bytes& request, size_t take) {
    Bytes reply = meter ? meter(request) : Bytes{};
    // The echo is required but not passed on, hence the one byte more. A short reply adds nothing
    // to the output.
    if (reply.size() < take + 1) return false;
    out.insert(out.end(), reply.begin() + 1, reply.begin() + 1 + static_cast<long>(take));
    return true;
  };
  for (size_t i = 0; i + 1 < count; i += 2) {
    const uint8_t op = pairs[i], arg = pairs[i + 1];
    if (op == 3) queued.push_back(arg);
    if (op == 7) {
      lastRequest = queued;
      lastTake = arg;
      queued.clear();
      // A failed request ends the whole list; what was gathered before it is still returned.
      if (!ask(lastRequest, lastTake)) break;
    }
    if (op == 8)
      for (int k = 0; k < arg; ++k) {
        // Page requests must alternate, as the same byte again would repeat the page. The list 3
        // 12, 7 24, 8 2 sends 12, 11, 10 and gathers 3 * 24 = 72 bytes.
        if (lastRequest.size() == 1 && (lastRequest[0] == 7 || (lastRequest[0] >= 10 && lastRequest[0] <= 12)))
          lastRequest[0] = lastRequest[0] == 11 ? 10 : 11;
        // Leaves only the repeat loop; the operations after it still run.
        if (!ask(lastRequest, lastTake)) break;
      }
  }
  return out;
}

// ---- answer functions ---------------------------------------------------------------

namespace {
sim::Reply MakeReply(Qj02Adapter& adapter, Bytes bytes) {
  sim::Reply r;
  r.bytes = std::move(bytes);
  const int pause = adapter.SplitPause();
  if (pause > 0 && r.bytes.size() > 1) {
    // An answer of 9 bytes pauses after the fourth. A single byte cannot be split.
    r.pauseAfter = r.bytes.size() / 2;
    r.pauseMs = pause;
  }
  return r;
}

// Holds an answer back when answers are to be joined, and sends it with
// the next one.
sim::AnswerFn Joining(Qj02Adapter& adapter, std::function<std::optional<Bytes>(Bytes&)> take) {
  // Shared, so that copies of the returned function see the same held answer. The adapter is
  // captured by reference and must outlive the function.
  auto held = std::make_shared<Bytes>();
  return [&adapter, take, held](Bytes& pending) -> std::optional<sim::Reply> {
    std::optional<Bytes> out = take(pending);
    if (!out) return std::nullopt;
    // Only an answer with bytes is held. The empty reply says the request was taken, while an
    // empty optional would mean that more bytes are needed.
    if (adapter.Join() && held->empty() && !out->empty()) {
      *held = *out;
      return sim::Reply{};
    }
    // A held answer goes first, also when joining was switched off meanwhile or the new answer is
    // empty, so it is not lost.
    Bytes all = *held;
    held->clear();
    all.insert(all.end(), out->begin(), out->end());
    return MakeReply(adapter, all);
  };
}
}  // namespace

sim::AnswerFn FramedAnswer(Qj02Adapter& adapter) {
  return Joining(adapter, [&adapter](Bytes& pending) -> std::optional<Bytes> {
    while (!pending.empty() && pending.front() == 0x7E) pending.erase(pending.begin());
    // Opening flags are already gone, so the next flag closes the frame. Without one the bytes
    // stay in pending for the next call.
    auto end = std::find(pending.begin(), pending.end(), 0x7E);
    if (pending.empty() || end == pending.end()) return std::nullopt;
    Bytes packet;
    bool esc = false;
    for (auto it = pending.begin(); it != end; ++it) {
      if (*it == 0x7D) {
        esc = true;
        continue;
      }
      // Undoes Frame: 7D 5E gives 0x7E again.
      packet.push_back(esc ? (*it ^ 0x20) : *it);
      esc = false;
    }
    // The closing flag goes too. If the next frame has its own opening flag, the loop at the top
    // drops it.
    pending.erase(pending.begin(), end + 1);
    Bytes out;
    for (const Bytes& a : adapter.Handle(packet)) {
      Bytes f = Frame(a);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  });
}

sim::AnswerFn StreamAnswer(Qj02Adapter& adapter) {
  return Joining(adapter, [&adapter](Bytes& pending) -> std::optional<Bytes> {
    const int32_t need = CommandLength(pending);
    if (need < 0) {
      // With no length for the command the start of the next packet cannot be found, so everything
      // received is dropped.
      pending.clear();
      return std::nullopt;
    }
    if (need == 0 || pending.size() < static_cast<size_t>(need)) return std::nullopt;
    // Takes one packet and leaves the bytes after it in pending for another call.
    Bytes packet(pending.begin(), pending.begin() + need);
    pending.erase(pending.begin(), pending.begin() + need);
    Bytes out;
    for (const Bytes& a : adapter.Handle(packet)) out.insert(out.end(), a.begin(), a.end());
    return out;
  });
}

// ---- UDP ----------------------------------------------------------------------

namespace {
int BindLoopbackUdp(int* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
  // The port was left at 0, so the system chose a free one; it is read back here.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (port) *port = ntohs(a.sin_port);
  return fd;
}
}  // namespace

UdpAdapterPeer::UdpAdapterPeer(Qj02Adapter& adapter) : adapter_(adapter) {
  fd_ = BindLoopbackUdp(&port_);
  // A second socket has another port, so what SendForeign sends comes from a source the client did
  // not address.
  foreignFd_ = BindLoopbackUdp(nullptr);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, as Run uses the sockets and the wake-up descriptor at once.
  thread_ = std::thread([this] { Run(); });
}

UdpAdapterPeer::~UdpAdapterPeer() {
  // The flag is set before the wake-up, so the loop sees it on leaving poll. The descriptors are
  // closed only after the join, when Run no longer uses them.
  stop_ = true;
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(fd_);
  ::close(foreignFd_);
  ::close(wakeFd_);
}

// Goes to the sender of the last datagram, so it needs one received before.
void UdpAdapterPeer::Send(const Bytes& bytes) {
  std::lock_guard<std::mutex> l(mu_);
  ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client_), clientLen_);
}

void UdpAdapterPeer::SendForeign(const Bytes& bytes) {
  std::lock_guard<std::mutex> l(mu_);
  ::sendto(foreignFd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client_), clientLen_);
}

void UdpAdapterPeer::Run() {
  uint8_t buf[65536];
  while (!stop_) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The timeout makes the loop look at stop_ at least every 200 ms even without a wake-up.
    if (::poll(p, 2, 200) <= 0 || stop_) continue;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    ++datagrams_;
    {
      std::lock_guard<std::mutex> l(mu_);
      // The lock covers only the address: Send takes the same mutex, and holding it further would
      // deadlock.
      client_ = from;
      clientLen_ = len;
    }
    std::vector<Bytes> answers = adapter_.Handle(Bytes(buf, buf + n));
    if (adapter_.Join() && answers.size() > 1) {
      Bytes all;
      for (const Bytes& a : answers) all.insert(all.end(), a.begin(), a.end());
      answers = {all};
    }
    for (const Bytes& a : answers) Send(a);
  }
}

// ---- relay server -----------------------------------------------------------------

RelayServer::RelayServer() {
  peer_.SetAnswer([this](Bytes& pending) { return OnBytes(pending); });
}

void RelayServer::AddAdapter(Qj02Adapter& adapter) {
  std::lock_guard<std::mutex> l(mu_);
  // The key is the id at this moment; a later SetId does not change it. Only a pointer is kept, so
  // the adapter must outlive the server's use of it.
  adapters_[adapter.Id()] = &adapter;
}
void RelayServer::SetGreetingName(const std::string& name) {
  std::lock_guard<std::mutex> l(mu_);
  name_ = name;
}
void RelayServer::SetShortGreeting(bool s) {
  std::lock_guard<std::mutex> l(mu_);
  short_ = s;
}
void RelayServer::SetRefuseClient(bool refuse) {
  std::lock_guard<std::mutex> l(mu_);
  refuse_ = refuse;
}
void RelayServer::SetAssociateAs(const std::string& id) {
  std::lock_guard<std::mutex> l(mu_);
  associateAs_ = id;
}
void RelayServer::SetDataAnswer(std::function<sim::AnswerFn(Qj02Adapter&)> make) {
  std::lock_guard<std::mutex> l(mu_);
  makeAnswer_ = std::move(make);
}

Bytes RelayServer::ClientInfo() const {
  std::lock_guard<std::mutex> l(mu_);
  return clientInfo_;
}

// Walks the handshake one step per call: greeting, client info, association, then data. Each step
// waits for its full length and removes just its own bytes, so requests sent together are not
// lost.
std::optional<sim::Reply> RelayServer::OnBytes(Bytes& pending) {
  std::lock_guard<std::mutex> l(mu_);
  if (pending.empty()) return std::nullopt;
  switch (state_) {
    case kGreeting: {
      // One byte of any value brings the greeting: a zero, seven name characters and four bytes,
      // 12 in all or 11 when short.
      pending.erase(pending.begin());
      Bytes g{0x00};
      std::string name = name_;
      name.resize(7, ' ');
      g.insert(g.end(), name.begin(), name.end());
      g.insert(g.end(), {2, 1, 0, 14});
      if (short_) g.pop_back();
      state_ = kClient;
      return sim::Reply{g};
    }
    case kClient: {
      if (pending.size() < 11) return std::nullopt;
      clientInfo_.assign(pending.begin() + 1, pending.begin() + 11);
      Bytes r(pending.begin(), pending.begin() + 11);
      pending.erase(pending.begin(), pending.begin() + 11);
      // A refusal changes only the first byte of the echo; the state still moves on.
      if (refuse_) r[0] = 0x11;
      state_ = kAssociate;
      return sim::Reply{r};
    }
    case kAssociate: {
      if (pending.size() < 17) return std::nullopt;
      std::string id(pending.begin() + 1, pending.begin() + 17);
      pending.erase(pending.begin(), pending.begin() + 17);
      // Cuts the id at its first zero, since the map keys carry no padding and would not match the
      // 16-byte field.
      id = id.c_str();
      Bytes r{0x03};
      std::string answerId;
      auto it = adapters_.find(id);
      if (it != adapters_.end()) {
        bound_ = it->second;
        // The answer function is made once, here, so a later SetDataAnswer does not affect an
        // association already made.
        boundAnswer_ = makeAnswer_ ? makeAnswer_(*bound_) : StreamAnswer(*bound_);
        state_ = kData;
        // Changes only the id reported to the client; the adapter bound is still the one asked
        // for.
        answerId = associateAs_.empty() ? id : associateAs_;
      }
      // An unknown id is answered with 16 zeros and the state stays, so the client can try
      // another.
      answerId.resize(16, '\0');
      r.insert(r.end(), answerId.begin(), answerId.end());
      return sim::Reply{r};
    }
    case kData: return boundAnswer_(pending);
  }
  return std::nullopt;
}

// ---- deferred answers ----------------------------------------------------------------

DeferredAnswers::DeferredAnswers(sim::StreamPeer& peer, int delayMs)
    : peer_(peer), delayMs_(delayMs), thread_([this] { Run(); }) {}

DeferredAnswers::~DeferredAnswers() { Stop(); }

void DeferredAnswers::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Set under the lock, so Run cannot miss the notification between testing the flag and
    // starting to wait. Answers still queued are not sent.
    stop_ = true;
  }
  cv_.notify_all();
  // Joined without the lock, which Run needs to leave its wait. A second call finds nothing to
  // join.
  if (thread_.joinable()) thread_.join();
}

// n counts meter answers from the first one wrapped, not from this call; 0 holds none.
void DeferredAnswers::HoldBack(int n) {
  std::lock_guard<std::mutex> l(mu_);
  holdBack_ = n;
}

int DeferredAnswers::MeterAnswers() const {
  std::lock_guard<std::mutex> l(mu_);
  return meterAnswers_;
}

sim::AnswerFn DeferredAnswers::Wrap(sim::AnswerFn inner) {
  return [this, inner](Bytes& pending) -> std::optional<sim::Reply> {
    std::optional<sim::Reply> r = inner(pending);
    if (!r || r->bytes.empty()) return r;
    {
      std::lock_guard<std::mutex> l(mu_);
      // The test reads the command byte, so the inner function must give unframed answers; a
      // framed one starts with 0x7E and would not count.
      const bool meterPacket = r->bytes[0] == 0x11 || r->bytes[0] == 0x21;
      // The held answer is queued right behind the next meter answer: with n = 2 the order is 1,
      // 3, 2. Other answers in between pass and do not release it.
      if (meterPacket && ++meterAnswers_ == holdBack_) {
        held_ = *r;
        return sim::Reply{};
      }
      const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs_);
      // One delay serves all answers, so the queue stays in order of time and Run need look only
      // at its front.
      due_.push_back({at, *r});
      if (meterPacket && held_ && meterAnswers_ > holdBack_) {
        due_.push_back({at, *held_});
        held_.reset();
      }
    }
    cv_.notify_all();
    return sim::Reply{};
  };
}

void DeferredAnswers::Run() {
  std::unique_lock<std::mutex> l(mu_);
  while (!stop_) {
    if (due_.empty()) {
      cv_.wait(l);
      continue;
    }
    const auto at = due_.front().at;
    if (std::chrono::steady_clock::now() < at) {
      // Also wakes early for a new answer or Stop; the loop then tests everything again.
      cv_.wait_until(l, at);
      continue;
    }
    sim::Reply r = std::move(due_.front().reply);
    due_.erase(due_.begin());
    // Unlocked while sending, so that Wrap and Stop need not wait for the peer.
    l.unlock();
    peer_.Push(r);
    l.lock();
  }
}

// ---- Modbus meter ---------------------------------------------------------------

Bytes ModbusMeter::Answer(const Bytes& q) {
  std::lock_guard<std::mutex> l(mu_);
  // Counts each request, also those left unanswered below for a bad CRC or a foreign address.
  ++requests_;
  if (q.size() < 8 || !GoodCrc(q) || q[0] != address_) return {};
  const uint16_t reg = static_cast<uint16_t>(q[2] << 8 | q[3]);
  const uint16_t value = static_cast<uint16_t>(q[4] << 8 | q[5]);
  Bytes a{q[0], q[1]};
  if (q[1] == 3) {
    // At most 125 registers, as their 250 bytes must fit the one-byte count; other numbers get
    // exception 3.
    if (value == 0 || value > 125) return WithCrc({q[0], 0x83, 3});
    a.push_back(static_cast<uint8_t>(value * 2));
    for (uint16_t i = 0; i < value; ++i) {
      const uint16_t r = static_cast<uint16_t>(reg + i);
      auto it = registers_.find(r);
      // A register never written reads as its own number, 0x0102 as bytes 01 02, so a wrong
      // address shows in the data.
      const uint16_t v = it == registers_.end() ? r : it->second;
      a.push_back(static_cast<uint8_t>(v >> 8));
      a.push_back(static_cast<uint8_t>(v));
    }
    return WithCrc(a);
  }
  if (q[1] == 6) {
    registers_[reg] = value;
    // A write is confirmed by sending the request back, its CRC included.
    return Bytes(q.begin(), q.begin() + 8);
  }
  return WithCrc({q[0], static_cast<uint8_t>(q[1] | 0x80), 1});
}

}  // namespace qj02sim
