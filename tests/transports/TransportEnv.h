#pragma once

// A transport library loaded as the main program loads it, with the far end
// of its link: a pseudo-terminal behind SerialLink, a loopback TCP peer
// behind Socket, a fake NPort server behind MoxaChannel.

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "TestEnv.h"
#include "TransportLoader.h"
#include "sim/FakeNPort.h"
#include "sim/StreamPeer.h"

class TransportEnv {
 public:
  virtual ~TransportEnv() = default;
  // A channel whose reads wait readTimeoutMs for the first byte.
  virtual ChannelHandle Open() = 0;
  virtual sim::StreamPeer& Peer() = 0;
  // Whether a read that ends with part of the bytes succeeds (the serial
  // port's time-outs) instead of throwing.
  virtual bool ShortReadSucceeds() const { return false; }
  // The failure for a handle the library does not know.
  virtual int32_t BadHandleCode() const { return jq::kNoChannel; }
  virtual const char* BadHandleText() const { return "Нет порта или порт не открыт"; }

  TransportEnv(const char* library, int32_t readTimeout) : name(library), lib(library), readTimeoutMs(readTimeout) {}
  const char* name;
  LoadedTransport lib;
  const int32_t readTimeoutMs;
};

// intervalMs: the longest gap between two bytes of an answer.
class SerialEnv : public TransportEnv {
 public:
  SerialEnv(int32_t readTimeout, int32_t intervalMs) : TransportEnv("SerialLink", readTimeout), intervalMs_(intervalMs) {
    settings_.store().WriteString(dortex::kPortsKey, "COM9", pty_.SlavePath());
  }
  ChannelHandle Open() override {
    stSerialOpenParams p;
    p.Port = "COM9";
    p.BaudRate = 9600;
    p.ReadTotalTimeoutConstant = readTimeoutMs;
    p.ReadTotalTimeoutMultiplier = 0;
    p.DtrControl = 1;
    p.RtsControl = 1;
    p.ReadIntervalTimeout = intervalMs_;
    return lib.ks.OpenChannel(&p);
  }
  sim::StreamPeer& Peer() override { return pty_; }
  bool ShortReadSucceeds() const override { return true; }
  int32_t BadHandleCode() const override { return jq::kPortNotOpen; }
  const char* BadHandleText() const override { return "COM-порт не открыт"; }

 private:
  const int32_t intervalMs_;
  TestSettings settings_;
  sim::PtyPeer pty_;
};

class SocketEnv : public TransportEnv {
 public:
  explicit SocketEnv(int32_t readTimeout) : TransportEnv("Socket", readTimeout) {}
  ChannelHandle Open() override {
    stSocketOpenParams p;
    p.Host = "127.0.0.1";
    p.PortNumber = peer_.Port();
    p.Reserved = 9600;
    p.FirstByteTimeout = readTimeoutMs;
    return lib.ks.OpenChannel(&p);
  }
  sim::StreamPeer& Peer() override { return peer_; }

 private:
  sim::TcpPeer peer_;
};

class NPortEnv : public TransportEnv {
 public:
  explicit NPortEnv(int32_t readTimeout) : TransportEnv("MoxaChannel", readTimeout), server_(3) {
    ::setenv("DORTEX_NPORT_SETTLE_MS", "0", 1);
  }
  ChannelHandle Open() override {
    stNPortOpenParams p;
    p.Host = "127.0.0.1";
    p.PortIndex = server_.PortIndex();
    p.BaudRate = 9600;
    p.FirstByteTimeout = readTimeoutMs;
    p.InterByteTimeout = 100;
    p.DataPortBase = server_.DataPortBase();
    p.CommandPortBase = server_.CommandPortBase();
    p.Dtr = 1;
    p.Rts = 0;
    return lib.ks.OpenChannel(&p);
  }
  sim::StreamPeer& Peer() override { return server_.Data(); }
  // The server's command side (its commands, the ones it refuses).
  sim::FakeNPort& Server() { return server_; }

 private:
  sim::FakeNPort server_;
};

// What a read throws when the meter stays silent for the whole wait, by
// transport library: the serial line's "no answer", the failed receive of
// a socket, the NPort result -1 of a failed receive.
struct Silence {
  const char* library;
  int32_t code;
  const char* text;
};
inline constexpr Silence kSilence[] = {
    {"SerialLink", jq::kNoAnswer, "Прибор не отвечает"},
    {"Socket", jq::kSocketError, "Ошибка SOCKET"},
    {"MoxaChannel", jq::kSocketError, "Нет порта или порт не открыт"},
};
inline const Silence& SilenceOf(const std::string& library) {
  for (const Silence& s : kSilence)
    if (library == s.library) return s;
  throw std::invalid_argument("no such transport: " + library);
}

// A transport for parameterised tests: its name, how to make it, its kind.
struct TransportCase {
  const char* name;
  std::unique_ptr<TransportEnv> (*make)();
  int32_t kind;
};
inline void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }
