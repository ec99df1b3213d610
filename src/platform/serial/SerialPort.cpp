// The kernel's termios2 is used for arbitrary line speeds; the C library's
// termios header must stay out of this file, its records clash with it.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/serial/SerialPort.h"

namespace dortex {

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : left;
}

// Milliseconds to wait: -1 for no limit, else the nearer of the deadlines.
int WaitMs(bool hasTotal, Clock::time_point total, bool hasInterval, Clock::time_point interval) {
  int64_t ms = -1;
  if (hasTotal) ms = MsLeft(total);
  if (hasInterval) {
    int64_t i = MsLeft(interval);
    ms = ms < 0 ? i : std::min(ms, i);
  }
  if (ms > 0x7FFFFFFF) ms = 0x7FFFFFFF;
  return static_cast<int>(ms);
}

bool GetTermios(int fd, termios2* t) { return ::ioctl(fd, TCGETS2, t) == 0; }
bool SetTermios(int fd, const termios2& t) { return ::ioctl(fd, TCSETS2, &t) == 0; }

bool ModemLine(int fd, int bit, bool on) {
  int bits = bit;
  return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& devicePath) {
  Close();
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Exclusive use: the tty refuses further opens, and the lock keeps out
  // every program that honours it (also one running with privileges that
  // pass the tty's own exclusion).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    errno = e == EWOULDBLOCK ? EBUSY : e;
    return false;
  }
  termios2 t{};
  if (!GetTermios(fd, &t)) {
    int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  cancel_.Reset();
  timeouts_ = {};
  // Raw 8N1 at the current speed.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  SetTermios(fd, t);
  return true;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  if (kernelRs485_) {
    serial_rs485 rs{};
    ::ioctl(fd_, TIOCSRS485, &rs);
    kernelRs485_ = false;
  }
  ::close(fd_);
  fd_ = -1;
}

bool SerialPort::GetState(DCB* dcb) const {
  termios2 t{};
  if (fd_ < 0 || !dcb || !GetTermios(fd_, &t)) return false;
  dcb->DCBlength = sizeof(DCB);
  dcb->BaudRate = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    dcb->Parity = 0;
  else if (t.c_cflag & CMSPAR)
    dcb->Parity = (t.c_cflag & PARODD) ? 3 : 4;
  else
    dcb->Parity = (t.c_cflag & PARODD) ? 1 : 2;
  dcb->StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  dcb->DtrControl = dtrControl_;
  dcb->RtsControl = rtsControl_;
  return true;
}

