#pragma once

// Socket classes over BSD sockets.
//
// TAsyncSocket is a non-blocking TCP/UDP socket whose network events
// (read, write, out-of-band, accept, connect, close) reach six virtual event
// functions and their handlers. The events are produced and dispatched in
// the thread that constructed the socket: PumpEvents (or a wait of
// TSyncSocket) watches the socket there and delivers them through the
// socket's own message queue, so handlers always run in the owning thread.
//
// TSyncSocket adds blocking operations bounded by a first-byte and an
// inter-byte time-out; Receive, Send and ConnectAddr may run in any thread,
// and a cancel event ends them at once from another thread.
//
// Nothing here throws: failures return false or -1 and set the calling
// thread's socket error (SocketLastError).

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "runtime/Export.h"
#include "runtime/net/CancelEvent.h"
#include "runtime/events/MessageQueue.h"

namespace dortex {

// Socket errors of the suite.
enum SocketError : int32_t {
  kSockOk = 0,
  kSockWouldBlock = 1,   // nothing to do now (a receive time-out ends with it)
  kSockInvalid = 2,      // bad argument, address that is no dotted IPv4 one, name that does not resolve
  kSockInProgress = 3,   // a wait of the socket runs
  kSockTimedOut = 4,     // a wait or a connection timed out
  kSockNetDown = 5,      // the connection was closed during a wait
  kSockInterrupted = 6,  // the wait or the transfer was cancelled
  kSockRefused = 7,      // the peer refused the connection
  kSockUnreachable = 8,  // no route to the peer
  kSockClosed = 9,       // the peer closed the connection
  kSockNotOpen = 10,     // no socket is open
  kSockSystem = 11,      // another failure of the system
};

DORTEX_API const char* SocketErrorText(int32_t error);
// The calling thread's last socket error.
DORTEX_API int32_t SocketLastError();
DORTEX_API void SetSocketLastError(int32_t error);
// The IPv4 address and port of a host: a dotted address as it is, a name
// resolved (its first address). False for an empty or unknown host.
DORTEX_API bool ResolveIPv4(const std::string& host, int port, sockaddr_in* out);
// The socket error that a system errno value stands for.
DORTEX_API int32_t SocketErrorFromErrno(int e);

// Network events, and the message that carries them: wparam the socket,
// lparam the event in the low word and the error in the high word.
inline constexpr int32_t FD_READ = 1;
inline constexpr int32_t FD_WRITE = 2;
inline constexpr int32_t FD_OOB = 4;
inline constexpr int32_t FD_ACCEPT = 8;
inline constexpr int32_t FD_CONNECT = 16;
inline constexpr int32_t FD_CLOSE = 32;
inline constexpr int32_t FD_ALL_EVENTS = 63;
inline constexpr uint32_t kSocketMessage = 1124;

inline intptr_t MakeSocketEvent(int32_t event, int32_t error) {
  return static_cast<intptr_t>((static_cast<uint32_t>(error) << 16) | (static_cast<uint32_t>(event) & 0xFFFF));
}

class TAsyncSocket;
using TSocketEvent = std::function<void(TAsyncSocket* sender, int32_t error)>;

class DORTEX_API TAsyncSocket {
 public:
  TAsyncSocket();
  virtual ~TAsyncSocket();
  TAsyncSocket(const TAsyncSocket&) = delete;
  TAsyncSocket& operator=(const TAsyncSocket&) = delete;

  bool Socket(int type = SOCK_STREAM, int protocol = 0, int family = AF_INET);
  bool CreateWithEvents(int port, const std::string& address, int32_t eventMask, int type = SOCK_STREAM,
                        int protocol = 0);
  bool Create(int port = 0, const std::string& address = "0", int type = SOCK_STREAM, int protocol = 0);
  bool AsyncSelect(int32_t eventMask);
  bool Bind(int port, const std::string& address);
  bool Listen(int backlog = 5);
  bool IOCtl(unsigned long command, void* argument);
  bool Connect(const std::string& host, int port);
  int32_t BytesWaiting();

