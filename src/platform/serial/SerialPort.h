#pragma once

// A serial port over termios: arbitrary line speeds, 8N1 by default, an
// exclusive open, the DTR and RTS modes of a device control block (RS-485
// send toggle included), read time-outs kept as interval, total multiplier
// and total constant, and a cancel event that ends a blocked read or write
// at once from another thread. A vanished device ends a call with an error
// instead of a wait. Used by the serial transport and the modem line layer.

#include <cstdint>
#include <string>

#include "runtime/Channel.h"
#include "runtime/Export.h"
#include "runtime/net/CancelEvent.h"

namespace dortex {

// How a read or write ended.
enum class SerialStatus : int32_t {
  kDone = 0,       // every byte asked for was moved
  kTimeout = 1,    // the time-outs ended the call (a read may hold bytes)
  kCancelled = 2,  // the cancel event was set (before or during the call)
  kFailed = 3,     // the device refused the call, was closed or has vanished
};

struct SerialIo {
  int32_t count = 0;
  SerialStatus status = SerialStatus::kDone;
};

class DORTEX_API SerialPort {
 public:
  // A read-interval value that, with both total values 0, makes a read
  // return at once with the bytes already received.
  static constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device for reading and writing, for this process only (the
  // device is locked; a port another program holds is refused). The line
  // becomes raw 8N1 and keeps its current speed. errno tells why it failed.
  bool Open(const std::string& devicePath);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The line settings as a device control block: speed, data bits, parity,
  // stop bits and the DTR and RTS modes.
  bool GetState(DCB* dcb) const;
  // Sets the line from a device control block. Any speed the driver takes
  // (7200, 14400, 128000 ...) is set as it is. DTR/RTS modes: 0 off, 1 on,
  // 2 handshake (RTS raised, writes never held on CTS), 3 (RTS only) raised
  // while sending.
  bool SetState(const DCB& dcb);
  bool SetBaudRate(uint32_t rate);

  COMMTIMEOUTS Timeouts() const { return timeouts_; }
  bool SetTimeouts(const COMMTIMEOUTS& timeouts);

  bool SetRts(bool on);
  bool SetDtr(bool on);
  // The carrier-detect input; false when the driver cannot tell.
  bool CarrierDetect(bool* known = nullptr) const;

  bool PurgeInput();
  bool PurgeOutput();
  // Clears the port's error state and reads its status (the queue counts);
  // false when the port no longer answers (closed, or its device gone).
  bool ClearErrors();

  // Waits up to ms for the CTS input to change; false when it did not (a
  // line without modem status inputs never changes) or the cancel event
  // was set.
  bool WaitCtsChange(uint32_t ms);

  // The modem status inputs (TIOCM_* bits) of a port, for lines that have
  // none, such as a pseudo-terminal in tests: while set, it is asked in
  // place of the driver; -1 means "unknown". Process-wide; null restores
  // the driver.
  using ModemStatusSource = int (*)(int fd);
  static void SetModemStatusSource(ModemStatusSource source);

  // The cancel event: while set every read and write ends at once.
  bool CancelOn() { return cancel_.Set(); }
  bool CancelOff() { return cancel_.Reset(); }
  bool Cancelled() const { return cancel_.IsSet(); }

  // Reads up to n bytes within the port's time-outs: it ends when n bytes
  // came, when more than the interval time-out passes between two bytes,
  // or when multiplier x n + constant ms have passed (a zero value is no
  // limit; all zero waits for n bytes). An interval of kMaxDword with both
  // totals 0 returns at once with what is there; with the multiplier also
  // kMaxDword it waits up to the constant for the first bytes only.
  SerialIo Read(void* buffer, int32_t n);
  // The same with time-outs given for this call.
  SerialIo ReadWith(void* buffer, int32_t n, const COMMTIMEOUTS& timeouts);
  // Writes n bytes; write time-outs of 0 mean no limit.
  SerialIo Write(const void* data, int32_t n);

 private:
  bool ApplyLines();
  int ModemStatus() const;
  bool WaitDrained();
  // Whether a transfer is refused before it starts (io says why): a closed
  // port fails, a cancelled one is cancelled.
  bool Refuses(SerialIo& io) const;

  int fd_ = -1;
  CancelEvent cancel_;
  COMMTIMEOUTS timeouts_{};
  uint8_t dtrControl_ = 1;
  uint8_t rtsControl_ = 1;
  bool kernelRs485_ = false;
};

}  // namespace dortex