bool SerialPort::SetState(const DCB& dcb) {
  termios2 t{};
  if (fd_ < 0 || !GetTermios(fd_, &t) || dcb.BaudRate == 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = t.c_ospeed = dcb.BaudRate;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  switch (dcb.ByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (dcb.Parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (dcb.StopBits != 0) t.c_cflag |= CSTOPB;
  // No CTS output flow control in any mode: writes never wait for CTS.
  if (!SetTermios(fd_, t)) return false;
  dtrControl_ = dcb.DtrControl & 3;
  rtsControl_ = dcb.RtsControl & 3;
  ApplyLines();
  return true;
}

bool SerialPort::SetBaudRate(uint32_t rate) {
  DCB dcb;
  if (!GetState(&dcb)) return false;
  dcb.BaudRate = rate;
  return SetState(dcb);
}

// Sets the lines after a mode change; a driver without modem lines (a
// pseudo-terminal) keeps the port usable.
bool SerialPort::ApplyLines() {
  bool ok = true;
  // DTR handshake has no driver support here: DTR stays raised.
  ok &= ModemLine(fd_, TIOCM_DTR, dtrControl_ != 0);
  if (kernelRs485_ && rtsControl_ != 3) {
    serial_rs485 rs{};
    ::ioctl(fd_, TIOCSRS485, &rs);
    kernelRs485_ = false;
  }
  switch (rtsControl_) {
    case 0: ok &= ModemLine(fd_, TIOCM_RTS, false); break;
    case 1: ok &= ModemLine(fd_, TIOCM_RTS, true); break;
    // Handshake: RTS tells the far side that the receive buffer has room.
    // The driver has no such mode without also holding writes on CTS, so
    // RTS stays raised: the buffer always has room for the frames of a
    // meter, which are read as they come.
    case 2: ok &= ModemLine(fd_, TIOCM_RTS, true); break;
    case 3: {
      serial_rs485 rs{};
      rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
      kernelRs485_ = ::ioctl(fd_, TIOCSRS485, &rs) == 0;
      // Without driver support RTS is raised around each write here.
      if (!kernelRs485_) ok &= ModemLine(fd_, TIOCM_RTS, false);
      break;
    }
  }
  return ok;
}

bool SerialPort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  if (fd_ < 0) return false;
  timeouts_ = timeouts;
  return true;
}

bool SerialPort::SetRts(bool on) { return fd_ >= 0 && ModemLine(fd_, TIOCM_RTS, on); }
bool SerialPort::SetDtr(bool on) { return fd_ >= 0 && ModemLine(fd_, TIOCM_DTR, on); }

bool SerialPort::CarrierDetect(bool* known) const {
  int bits = 0;
  bool ok = fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &bits) == 0;
  if (known) *known = ok;
  return ok && (bits & TIOCM_CAR);
}

namespace {
std::atomic<SerialPort::ModemStatusSource> gModemStatusSource{nullptr};
}  // namespace

void SerialPort::SetModemStatusSource(ModemStatusSource source) { gModemStatusSource.store(source); }

int SerialPort::ModemStatus() const {
  if (fd_ < 0) return -1;
  if (ModemStatusSource source = gModemStatusSource.load()) return source(fd_);
  int bits = 0;
  return ::ioctl(fd_, TIOCMGET, &bits) == 0 ? bits : -1;
}

bool SerialPort::WaitCtsChange(uint32_t ms) {
  // The status is sampled every 10 ms: the units switched on by hand hold
  // the line for far longer than that.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  const int first = ModemStatus();
  for (;;) {
    if (fd_ < 0 || cancel_.IsSet()) return false;
    const int now = ModemStatus();
    if (first >= 0 && now >= 0 && ((first ^ now) & TIOCM_CTS)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(10, MsLeft(deadline) + 1)));
  }
}

bool SerialPort::ClearErrors() {
  int queued = 0;
  return fd_ >= 0 && ::ioctl(fd_, TIOCINQ, &queued) == 0 && ::ioctl(fd_, TIOCOUTQ, &queued) == 0;
}

bool SerialPort::PurgeInput() { return fd_ >= 0 && ::ioctl(fd_, TCFLSH, TCIFLUSH) == 0; }
bool SerialPort::PurgeOutput() { return fd_ >= 0 && ::ioctl(fd_, TCFLSH, TCOFLUSH) == 0; }

SerialIo SerialPort::Read(void* buffer, int32_t n) { return ReadWith(buffer, n, timeouts_); }

bool SerialPort::Refuses(SerialIo& io) const {
  if (fd_ < 0) {
    io.status = SerialStatus::kFailed;
    return true;
  }
  if (cancel_.IsSet()) {
    io.status = SerialStatus::kCancelled;
    return true;
  }
  return false;
}