  virtual bool Accept(TAsyncSocket& target, sockaddr* address = nullptr, socklen_t* length = nullptr);
  virtual void Close();
  virtual int32_t Receive(void* buffer, int32_t n, int flags = 0);
  virtual int32_t Send(const void* data, int32_t n, int flags = 0);
  virtual void DoAccept(int32_t error);
  virtual void DoClose(int32_t error);
  virtual void DoConnect(int32_t error);
  virtual void DoOutOfBandData(int32_t error);
  virtual void DoReceive(int32_t error);
  virtual void DoSend(int32_t error);
  virtual bool ConnectAddr(const sockaddr* address, socklen_t length);
  virtual int32_t ReceiveFrom(void* buffer, int32_t n, sockaddr* address, socklen_t* length, int flags = 0);
  virtual int32_t SendTo(const void* data, int32_t n, const sockaddr* address, socklen_t length, int flags = 0);

  // Watches the socket for the selected events for at most ms (0: a look;
  // -1: until one comes) and dispatches every event waiting, in this
  // thread. Returns how many were dispatched. Runs in the owning thread only
  // (elsewhere it does nothing and returns -1).
  int PumpEvents(int ms);
  // The window procedure: dispatches one socket message.
  void OnSocketMessage(const Message& m);

  // The local port after a bind (0 when unknown).
  int LocalPort() const;
  bool InOwnerThread() const { return std::this_thread::get_id() == owner_; }

  int Handle = -1;
  // Where the socket's messages wait for their dispatch in the owning thread.
  MessageQueue Window;
  TSocketEvent OnAccept, OnClose, OnConnect, OnOutOfBand, OnReceive, OnSend;

 protected:
  // Looks at the socket (at most ms) and queues the events that became due.
  void CollectEvents(int ms, int extraFd = -1);
  void ClearHandlers();

  std::thread::id owner_;
  int32_t eventMask_ = 0;
  // Notification state; the transfer functions re-arm events from the
  // thread that transfers, the owning thread reports them.
  std::atomic<bool> listening_{false};
  std::atomic<bool> connecting_{false};
  std::atomic<bool> readArmed_{true};
  std::atomic<bool> writeArmed_{false};
  std::atomic<bool> acceptArmed_{true};
  std::atomic<bool> oobArmed_{true};
  std::atomic<bool> closeSent_{false};
};

class DORTEX_API TSyncSocket : public TAsyncSocket {
 public:
  TSyncSocket(int32_t firstByteTimeout, int32_t interByteTimeout);
  ~TSyncSocket() override;

  void SetTimeouts(int32_t firstByte, int32_t interByte) {
    FirstByteTimeout = firstByte;
    InterByteTimeout = interByte;
  }
  void GetTimeouts(int32_t* firstByte, int32_t* interByte) const {
    if (firstByte) *firstByte = FirstByteTimeout;
    if (interByte) *interByte = InterByteTimeout;
  }

  void CancelWait();
  bool WaitForEvent(int32_t event, int32_t ms);

  // The transfer cancel: while set, Receive, Send and ConnectAddr end at
  // once with kSockInterrupted (callable from any thread).
  bool CancelOn() { return cancel_.Set(); }
  bool CancelOff() { return cancel_.Reset(); }
  bool Cancelled() const { return cancel_.IsSet(); }
  // Sleeps ms; the transfer cancel ends the sleep early (false then).
  bool Pause(int32_t ms);

  bool Accept(TAsyncSocket& target, sockaddr* address = nullptr, socklen_t* length = nullptr) override;
  void Close() override;
  int32_t Receive(void* buffer, int32_t n, int flags = 0) override;
  int32_t Send(const void* data, int32_t n, int flags = 0) override;
  bool ConnectAddr(const sockaddr* address, socklen_t length) override;
  int32_t ReceiveFrom(void* buffer, int32_t n, sockaddr* address, socklen_t* length, int flags = 0) override;
  int32_t SendTo(const void* data, int32_t n, const sockaddr* address, socklen_t length, int flags = 0) override;

  // How often a send waits FirstByteTimeout for an unwritable socket
  // before it gives up.
  static constexpr int kSendAttempts = 3;

  std::atomic<int32_t> FirstByteTimeout;
  std::atomic<int32_t> InterByteTimeout;
  std::atomic<std::atomic<bool>*> WaitFlag{nullptr};
  int32_t LastConnectError = -1;

 private:
  bool WaitRunning();
  CancelEvent cancel_;
  CancelEvent wake_;  // ends a running WaitForEvent
  std::atomic<int> waiting_{0};
};

}  // namespace dortex
