#pragma once

// TCP and UDP channels over the runtime's non-blocking sockets, watched by
// the owning thread's loop. A TCP channel connects asynchronously (state 1,
// then 2 on the connect event); a UDP channel is open at once and takes
// datagrams only from its peer, whose address is resolved at each write.
// A write sends every byte, waiting for the socket to take more when its
// buffer is full.

#include <netinet/in.h>

#include <memory>
#include <string>

#include "modules/QjChannel/ChanelCore.h"
#include "runtime/net/Socketcore.h"

namespace dortex::qj {

// A socket whose events are served by a ChannelLoop.
class LoopSocket : public TAsyncSocket {
 public:
  explicit LoopSocket(ChannelLoop& loop);
  ~LoopSocket() override;
  // Starts serving (after the OS socket was made).
  void Serve();
  // Sends all n bytes, waiting at most waitMs for room each time the
  // socket is full; -1 on failure (the socket error tells why).
  int32_t SendAll(const void* data, int32_t n, const sockaddr* to, socklen_t toLength, int waitMs);

 private:
  short Wanted() const;
  ChannelLoop& loop_;
  int watch_ = 0;
};

// What the TCP and UDP channels share: the socket, its release, the bytes
// waiting and the data event.
class TSocketAsyncChanel : public TAsyncChanel {
 public:
  ~TSocketAsyncChanel() override;
  void Close() override;
  int32_t InQueueCount() override;

 protected:
  // -2 not closed, -3 a socket was left (closed now), 0 go on (a new
  // socket object is made with its data event).
  int32_t BeginOpen();
  // Makes the OS socket and serves it; false with the error written.
  bool CreateSocket(int32_t events, int type, int protocol);
  // Sends through the socket (to the peer for UDP), the error written.
  bool SendBytes(const uint8_t* data, int32_t length, const sockaddr_in* to);
  void ReleaseSocket();
  std::unique_ptr<LoopSocket> socket_;

 private:
  void OnReceive();
};

class TTCPAsyncChanel : public TSocketAsyncChanel {
 public:
  ~TTCPAsyncChanel() override;
  // 1 connecting, -1 failed, -2 not closed, -3 a socket was left (closed now).
  int32_t Open(const std::string& address, int32_t port);
  bool Write(const uint8_t* data, int32_t length) override;
  int32_t Read(uint8_t* buffer, int32_t size) override;
  int32_t GetChanelType() const override { return kChanelTcp; }

 private:
  void OnConnect(int32_t error);
  void OnDisconnect();
};

class TUDPAsyncChanel : public TSocketAsyncChanel {
 public:
  ~TUDPAsyncChanel() override;
  // 0 open, -1 failed, -2 not closed, -3 a socket was left (closed now).
  int32_t Open(const std::string& address, int32_t port);
  bool Write(const uint8_t* data, int32_t length) override;
  int32_t Read(uint8_t* buffer, int32_t size) override;
  int32_t GetChanelType() const override { return kChanelUdp; }

 private:
  std::string address_;
  int32_t port_ = 0;
  sockaddr_in peer_{};  // where the last datagram went (nothing taken before it)
};

// How long a write waits for a full socket to take more bytes.
inline constexpr int kSocketSendWaitMs = 5000;

}  // namespace dortex::qj