SerialIo SerialPort::ReadWith(void* buffer, int32_t n, const COMMTIMEOUTS& to) {
  SerialIo io;
  if (Refuses(io)) return io;
  if (n <= 0) {
    io.status = SerialStatus::kTimeout;
    return io;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  // Interval "maximum" with both totals 0: only what is there now.
  const bool immediate = to.ReadIntervalTimeout == kMaxDword && to.ReadTotalTimeoutMultiplier == 0 &&
                         to.ReadTotalTimeoutConstant == 0;
  const uint64_t totalMs =
      immediate ? 0
                : uint64_t(to.ReadTotalTimeoutMultiplier == kMaxDword ? 0 : to.ReadTotalTimeoutMultiplier) * n +
                      to.ReadTotalTimeoutConstant;
  // Interval and multiplier "maximum": wait up to the constant for the
  // first bytes and return with them.
  const bool firstChunk = to.ReadIntervalTimeout == kMaxDword && to.ReadTotalTimeoutMultiplier == kMaxDword &&
                          to.ReadTotalTimeoutConstant > 0 && to.ReadTotalTimeoutConstant < kMaxDword;
  const bool hasTotal = immediate || totalMs > 0;
  const bool useInterval = !immediate && to.ReadIntervalTimeout > 0 && to.ReadIntervalTimeout != kMaxDword;
  const auto start = Clock::now();
  const auto totalDeadline = start + std::chrono::milliseconds(totalMs);
  Clock::time_point intervalDeadline{};

  while (io.count < n) {
    int wait = WaitMs(hasTotal, totalDeadline, useInterval && io.count > 0, intervalDeadline);
    pollfd p[2] = {{fd_, POLLIN, 0}, {cancel_.fd(), POLLIN, 0}};
    int r = ::poll(p, 2, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      io.status = SerialStatus::kFailed;
      return io;
    }
    if (p[1].revents & POLLIN) {
      io.status = SerialStatus::kCancelled;
      return io;
    }
    if (r == 0) {
      io.status = SerialStatus::kTimeout;
      return io;
    }
    if (p[0].revents & POLLNVAL) {
      io.status = SerialStatus::kFailed;
      return io;
    }
    // Bytes still queued are taken even when the device has just gone.
    ssize_t got = ::read(fd_, out + io.count, static_cast<size_t>(n - io.count));
    if (got > 0) {
      io.count += static_cast<int32_t>(got);
      if (firstChunk) break;
      if (useInterval) intervalDeadline = Clock::now() + std::chrono::milliseconds(to.ReadIntervalTimeout);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR) && !(p[0].revents & (POLLERR | POLLHUP))) continue;
    // Nothing to read and the device reports an error or hang-up (or read
    // gives end of file or an I/O error): the line is gone.
    io.status = SerialStatus::kFailed;
    return io;
  }
  io.status = io.count == n ? SerialStatus::kDone : SerialStatus::kTimeout;
  return io;
}

SerialIo SerialPort::Write(const void* data, int32_t n) {
  SerialIo io;
  if (Refuses(io)) return io;
  if (n <= 0) return io;
  const auto* in = static_cast<const uint8_t*>(data);
  const uint64_t totalMs = uint64_t(timeouts_.WriteTotalTimeoutMultiplier) * n + timeouts_.WriteTotalTimeoutConstant;
  const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
  const bool toggle = rtsControl_ == 3 && !kernelRs485_;
  if (toggle) ModemLine(fd_, TIOCM_RTS, true);

  while (io.count < n) {
    ssize_t put = ::write(fd_, in + io.count, static_cast<size_t>(n - io.count));
    if (put > 0) {
      io.count += static_cast<int32_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) {
      io.status = SerialStatus::kFailed;
      break;
    }
    pollfd p[2] = {{fd_, POLLOUT, 0}, {cancel_.fd(), POLLIN, 0}};
    int r = ::poll(p, 2, WaitMs(totalMs > 0, deadline, false, {}));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
      io.status = SerialStatus::kFailed;
      break;
    }
    if (p[1].revents & POLLIN) {
      io.status = SerialStatus::kCancelled;
      PurgeOutput();
      break;
    }
    if (r == 0) {
      io.status = SerialStatus::kTimeout;
      break;
    }
  }
  if (toggle) {
    if (io.status == SerialStatus::kDone) WaitDrained();
    ModemLine(fd_, TIOCM_RTS, false);
  }
  return io;
}

// Waits until the driver has sent every byte (RTS must stay raised until
// the last stop bit), or until the cancel event or a line failure.
bool SerialPort::WaitDrained() {
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (cancel_.IsSet()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The shift register still holds the last character.
  return true;
}

}  // namespace dortex
