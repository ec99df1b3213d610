#pragma once

// The far end of a link for tests: a simulated device or peer that reads
// what the code under test sends and answers through an answer function, in
// a thread of its own. The same peer runs over a pseudo-terminal (the
// serial line) or over a loopback TCP connection.
//
// A device simulator plugs in as an AnswerFn: it receives the bytes that
// came and were not yet consumed, takes one whole request off the front and
// returns the Reply, or returns nothing while the request is incomplete.
// The Reply decides the pacing (a baud rate), the silence before the
// answer, pauses inside it, and whether the link drops after it; a bad
// checksum or a short answer are simply the bytes the simulator returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

struct Reply {
  Bytes bytes;
  int delayMs = 0;         // silence before the first byte
  int baud = 0;            // 10 bit times per byte at this rate; 0: the peer's rate
  size_t pauseAfter = 0;   // when > 0: pause after this many bytes ...
  int pauseMs = 0;         // ... for this long
  bool dropLink = false;   // close the link after the bytes went out
  // Last, so that the replies written field by field keep their meaning.
  size_t unpaced = 0;      // this many first bytes go at once, the rest at the rate
};

// Returns a reply for one whole request at the front of pending (and
// removes that request from it), or nothing when more bytes are needed. A
// request that deserves silence is removed and answered with empty bytes.
using AnswerFn = std::function<std::optional<Reply>(Bytes& pending)>;

// Answers every request of requestSize bytes with the reply (a silent peer
// when the reply is empty).
AnswerFn FixedAnswer(size_t requestSize, Reply reply);
// Answers every chunk with the same bytes (echo).
AnswerFn EchoAnswer();
// Keeps every byte and never answers.
AnswerFn SilentAnswer();

// What a peer's replies took on the line, as it paced them: the answer bytes
// at their baud rate (a byte is on the far side ten bit times after it
// started), the silences before answers (the device's turnaround) and the
// pauses inside them. A benchmark's line time.
struct PacedTime {
  int64_t bytes = 0;          // answer bytes sent at a baud rate
  double wireSeconds = 0;     // those bytes at their rate
  double turnaroundSeconds = 0;
  double pauseSeconds = 0;
  int replies = 0;
  // How much later than its schedule the simulator's thread still wrote
  // the last byte of its answers (a loaded machine); not line time.
  double lateSeconds = 0;
  // When the last byte of the last answer went out.
  std::chrono::steady_clock::time_point lastByteAt{};
  // When the first request's first bytes came, and the time the far side
  // took between the last byte of an answer and the first bytes of its
  // next request, summed (the host's own time between exchanges; not line
  // time).
  std::chrono::steady_clock::time_point firstRequestAt{};
  double hostGapSeconds = 0;
  int hostGaps = 0;
  double Seconds() const { return wireSeconds + turnaroundSeconds + pauseSeconds; }
};

class StreamPeer {
 public:
  virtual ~StreamPeer();
  StreamPeer(const StreamPeer&) = delete;
  StreamPeer& operator=(const StreamPeer&) = delete;

  void SetAnswer(AnswerFn answer);
  // The pacing of replies that do not name a rate (0: at once).
  void SetBaud(int baud);

  // Everything received since the start (or the last ClearReceived).
  Bytes Received() const;
  void ClearReceived();
  // Waits until at least n bytes were received; false after ms.
  bool WaitReceived(size_t n, int ms) const;
  // Every byte taken off the link since the start (ClearReceived does not
  // reset it).
  uint64_t Taken() const;
  // Waits until the peer has taken n bytes in all and has answered them
  // (the replies to them are out, or their silence decided): the state to
  // wait for before counting the requests a simulator saw, since a
  // pseudo-terminal holds what was written until the peer's thread reads
  // it. False after ms (a hang).
  bool WaitHandled(uint64_t n, int ms) const;
  // Waits until n replies (answers and pushes) have gone out in all: their
  // bytes are on the far side's line. False after ms (a hang).
  bool WaitReplied(int n, int ms) const;

  // Sends bytes without a request (once a connection is up).
  void Push(const Reply& reply);
  // The line time of every reply paced so far.
  PacedTime Paced() const;
  // Closes the link now (the TCP peer accepts a new connection afterwards).
  void Drop();
  // Whether a connection is up (always true for the pseudo-terminal until
  // dropped).
  bool Connected() const { return connected_.load(); }
  // How many connections were accepted (TCP).
  int Accepted() const { return accepted_.load(); }

 protected:
  StreamPeer();
  // Starts the thread over a connected descriptor (connFd) or a listening
  // one (listenFd).
  void Start(int connFd, int listenFd);
  void Stop();

 private:
  void Run();
  // `asked`: when the request was complete (the schedule counts from it).
  void SendReply(int fd, const Reply& r, std::chrono::steady_clock::time_point asked);
  void Wake();
  void CloseConn();

  int wakeFd_ = -1;
  int connFd_ = -1;
  int listenFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> baud_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  AnswerFn answer_;
  Bytes pending_;
  Bytes received_;
  uint64_t taken_ = 0;    // bytes read off the link in all
  uint64_t handled_ = 0;  // of those, the ones answered
  PacedTime paced_;
  bool answered_ = false;  // an answer went out since the last request came
  std::deque<Reply> pushes_;
  bool dropRequested_ = false;
};

// A pseudo-terminal pair: the code under test opens SlavePath() as its
// serial port; the peer answers on the master side.
class PtyPeer : public StreamPeer {
 public:
  PtyPeer();
  ~PtyPeer() override;
  const std::string& SlavePath() const { return slavePath_; }
  // Waits until the line's far side (the port under test) holds at least n
  // bytes it has not read: the terminal hands what the peer wrote on a
  // moment later. False after ms (a hang).
  bool WaitUnread(size_t n, int ms) const;

 private:
  int slaveFd_ = -1;
  std::string slavePath_;
};

// A loopback TCP server that serves one connection at a time.
class TcpPeer : public StreamPeer {
 public:
  TcpPeer();
  // Listens on a loopback address of its own (127.0.0.x).
  explicit TcpPeer(const std::string& address);
  ~TcpPeer() override;
  int Port() const { return port_; }

 private:
  int port_ = 0;
};

// A free loopback TCP port where nothing listens (for refused connects).
int UnusedTcpPort();

}  // namespace sim
